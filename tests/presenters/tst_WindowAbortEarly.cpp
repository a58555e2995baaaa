// SPDX-License-Identifier: GPL-3.0-or-later
// An Abort pressed before the run's worker has taken its first step, in the
// window against the simulated instrument on 127.0.0.177: the run ends at
// once without a single instrument command, the panels come back, and the log
// tells the stop as it tells any other. The window's thread pool is kept busy
// so that the run waits, posted, while Abort is clicked.

#include <memory>

#include <QComboBox>
#include <QSemaphore>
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
#include "presenters/MainPresenter.h"
#include "records/RunJournal.h"
#include "sim/Simulator.h"

using testutil::ModalAnswerer;
using voltrace::MainPresenter;
using voltrace::MainWindow;
using voltrace::RunJournal;

namespace {

const QString kAddress = QStringLiteral("127.0.0.177");
const QString kStarting = QStringLiteral("Starting measurement");
const QString kStopping = QStringLiteral("Stopping measurement\u2026");
const QString kStopped = QStringLiteral("Measurement stopped");
const QString kFinished = QStringLiteral("Measurement finished");

} // namespace

class WindowAbortEarlyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void abortBeforeTheWorkerStarts_data();
    void abortBeforeTheWorkerStarts();

private:
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> data_dir;
};

void WindowAbortEarlyTest::initTestCase() {
    voltrace::setApplicationIdentity();
    simulator = windowSimulator(kAddress);
    QVERIFY2(simulator->start(), qPrintable(simulator->errorString()));
}

void WindowAbortEarlyTest::init() {
    QSettings().clear();
    QDir(RunJournal::defaultFolder()).removeRecursively();
    // Profiles of an earlier row must not be loaded at start.
    QDir(QFileInfo(profilePath(QStringLiteral("Last Used"))).absolutePath()).removeRecursively();
    simulator->setRiser(true, 70);
    simulator->clearTranscript();
    answerer = std::make_unique<ModalAnswerer>();
    data_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(data_dir->isValid());
}

void WindowAbortEarlyTest::cleanup() {
    // A pixel dialog would be one nobody expected.
    const QString unexpected = unexpectedDialogs(answerer);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

void WindowAbortEarlyTest::abortBeforeTheWorkerStarts_data() {
    QTest::addColumn<QVector<int>>("automated"); // empty: three pixels by hand
    QTest::addColumn<bool>("auto_save");
    QTest::newRow("automated pixels, saving after the run") << QVector<int>{2, 5} << true;
    QTest::newRow("manual switching: no pixel is asked for") << QVector<int>{} << false;
}

void WindowAbortEarlyTest::abortBeforeTheWorkerStarts() {
    QFETCH(QVector<int>, automated);
    QFETCH(bool, auto_save);
    auto window = std::make_unique<MainWindow>();
    MainView* v = window->main_view;
    QCOMPARE(v->system_widget->address_box->currentText(), kAddress);
    setSweep(v, 0.0, 0.5, 0.25);
    if (automated.isEmpty())
        setManual(v, 3);
    else
        setAutomated(v, automated);
    setSaving(v, auto_save, data_dir->path(), QStringLiteral("Early"));

    // The pool's only thread is busy: Start posts the run, which waits.
    QThreadPool* pool = window->thread_pool;
    pool->setMaxThreadCount(1);
    QSemaphore busy;
    pool->start([&busy] { busy.acquire(); });
    // What the instrument got by the time the run ended, before the panels'
    // return runs discovery and the riser query.
    QStringList commands_at_end{QStringLiteral("not ended")};
    connect(window->iv_presenter, &MainPresenter::progress_end_signal, this,
            [this, &commands_at_end] { commands_at_end = simulator->commands(); });
    QSignalSpy finished(window->iv_presenter, &MainPresenter::finish_signal);
    simulator->clearTranscript();

    v->control_widget->start_btn->click();
    QVERIFY(window->iv_presenter->measurementRunning());
    QVERIFY(!v->settings_widget->isEnabled());
    v->control_widget->stop_btn->click();
    QCOMPARE(logTexts(v).last(), kStopping);
    busy.release();

    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, kFinished), kRunTimeoutMs);
    QVERIFY(pool->waitForDone(kRunTimeoutMs));
    QCOMPARE(commands_at_end, QStringList());
    // Nothing reached a channel afterwards either.
    QVERIFY2(simulator->commands().filter(QStringLiteral("smu")).isEmpty(),
             qPrintable(simulator->commands().join(QLatin1Char('|'))));
    QVERIFY(!simulator->channel(0).enabled);

    // The log says what happened, in the order of any stopped run.
    const QStringList log = logTexts(v);
    const int start = log.lastIndexOf(kStarting);
    QVERIFY(start >= 0);
    QCOMPARE(log.mid(start + 1), (QStringList{kStopping, kStopped, kFinished}));
    const QList<Entry> entries = logEntries(v);
    for (int i = start; i < entries.size(); ++i)
        QCOMPARE(entries[i].colour, kPlain);

    // The panels are back, Abort included; nothing was measured, so nothing
    // is unsaved, saved or kept in a journal.
    QCOMPARE(finished.count(), 1);
    QVERIFY(!window->iv_presenter->measurementRunning());
    QVERIFY(v->control_widget->start_btn->isEnabled());
    QVERIFY(v->control_widget->stop_btn->isEnabled());
    QVERIFY(v->system_widget->isEnabled());
    QVERIFY(v->settings_widget->isEnabled());
    QVERIFY(v->device_widget->isEnabled());
    QVERIFY(v->save_widget->isEnabled());
    QVERIFY(window->iv_presenter->result.isEmpty());
    QVERIFY(!window->iv_presenter->hasData());
    QVERIFY(!window->windowTitle().startsWith(QLatin1Char('*')));
    QVERIFY(!logHas(v, QStringLiteral("Data saved to ") + data_dir->path()));
    QVERIFY(QDir(data_dir->path()).entryList(QDir::Files).isEmpty());
    QVERIFY(RunJournal::findLeftBehind(RunJournal::defaultFolder()).isEmpty());
}

QTEST_MAIN(WindowAbortEarlyTest)
#include "tst_WindowAbortEarly.moc"
