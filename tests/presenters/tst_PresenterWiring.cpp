// SPDX-License-Identifier: GPL-3.0-or-later
// The presenter's wiring between the device panel's switching type and the
// second-source panel, through the real window: MainWindow builds the panels
// and the presenter and connects them as the program does, and the test only
// changes the switching type and reads the panels back. Automated switching
// has no second source, so it switches the source Off (Measure Current with
// it) and locks the panel; manual switching unlocks the panel and leaves the
// source as it was; the end of a run unlocks the panel whatever the switching
// type, with the controls following the source. No instrument answers on the
// discovery address: the address box stays empty and no riser query changes
// the switching type behind the test's back.

#include <memory>

#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "ModalAnswerer.h"
#include "WindowHelpers.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/OSRComboBox.h"
#include "kit/RangeComboBox.h"
#include "kit/VoltSpinBox.h"
#include "panels/DeviceView.h"
#include "panels/MainView.h"
#include "panels/SecondaryView.h"
#include "presenters/MainPresenter.h"
#include "records/FileFunctions.h"
#include "records/SettingsRecord.h"

using testutil::ModalAnswerer;

using voltrace::FileFunctions;
using voltrace::MainPresenter;
using voltrace::MainView;
using voltrace::MainWindow;
using voltrace::SecondaryView;
using voltrace::SettingsRecord;

namespace {

const QString kSoftware = QStringLiteral("Voltrace");
const QString kBeforeProfile = QStringLiteral("Before");
constexpr int kAutomated = 0;
constexpr int kManual = 1;

// The second-source controls as "1" (usable) and "0" characters, in the
// panel's order: source On, source Off, voltage, Measure Current On,
// Measure Current Off, current range, sampling rate. Usable is what a person
// can click: the panel and the control itself enabled.
QString secondaryUsable(const SecondaryView* v) {
    QString s;
    for (const QWidget* w :
         {static_cast<const QWidget*>(v->smu_2_on), static_cast<const QWidget*>(v->smu_2_off),
          static_cast<const QWidget*>(v->volt_2_spin), static_cast<const QWidget*>(v->measure_2_on),
          static_cast<const QWidget*>(v->measure_2_off), static_cast<const QWidget*>(v->range_box),
          static_cast<const QWidget*>(v->osr_box)})
        s += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

} // namespace

class PresenterWiringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchingSetsSecondSource_data();
    void switchingSetsSecondSource();

private:
    std::unique_ptr<ModalAnswerer> answerer;
};

void PresenterWiringTest::initTestCase() {
    voltrace::setApplicationIdentity();
}

void PresenterWiringTest::init() {
    QSettings().clear();
    QDir(FileFunctions::profileFolder(kSoftware)).removeRecursively();
    answerer = std::make_unique<ModalAnswerer>();
}

