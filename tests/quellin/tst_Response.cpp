// SPDX-License-Identifier: GPL-3.0-or-later
// Answer conversion (the formatter table and the automatic rule), element 0,
// serial numbers, and command building in a session.

#include <cstdio>
#include <limits>
#include <unistd.h>

#include <QRegularExpression>
#include <QtTest>

#include "FakeInstrument.h"
#include "StderrCapture.h"
#include "quellin/Connection.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/Log.h"
#include "quellin/ResponseParser.h"
#include "quellin/SerialNumber.h"

using namespace quellin;

// QTest::addColumn and QFETCH carry row values inside a QVariant, which needs this registration.
// The macro has to stand at global scope, so the type is written with its namespace.
Q_DECLARE_METATYPE(quellin::ResponseValue)

using testutil::StderrCapture;

namespace {

// Built from a QChar because a plain C string ends at its first NUL, so a "\0" inside a literal
// would be lost on conversion to QString.
QString nul() {
    return QString(QChar(0));
}

// A "1" followed by 309 of these is 1e309, just past the largest double (about 1.8e308), so the
// text has a valid form but its value overflows.
QString zeros(int n) {
    return QString(n, QLatin1Char('0'));
}
// Twenty ones are about 1.1e19, beyond the signed 64-bit range. Such a number can't pass through a
// qint64 on its way to a double.
QString ones(int n) {
    return QString(n, QLatin1Char('1'));
}

const double kInf = std::numeric_limits<double>::infinity();

// The forms as the instrument's documentation writes them, as patterns. The
// library reads answers with a scanner of its own; these are the reference it
// must agree with.
const QString kNumberPattern =
    QStringLiteral("[-+]?[0-9]+(?:\\.[0-9]+)?(?:e-?[0-9]+(?:\\.[0-9]+)?)?");

// Builds the whole-text pattern for one form. The semicolon after a number or pair is optional, so
// the regular expression may split a digit run to make a match: "[1,23,4]" matches Matrix as the
// pairs 1,2 and 3,4. One line feed may follow, and anchoredPattern rejects text before or after. A
// single arg() call fills both %1 places of the matrix pattern.
QRegularExpression formPattern(ResponseParser::Form form) {
    const QString body = form == ResponseParser::Form::Matrix
                             ? QStringLiteral("\\[(?:%1,%1;?)+\\]\\n?").arg(kNumberPattern)
                         : form == ResponseParser::Form::Array
                             ? QStringLiteral("\\[(?:%1;?)+\\]\\n?").arg(kNumberPattern)
                             : QStringLiteral("%1\\n?").arg(kNumberPattern);
    return QRegularExpression(QRegularExpression::anchoredPattern(body));
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// runs before its namesake and supplies the rows, and the namesake then runs once for each row,
// reading the columns by name with QFETCH. A column name or type must therefore match in both
// places. QVERIFY and QCOMPARE return from the slot when they fail, so the steps after them don't
// run for that row.
class TestResponse : public QObject {
    Q_OBJECT

private slots:
    void automaticRule_data();
    void automaticRule();
    void forms_data();
    void forms();
    void formsMatchTheirPatterns();
    void decodesChunks_data();
    void decodesChunks();
    void conversionFailures_data();
    void conversionFailures();
    void namedFormatters_data();
    void namedFormatters();
    void elementZero_data();
    void elementZero();
    void zeroOrEmptyAnswers_data();
    void zeroOrEmptyAnswers();
    void serialNumbers_data();
    void serialNumbers();
    void commandText_data();
    void commandText();
    void failedCommandLeavesNoPendingWords();
    void sessionWithoutConnection();
    void unknownFormatterWarns();
    void logLevels_data();
    void logLevels();
};

// Each row pairs a raw answer with the exact value and type the automatic rule must give. Text
// that has none of the three forms is kept as text, without a failure.
void TestResponse::automaticRule_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<ResponseValue>("expected");
    QTest::newRow("one-row matrix") << "[0.5,1.2e-06]\n" << ResponseValue(Matrix{{0.5, 0.0000012}});
    QTest::newRow("two-row matrix") << "[1,2;3,4;]" << ResponseValue(Matrix{{1, 2}, {3, 4}});
    QTest::newRow("array") << "[0.5;1.5]" << ResponseValue(Array{0.5, 1.5});
    QTest::newRow("one-element array") << "[2.5e-07]\n" << ResponseValue(Array{0.00000025});
    QTest::newRow("riser id") << "[69]\n" << ResponseValue(Array{69});
    QTest::newRow("number") << "3.5\n" << ResponseValue(3.5);
    QTest::newRow("signed number") << "-2" << ResponseValue(-2.0);
    // The number form knows only a lower-case e with an optional minus, so this answer and the
    // next stay text although common number parsers accept both.
    QTest::newRow("upper-case exponent stays text")
        << "1E-5" << ResponseValue(QStringLiteral("1E-5"));
    QTest::newRow("exponent with plus stays text")
        << "1e+05" << ResponseValue(QStringLiteral("1e+05"));
    // The line feed makes the difference between this row and the next: with it the brackets go
    // too and empty text is left, without it the two brackets are the answer.
    QTest::newRow("empty pair with line feed") << "[]\n" << ResponseValue(QString());
    QTest::newRow("empty pair alone") << "[]" << ResponseValue(QStringLiteral("[]"));
    QTest::newRow("bare line feed") << "\n" << ResponseValue(QString());
    QTest::newRow("nothing") << "" << ResponseValue(QString());
    // The NUL belongs to the answer and has to survive, while the line feed in the next row is
    // removed.
    QTest::newRow("error flag") << "true" + nul() << ResponseValue("true" + nul());
    QTest::newRow("error flag with line feed") << "true" + nul() + "\n"
                                               << ResponseValue("true" + nul());
    QTest::newRow("identity") << "Q-740\n" << ResponseValue(QStringLiteral("Q-740"));
    QTest::newRow("two lines") << "a\nb\n" << ResponseValue(QStringList{"a", "b"});
    // The number form allows one closing line feed only. With two, the answer is treated as text,
    // so the result is the string "3.5" and not the number 3.5.
    QTest::newRow("two line feeds after a number") << "3.5\n\n"
                                                   << ResponseValue(QStringLiteral("3.5"));
    QTest::newRow("plain word") << "ok" << ResponseValue(QStringLiteral("ok"));
    // The form check accepts this text as the pairs 1,2 and 3,4, but the conversion splits at the
    // commas and gives one row of three numbers. The check decides only whether the text is a
    // matrix, not where its numbers end.
    QTest::newRow("digit run split into a pair") << "[1,23,4]" << ResponseValue(Matrix{{1, 23, 4}});
    QTest::newRow("twenty digits and trailing text")
        << "[" + ones(20) + "]x" << ResponseValue("[" + ones(20) + "]x");
    QTest::newRow("twenty digits")
        << "[" + ones(20) + "]" << ResponseValue(Array{11111111111111111111.0});
    // Overflow is not a conversion failure: 1e309 becomes infinity, and the next rows ask the same
    // of a bare number and of a negative one in a pair.
    QTest::newRow("1 and 309 zeros in brackets is infinity") << "[1" + zeros(309) + "]\n"
                                                             << ResponseValue(Array{kInf});
    QTest::newRow("1 and 309 zeros is infinity") << "1" + zeros(309) << ResponseValue(kInf);
    QTest::newRow("negative overflow in a pair") << "[0.5,-1" + zeros(309) + "]\n"
                                                 << ResponseValue(Matrix{{0.5, -kInf}});
    // 1e-400 is below the smallest positive double (about 4.9e-324), so it becomes 0 without a
    // failure.
    QTest::newRow("underflow is zero") << "[1e-400]\n" << ResponseValue(Array{0.0});
    QTest::newRow("two signs stay text") << "+-1" << ResponseValue(QStringLiteral("+-1"));
    QTest::newRow("byte-order mark stays in the identity")
        << QString(QChar(0xFEFF)) + "Q-740\n"
        << ResponseValue(QString(QChar(0xFEFF)) + "Q-740");
}

// Equality covers the kind of value as well as its content, as the number 3.5 and the text "3.5"
// are different results in the rows. The debug text of both sides goes into the failure message.
void TestResponse::automaticRule() {
    QFETCH(QString, answer);
    QFETCH(ResponseValue, expected);
    const ResponseValue value = ResponseParser::automatic(answer);
    QVERIFY2(value == expected, qPrintable(value.debugText() + " != " + expected.debugText()));
}

// The three flags are the expected result of hasForm for each form. No row sets more than one, as
// a text that fits one form must be refused by the other two.
void TestResponse::forms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matrix");
    QTest::addColumn<bool>("array");
    QTest::addColumn<bool>("number");
    QTest::newRow("pair") << "[0.5,1.2e-06]\n" << true << false << false;
    QTest::newRow("pairs with semicolons") << "[1,2;3,4;]" << true << false << false;
    QTest::newRow("pairs without semicolons") << "[1,23,4]" << true << false << false;
    // After the pair 1,2 the rest is ",3", which can't begin another pair. In the row above, the
    // digits 2 and 3 stand together and can be shared between two pairs.
    QTest::newRow("three values in a row") << "[1,2,3]" << false << false << false;
    QTest::newRow("pair missing its second number") << "[1,]" << false << false << false;
    QTest::newRow("array") << "[0.5;1.5]" << false << true << false;
    QTest::newRow("one number is an array") << "[69]\n" << false << true << false;
    // Semicolons between numbers are optional, so a sign is enough to start the next number: this
    // reads as 1, -2 and +3.
    QTest::newRow("numbers run together") << "[1-2+3]" << false << true << false;
    QTest::newRow("trailing semicolon") << "[1;]" << false << true << false;
    QTest::newRow("two semicolons") << "[1;;2]" << false << false << false;
    QTest::newRow("leading semicolon") << "[;1]" << false << false << false;
    QTest::newRow("empty brackets") << "[]\n" << false << false << false;
    QTest::newRow("two line feeds after brackets") << "[1]\n\n" << false << false << false;
    QTest::newRow("line feed before the bracket") << "\n[1]" << false << false << false;
    QTest::newRow("number") << "3.5\n" << false << false << true;
    QTest::newRow("signed number") << "+3" << false << false << true;
    // A fraction in the exponent belongs to the form although no double can be made from it.
    // hasForm has to say yes here, and the conversion then fails, as the "auto" rows of
    // conversionFailures_data expect.
    QTest::newRow("exponent with fraction") << "1e-5.5" << false << false << true;
    QTest::newRow("exponent with fraction in brackets") << "[1e-5.5]" << false << true << false;
    QTest::newRow("exponent with plus") << "1e+05" << false << false << false;
    QTest::newRow("upper-case exponent") << "1E-5" << false << false << false;
    QTest::newRow("exponent without digits") << "1e-" << false << false << false;
    QTest::newRow("point without digits") << "1." << false << false << false;
    QTest::newRow("no leading digit") << ".5" << false << false << false;
    QTest::newRow("two signs") << "+-1" << false << false << false;
    QTest::newRow("sign alone in brackets") << "[-]" << false << false << false;
    QTest::newRow("twenty digits and trailing text")
        << "[" + ones(20) + "]x" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
    // U+FF11 is a digit to Unicode, and QChar::isDigit accepts it. The forms take the ASCII digits
    // 0 to 9 only.
    QTest::newRow("full-width digit") << QString(QChar(0xFF11)) << false << false << false;
}

