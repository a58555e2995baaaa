// SPDX-License-Identifier: GPL-3.0-or-later
// Number texts: the shortest round-trip form, fixed or exponent notation, and
// parsing that never follows the process locale.

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <cstring>

#include <QtTest>

#include "numbers/NumberText.h"

using namespace numbers;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

// Qt Test runs the private slots in order. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row. The column names and types declared in the one must
// match the QFETCH lines in the other. If initTestCase fails, none of the other slots run.
class TestNumberText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void formatsDoubles_data();
    void formatsDoubles();
    void roundTripsRandomDoubles();
    void formatsIntegersAndBooleans();
    void parsesDoubles_data();
    void parsesDoubles();
    void parsesIntegers_data();
    void parsesIntegers();
};

void TestNumberText::initTestCase() {
    // Under the German run the C library really uses a decimal comma;
    // otherwise that run would prove nothing.
    if (qEnvironmentVariableIsSet("VOLTRACE_EXPECT_GERMAN")) {
        // With a decimal comma strtod stops at the point and gives the 0 before it; in a locale
        // with a point it would give 0.5 and fail here.
        QCOMPARE(std::strtod("0.5", nullptr), 0.0);
        char buf[16];
        // The same check for output: reading and printing both have to follow the comma locale.
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        QCOMPARE(QString::fromLatin1(buf), QStringLiteral("0,5"));
    }
}

// Fixed notation covers zero and magnitudes from 1e-4 up to but not including 1e16; finite values
// outside that range take an exponent. The rows sit on both sides of each limit. Fixed texts keep
// a digit after the point, so 100 gives "100.0", while a whole mantissa before an exponent stays
// bare, as in "1e-05".
void TestNumberText::formatsDoubles_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << 1.0 << "1.0";
    QTest::newRow("minus half") << -0.5 << "-0.5";
    QTest::newRow("zero") << 0.0 << "0.0";
    // The sign of zero is kept in the text, so that parsing can restore it.
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("1e-4 is fixed") << 0.0001 << "0.0001";
    // The sum is not the double nearest to 0.3, so the short text "0.3" would read back as another
    // value; 17 significant digits are needed here.
    QTest::newRow("point one plus point two") << 0.1 + 0.2 << "0.30000000000000004";
    // The exponent has at least two digits, hence "-05" and not "-5".
    QTest::newRow("1e-05") << 1e-05 << "1e-05";
    QTest::newRow("2.5e-06") << 2.5e-06 << "2.5e-06";
    QTest::newRow("1.2e-06") << 1.2e-06 << "1.2e-06";
    QTest::newRow("-3.2e-09") << -3.2e-09 << "-3.2e-09";
    QTest::newRow("1e+16") << 1e16 << "1e+16";
    // Doubles of this size are 2 apart, so this is the last one below 1e16 and the largest value
    // in fixed notation.
    QTest::newRow("just below 1e16") << 9999999999999998.0 << "9999999999999998.0";
    QTest::newRow("hundred") << 100.0 << "100.0";
    QTest::newRow("-10.5") << -10.5 << "-10.5";
    QTest::newRow("0.005") << 0.005 << "0.005";
    QTest::newRow("0.00012") << 0.00012 << "0.00012";
    QTest::newRow("123.456") << 123.456 << "123.456";
    QTest::newRow("sweep point below 0.3") << 0.29999999999999993 << "0.29999999999999993";
    QTest::newRow("1e-300") << 1e-300 << "1e-300";
    QTest::newRow("1.5e+300") << 1.5e300 << "1.5e+300";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
}

void TestNumberText::formatsDoubles() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatDouble(value), text);
}

