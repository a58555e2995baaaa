// SPDX-License-Identifier: GPL-3.0-or-later
// The window keeps what it measured: a run's points go to a journal until
// they are saved, a save that fails keeps the data marked unsaved, Start
// asks before it throws unsaved data away, a run that measured nothing marks
// nothing, a run a crash left behind is offered at the next start, and a
// Start whose files could not be written is refused before anything is
// measured. Against the simulated instrument on 127.0.0.150.

#include <sys/stat.h>

#include <memory>

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ModalAnswerer.h"
#include "WindowHelpers.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/BlueButton.h"
#include "kit/GreenButton.h"
#include "kit/RedButton.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "records/RunJournal.h"
#include "records/SettingsRecord.h"
#include "sim/Simulator.h"

using testutil::ModalAnswerer;
using voltrace::MainWindow;
using voltrace::RunJournal;

namespace {

const QString kAddress = QStringLiteral("127.0.0.150");

QStringList journals() {
    return QDir(RunJournal::defaultFolder()).entryList(QDir::Files | QDir::Hidden);
}

bool titleMarked(const MainWindow& window) {
    return window.windowTitle().startsWith(QLatin1Char('*'));
}

} // namespace

class WindowJournalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failedAutoSaveKeepsData();
    void startOverUnsavedData_data();
    void startOverUnsavedData();
    void nothingMeasuredMarksNothing();
    void runLeftBehindIsOffered_data();
    void runLeftBehindIsOffered();
    void unwritableTargetRefusesStart_data();
    void unwritableTargetRefusesStart();
    void profileThatIsNoFile();

private:
    // A window whose runs pause on `sessions`' clock: hurried unless the
    // test needs a run that lasts.
    std::unique_ptr<MainWindow> makeWindow(quellin::SessionFactory& sessions = hurriedSessions());
    // A one-pixel run by hand, 0 V to 0.5 V by 0.25 V: three points.
    void shortRun(MainWindow& window, bool auto_save, const QString& dir);

    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> data_dir;
};

void WindowJournalTest::initTestCase() {
    voltrace::setApplicationIdentity();
    simulator = windowSimulator(kAddress);
    QVERIFY2(simulator->start(), qPrintable(simulator->errorString()));
}

void WindowJournalTest::init() {
    QSettings().clear();
    preferFastReads();
    QDir(RunJournal::defaultFolder()).removeRecursively();
    simulator->clearTranscript();
    answerer = std::make_unique<ModalAnswerer>();
    data_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(data_dir->isValid());
}

void WindowJournalTest::cleanup() {
    const QString unexpected = unexpectedDialogs(answerer);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

std::unique_ptr<MainWindow> WindowJournalTest::makeWindow(quellin::SessionFactory& sessions) {
    auto window = std::make_unique<MainWindow>(sessions);
    // The offer of runs left behind comes once the event loop runs.
    QTest::qWait(0);
    return window;
}

void WindowJournalTest::shortRun(MainWindow& window, bool auto_save, const QString& dir) {
    MainView* v = window.main_view;
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 1);
    setSaving(v, auto_save, dir, QStringLiteral("Dev"));
    runToEnd(window);
}

