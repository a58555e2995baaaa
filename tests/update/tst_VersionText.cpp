// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include "update/VersionText.h"

using voltrace::VersionText;

// Tests how version text is parsed, written in normalised form and ordered. Each data function
// fills a table, and the slot of the same name runs once per row. The normalised rows settle which
// spellings are accepted and how they are written back; the order rows then compare parsed pairs,
// so a parsing fault can show up in both.
class TestVersionText : public QObject {
    Q_OBJECT
private slots:
    void normalised_data();
    void normalised();
    void order_data();
    void order();
};

void TestVersionText::normalised_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: no version

    QTest::newRow("release") << "4.0.1.0"
                             << "4.0.1.0";
    QTest::newRow("one number") << "7"
                                << "7";
    QTest::newRow("leading zeros") << "04.01.00"
                                   << "4.1.0";
    QTest::newRow("blanks around") << " \t4.0.2\r\n"
                                   << "4.0.2";
    QTest::newRow("beta") << "4.1.0b1"
                          << "4.1.0b1";
    QTest::newRow("dot before marker") << "4.1.0.b1"
                                       << "4.1.0b1";
    QTest::newRow("underscore before marker") << "4.1.0_rc2"
                                              << "4.1.0rc2";
    QTest::newRow("upper case marker") << "4.1.0RC1"
                                       << "4.1.0rc1";
    QTest::newRow("alpha spelled out") << "4.1.0alpha3"
                                       << "4.1.0a3";
    QTest::newRow("beta spelled out") << "4.1.0.Beta2"
                                      << "4.1.0b2";
    // The spellings c, pre and preview all become rc, so they also rank as candidates when
    // compared.
    QTest::newRow("c is a candidate") << "4.1.0c1"
                                      << "4.1.0rc1";
    QTest::newRow("pre is a candidate") << "4.1.0pre1"
                                        << "4.1.0rc1";
    QTest::newRow("preview is a candidate") << "4.1.0preview4"
                                            << "4.1.0rc4";
    QTest::newRow("marker number zeros") << "4.1.0rc007"
                                         << "4.1.0rc7";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("word") << "latest"
                          << "";
    QTest::newRow("trailing dot") << "4.0."
                                  << "";
    QTest::newRow("double dot") << "4..0"
                                << "";
    QTest::newRow("marker without number") << "4.1.0b"
                                           << "";
    QTest::newRow("unknown marker") << "4.1.0d1"
                                    << "";
    // The whole text has to match; a valid beginning such as 4.1.0rc1 is not enough.
    QTest::newRow("text after marker") << "4.1.0rc1x"
                                       << "";
    QTest::newRow("two markers") << "4.1.0a1b1"
                                 << "";
    // UpdateCheck::evaluate accepts a leading v, so it has to be removed before the text gets to
    // this parser.
    QTest::newRow("leading v is not the parser's") << "v4.0"
                                                   << "";
    QTest::newRow("negative") << "-4.0"
                              << "";
    QTest::newRow("blank inside") << "4. 0"
                                  << "";
    // The value does not fit even a 64-bit integer. It must be rejected, not wrapped round to some
    // smaller version.
    QTest::newRow("number too large") << "99999999999999999999999"
                                      << "";
}

void TestVersionText::normalised() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto v = VersionText::parse(text);
    if (expected.isEmpty()) {
        // The message may be built even when the check holds and v is empty, so v is tested before
        // it is dereferenced.
        QVERIFY2(!v, qPrintable(text + " read as " + (v ? v->normalised() : QString())));
        return;
    }
    QVERIFY(v);
    QCOMPARE(v->normalised(), expected);
}

void TestVersionText::order_data() {
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");
    // When true, the names lower and higher carry no meaning and the pair must compare as 0 both
    // ways.
    QTest::addColumn<bool>("equal"); // the two name the same version

    QTest::newRow("missing number is zero") << "4.0.1"
                                            << "4.0.1.0" << true;
    QTest::newRow("trailing zeros equal") << "4.0.1.0.0"
                                          << "4.0.1" << true;
    // As text, "4.0.10" would sort before "4.0.9"; as numbers, 10 is above 9.
    QTest::newRow("by number not text") << "4.0.9"
                                        << "4.0.10" << false;
    QTest::newRow("first number wins") << "3.99.99"
                                       << "4.0" << false;
    QTest::newRow("alpha before beta") << "4.1.0a9"
                                       << "4.1.0b1" << false;
    QTest::newRow("beta before candidate") << "4.1.0b9"
                                           << "4.1.0rc1" << false;
    // A version with a marker ranks below the same numbers without one, however high the marker's
    // number is.
    QTest::newRow("candidate before release") << "4.1.0rc9"
                                              << "4.1.0" << false;
    QTest::newRow("pre-releases by number") << "4.1.0rc1"
                                            << "4.1.0rc2" << false;
    // The numbers are compared before the marker: 2 is above 1 in the third place, so the alpha is
    // still the later version.
    QTest::newRow("pre-release of later release") << "4.0.1.0"
                                                  << "4.0.2a1" << false;
}

void TestVersionText::order() {
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    QFETCH(bool, equal);
    const auto a = VersionText::parse(lower);
    const auto b = VersionText::parse(higher);
    // Both are dereferenced below, so a text that fails to parse has to end the row here.
    QVERIFY(a && b);
    if (equal) {
        QCOMPARE(a->compare(*b), 0);
        QCOMPARE(b->compare(*a), 0);
    } else {
        // Both directions and equality are checked, so that the operators cannot contradict one
        // another.
        QVERIFY(*a < *b);
        QVERIFY(*b > *a);
        QVERIFY(!(*a == *b));
    }
}

// No application object is created, as parsing and comparing need no event loop.
QTEST_APPLESS_MAIN(TestVersionText)
#include "tst_VersionText.moc"