// All three forms are asked about every text, so a scanner that accepts too much is caught as well
// as one that accepts too little.
void TestResponse::forms() {
    QFETCH(QString, text);
    QFETCH(bool, matrix);
    QFETCH(bool, array);
    QFETCH(bool, number);
    QCOMPARE(ResponseParser::hasForm(ResponseParser::Form::Matrix, text), matrix);
    QCOMPARE(ResponseParser::hasForm(ResponseParser::Form::Array, text), array);
    QCOMPARE(ResponseParser::hasForm(ResponseParser::Form::Number, text), number);
}

void TestResponse::formsMatchTheirPatterns() {
    // Every text of up to five characters from the characters that matter to
    // the forms (and one that does not) is in a form exactly when the
    // reference pattern matches it.
    const QString alphabet = QStringLiteral("[]1-+.e,;\nx");
    // The position in this array is also the index into patterns, so both must keep the same
    // order.
    const ResponseParser::Form forms[] = {ResponseParser::Form::Matrix, ResponseParser::Form::Array,
                                          ResponseParser::Form::Number};
    // Each pattern is matched against more than 170000 texts, so optimize() compiles it up front
    // instead of waiting for repeated use.
    std::vector<QRegularExpression> patterns;
    for (ResponseParser::Form form : forms) {
        patterns.push_back(formPattern(form));
        patterns.back().optimize();
    }
    // A counter in base 11, one digit for each character, with the fastest-changing digit first.
    // It starts with no digits, so the empty text is the first one checked.
    QVector<int> digits;
    QString text;
    int checked = 0;
    for (;;) {
        text.clear();
        for (int d : digits)
            text += alphabet[d];
        for (size_t f = 0; f < patterns.size(); ++f)
            QVERIFY2(ResponseParser::hasForm(forms[f], text) == patterns[f].match(text).hasMatch(),
                     qPrintable(QStringLiteral("form %1 of \"%2\"").arg(f).arg(text)));
        ++checked;
        // The next text in counting order over the alphabet.
        int i = 0;
        // Carries: digits at their highest value go back to 0 and the next one is raised. For
        // example {10, 0}, the text "x[", becomes {0, 1}, the text "[]".
        while (i < digits.size() && digits[i] == alphabet.size() - 1)
            digits[i++] = 0;
        // Every digit was at its highest value, so all texts of this length are done. The digits
        // are now all 0, and one more 0 gives the first text of the next length: {10} becomes {0,
        // 0}. After length five the loop ends.
        if (i == digits.size()) {
            if (digits.size() == 5)
                break;
            digits.append(0);
        } else {
            ++digits[i];
        }
    }
    // Guards against a loop that ends early. Eleven characters give 1 + 11 + 121 + 1331 + 14641 +
    // 161051 = 177156 texts, while stopping at length four would give only 16105.
    QVERIFY(checked > 170000);
}