// The fixed seed makes the sequence the same on every run, so a failing text can be reproduced.
void TestNumberText::roundTripsRandomDoubles() {
    // Any bit pattern that is a finite double must come back exactly, and in
    // the right notation for its magnitude.
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = rng();
        double value;
        // Copying the bytes reinterprets the random bits as a double; a numeric conversion would
        // only yield large whole numbers.
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaNs are left out: the text "nan" cannot carry the bits of an arbitrary
        // NaN, so the comparison below would fail.
        if (!std::isfinite(value))
            continue;
        const QString text = formatDouble(value);
        const std::optional<double> back = parseDouble(text);
        QVERIFY2(back.has_value(), qPrintable(text));
        // Comparing bytes demands the exact double and tells -0.0 from 0.0, which == does not.
        QVERIFY2(std::memcmp(&*back, &value, sizeof value) == 0, qPrintable(text));
        const double m = std::fabs(value);
        // Zero needs its own condition: it is below 1e-4 and yet written as "0.0".
        const bool exponent = value != 0 && (m < 1e-4 || m >= 1e16);
        QVERIFY2(text.contains(QLatin1Char('e')) == exponent, qPrintable(text));
        if (!exponent)
            QVERIFY2(text.contains(QLatin1Char('.')), qPrintable(text));
    }
    // Values of the panels' kind: two or three decimals within ±10.5.
    std::uniform_int_distribution<int> millis(-10500, 10500);
    for (int i = 0; i < 20000; ++i) {
        // Dividing by 1000.0 keeps the decimals, so -10499 becomes -10.499; dividing by an integer
        // 1000 would cut it to -10.
        const double value = millis(rng) / 1000.0;
        QCOMPARE(parseDouble(formatDouble(value)).value(), value);
    }
}

void TestNumberText::formatsIntegersAndBooleans() {
    QCOMPARE(formatInteger(0), QStringLiteral("0"));
    QCOMPARE(formatInteger(-12), QStringLiteral("-12"));
    QCOMPARE(formatInteger(4096), QStringLiteral("4096"));
    QCOMPARE(formatBool(true), QStringLiteral("True"));
    QCOMPARE(formatBool(false), QStringLiteral("False"));
}

// Rows with valid false expect an empty result, and their value is a filler that parsesDoubles
// doesn't reach. Numbers out of range are still valid: too large gives infinity and too small
// gives zero, each with the sign of the text.
void TestNumberText::parsesDoubles_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "0.5" << true << 0.5;
    QTest::newRow("blanks and line end") << "  3.5\n" << true << 3.5;
    QTest::newRow("plus sign") << "+2" << true << 2.0;
    QTest::newRow("upper-case exponent") << "1E-5" << true << 1e-5;
    QTest::newRow("exponent with plus") << "1e+05" << true << 1e5;
    QTest::newRow("no leading digit") << ".5" << true << 0.5;
    QTest::newRow("no fraction digit") << "5." << true << 5.0;
    QTest::newRow("comma is no point") << "0,5" << false << 0.0;
    QTest::newRow("exponent with fraction") << "1e-5.5" << false << 0.0;
    QTest::newRow("word") << "volt" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("two signs") << "+-1" << false << 0.0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    QTest::newRow("trailing text") << "1.0V" << false << 0.0;
    QTest::newRow("minus then plus") << "-+1" << false << 0.0;
    // Being out of range must not hide the trailing text: the whole text has to be a number before
    // infinity or zero is accepted.
    QTest::newRow("overflow with trailing text") << "1e309x" << false << 0.0;
    QTest::newRow("underflow with trailing text") << "1e-400x" << false << 0.0;
    QTest::newRow("overflow without exponent, trailing text")
        << "1" + QString(309, QLatin1Char('0')) + "x" << false << 0.0;
    QTest::newRow("overflow is infinity") << "1e309" << true << kInf;
    QTest::newRow("negative overflow is minus infinity") << "-1e309" << true << -kInf;
    QTest::newRow("1 and 309 zeros is infinity")
        << "1" + QString(309, QLatin1Char('0')) << true << kInf;
    QTest::newRow("-1 and 309 zeros is minus infinity")
        << "-1" + QString(309, QLatin1Char('0')) << true << -kInf;
    QTest::newRow("309 digits and a fraction is infinity")
        << "9" + QString(308, QLatin1Char('9')) + ".5" << true << kInf;
    // The 401 digits before the point still mean 1.5, so the size cannot be judged by counting
    // digits alone.
    QTest::newRow("leading zeros do not count")
        << QString(400, QLatin1Char('0')) + "1.5" << true << 1.5;
    // The first digit stands at 1e-21, and 1e-21 times 1e330 is 1e309, above the largest double.
    QTest::newRow("overflow in a small exponent")
        << "0." + QString(20, QLatin1Char('0')) + "1e330" << true << kInf;
    // The exponent itself doesn't fit a 64-bit integer, yet the result must still be infinity.
    QTest::newRow("huge exponent") << "1e99999999999999999999" << true << kInf;
    QTest::newRow("largest double") << "1.7976931348623157e308" << true << 1.7976931348623157e308;
    QTest::newRow("just above the largest double") << "1.7976931348623159e308" << true << kInf;
    QTest::newRow("underflow is zero") << "1e-400" << true << 0.0;
    QTest::newRow("negative underflow is minus zero") << "-1e-400" << true << -0.0;
    QTest::newRow("underflow without exponent")
        << "0." + QString(400, QLatin1Char('0')) + "1" << true << 0.0;
    QTest::newRow("negative underflow without exponent")
        << "-0." + QString(400, QLatin1Char('0')) + "1" << true << -0.0;
    // The mirror case: 1e20 times 1e-350 is 1e-330, which rounds to zero although the digits
    // before the exponent are large.
    QTest::newRow("underflow in a large exponent")
        << "1" + QString(20, QLatin1Char('0')) + "e-350" << true << 0.0;
    QTest::newRow("smallest subnormal") << "5e-324" << true << 4.9406564584124654e-324;
    // Half the smallest subnormal is about 2.47e-324; 2e-324 lies below it and rounds to zero,
    // while 5e-324 above rounds to the subnormal itself.
    QTest::newRow("below half the smallest subnormal") << "2e-324" << true << 0.0;
    QTest::newRow("inf") << "inf" << true << kInf;
    QTest::newRow("minus inf") << "-inf" << true << -kInf;
    QTest::newRow("infinity") << "infinity" << true << kInf;
    QTest::newRow("Infinity in any case") << "Infinity" << true << kInf;
    QTest::newRow("nan") << "nan" << true << kNaN;
    QTest::newRow("NaN in any case") << "NaN" << true << kNaN;
    // The C library's strtod takes this form; parseDouble must refuse it.
    QTest::newRow("nan with a payload") << "nan(abc)" << false << 0.0;
    QTest::newRow("nan with an empty payload") << "nan()" << false << 0.0;
    QTest::newRow("inf with trailing text") << "infx" << false << 0.0;
}