// The save folder is removed while the run measures: the save fails, the
// title keeps its "*", the journal keeps the points, and Save Data into
// another folder saves the whole record and lets the journal go.
void WindowJournalTest::failedAutoSaveKeepsData() {
    // The folder goes during the outputs' designed 1 s settle: a hurried run
    // could be over, and saved, before the test sees its journal.
    auto window = makeWindow(quellin::SessionFactory::system());
    MainView* v = window->main_view;
    QTemporaryDir doomed;
    const QString doomed_path = doomed.path() + QStringLiteral("/run");
    QVERIFY(QDir().mkpath(doomed_path));
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 1);
    setSaving(v, true, doomed_path, QStringLiteral("Dev"));
    v->control_widget->start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(journals().size() == 1, kRunTimeoutMs);
    QVERIFY(QDir(doomed_path).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, QStringLiteral("Measurement finished")), kRunTimeoutMs);

    QVERIFY(titleMarked(*window));
    QCOMPARE(
        logEntries(v).at(logTexts(v).indexOf(QStringLiteral("Measurement finished")) - 1).colour,
        kRed);
    QCOMPARE(journals().size(), 1);
    QCOMPARE(window->iv_presenter->result.value(1).size(), 3);

    v->save_widget->directory_line->setText(data_dir->path());
    v->save_widget->save_data_btn->click();
    QCOMPARE(logTexts(v).last(), QStringLiteral("Data saved to ") + data_dir->path());
    QCOMPARE(lineCount(pixelFile(data_dir->path(), QStringLiteral("Dev"), 1)), 4);
    QVERIFY(!titleMarked(*window));
    QVERIFY(journals().isEmpty());
}

// Start over a run not yet saved asks first; No leaves everything as it was,
// Yes starts the new run and lets the old journal go.
void WindowJournalTest::startOverUnsavedData_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("No keeps the unsaved run") << false;
    QTest::newRow("Yes starts anew") << true;
}

void WindowJournalTest::startOverUnsavedData() {
    QFETCH(bool, yes);
    auto window = makeWindow();
    MainView* v = window->main_view;
    shortRun(*window, false, data_dir->path());
    QVERIFY(titleMarked(*window));
    QCOMPARE(journals().size(), 1);
    const QString old_journal = journals().first();
    const QStringList log_before = logTexts(v);

    answerer->expect({yes ? ModalAnswerer::clickYes : ModalAnswerer::clickNo});
    if (yes) {
        runToEnd(*window);
    } else {
        v->control_widget->start_btn->click();
    }
    QCOMPARE(answerer->shown().size(), 1);
    QCOMPARE(answerer->shown().first().title, QStringLiteral("Unsaved Data"));
    QCOMPARE(answerer->shown().first().text,
             QStringLiteral("The last measurement has not been saved. Start a new measurement "
                            "and discard it?"));
    QVERIFY(titleMarked(*window));
    QCOMPARE(journals().size(), 1);
    if (yes) {
        QVERIFY(journals().first() != old_journal);
        QCOMPARE(countOf(logTexts(v), QStringLiteral("Starting measurement")), 2);
    } else {
        QCOMPARE(journals().first(), old_journal);
        QCOMPARE(logTexts(v), log_before);
        QVERIFY(v->control_widget->start_btn->isEnabled());
        QCOMPARE(window->iv_presenter->result.value(1).size(), 3);
    }
}

// No pixel ticked: the run measures nothing, so there is nothing unsaved,
// no journal stays, and Save Data says there is nothing to save.
void WindowJournalTest::nothingMeasuredMarksNothing() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    setSweep(v, 0.0, 0.5, 0.25);
    setAutomated(v, {});
    setSaving(v, false, data_dir->path(), QStringLiteral("Dev"));
    runToEnd(*window);
    QVERIFY(!titleMarked(*window));
    QVERIFY(journals().isEmpty());
    v->save_widget->save_data_btn->click();
    QCOMPARE(logTexts(v).last(), QStringLiteral("No data to save"));
    QVERIFY(!titleMarked(*window));
}

// A journal left by a run that never ended (a crash, a kill) is offered at
// the next start: Yes saves it as Save Data would and removes it, No keeps
// it for the next start, Discard removes it unsaved.
void WindowJournalTest::runLeftBehindIsOffered_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Yes saves it") << int(QMessageBox::Yes) << true << false;
    QTest::newRow("No keeps it") << int(QMessageBox::No) << false << true;
    QTest::newRow("Discard lets it go") << int(QMessageBox::Discard) << false << false;
}

