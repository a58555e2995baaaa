// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace-cli end to end, runs that fail and keep what they measured:
// failures on standard error (127.0.0.161 and a serial port that does not
// open), instruments that cannot be reached (nothing listens on 127.0.0.69;
// the connection to 127.0.0.98 never completes), a settings file that cannot
// be written (127.0.0.162), an instrument lost in the middle of a sweep
// (127.0.0.65), a save folder that goes away (127.0.0.164) and a run killed
// and recovered (127.0.0.165).

#include <cerrno>
#include <csignal>

#include <sys/types.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "records/SettingsRecord.h"
#include "CliTestSupport.h"
#include "SimProcess.h"
#include "StalledInstrument.h"
#include "TestFiles.h"

using clitest::CliRun;
using clitest::kPrefix;
using clitest::lines;
using clitest::quickRecord;
using clitest::withoutPrefix;
using clitest::writeProfile;
using testutil::filesUnder;
using testutil::readAll;
using testutil::writeBytes;
using voltrace::SettingsRecord;

class TestVoltraceCliFailures : public clitest::CliTestCase {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failuresGoToStandardError_data();
    void failuresGoToStandardError();
    void unreachableAddress();
    void stalledAddressTimesOut();
    void discoverLeavesStalledAddressOut();
    void settingsFileNotWritten();
    void lostInstrumentKeepsData();
    void failedSaveGoesElsewhere();
    void killedRunIsRecovered();
};

namespace {

QStringList journalsIn(const QString& appdata) {
    return QDir(appdata + QStringLiteral("/Corvane/Voltrace/Journal")).entryList(QDir::Files);
}

} // namespace

void TestVoltraceCliFailures::init() {
    makeFolder();
}

void TestVoltraceCliFailures::cleanup() {
    removeFolder();
}

// Messages of the engine that report the failure which ended the run go to
// standard error with the other errors; progress stays on standard output.
void TestVoltraceCliFailures::failuresGoToStandardError_data() {
    QTest::addColumn<QStringList>("sim"); // simulator options; empty: none runs
    QTest::addColumn<QString>("address"); // "@" stands for the test's folder
    QTest::addColumn<QString>("failure");
    QTest::newRow("no device holder")
        << QStringList{"--no-udp", "--no-serial", "--no-riser"} << "127.0.0.161"
        << "No device holder detected.";
    QTest::newRow("serial port that does not open") << QStringList{} << "@/COM9"
                                                    << "Error communicating with system.";
}

void TestVoltraceCliFailures::failuresGoToStandardError() {
    QFETCH(QStringList, sim);
    QFETCH(QString, address);
    QFETCH(QString, failure);
    address.replace(QLatin1Char('@'), tmp->path());
    SimProcess instrument;
    if (!sim.isEmpty())
        QVERIFY(instrument.start(address, path("transcript.txt"), sim));
    QVERIFY(writeProfile(path("quick.ini"), quickRecord(address, path("out"))));
    const CliRun r = run({"measure", "--profile", path("quick.ini"), "--fast-reads"});
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(withoutPrefix(r.err).contains(failure), qPrintable(r.err.join('\n')));
    for (const QString& l : r.err)
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));
    QVERIFY2(!r.out.contains(failure), qPrintable(r.raw_out));
    QCOMPARE(r.out.first(), QStringLiteral("Starting measurement"));
    QCOMPARE(r.out.last(), QStringLiteral("Measurement finished"));
    QCOMPARE(filesUnder(path("out")), QStringList{});
}

void TestVoltraceCliFailures::unreachableAddress() {
    // Nothing listens on 127.0.0.69.
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.69", path("out"))));
    const CliRun r = run({"measure", "--profile", path("quick.ini")});
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.join('\n').contains(QLatin1String("Connection refused")),
             qPrintable(r.err.join('\n')));
    for (const QString& l : r.err)
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));
    QCOMPARE(r.out.first(), QStringLiteral("Starting measurement"));
    QCOMPARE(r.out.last(), QStringLiteral("Measurement finished"));
    QCOMPARE(filesUnder(path("out")), QStringList{});
}