// Rows with valid set to false expect a DecodeError, and their text column is not looked at.
void TestResponse::decodesChunks_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    const QString bom(QChar(0xFEFF));
    QTest::newRow("plain answer") << QByteArray("[0.5,1.2e-06]\n") << true << "[0.5,1.2e-06]\n";
    // Qt's own UTF-8 conversion drops a leading byte-order mark by default. Here it must come
    // through as U+FEFF, even when it is all there is or stands twice.
    QTest::newRow("leading byte-order mark is kept")
        << QByteArray("\xEF\xBB\xBFQ-740") << true << bom + "Q-740";
    QTest::newRow("byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << true << bom;
    QTest::newRow("two byte-order marks")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << true << bom + bom;
    // The length is given because QByteArray would otherwise stop at the NUL and hold four bytes.
    QTest::newRow("NUL kept") << QByteArray("true\0", 5) << true << "true" + nul();
    // The literal is split before the A because a hexadecimal escape takes every hex digit that
    // follows, and "\xBCA" would be read as one escape too large for a char. The "missing
    // continuation" row is split for the same reason.
    QTest::newRow("two-byte character") << QByteArray("2000 \xCE\xBC"
                                                      "A")
                                        << true << QString::fromUtf8("2000 \u03BCA");
    QTest::newRow("noncharacter U+FFFF")
        << QByteArray("\xEF\xBF\xBF") << true << QString(QChar(0xFFFF));
    QTest::newRow("four-byte character")
        << QByteArray("\xF0\x9F\x98\x80") << true << QString::fromUcs4(U"\U0001F600", 1);
    QTest::newRow("largest code point")
        << QByteArray("\xF4\x8F\xBF\xBF") << true << QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("empty") << QByteArray() << true << QString();
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << false << QString();
    // Overlong forms spell a character with more bytes than it needs. C0 AF would give the slash,
    // 0x2F, which has a one-byte form, and UTF-8 forbids the longer spelling.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false << QString();
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false << QString();
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false << QString();
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false << QString();
    // One step past the "largest code point" row: F4 8F BF BF is U+10FFFF and still valid, F4 90
    // 80 80 would be U+110000.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false << QString();
    // The last two bytes begin a three-byte character. A chunk that ends inside a character is an
    // error as a whole; the part that could be decoded is not returned.
    QTest::newRow("cut off at the end") << QByteArray("Q-74\xE2\x82") << false << QString();
    QTest::newRow("cut off byte-order mark") << QByteArray("\xEF\xBB") << false << QString();
    QTest::newRow("byte FF") << QByteArray("\xFF") << false << QString();
    QTest::newRow("missing continuation") << QByteArray("\xCE"
                                                        "A")
                                          << false << QString();
}

