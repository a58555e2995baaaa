// SPDX-License-Identifier: GPL-3.0-or-later
// The window's "Fast reads" switch against the simulated instrument over TCP
// and UDP on 127.0.0.117: where it sits, that the per-user settings store
// keeps it (and the profiles do not), that a run logs "Fast reads on" and
// leaves the same files as a run without.

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "ModalAnswerer.h"
#include "WindowHelpers.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/GreenButton.h"
#include "kit/MessageText.h"
#include "kit/OSRComboBox.h"
#include "kit/RangeComboBox.h"
#include "kit/SaveLineEdit.h"
#include "kit/VoltSpinBox.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/MainView.h"
#include "panels/SaveView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "records/FileFunctions.h"
#include "records/RunJournal.h"
#include "sim/Simulator.h"

using testutil::ModalAnswerer;
using voltrace::MainWindow;

namespace {

// The simulator listens on this address and the window is expected to have it in its address box,
// so both ends must use the same constant.
const QString kAddress = QStringLiteral("127.0.0.117");

// Three points of pixels 1 and 3 through the board, a fixed range, saved
// after the run.
void prepareRun(MainView* v, const QString& dir) {
    // From 0.0 to 0.5 in steps of 0.25 gives 0, 0.25 and 0.5. The check for four line ends per
    // saved file rests on these three values, so change them together.
    v->settings_widget->start_v_spin->setValue(0.0);
    v->settings_widget->end_v_spin->setValue(0.5);
    v->settings_widget->inc_v_spin->setValue(0.25);
    v->settings_widget->settle_spin->setValue(0.0);
    v->settings_widget->hyst_no->setChecked(true);
    v->system_widget->range_box->setCurrentIndex(3);
    v->system_widget->osr_box->setCurrentIndex(0);
    v->device_widget->switch_box->setCurrentIndex(0);
    // The boxes count from 0, so indices 0 and 2 are pixels 1 and 3. Every other box is cleared
    // explicitly, whatever state the window started with.
    const QList<QCheckBox*> checks = v->device_widget->pixelChecks();
    for (int i = 0; i < checks.size(); ++i)
        checks[i]->setChecked(i == 0 || i == 2);
    v->save_widget->auto_yes->setChecked(true);
    v->save_widget->directory_line->setText(dir);
    // This text begins the saved files' names, "Dev Pixel 1.csv" and "Dev Pixel 3.csv", which the
    // run test opens later.
    v->save_widget->device_line->setText(QStringLiteral("Dev"));
}

} // namespace

