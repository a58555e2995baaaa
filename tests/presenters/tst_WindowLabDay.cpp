// SPDX-License-Identifier: GPL-3.0-or-later
// A lab day in the window, against the simulated instrument on 127.0.0.152:
// Abort is answered at once in the log and on its button, also from the
// pixel dialog; the riser board sets the switching when it is first read or
// changes, not at every refresh, so the user's choices stand; a close during
// a run ends it without a save, a journal or any discovery after it; and the
// update check's failure says why.

#include <memory>

#include <QComboBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include "ModalAnswerer.h"
#include "WindowHelpers.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/GreenButton.h"
#include "kit/RedButton.h"
#include "kit/RefreshButton.h"
#include "panels/SecondaryView.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotView.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "records/RunJournal.h"
#include "sim/Simulator.h"

using testutil::ModalAnswerer;
using voltrace::MainPresenter;
using voltrace::MainWindow;
using voltrace::RunJournal;

namespace {

const QString kAddress = QStringLiteral("127.0.0.152");
const QString kStopping = QStringLiteral("Stopping measurement\u2026");
const QString kStopped = QStringLiteral("Measurement stopped");
const QString kFinished = QStringLiteral("Measurement finished");

QStringList journals() {
    return QDir(RunJournal::defaultFolder()).entryList(QDir::Files | QDir::Hidden);
}

int countCommands(const QStringList& commands, const QString& text) {
    return static_cast<int>(commands.count(text));
}

} // namespace

class WindowLabDayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void abortSeenAtOnce_data();
    void abortSeenAtOnce();
    void abortFromPixelDialog_data();
    void abortFromPixelDialog();
    void riserRule_data();
    void riserRule();
    void closeDuringRun_data();
    void closeDuringRun();
    void updateCause();

private:
    std::unique_ptr<MainWindow> makeWindow();
    // A sweep long enough to be stopped in its middle, waited for until its
    // first points are on screen.
    void startLongRun(MainWindow& window, const QVector<int>& automated, bool auto_save);

    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> data_dir;
};

void WindowLabDayTest::initTestCase() {
    voltrace::setApplicationIdentity();
    simulator = windowSimulator(kAddress);
    QVERIFY2(simulator->start(), qPrintable(simulator->errorString()));
}

void WindowLabDayTest::init() {
    QSettings().clear();
    preferFastReads();
    QDir(RunJournal::defaultFolder()).removeRecursively();
    // Profiles of an earlier row must not be loaded at start.
    QDir(QFileInfo(profilePath(QStringLiteral("Last Used"))).absolutePath()).removeRecursively();
    simulator->setRiser(true, 70);
    simulator->clearTranscript();
    answerer = std::make_unique<ModalAnswerer>();
    data_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(data_dir->isValid());
}