// Each chunk is decoded by itself, with nothing carried over from an earlier call, so the outcome
// depends on its bytes alone.
void TestResponse::decodesChunks() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    if (!valid) {
        QVERIFY_EXCEPTION_THROWN(decodeChunk(bytes), DecodeError);
        return;
    }
    QCOMPARE(decodeChunk(bytes), text);
}

// The "auto" rows have a valid form but no convertible value, and must fail instead of falling
// back to text. The other rows name their formatter, so the text is converted without regard to
// its form: "+-1" is text to the automatic rule but a failure for "number".
void TestResponse::conversionFailures_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("answer");
    QTest::newRow("exponent with fraction in array") << "auto"
                                                     << "[1e-5.5]\n";
    QTest::newRow("exponent with fraction as number") << "auto"
                                                      << "1e-5.5";
    QTest::newRow("array with a word") << "array"
                                       << "[0.5;volt]";
    QTest::newRow("matrix with a missing value") << "matrix"
                                                 << "[0.5,]";
    QTest::newRow("number that is a word") << "number"
                                           << "volt";
    // The value overflows before the stray x is reached. Overflow alone gives infinity, so the
    // conversion must also check that the whole text was used; the next rows do the same for
    // underflow and inside brackets.
    QTest::newRow("overflow with trailing text") << "number"
                                                 << "1e309x";
    QTest::newRow("underflow with trailing text") << "number"
                                                  << "1e-400x";
    QTest::newRow("overflow in an array, trailing text") << "array"
                                                         << "[1e309x]";
    QTest::newRow("underflow in a matrix, trailing text") << "matrix"
                                                          << "[0.5,1e-400x]";
    // The C function strtod accepts "nan(abc)" as a number, so a conversion built on it would need
    // to refuse this spelling itself.
    QTest::newRow("nan with a payload") << "number"
                                        << "nan(abc)";
    QTest::newRow("nan with a payload in an array") << "array"
                                                    << "[nan(abc)]";
    QTest::newRow("two signs") << "number"
                               << "+-1";
    QTest::newRow("two signs in an array") << "array"
                                           << "[+-1;2]";
}