// One simulator serves the whole class, while the settings and the dialog answerer are renewed
// before each test. The simulator has to be running before a window is built, because the run test
// expects the address in the box straight after construction.
class WindowFastReadsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        voltrace::setApplicationIdentity();
        sim::SimConfig config;
        config.address = kAddress;
        config.serial = false;
        // The run test compares the files of two separate runs byte for byte, so the readings have
        // to repeat exactly.
        config.noise = false;
        config.useRealisticTiming();
        simulator = std::make_unique<sim::Simulator>(config);
        QVERIFY2(simulator->start(), qPrintable(simulator->errorString()));
    }
    void init() {
        // A stored switch state would otherwise carry over from an earlier test and break the
        // expectation that the first window starts with the switch off.
        QSettings().clear();
        // Runs of earlier tests left unsaved are not offered again.
        QDir(voltrace::RunJournal::defaultFolder()).removeRecursively();
        answerer = std::make_unique<ModalAnswerer>();
    }
    void cleanup() {
        // When this comparison fails the function returns at once, and the old answerer then lives
        // until init() replaces it.
        QCOMPARE(answerer->unexpected(), 0);
        answerer.reset();
    }

    // Three windows follow one another, and the scopes destroy each before the next is built. The
    // first starts off and switches on, the second must start on and switches off, the third must
    // start off. Only the settings store links them, as init() clears it once, before the test.
    void switchSitsBelowSamplingRateAndIsRemembered() {
        {
            MainWindow window;
            voltrace::SystemView* panel = window.main_view->system_widget;
            QCheckBox* check = panel->fast_reads_check;
            QCOMPARE(check->text(), QStringLiteral("Fast reads"));
            QVERIFY(!check->isChecked()); // off unless asked for
            // isVisible() is true only when all the ancestors are shown too. The test never calls
            // show(), so this relies on the window showing itself.
            QVERIFY(check->isVisible() && check->isEnabled());
            auto* grid = qobject_cast<QGridLayout*>(panel->layout());
            QVERIFY(grid);
            int row = -1, column = -1, row_span = 0, column_span = 0;
            // A widget the grid doesn't hold has index -1, and getItemPosition() then leaves its
            // outputs alone. The row would stay -1 and could not equal osr_row + 1, which is at
            // least 0.
            grid->getItemPosition(grid->indexOf(check), &row, &column, &row_span, &column_span);
            int osr_row = -1;
            // The column and spans are overwritten here as throwaway outputs; only the two rows
            // are compared.
            grid->getItemPosition(grid->indexOf(panel->osr_box), &osr_row, &column, &row_span,
                                  &column_span);
            QCOMPARE(row, osr_row + 1);
            QVERIFY(check->geometry().top() >= panel->osr_box->geometry().bottom());

            check->setChecked(true);
            // Read while the window is still open, so the value must be stored when the box is
            // toggled, not when the window closes.
            QCOMPARE(QSettings().value(QStringLiteral("Instrument/fast_reads")).toBool(), true);
        }
        {
            MainWindow window;
            QCheckBox* check = window.main_view->system_widget->fast_reads_check;
            QVERIFY(check->isChecked());
            check->setChecked(false);
        }
        MainWindow window;
        QVERIFY(!window.main_view->system_widget->fast_reads_check->isChecked());
    }

    // Runs the same sweep twice, first without and then with fast reads, each in a new window and
    // its own directory. Logs and profiles are collected inside the loop and compared after it.
    void runLogsFastReadsAndSavesTheSameData() {
        QTemporaryDir designed_dir;
        QTemporaryDir fast_dir;
        QVERIFY(designed_dir.isValid() && fast_dir.isValid());
        QStringList designed_log;
        QStringList fast_log;
        QByteArray designed_profile;
        QByteArray fast_profile;
        // Both runs write this one path, so the second overwrites the first; the bytes are
        // therefore read before the next pass begins.
        const QString last_used = voltrace::FileFunctions::profilePath(QStringLiteral("Voltrace"),
                                                                       QStringLiteral("Last Used"));
        for (bool fast : {false, true}) {
            // The pauses are hurried in both runs: the reads are what differs.
            MainWindow window(hurriedSessions());
            MainView* v = window.main_view;
            QCOMPARE(v->system_widget->address_box->currentText(), kAddress);
            prepareRun(v, fast ? fast_dir.path() : designed_dir.path());
            v->system_widget->fast_reads_check->setChecked(fast);
            // Lines logged before the click are cut off by this count, so index 0 of each kept log
            // is the run's own first line.
            const int before = logTexts(v).size();
            v->control_widget->start_btn->click();
            // The switch holds still while the run goes.
            QVERIFY(!v->system_widget->fast_reads_check->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(logTexts(v).mid(before).contains("Measurement finished"),
                                     kRunTimeoutMs);
            (fast ? fast_log : designed_log) = logTexts(v).mid(before);
            (fast ? fast_profile : designed_profile) = fileBytes(last_used);
            QVERIFY(v->system_widget->fast_reads_check->isEnabled());
        }
        QCOMPARE(designed_log.value(0), QStringLiteral("Starting measurement"));
        QVERIFY(!designed_log.contains(QStringLiteral("Fast reads on")));
        QCOMPARE(fast_log.mid(0, 2), (QStringList{"Starting measurement", "Fast reads on"}));
        QCOMPARE(fast_log.count(QStringLiteral("Fast reads on")), 1);

        // The profile does not know the switch: both runs wrote the same one.
        QVERIFY(!designed_profile.isEmpty());
        // The directories differ between the runs, so both become "@dir" before comparing.
        // replace() changes the array in place, which also keeps the temporary path out of the
        // search for "fast" below.
        QCOMPARE(fast_profile.replace(fast_dir.path().toUtf8(), "@dir"),
                 designed_profile.replace(designed_dir.path().toUtf8(), "@dir"));
        QVERIFY(!fast_profile.toLower().contains("fast"));

        for (const QString& name :
             {QStringLiteral("Dev Pixel 1.csv"), QStringLiteral("Dev Pixel 3.csv")}) {
            const QByteArray designed = fileBytes(QDir(designed_dir.path()).filePath(name));
            // Three points and one further line make four line ends. This also rules out two
            // missing or empty files passing as equal in the next comparison.
            QVERIFY2(designed.count('\n') == 4, designed.constData());
            QCOMPARE(fileBytes(QDir(fast_dir.path()).filePath(name)), designed);
        }
    }

private:
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<ModalAnswerer> answerer;
};

QTEST_MAIN(WindowFastReadsTest)
#include "tst_WindowFastReads.moc"