void TestVoltraceCliFailures::stalledAddressTimesOut() {
    // The instrument's connection never completes: the run ends as it would
    // after the system's own connect time-out, only after 3 s instead of
    // over two minutes.
    testutil::StalledInstrument stalled("127.0.0.98");
    QVERIFY2(stalled.valid(), "the stand-in's listen queue could not be filled");
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.98", path("out"))));
    QElapsedTimer timer;
    timer.start();
    const CliRun r = run({"measure", "--profile", path("quick.ini")});
    const qint64 ms = timer.elapsed();
    QCOMPARE(r.exit_code, 1);
    QCOMPARE(
        withoutPrefix(r.err),
        QStringList{QStringLiteral("[Errno %1] could not connect to 127.0.0.98:8888 within 3.0 s")
                        .arg(ETIMEDOUT)});
    QCOMPARE(r.out, (QStringList{"Starting measurement", "Measurement finished"}));
    QCOMPARE(filesUnder(path("out")), QStringList{});
    // One attempt of 3 s and no second one (two would take 6 s); the rest
    // is the program's start, with room for a loaded machine.
    QVERIFY2(ms >= 3000 && ms < 5900, qPrintable(QString::number(ms)));
}

void TestVoltraceCliFailures::discoverLeavesStalledAddressOut() {
    // The stalled instrument answers the broadcast but its connection never
    // completes: discovery gives up on it after its quick 1 s bound.
    testutil::StalledInstrument stalled("127.0.0.98");
    QVERIFY2(stalled.valid(), "the stand-in's listen queue could not be filled");
    QProcess p;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.98"));
    p.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral(VOLTRACE_CLI_PATH), {"discover"});
    QVERIFY(p.waitForFinished(120000));
    const qint64 ms = timer.elapsed();
    QCOMPARE(stalled.datagrams.load(), 1);
    QCOMPARE(p.exitCode(), 1);
    const QStringList found = lines(p.readAllStandardOutput());
    QVERIFY2(!found.contains(QStringLiteral("127.0.0.98")), qPrintable(found.join('\n')));
    QCOMPARE(withoutPrefix(lines(p.readAllStandardError())),
             QStringList{QStringLiteral("No instrument found.")});
    // The 0.1 s reply window and the 1 s bound, plus the program's start and
    // the probes of this machine's own serial ports (0.1 s each that stays
    // silent): about 1.2 s. The upper limit leaves room for a loaded machine
    // and still tells the quick bound from the measurement's 3 s.
    QVERIFY2(ms >= 1000 && ms < 2900, qPrintable(QString::number(ms)));
}

// The data files are written but the settings they were measured with are
// not: the run is no success.
void TestVoltraceCliFailures::settingsFileNotWritten() {
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.162", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    // A file where the settings folder belongs.
    QVERIFY(writeBytes(path("out/Settings"), "not a folder"));
    SettingsRecord r = quickRecord("127.0.0.162", path("out"));
    r.switching = 1; // one pixel by hand: no board, never asked
    r.pixel_list = {1};
    QVERIFY(writeProfile(path("quick.ini"), r));
    QVERIFY(QDir().mkpath(path("tmp")));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("TMPDIR"), path("tmp"));
    const CliRun c =
        run({"measure", "--profile", path("quick.ini"), "--fast-reads"}, {}, true, env);
    QCOMPARE(c.exit_code, 1);
    // The designed line, the file and its reason, and where the whole run
    // went instead, so that data and settings stay together.
    const QStringList err = withoutPrefix(c.err);
    QCOMPARE(err.size(), 3);
    QCOMPARE(err.first(), QStringLiteral("Error saving settings file."));
    QVERIFY2(err.at(1).startsWith(path("out/Settings")), qPrintable(err.at(1)));
    const QStringList elsewhere = QDir(path("tmp")).entryList({"voltrace-unsaved-*"}, QDir::Dirs);
    QCOMPARE(elsewhere.size(), 1);
    QCOMPARE(err.last(), QStringLiteral("The run was saved to %1 instead.")
                             .arg(QDir(path("tmp")).filePath(elsewhere.first())));
    QCOMPARE(c.out,
             (QStringList{"Starting measurement", "Fast reads on", "Measuring pixel 1",
                          QStringLiteral("Data saved to ") + path("out"), "Measurement finished"}));
    QCOMPARE(filesUnder(path("out")), (QStringList{"Dev Pixel 1.csv", "Settings"}));
    QCOMPARE(readAll(path("out/Settings")), QByteArray("not a folder"));
}

void TestVoltraceCliFailures::lostInstrumentKeepsData() {
    // The instrument stops answering in the middle of the sweep: the run
    // fails, and the points measured before are saved all the same.
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.65", path("transcript.txt"),
                      {"--no-udp", "--no-serial", "--drop-answers-after", "30"}));
    SettingsRecord r = quickRecord("127.0.0.65", path("out"));
    r.switching = 1; // one pixel by hand: no board, never asked
    r.pixel_list = {1};
    r.end_v = 2.5; // eleven points
    QVERIFY(writeProfile(path("lost.ini"), r));
    const CliRun c = run({"measure", "--profile", path("lost.ini"), "--fast-reads"});
    QCOMPARE(c.exit_code, 1);
    QVERIFY2(c.err.join('\n').contains(QLatin1String("no answer")), qPrintable(c.err.join('\n')));
    QCOMPARE(filesUnder(path("out")),
             (QStringList{"Dev Pixel 1.csv", "Settings/Dev Settings.csv"}));
    const int rows = readAll(path("out/Dev Pixel 1.csv")).count("\r\n");
    QVERIFY2(rows >= 1 && rows < 12, QByteArray::number(rows).constData());
    QCOMPARE(c.out.mid(c.out.size() - 2),
             (QStringList{QStringLiteral("Data saved to ") + path("out"), "Measurement finished"}));
}