void WindowLabDayTest::cleanup() {
    const QString unexpected = unexpectedDialogs(answerer);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

std::unique_ptr<MainWindow> WindowLabDayTest::makeWindow() {
    return makeFoundWindow(kAddress);
}

void WindowLabDayTest::startLongRun(MainWindow& window, const QVector<int>& automated,
                                    bool auto_save) {
    MainView* v = window.main_view;
    setSweep(v, 0.0, 10.0, 0.001);
    if (automated.isEmpty())
        setManual(v, 1);
    else
        setAutomated(v, automated);
    setSaving(v, auto_save, data_dir->path(), QStringLiteral("Dev"));
    QVERIFY(v->control_widget->start_btn->isEnabled());
    v->control_widget->start_btn->click();
    const voltrace::PlotPresenter* pp = window.iv_presenter->plotPresenter();
    DoubleYPlot* plot = v->plot_widget->getGraph();
    QTRY_VERIFY_WITH_TIMEOUT(!pp->primaryCurves().isEmpty() &&
                                 plot->curveX(pp->primaryCurves().first()).size() >= 3,
                             kRunTimeoutMs);
    QVERIFY(window.iv_presenter->measurementRunning());
}

// At the click the log says the run is stopping and Abort is disabled; the
// run then ends with "Measurement stopped" before the designed "Measurement
// finished", and Abort is usable again. A run that nobody stopped says
// nothing of a stop.
void WindowLabDayTest::abortSeenAtOnce_data() {
    QTest::addColumn<QVector<int>>("automated"); // empty: one pixel by hand
    QTest::addColumn<bool>("abort");
    QTest::newRow("Abort mid-sweep, board pixels") << QVector<int>{1, 2} << true;
    QTest::newRow("Abort mid-sweep, by hand") << QVector<int>{} << true;
    QTest::newRow("no Abort: nothing of a stop") << QVector<int>{3} << false;
}

void WindowLabDayTest::abortSeenAtOnce() {
    QFETCH(QVector<int>, automated);
    QFETCH(bool, abort);
    auto window = makeWindow();
    MainView* v = window->main_view;
    QAbstractButton* abort_btn = v->control_widget->stop_btn;
    if (!abort) {
        setSweep(v, 0.0, 0.5, 0.25);
        setAutomated(v, automated);
        setSaving(v, false, data_dir->path(), QStringLiteral("Dev"));
        runToEnd(*window);
        const QStringList log = logTexts(v);
        QCOMPARE(log.last(), kFinished);
        QVERIFY(!log.contains(kStopping));
        QVERIFY(!log.contains(kStopped));
        QVERIFY(abort_btn->isEnabled());
        return;
    }
    startLongRun(*window, automated, false);
    QVERIFY(abort_btn->isEnabled());
    QSignalSpy finish(window->iv_presenter, &MainPresenter::finish_signal);

    abort_btn->click();
    // Before the worker has said anything more: the click is answered.
    QCOMPARE(logEntries(v).last().text, kStopping);
    QCOMPARE(logEntries(v).last().colour, kPlain);
    QVERIFY(!abort_btn->isEnabled());
    QVERIFY(window->iv_presenter->measurementRunning());
    QCOMPARE(finish.count(), 0);
    // Disabled it stays while the run ends, whatever else is enabled.
    abort_btn->click();
    QCOMPARE(countOf(logTexts(v), kStopping), 1);

    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, kFinished), kRunTimeoutMs);
    const QStringList log = logTexts(v);
    QCOMPARE(log.at(log.size() - 2), kStopped);
    QCOMPARE(log.last(), kFinished);
    QCOMPARE(countOf(log, kStopping), 1);
    QVERIFY(log.indexOf(kStopping) < log.indexOf(kStopped));
    QVERIFY(abort_btn->isEnabled());
    QVERIFY(v->control_widget->start_btn->isEnabled());
    QVERIFY(!simulator->channel(0).enabled);
    // A new run that nobody stops says nothing of the last one's stop.
    answerer->expect({ModalAnswerer::clickYes}); // over the unsaved partial run
    setSweep(v, 0.0, 0.5, 0.25);
    runToEnd(*window);
    const QStringList again = logTexts(v);
    QCOMPARE(again.last(), kFinished);
    QCOMPARE(countOf(again, kStopped), 1);
    QCOMPARE(countOf(again, kStopping), 1);
}

// The pixel dialog's Abort ends the run as the Abort button does, and the
// pixel it asked for is never set up: no output is switched on for it and
// nothing more is measured.
void WindowLabDayTest::abortFromPixelDialog_data() {
    QTest::addColumn<int>("at_pixel");
    QTest::newRow("Abort at the first pixel") << 1;
    QTest::newRow("Abort at the second pixel") << 2;
}

