// SPDX-License-Identifier: GPL-3.0-or-later
// One rounding rule for a profile's real values: the decimals the window's
// spin boxes have, and the values they hold once a profile is applied to
// them, are the ones voltrace-cli rounds a loaded profile to. Checked
// against the real panels, so the rule and the window cannot drift apart.

#include <QApplication>
#include <QDoubleSpinBox>
#include <QtTest>

#include "kit/VoltSpinBox.h"
#include "numbers/NumberText.h"
#include "panels/SecondaryView.h"
#include "panels/SettingsView.h"
#include "records/PanelPrecision.h"
#include "records/SettingsRecord.h"

using voltrace::PanelPrecision;
using voltrace::ProfileSection;
using voltrace::SettingsRecord;

namespace {

// Checks the shared rounding by sending the same profile text down two paths and comparing the
// doubles that come out. One path puts a ProfileSection into a real view and reads the record
// back; the other loads the section straight into a SettingsRecord and calls roundToPanels on it.
// The helpers here build that section and pick the field a key stands for, with second_v as the
// fallback for a key not tested by name. Each test slot takes its rows from the slot of the same
// name ending in _data.
double member(const SettingsRecord& r, const QString& key) {
    if (key == QLatin1String("start_v"))
        return r.start_v;
    if (key == QLatin1String("end_v"))
        return r.end_v;
    if (key == QLatin1String("inc_v"))
        return r.inc_v;
    if (key == QLatin1String("settle_time"))
        return r.settle_time;
    return r.second_v;
}

bool secondary(const QString& key) {
    return key == QLatin1String("second_v");
}

// The section a profile holds with one value given as text, the rest as a
// fresh panel writes them.
ProfileSection sectionWith(const QString& key, const QString& text) {
    ProfileSection section;
    // The second voltage belongs to a section of its own, so its section carries just the switch
    // and the value. The caller has to apply it under the name SECONDARY, the others under
    // MEASUREMENT.
    if (secondary(key)) {
        section.set(QStringLiteral("secondary_smu"), QStringLiteral("True"));
        section.set(QStringLiteral("second_v"), text);
        return section;
    }
    for (const char* k : {"start_v", "end_v", "inc_v", "settle_time"}) {
        const QString name = QString::fromLatin1(k);
        const SettingsRecord initial = SettingsRecord::initial();
        // Only the key under test gets the given text. The other three take the initial record's
        // values, so a difference found later can come only from that key.
        section.set(name, name == key ? text : numbers::formatDouble(member(initial, name)));
    }
    section.set(QStringLiteral("hysteresis"), QStringLiteral("0"));
    return section;
}

} // namespace

class TestPanelPrecision : public QObject {
    Q_OBJECT
private slots:
    void spinBoxDecimals_data();
    void spinBoxDecimals();
    void sameValueAsThePanel_data();
    void sameValueAsThePanel();
    void changesAreNamed_data();
    void changesAreNamed();
};

// A count of -1 stands for a key that is not rounded at all, which is different from 0 decimals.
void TestPanelPrecision::spinBoxDecimals_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("decimals");
    QTest::newRow("start_v") << "start_v" << 2;
    QTest::newRow("end_v") << "end_v" << 2;
    QTest::newRow("inc_v") << "inc_v" << 3;
    QTest::newRow("settle_time") << "settle_time" << 3;
    QTest::newRow("second_v") << "second_v" << 2;
    QTest::newRow("a whole-number key has none") << "osr" << -1;
    QTest::newRow("a text key has none") << "device_name" << -1;
}

void TestPanelPrecision::spinBoxDecimals() {
    QFETCH(QString, key);
    QFETCH(int, decimals);
    // The rule's own table is checked first, then the spin box, so a failure shows which of the
    // two moved.
    QCOMPARE(PanelPrecision::decimals(key), decimals);
    voltrace::SettingsView sweep;
    voltrace::SecondaryView second;
    const QHash<QString, QDoubleSpinBox*> boxes{
        {QStringLiteral("start_v"), sweep.start_v_spin},
        {QStringLiteral("end_v"), sweep.end_v_spin},
        {QStringLiteral("inc_v"), sweep.inc_v_spin},
        {QStringLiteral("settle_time"), sweep.settle_spin},
        {QStringLiteral("second_v"), second.volt_2_spin},
    };
    // The lookup is made only for a key that has decimals: for an absent key the hash would give a
    // null pointer. The other keys must have no box in the map.
    if (decimals >= 0)
        QCOMPARE(boxes.value(key)->decimals(), decimals);
    else
        QVERIFY(!boxes.contains(key));
}