void TestResponse::conversionFailures() {
    QFETCH(QString, format);
    QFETCH(QString, answer);
    QVERIFY_EXCEPTION_THROWN(ResponseParser::convert(format, answer), ValueError);
}

void TestResponse::namedFormatters_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<ResponseValue>("expected");
    // Brackets, semicolons and line feeds are taken off both ends in any order and number: "[;\n"
    // goes from the front and "\n];" from the back.
    QTest::newRow("strip any mix") << "strip"
                                   << "[;\n0.5\n];" << ResponseValue(QStringLiteral("0.5"));
    QTest::newRow("array") << "array"
                           << "[1;2]\n"
                           << ResponseValue(Array{1, 2});
    QTest::newRow("matrix") << "matrix"
                            << "[1,2;3,4]" << ResponseValue(Matrix{{1, 2}, {3, 4}});
    // The named formatter puts up with blanks around the number. The Number form has no place for
    // them, so the automatic rule would not see a number here.
    QTest::newRow("number with blanks") << "number"
                                        << " 4.5 \n"
                                        << ResponseValue(4.5);
    QTest::newRow("none keeps the text") << "none"
                                         << "[0.5,1]\n"
                                         << ResponseValue(QStringLiteral("[0.5,1]\n"));
}

// convert returns an optional, and reading an empty one is undefined behaviour, so has_value() is
// checked before the value is compared.
void TestResponse::namedFormatters() {
    QFETCH(QString, format);
    QFETCH(QString, answer);
    QFETCH(ResponseValue, expected);
    const std::optional<ResponseValue> value = ResponseParser::convert(format, answer);
    QVERIFY(value.has_value());
    QVERIFY2(*value == expected, qPrintable(value->debugText()));
}