void WindowLabDayTest::abortFromPixelDialog() {
    QFETCH(int, at_pixel);
    simulator->setRiser(false, 0);
    auto window = makeWindow();
    MainView* v = window->main_view;
    QCOMPARE(v->device_widget->switch_box->currentIndex(), 1);
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 3);
    setSaving(v, true, data_dir->path(), QStringLiteral("Man"));
    simulator->clearTranscript();
    bool abort_disabled_at_click = false;
    QString log_at_click;
    const ModalAnswerer::Answer abort = [&](QWidget* dialog) {
        ModalAnswerer::clickButton(dialog, QMessageBox::Abort);
        abort_disabled_at_click = !v->control_widget->stop_btn->isEnabled();
        log_at_click = logTexts(v).last();
    };
    for (int pixel = 1; pixel < at_pixel; ++pixel)
        answerer->expect({ModalAnswerer::clickOk});
    answerer->expect({abort});
    v->control_widget->start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, kFinished), kRunTimeoutMs);

    QCOMPARE(answerer->shown().size(), at_pixel);
    QCOMPARE(answerer->shown().last().text,
             QStringLiteral("Connect to pixel ") + QString::number(at_pixel));
    QVERIFY(abort_disabled_at_click);
    QCOMPARE(log_at_click, kStopping);
    const QStringList log = logTexts(v);
    QCOMPARE(log.at(log.size() - 2), kStopped);
    QCOMPARE(log.last(), kFinished);
    QVERIFY(v->control_widget->stop_btn->isEnabled());

    // Only the pixels acknowledged before were set up and measured.
    const QStringList commands = simulator->commands();
    QCOMPARE(countCommands(commands, QStringLiteral("smu1 set enabled 1")), at_pixel - 1);
    QVERIFY(commands.filter(QStringLiteral("smartio set")).isEmpty());
    QCOMPARE(window->iv_presenter->result.pixels().size(), at_pixel - 1);
    QVERIFY(!simulator->channel(0).enabled);
    // Stopped runs are not saved; a partial one stays unsaved.
    QVERIFY(!QFile::exists(pixelFile(data_dir->path(), QStringLiteral("Man"), 1)));
    QCOMPARE(window->windowTitle().startsWith(QLatin1Char('*')), at_pixel > 1);
    if (at_pixel > 1)
        answerer->expect({ModalAnswerer::clickYes}); // the close over unsaved data
}

// Switching follows the board when it is first read and when the board
// appears, changes or goes; otherwise the user's choice, a profile's
// switching and second source included, stands across loads, runs and
// refreshes. The riser's pixel limits apply after every read and load.
void WindowLabDayTest::riserRule_data() {
    QTest::addColumn<QString>("story");
    QTest::newRow("manual profile on a board: kept after a load, a run and a refresh")
        << "manual profile";
    QTest::newRow("a board that appears: automated") << "board appears";
    QTest::newRow("a board that changes: automated, its limits") << "board changes";
    QTest::newRow("a board that goes: by hand") << "board goes";
    QTest::newRow("a profile ticking a pixel the riser lacks") << "missing pixel";
}