void TestNumberText::parsesDoubles() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    const std::optional<double> parsed = parseDouble(text);
    QCOMPARE(parsed.has_value(), valid);
    if (!valid)
        return;
    // NaN is not equal to itself, so it is tested by kind, and its sign is not looked at.
    if (std::isnan(value)) {
        QVERIFY(std::isnan(*parsed));
        return;
    }
    // QCOMPARE on doubles allows a tiny relative difference; the bit-exact check is the one in
    // roundTripsRandomDoubles.
    QCOMPARE(*parsed, value);
    // 0.0 and -0.0 compare equal; the sign must still be the text's.
    QCOMPARE(std::signbit(*parsed), std::signbit(value));
}

// Unlike parseDouble, parseInteger refuses a number out of range instead of giving a limit value.
// It also refuses "5.0" and "1e3", although both are whole numbers.
void TestNumberText::parsesIntegers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qlonglong>("value");
    // The LL suffix matters: the type streamed into a row must be that of the column, and a plain
    // 5 is an int.
    QTest::newRow("digits") << "5" << true << 5LL;
    QTest::newRow("blanks") << " 12 " << true << 12LL;
    QTest::newRow("negative") << "-3" << true << -3LL;
    QTest::newRow("plus") << "+4" << true << 4LL;
    QTest::newRow("fraction") << "5.0" << false << 0LL;
    QTest::newRow("word") << "five" << false << 0LL;
    QTest::newRow("empty") << "" << false << 0LL;
    QTest::newRow("plus then minus") << "+-1" << false << 0LL;
    QTest::newRow("minus then plus") << "-+1" << false << 0LL;
    QTest::newRow("two minus signs") << "--1" << false << 0LL;
    QTest::newRow("two plus signs") << "++1" << false << 0LL;
    QTest::newRow("sign alone") << "-" << false << 0LL;
    QTest::newRow("blank after the sign") << "- 1" << false << 0LL;
    QTest::newRow("minus zero") << "-0" << true << 0LL;
    QTest::newRow("largest long long") << "9223372036854775807" << true << 9223372036854775807LL;
    QTest::newRow("beyond a long long") << "9223372036854775808" << false << 0LL;
    QTest::newRow("exponent") << "1e3" << false << 0LL;
}

void TestNumberText::parsesIntegers() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qlonglong, value);
    const std::optional<long long> parsed = parseInteger(text);
    QCOMPARE(parsed.has_value(), valid);
    // An empty optional must not be dereferenced, so the value is compared only for valid rows.
    if (valid)
        QCOMPARE(*parsed, value);
}

// This main creates a QCoreApplication without a GUI. On Unix its constructor takes the locale
// from the environment, which is how a German run reaches the C library.
QTEST_GUILESS_MAIN(TestNumberText)
#include "tst_NumberText.moc"