void WindowJournalTest::runLeftBehindIsOffered() {
    QFETCH(int, button);
    QFETCH(bool, saved);
    QFETCH(bool, kept);
    voltrace::SettingsRecord run = voltrace::SettingsRecord::initial();
    run.save_directory = data_dir->path();
    run.device_name = QStringLiteral("Rec");
    const QDateTime started(QDate(2026, 12, 1), QTime(9, 30));
    {
        QString error;
        auto journal = RunJournal::create(RunJournal::defaultFolder(), run, started, &error);
        QVERIFY2(journal, qPrintable(error));
        journal->beginPixel(2, false);
        for (const double v : {0.0, 0.5, 1.0})
            journal->append(voltrace::Point{voltrace::Reading::measured(v),
                                            voltrace::Reading::measured(v / 100.0),
                                            voltrace::Reading::notMeasured()});
        journal->endPixel();
        journal->close();
    }
    QCOMPARE(journals().size(), 1);

    answerer->expect({[button](QWidget* dialog) {
        ModalAnswerer::clickButton(dialog, QMessageBox::StandardButton(button));
    }});
    auto window = makeWindow();
    QTRY_COMPARE(answerer->shown().size(), 1);
    QCOMPARE(answerer->shown().first().title, QStringLiteral("Recovered Data"));
    QCOMPARE(answerer->shown().first().text,
             QStringLiteral("A measurement from 2026-12-01 09:30 was interrupted. Save its 3 "
                            "points now?"));
    const QString file = pixelFile(data_dir->path(), QStringLiteral("Rec"), 2);
    QCOMPARE(QFile::exists(file), saved);
    if (saved) {
        QCOMPARE(lineCount(file), 4);
        QVERIFY(QFile::exists(QDir(data_dir->path()).filePath("Settings/Rec Settings.csv")));
        QCOMPARE(logTexts(window->main_view).last(),
                 QStringLiteral("Data saved to ") + data_dir->path());
    }
    QCOMPARE(journals().size(), kept ? 1 : 0);
}

// The check before a run looks at the real target: a save folder that is a
// file, or one nobody may write in, refuses the run before anything is sent.
void WindowJournalTest::unwritableTargetRefusesStart_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("save folder is a file") << "file"
                                           << "Save directory does not exist";
    QTest::newRow("label . is no file name") << "dot"
                                             << "Save directory or file name not valid";
}

void WindowJournalTest::unwritableTargetRefusesStart() {
    QFETCH(QString, target);
    QFETCH(QString, message);
    auto window = makeWindow();
    MainView* v = window->main_view;
    QString dir = data_dir->path();
    QString label = QStringLiteral("Dev");
    if (target == QLatin1String("file")) {
        dir = data_dir->filePath(QStringLiteral("plain"));
        QFile plain(dir);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        label = QStringLiteral(".");
    }
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 1);
    setSaving(v, true, dir, label);
    v->control_widget->start_btn->click();
    QCOMPARE(logTexts(v).last(), message);
    QCOMPARE(logEntries(v).last().colour, kRed);
    QVERIFY(!logHas(v, QStringLiteral("Starting measurement")));
    QVERIFY(v->control_widget->start_btn->isEnabled());
    QVERIFY(!simulator->commands().contains(QStringLiteral("smu1 set enabled 1")));
    QVERIFY(journals().isEmpty());
}

// A profile in the profile folder that is no file (a named pipe) fails to
// load at once, and the log says why.
void WindowJournalTest::profileThatIsNoFile() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    const QString fifo = profilePath(QStringLiteral("Pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    window->iv_presenter->loadSettings(QStringLiteral("Pipe"));
    const QStringList log = logTexts(v);
    const int at = log.lastIndexOf(QStringLiteral("Error loading settings."));
    QVERIFY2(at >= 0, qPrintable(log.join(QLatin1Char('|'))));
    QVERIFY2(log.value(at + 1).contains(QStringLiteral("not a regular file")),
             qPrintable(log.value(at + 1)));
    QFile::remove(fifo);
}

QTEST_MAIN(WindowJournalTest)
#include "tst_WindowJournal.moc"