void WindowLabDayTest::riserRule() {
    QFETCH(QString, story);
    QComboBox* switching = nullptr;
    const auto refresh = [](MainView* v) { v->system_widget->refresh_btn->click(); };

    if (story == QLatin1String("manual profile")) {
        auto window = makeWindow();
        MainView* v = window->main_view;
        switching = v->device_widget->switch_box;
        QCOMPARE(switching->currentIndex(), 0); // the board, at the first read
        setSweep(v, 0.0, 0.5, 0.25);
        setManual(v, 1);
        v->secondary_widget->smu_2_on->setChecked(true);
        v->secondary_widget->volt_2_spin->setValue(0.3);
        v->secondary_widget->measure_2_on->setChecked(true);
        setSaving(v, true, data_dir->path(), QStringLiteral("Hand"));
        window->iv_presenter->saveSettings(QStringLiteral("By Hand"));
        // Back to the board, which switches the second source off.
        switching->setCurrentIndex(0);
        QVERIFY(v->secondary_widget->smu_2_off->isChecked());

        emit v->control_widget->profile_box->textActivated(QStringLiteral("By Hand"));
        // What differs from the profile's choice, empty when nothing does.
        const auto byHandLost = [&]() {
            QStringList lost;
            if (switching->currentIndex() != 1)
                lost << QStringLiteral("switching");
            if (!v->secondary_widget->smu_2_on->isChecked())
                lost << QStringLiteral("second source");
            if (!v->secondary_widget->measure_2_on->isChecked())
                lost << QStringLiteral("measure current");
            if (qAbs(v->secondary_widget->volt_2_spin->value() - 0.3) > 1e-9)
                lost << QStringLiteral("second voltage");
            if (!v->secondary_widget->volt_2_spin->isEnabled())
                lost << QStringLiteral("second voltage enabled");
            return lost.join(QStringLiteral(", "));
        };
        QVERIFY2(byHandLost().isEmpty(),
                 qPrintable(QStringLiteral("after the load: ") + byHandLost()));
        runToEnd(*window);
        QVERIFY2(byHandLost().isEmpty(),
                 qPrintable(QStringLiteral("after the run: ") + byHandLost()));
        // The run was by hand, with the second source measuring.
        QCOMPARE(window->iv_presenter->plotPresenter()->secondaryCurves().size(), 1);
        QVERIFY(simulator->commands().filter(QStringLiteral("smartio set")).isEmpty());
        refresh(v);
        QVERIFY2(byHandLost().isEmpty(),
                 qPrintable(QStringLiteral("after a refresh: ") + byHandLost()));
        return;
    }

    if (story == QLatin1String("board appears")) {
        simulator->setRiser(false, 0);
        auto window = makeWindow();
        MainView* v = window->main_view;
        switching = v->device_widget->switch_box;
        QCOMPARE(switching->currentIndex(), 1);
        refresh(v);
        QCOMPARE(switching->currentIndex(), 1);
        simulator->setRiser(true, 69);
        refresh(v);
        QCOMPARE(switching->currentIndex(), 0);
        const QList<QCheckBox*> checks = v->device_widget->pixelChecks();
        for (int n = 1; n <= checks.size(); ++n)
            QCOMPARE(checks[n - 1]->isEnabled(), n <= 4);
        return;
    }

    if (story == QLatin1String("board changes")) {
        auto window = makeWindow();
        MainView* v = window->main_view;
        switching = v->device_widget->switch_box;
        setManual(v, 2);
        refresh(v);
        QCOMPARE(switching->currentIndex(), 1); // the same board: the choice stands
        simulator->setRiser(true, 65);
        refresh(v);
        QCOMPARE(switching->currentIndex(), 0);
        const QList<QCheckBox*> checks = v->device_widget->pixelChecks();
        for (int n = 1; n <= checks.size(); ++n)
            QCOMPARE(checks[n - 1]->isEnabled(), n <= 6);
        return;
    }

    if (story == QLatin1String("board goes")) {
        auto window = makeWindow();
        MainView* v = window->main_view;
        switching = v->device_widget->switch_box;
        QCOMPARE(switching->currentIndex(), 0);
        simulator->setRiser(false, 0);
        refresh(v);
        QCOMPARE(switching->currentIndex(), 1);
        // Without a board it is as designed: by hand at every read.
        switching->setCurrentIndex(0);
        refresh(v);
        QCOMPARE(switching->currentIndex(), 1);
        return;
    }

    // A profile that ticks pixel 10 loaded on a riser of four pixels: the
    // box is unticked and disabled at once, and stays so after a refresh.
    simulator->setRiser(true, 69);
    auto window = makeWindow();
    MainView* v = window->main_view;
    const QList<QCheckBox*> checks = v->device_widget->pixelChecks();
    QVERIFY(!checks[9]->isEnabled());
    // Stored as ticked on a station with a bigger riser.
    checks[9]->setEnabled(true);
    setAutomated(v, {2, 10});
    window->iv_presenter->saveSettings(QStringLiteral("Ten"));
    QVERIFY(fileBytes(profilePath(QStringLiteral("Ten"))).contains("[2, 10]"));
    checks[9]->setEnabled(false);
    setAutomated(v, {1});
    // A load with no instrument to read: the limits apply all the same.
    const QByteArray saved = qgetenv("VOLTRACE_DISCOVERY_ADDRESS");
    qputenv("VOLTRACE_DISCOVERY_ADDRESS", "127.0.0.1:9");
    emit v->control_widget->profile_box->textActivated(QStringLiteral("Ten"));
    qputenv("VOLTRACE_DISCOVERY_ADDRESS", saved);
    QVERIFY(!checks[9]->isChecked());
    QVERIFY(!checks[9]->isEnabled());
    QCOMPARE(window->iv_presenter->collectSettings().pixel_list, (QVector<int>{2}));
    refresh(v);
    QCOMPARE(window->iv_presenter->collectSettings().pixel_list, (QVector<int>{2}));
}