// The failure column picks the branch in elementZero: "index", "type", or empty for success. In
// the failing rows the expected value is only a filler.
void TestResponse::elementZero_data() {
    QTest::addColumn<ResponseValue>("value");
    QTest::addColumn<QString>("failure"); // empty: no failure
    QTest::addColumn<ResponseValue>("expected");
    QTest::newRow("matrix gives its first row")
        << ResponseValue(Matrix{{0.5, 1e-6}, {1, 2}}) << "" << ResponseValue(Array{0.5, 1e-6});
    QTest::newRow("array gives its first number")
        << ResponseValue(Array{69, 2}) << "" << ResponseValue(69.0);
    QTest::newRow("text gives its first character")
        << ResponseValue(QStringLiteral("ok")) << "" << ResponseValue(QStringLiteral("o"));
    QTest::newRow("text list gives its first text")
        << ResponseValue(QStringList{"a", "b"}) << "" << ResponseValue(QStringLiteral("a"));
    QTest::newRow("empty text is the compliance signal")
        << ResponseValue(QString()) << "index" << ResponseValue();
    QTest::newRow("number has no element 0") << ResponseValue(3.5) << "type" << ResponseValue();
    QTest::newRow("no value has no element 0") << ResponseValue() << "type" << ResponseValue();
}

// The two exceptions are told apart on purpose: IndexError means the value could have elements but
// is empty, TypeError means its kind has none at all.
void TestResponse::elementZero() {
    QFETCH(ResponseValue, value);
    QFETCH(QString, failure);
    QFETCH(ResponseValue, expected);
    if (failure == QLatin1String("index")) {
        QVERIFY_EXCEPTION_THROWN(value.element0(), IndexError);
    } else if (failure == QLatin1String("type")) {
        QVERIFY_EXCEPTION_THROWN(value.element0(), TypeError);
    } else {
        QVERIFY(value.element0() == expected);
    }
}

// The raw answer goes through the automatic rule first, so the rows cover both steps: "[0]\n"
// becomes an array holding 0, "[]\n" becomes empty text, and both count as zero or empty.
void TestResponse::zeroOrEmptyAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("zero");
    QTest::newRow("no riser") << "[0]\n" << true;
    QTest::newRow("riser 70") << "[70]\n" << false;
    QTest::newRow("plain zero") << "0\n" << true;
    QTest::newRow("empty pair") << "[]\n" << true;
    // Overflow gives infinity, which must not be taken for zero. In the last row 1e-400 has
    // already become 0 in the conversion and does count.
    QTest::newRow("1 and 309 zeros is no zero") << "[1" + zeros(309) + "]\n" << false;
    QTest::newRow("plain 1 and 309 zeros is no zero") << "1" + zeros(309) << false;
    QTest::newRow("underflow is zero") << "[1e-400]\n" << true;
}

void TestResponse::zeroOrEmptyAnswers() {
    QFETCH(QString, answer);
    QFETCH(bool, zero);
    QCOMPARE(ResponseParser::automatic(answer).isZeroOrEmpty(), zero);
}

void TestResponse::serialNumbers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<uint>>("fields"); // board, week, year, model, product
    // The answer is one hexadecimal number holding all fields. From the low end of C090D40123, 16
    // bits give 0x0123 = 291 for the board, the next 6 give 20 for the week, the next 8 give 67
    // for the year, the next 8 give 2 for the model, and the rest is 3 for the product.
    QTest::newRow("year 67") << "C090D40123" << true << QList<uint>{291, 20, 67, 2, 3};
    QTest::newRow("with line feed") << "40456100AB\n" << true << QList<uint>{171, 33, 21, 1, 1};
    QTest::newRow("lower case") << "40456100ab" << true << QList<uint>{171, 33, 21, 1, 1};
    // The leading F fills bits 48 to 51, and the fields come out as for 40456100AB.
    QTest::newRow("bits above 47 ignored")
        << "F0040456100AB" << true << QList<uint>{171, 33, 21, 1, 1};
    // A closing line feed is accepted, a blank in front is not.
    QTest::newRow("leading blank") << " 40456100AB" << false << QList<uint>{};
    QTest::newRow("not hexadecimal") << "Q-740" << false << QList<uint>{};
    QTest::newRow("empty") << "" << false << QList<uint>{};
}