void PresenterWiringTest::cleanup() {
    const QString unexpected = unexpectedDialogs(answerer);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

// Switching type × panels idle or locked for a run × second source On or Off
// before the change. The change is the user's choice in the switching box
// or, where the box is locked, the program's (a profile or the riser rule
// set it through the same box). The source that was On measured current
// with range 3 and rate 2.
void PresenterWiringTest::switchingSetsSecondSource_data() {
    QTest::addColumn<int>("switching");          // the type the box changes to
    QTest::addColumn<bool>("running");           // panels locked by the presenter for a run
    QTest::addColumn<bool>("byUser");            // a key in the box, else the program
    QTest::addColumn<bool>("sourceBefore");      // second source On before the change
    QTest::addColumn<bool>("sourceAfter");       // second source On after it
    QTest::addColumn<QString>("usable");         // see secondaryUsable
    QTest::addColumn<int>("range");              // current range index after the change
    QTest::addColumn<int>("rate");               // sampling rate index after the change
    QTest::addColumn<QString>("usableAfterRun"); // once the presenter unlocks the panels

    // Automated switching: the source goes Off, Measure Current with it
    // (range and rate back to "200 mA" and "4096"), the panel is locked; the
    // end of a run unlocks the source switch alone.
    QTest::newRow("automated by the user, idle, source on")
        << kAutomated << false << true << true << false << "0000000" << 1 << 5 << "1100000";
    QTest::newRow("automated by the user, idle, source off")
        << kAutomated << false << true << false << false << "0000000" << 1 << 5 << "1100000";
    QTest::newRow("automated by the program, idle, source on")
        << kAutomated << false << false << true << false << "0000000" << 1 << 5 << "1100000";
    QTest::newRow("automated by the program, idle, source off")
        << kAutomated << false << false << false << false << "0000000" << 1 << 5 << "1100000";
    QTest::newRow("automated during a run, source on")
        << kAutomated << true << false << true << false << "0000000" << 1 << 5 << "1100000";
    QTest::newRow("automated during a run, source off")
        << kAutomated << true << false << false << false << "0000000" << 1 << 5 << "1100000";

    // Manual switching: the panel is unlocked and the source keeps its state;
    // with the source On every control is usable and keeps its choice. The
    // presenter's rule enables the panel whenever manual switching comes, a
    // run's lock included (the panels offer no way to change the switching
    // type during a run; the rule is shown here as it stands).
    QTest::newRow("manual by the user, idle, source on")
        << kManual << false << true << true << true << "1111111" << 3 << 2 << "1111111";
    QTest::newRow("manual by the user, idle, source off")
        << kManual << false << true << false << false << "1100000" << 1 << 5 << "1100000";
    QTest::newRow("manual by the program, idle, source on")
        << kManual << false << false << true << true << "1111111" << 3 << 2 << "1111111";
    QTest::newRow("manual by the program, idle, source off")
        << kManual << false << false << false << false << "1100000" << 1 << 5 << "1100000";
    QTest::newRow("manual during a run, source on")
        << kManual << true << false << true << true << "1111111" << 3 << 2 << "1111111";
    QTest::newRow("manual during a run, source off")
        << kManual << true << false << false << false << "1100000" << 1 << 5 << "1100000";
}

void PresenterWiringTest::switchingSetsSecondSource() {
    QFETCH(int, switching);
    QFETCH(bool, running);
    QFETCH(bool, byUser);
    QFETCH(bool, sourceBefore);
    QFETCH(bool, sourceAfter);
    QFETCH(QString, usable);
    QFETCH(int, range);
    QFETCH(int, rate);
    QFETCH(QString, usableAfterRun);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MainView* v = window.main_view;
    MainPresenter* presenter = window.iv_presenter;
    SecondaryView* secondary = v->secondary_widget;
    QComboBox* switch_box = v->device_widget->switch_box;

    // The state before the change comes from a profile, as a person's would:
    // the other switching type, and the second source On (measuring, with
    // its own range and rate) or Off. A profile's second source stands even
    // with automated switching: it is applied after the switching type.
    SettingsRecord before = presenter->collectSettings();
    before.switching = switching == kAutomated ? kManual : kAutomated;
    before.secondary_smu = sourceBefore;
    before.second_v = 0.5;
    before.second_i = sourceBefore;
    before.second_i_range = 3;
    before.second_osr = 2;
    FileFunctions::writeConfigFile(kSoftware, kBeforeProfile, before.toProfile());
    presenter->loadSettings(kBeforeProfile);
    QCOMPARE(switch_box->currentIndex(), before.switching);
    QCOMPARE(secondary->smu_2_on->isChecked(), sourceBefore);
    QCOMPARE(secondary->measure_2_on->isChecked(), sourceBefore);
    if (running) {
        presenter->setEnabled(false);
        QVERIFY(!v->device_widget->isEnabled());
        QVERIFY(!secondary->isEnabled());
    }

    QSignalSpy switched(v->device_widget, &voltrace::DeviceView::switch_signal);
    if (byUser) {
        switch_box->setFocus();
        QTest::keyClick(switch_box, switching == kAutomated ? Qt::Key_Up : Qt::Key_Down);
    } else {
        switch_box->setCurrentIndex(switching);
    }
    QCOMPARE(switch_box->currentIndex(), switching);
    QCOMPARE(switched.count(), 1);
    QCOMPARE(switched.at(0).at(0).toInt(), switching);

    // What a Start would now take, and what the panel shows.
    const SettingsRecord after = presenter->collectSettings();
    QCOMPARE(after.secondary_smu, sourceAfter);
    QCOMPARE(after.second_i, sourceAfter);
    QCOMPARE(secondary->smu_2_on->isChecked(), sourceAfter);
    QCOMPARE(secondary->smu_2_off->isChecked(), !sourceAfter);
    QCOMPARE(secondary->measure_2_off->isChecked(), !sourceAfter);
    QCOMPARE(secondaryUsable(secondary), usable);
    QCOMPARE(secondary->range_box->currentIndex(), range);
    QCOMPARE(secondary->osr_box->currentIndex(), rate);
    QCOMPARE(secondary->volt_2_spin->value(), 0.5);

    // The end of the run (for a change made while idle, of the next one):
    // the presenter unlocks the panels, and the second source stays as the
    // change left it.
    if (!running)
        presenter->setEnabled(false);
    presenter->setEnabled(true);
    QCOMPARE(switch_box->currentIndex(), switching);
    QVERIFY(secondary->isEnabled());
    QCOMPARE(secondaryUsable(secondary), usableAfterRun);
    QCOMPARE(presenter->collectSettings().secondary_smu, sourceAfter);
}

QTEST_MAIN(PresenterWiringTest)
#include "tst_PresenterWiring.moc"