// "Close?" -> Yes during a run: the run stops and is neither saved nor kept
// in a journal, whatever auto save says, and its end runs no discovery, no
// riser query and enables no panel.
void WindowLabDayTest::closeDuringRun_data() {
    QTest::addColumn<bool>("auto_save");
    QTest::newRow("auto save on") << true;
    QTest::newRow("auto save off") << false;
}

void WindowLabDayTest::closeDuringRun() {
    QFETCH(bool, auto_save);
    auto window = makeWindow();
    MainView* v = window->main_view;
    // The last pixel's sweep, stopped, ends the run as done: the case in
    // which auto save would otherwise save.
    startLongRun(*window, {1}, auto_save);
    QCOMPARE(journals().size(), 1);
    QSignalSpy refresh(window->iv_presenter, &MainPresenter::refresh_signal);
    QSignalSpy riser(window->iv_presenter, &MainPresenter::riser_signal);
    QSignalSpy finish(window->iv_presenter, &MainPresenter::finish_signal);
    QSignalSpy unsaved(window->iv_presenter, &MainPresenter::unsaved_signal);
    const QStringList discovery_before = simulator->commands(QStringLiteral("udp"));
    answerer->expect({ModalAnswerer::clickYes});

    QVERIFY(window->close());
    QCOMPARE(answerer->shown().first().title, QStringLiteral("Close?"));
    QCOMPARE(window->thread_pool->activeThreadCount(), 0);
    QVERIFY(!simulator->channel(0).enabled);
    // The run's end reaches the presenter after the close.
    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, kFinished), kRunTimeoutMs);
    const int after_close = simulator->commands().size();

    QCOMPARE(refresh.count(), 0);
    QCOMPARE(riser.count(), 0);
    QCOMPARE(finish.count(), 0);
    QCOMPARE(unsaved.count(), 0);
    QCOMPARE(simulator->commands(QStringLiteral("udp")), discovery_before);
    QVERIFY(journals().isEmpty());
    QVERIFY(!QFile::exists(pixelFile(data_dir->path(), QStringLiteral("Dev"), 1)));
    QVERIFY(!logHas(v, QStringLiteral("Data saved to ") + data_dir->path()));
    const QStringList log = logTexts(v);
    QCOMPARE(log.at(log.size() - 2), kStopped);
    QCOMPARE(log.last(), kFinished);
    // The panels stay as the run left them.
    QVERIFY(!v->system_widget->isEnabled());
    window.reset();
    QCOMPARE(simulator->commands().size(), after_close);
}

// A failed update check keeps its designed entry first and says why next,
// in the same default colour.
void WindowLabDayTest::updateCause() {
    auto window = makeWindow();
    const QList<Entry> entries = logEntries(window->main_view);
    QVERIFY(entries.size() >= 2);
    QCOMPARE(entries.at(0).text,
             QStringLiteral("Error: Unable to check if software update is available"));
    QCOMPARE(entries.at(0).colour, kPlain);
    // The test's update address is a refused loopback port.
    QCOMPARE(entries.at(1).text, QStringLiteral("Update check failed: connection refused"));
    QCOMPARE(entries.at(1).colour, kPlain);
}

QTEST_MAIN(WindowLabDayTest)
#include "tst_WindowLabDay.moc"