// The panel given a profile's text holds exactly the double the rule gives.
void TestPanelPrecision::sameValueAsThePanel_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("held");

    QTest::newRow("end 0.999 up to 1.00") << "end_v"
                                          << "0.999" << 1.0;
    QTest::newRow("end 1.004 down to 1.00") << "end_v"
                                            << "1.004" << 1.0;
    QTest::newRow("start -0.256") << "start_v"
                                  << "-0.256" << -0.26;
    // 0.125 is exact in binary, so this is a true tie at two decimals, and it has to go away from
    // zero to 0.13.
    QTest::newRow("start 0.125, a tie in decimal") << "start_v"
                                                   << "0.125" << 0.13;
    QTest::newRow("start in exponent form") << "start_v"
                                            << "1.2345e-1" << 0.12;
    QTest::newRow("increment 0.2504") << "inc_v"
                                      << "0.2504" << 0.25;
    // The same kind of tie at three decimals: half a step of 0.001 goes up, while 0.0004 in the
    // next row falls to zero.
    QTest::newRow("increment 0.0005 up to 0.001") << "inc_v"
                                                  << "0.0005" << 0.001;
    QTest::newRow("increment 0.0004 down to zero") << "inc_v"
                                                   << "0.0004" << 0.0;
    QTest::newRow("settle 12.3456") << "settle_time"
                                    << "12.3456" << 12.346;
    // Minus zero compares equal to zero, so this row checks the size of the result and not its
    // sign.
    QTest::newRow("second voltage -0.004") << "second_v"
                                           << "-0.004" << -0.0;
    QTest::newRow("second voltage 2.345") << "second_v"
                                          << "2.345" << 2.35;
    QTest::newRow("already at panel precision") << "end_v"
                                                << "0.5" << 0.5;
}

void TestPanelPrecision::sameValueAsThePanel() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(double, held);
    const ProfileSection section = sectionWith(key, text);

    // Both records start from the same initial values, and getSettings then fills this one from
    // what the spin boxes hold.
    SettingsRecord from_panel = SettingsRecord::initial();
    if (secondary(key)) {
        voltrace::SecondaryView panel;
        panel.enableUI(true);
        QVERIFY(panel.setSettings(section));
        panel.getSettings(from_panel);
    } else {
        voltrace::SettingsView panel;
        QVERIFY(panel.setSettings(section));
        panel.getSettings(from_panel);
    }

    SettingsRecord loaded = SettingsRecord::initial();
    QVERIFY(loaded.applySection(
        secondary(key) ? QStringLiteral("SECONDARY") : QStringLiteral("MEASUREMENT"), section));
    // The unrounded value is taken before roundToPanels, which changes the record in place.
    // Rounding it by hand covers round and decimals apart from the whole-record call.
    const double raw = member(loaded, key);
    QCOMPARE(PanelPrecision::round(raw, PanelPrecision::decimals(key)), held);
    PanelPrecision::roundToPanels(loaded);
    // Exactly the same double, not merely close.
    QVERIFY2(member(loaded, key) == member(from_panel, key),
             qPrintable(numbers::formatDouble(member(loaded, key)) + QStringLiteral(" vs ") +
                        numbers::formatDouble(member(from_panel, key))));
    // QCOMPARE accepts a tiny relative difference between doubles, which is why the comparison
    // with the panel above uses == and this one need not.
    QCOMPARE(member(loaded, key), held);
}

void TestPanelPrecision::changesAreNamed_data() {
    QTest::addColumn<double>("start_v");
    QTest::addColumn<double>("end_v");
    QTest::addColumn<double>("inc_v");
    QTest::addColumn<double>("settle_time");
    QTest::addColumn<double>("second_v");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("end rounded up")
        << 0.0 << 0.999 << 0.1 << 0.0 << 0.0
        << QStringList{"end_v 0.999 rounded to 1.00 as the window would"};
    // The text shows as many decimals as the key has, trailing zeros included: 0.2504 gives 0.250
    // and 1.004 gives 1.00.
    QTest::newRow("every real key, in the record's order")
        << -0.256 << 1.004 << 0.2504 << 0.0004 << 2.345
        << QStringList{"start_v -0.256 rounded to -0.26 as the window would",
                       "end_v 1.004 rounded to 1.00 as the window would",
                       "inc_v 0.2504 rounded to 0.250 as the window would",
                       "settle_time 0.0004 rounded to 0.000 as the window would",
                       "second_v 2.345 rounded to 2.35 as the window would"};
    // 0.005 and 0.125 need all three decimals of their keys, so they are left alone; at two
    // decimals they would be changed.
    QTest::newRow("at panel precision: nothing to say")
        << -1.5 << 2.25 << 0.005 << 0.125 << 10.5 << QStringList{};
}

void TestPanelPrecision::changesAreNamed() {
    QFETCH(double, start_v);
    QFETCH(double, end_v);
    QFETCH(double, inc_v);
    QFETCH(double, settle_time);
    QFETCH(double, second_v);
    QFETCH(QStringList, lines);
    SettingsRecord r = SettingsRecord::initial();
    r.start_v = start_v;
    r.end_v = end_v;
    r.inc_v = inc_v;
    r.settle_time = settle_time;
    r.second_v = second_v;
    const SettingsRecord before = r;
    QStringList said;
    // One call both rounds the record and returns the changes, so the copy for comparison has to
    // be made before it.
    for (const PanelPrecision::Change& change : PanelPrecision::roundToPanels(r))
        said << PanelPrecision::changeText(change);
    QCOMPARE(said, lines);
    if (lines.isEmpty())
        QVERIFY(r == before);
    // Rounding what is already rounded changes nothing.
    const SettingsRecord once = r;
    QVERIFY(PanelPrecision::roundToPanels(r).isEmpty());
    QVERIFY(r == once);
}

// The views are widgets and need a QApplication, which this macro creates when the program is
// linked with Qt Widgets.
QTEST_MAIN(TestPanelPrecision)
#include "tst_PanelPrecision.moc"