// The save folder goes away while the run measures: the save fails naming
// the file and its reason, the run is saved into a fresh folder in the
// system temporary folder instead, the exit status says it failed, and no
// journal is left since the data are on disk.
void TestVoltraceCliFailures::failedSaveGoesElsewhere() {
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.164", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    QVERIFY(QDir().mkpath(path("doomed")));
    SettingsRecord r = quickRecord("127.0.0.164", path("doomed"));
    r.switching = 1; // one pixel by hand: no board, never asked
    r.pixel_list = {1};
    r.settle_time = 0.3; // time to take the folder away in the middle of the sweep
    QVERIFY(writeProfile(path("p.ini"), r));
    QVERIFY(QDir().mkpath(path("tmp")));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("TMPDIR"), path("tmp"));

    QProcess p;
    QByteArray out;
    QVERIFY(startMeasuring(p, {"measure", "--profile", path("p.ini"), "--fast-reads"}, env,
                           "Measuring pixel 1", out, "\n"));
    QVERIFY(QDir(path("doomed")).removeRecursively());
    QVERIFY(p.waitForFinished(60000));
    const QStringList err = lines(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1);
    const QStringList elsewhere = QDir(path("tmp")).entryList({"voltrace-unsaved-*"}, QDir::Dirs);
    QCOMPARE(elsewhere.size(), 1);
    const QString folder = QDir(path("tmp")).filePath(elsewhere.first());
    QVERIFY2(
        err.join('\n').contains(QStringLiteral("The run was saved to %1 instead.").arg(folder)),
        qPrintable(err.join('\n')));
    QCOMPARE(filesUnder(folder), (QStringList{"Dev Pixel 1.csv", "Settings/Dev Settings.csv"}));
    QCOMPARE(readAll(folder + QStringLiteral("/Dev Pixel 1.csv")).count("\r\n"), 4);
    QVERIFY(journalsIn(path("appdata")).isEmpty());
}

// A runner killed in the middle of its second pixel leaves its journal with
// the first pixel whole; "recover" saves it as Save Data would and removes
// the journal, and a second "recover" finds nothing.
void TestVoltraceCliFailures::killedRunIsRecovered() {
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.165", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord r = quickRecord("127.0.0.165", path("out"));
    r.switching = 1; // by hand: the board's set-up and release would add 2 s a pixel
    r.pixel_list = {1, 2};
    r.settle_time = 0.3; // time to kill it in the middle of pixel 2
    QVERIFY(writeProfile(path("p.ini"), r));

    QProcess p;
    QByteArray out;
    QVERIFY(startMeasuring(p, {"measure", "--profile", path("p.ini"), "--fast-reads"},
                           environment(), "Measuring pixel 2", out, "\n\n"));
    QCOMPARE(::kill(static_cast<pid_t>(p.processId()), SIGKILL), 0);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(journalsIn(path("appdata")).size(), 1);
    QVERIFY(filesUnder(path("out")).isEmpty());

    const CliRun recovered = run({"recover", "--save-dir", path("out")});
    QCOMPARE(recovered.exit_code, 0);
    QVERIFY2(recovered.out.first().startsWith(QStringLiteral("A measurement from ")),
             qPrintable(recovered.out.join('\n')));
    QCOMPARE(recovered.out.last(), QStringLiteral("Data saved to ") + path("out"));
    const QStringList files = filesUnder(path("out"));
    QVERIFY2(files.contains(QStringLiteral("Dev Pixel 1.csv")), qPrintable(files.join(' ')));
    QCOMPARE(readAll(path("out/Dev Pixel 1.csv")).count("\r\n"), 4);
    QVERIFY(files.contains(QStringLiteral("Settings/Dev Settings.csv")));
    QVERIFY(journalsIn(path("appdata")).isEmpty());

    const CliRun again = run({"recover"});
    QCOMPARE(again.exit_code, 0);
    QCOMPARE(again.out, QStringList{"No interrupted measurement to recover."});
}

QTEST_GUILESS_MAIN(TestVoltraceCliFailures)
#include "tst_VoltraceCliFailures.moc"