void TestResponse::serialNumbers() {
    QFETCH(QString, answer);
    QFETCH(bool, valid);
    QFETCH(QList<uint>, fields);
    if (!valid) {
        QVERIFY_EXCEPTION_THROWN(SerialNumber::fromAnswer(answer), ValueError);
        return;
    }
    const SerialNumber s = SerialNumber::fromAnswer(answer);
    // The order must be that of the fields column. The extra parentheses keep the commas inside
    // the braces from being read as separate macro arguments.
    QCOMPARE((QList<uint>{s.board_number, s.week, s.year, s.model, s.product}), fields);
    // Round trip: packing the fields with value() and unpacking them again must give an equal
    // serial number.
    QCOMPARE(SerialNumber::fromValue(s.value()), s);
}

// The which column selects a case in the switch of commandText, so a new row needs a case with the
// same number there.
void TestResponse::commandText_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer argument") << 0 << "smu1 set range 3";
    // 0.1 + 0.2 is not exactly 0.3 as a double. The command must carry enough digits to read back
    // as the same value, so it can't be rounded to 0.3.
    QTest::newRow("0.1 + 0.2") << 1 << "smu1 oneshot 0.30000000000000004";
    QTest::newRow("small double") << 2 << "smu2 set voltage 1e-05";
    QTest::newRow("whole double") << 3 << "smu1 oneshot 2.0";
    QTest::newRow("boolean") << 4 << "smartio set value pin 4 True";
    QTest::newRow("words only") << 5 << "smu2 measurei";
}

// Each [] adds a word to the device's current selection, and call() sends the words followed by
// the arguments, separated by blanks. The transcript is shared with the fakes, so it is declared
// first and outlives them.
void TestResponse::commandText() {
    QFETCH(int, which);
    QFETCH(QString, text);
    fake::Transcript transcript;
    fake::FakeClock clock(transcript);
    Device dev(QString(), 0, 0.1, clock);
    dev.addConnection(std::make_unique<fake::FakeConnection>(transcript, nullptr));
    const CallOptions quiet = CallOptions::noAnswer();
    // A number without a case sends nothing, and the comparison of the commands below then fails.
    switch (which) {
    case 0:
        dev["smu1"]["set"]["range"].call({3}, quiet);
        break;
    case 1:
        dev["smu1"]["oneshot"].call({0.1 + 0.2}, quiet);
        break;
    case 2:
        dev["smu2"]["set"]["voltage"].call({1e-05}, quiet);
        break;
    case 3:
        dev["smu1"]["oneshot"].call({2.0}, quiet);
        break;
    case 4:
        dev["smartio"]["set"]["value"]["pin"].call({4, true}, quiet);
        break;
    case 5:
        dev["smu2"]["measurei"].call({}, quiet);
        break;
    }
    QCOMPARE(transcript.commands(), QStringList{text});
    // One command means one pause, and the selection must be empty afterwards or its words would
    // run into the next command.
    QCOMPARE(transcript.command_pauses, 1);
    QVERIFY(dev.currentSelection().isEmpty());
}

// The conversion fails after the command has gone out, so the exception leaves call() halfway
// through. If the selected words stayed behind, the second command would begin with "smu1 measurei
// smu2".
void TestResponse::failedCommandLeavesNoPendingWords() {
    fake::Transcript transcript;
    fake::FakeClock clock(transcript);
    Device dev(QString(), 0, 0.1, clock);
    auto link = std::make_unique<fake::FakeConnection>(transcript, [](const QString&) {
        return std::optional<QString>(QStringLiteral("[0.5;x]"));
    });
    dev.addConnection(std::move(link));
    QVERIFY_EXCEPTION_THROWN(dev["smu1"]["measurei"].call({}, CallOptions::withFormat("array")),
                             ValueError);
    QVERIFY(dev.currentSelection().isEmpty());
    dev["smu2"]["set"]["osr"].call({6}, CallOptions::noAnswer());
    // The first command is in the transcript although its call threw, because sending comes before
    // the conversion of the answer.
    QCOMPARE(transcript.commands(), (QStringList{"smu1 measurei", "smu2 set osr 6"}));
}

// Without a connection a call does not throw: it logs one error naming the full command and
// returns no value, whether or not an answer was wanted.
void TestResponse::sessionWithoutConnection() {
    StderrCapture capture;
    Device dev;
    QVERIFY(dev.connection() == nullptr);
    const ResponseValue a = dev["smu1"]["measurei"].call();
    const ResponseValue b = dev["smu1"]["set"]["range"].call({2}, CallOptions::noAnswer());
    QVERIFY(a.isNone());
    QVERIFY(b.isNone());
    const QStringList lines = capture.text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("ERROR:Quellin:") && lines[0].contains("smu1 measurei") &&
                 lines[0].contains("no open connection"),
             qPrintable(lines[0]));
    QVERIFY(lines[1].contains("smu1 set range 2"));
}

// An unknown formatter name gives a warning and the answer unchanged, line feed included. The
// result is the same as for "none", which is a known name and gives no warning.
void TestResponse::unknownFormatterWarns() {
    fake::Transcript transcript;
    fake::FakeClock clock(transcript);
    Device dev(QString(), 0, 0.1, clock);
    dev.addConnection(std::make_unique<fake::FakeConnection>(transcript, [](const QString&) {
        return std::optional<QString>(QStringLiteral("[1;2]\n"));
    }));
    StderrCapture capture;
    const ResponseValue unknown = dev["smu1"]["measurei"].call({}, CallOptions::withFormat("csv"));
    const ResponseValue none = dev["smu1"]["measurei"].call({}, CallOptions::withFormat("none"));
    // The exact comparison shows two things at once: "csv" warned a single time, and "none" wrote
    // nothing.
    QCOMPARE(capture.text(), QStringLiteral("WARNING:Quellin:Formatter not found\n"));
    QVERIFY(unknown == ResponseValue(QStringLiteral("[1;2]\n")));
    QVERIFY(none == ResponseValue(QStringLiteral("[1;2]\n")));

    // The warning comes as the conversion is chosen, before the command is
    // sent: a session without a connection logs it first, then its error.
    StderrCapture order;
    // With no link the answer never arrives, so a warning chosen only at conversion time would be
    // missing here.
    Device unconnected;
    unconnected["smu1"]["measurei"].call({}, CallOptions::withFormat("csv"));
    const QStringList lines = order.text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("WARNING:Quellin:Formatter not found"));
    QVERIFY(lines[1].startsWith(QStringLiteral("ERROR:Quellin:")));
}

void TestResponse::logLevels_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<int>("level");
    // A null QByteArray stands for a variable that is not set, which logLevels removes from the
    // environment instead of setting it to empty text.
    QTest::newRow("unset") << QByteArray() << int(LogLevel::Warning);
    QTest::newRow("debug") << QByteArray("debug") << int(LogLevel::Debug);
    QTest::newRow("upper-case info") << QByteArray("INFO") << int(LogLevel::Info);
    QTest::newRow("warn") << QByteArray("warn") << int(LogLevel::Warning);
    QTest::newRow("error") << QByteArray("Error") << int(LogLevel::Error);
    QTest::newRow("anything else") << QByteArray("verbose") << int(LogLevel::Warning);
}

// The level follows LOG only when reloadLevel() runs, so the variable is changed first. Levels
// grow with severity: a warning is written while the level is Warning or lower, and at Error only
// the error line appears.
void TestResponse::logLevels() {
    QFETCH(QByteArray, variable);
    QFETCH(int, level);
    if (variable.isNull())
        qunsetenv("LOG");
    else
        qputenv("LOG", variable);
    Log::reloadLevel();
    QCOMPARE(int(Log::level()), level);
    StderrCapture capture;
    Log::write(LogLevel::Warning, QStringLiteral("Formatter not found"));
    Log::write(LogLevel::Error, QStringLiteral("no connection"));
    const QString out = capture.text();
    QCOMPARE(out.contains("WARNING:Quellin:Formatter not found"), level <= int(LogLevel::Warning));
    QVERIFY(out.contains("ERROR:Quellin:no connection"));
    // Puts the environment and the level back to the default, so that neither the next row nor
    // another test inherits this one's setting.
    qunsetenv("LOG");
    Log::reloadLevel();
}

// Makes a main() with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestResponse)
#include "tst_Response.moc"
