// voltrace-cli end to end, the runs that take longest (a program of their
// own, so the two run side by side): stops by signal on 127.0.0.62, manual
// switching on standard input on 127.0.0.63, an instrument lost in the
// middle of a sweep on 127.0.0.65, and the progress line on a terminal
// against 127.0.0.130, with standard error on a pseudo-terminal of the
// test's own.

#include <csignal>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pty.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "numbers/NumberText.h"
#include "records/FileFunctions.h"
#include "records/SettingsRecord.h"
#include "CliTestSupport.h"
#include "SimProcess.h"
#include "TestFiles.h"

using clitest::CliRun;
using clitest::commands;
using clitest::endsWithSwitchOff;
using clitest::kPrefix;
using clitest::lines;
using clitest::quickRecord;
using clitest::withoutPrefix;
using clitest::writeProfile;
using testutil::filesUnder;
using testutil::readAll;
using testutil::writeBytes;
using voltrace::FileFunctions;
using voltrace::SettingsRecord;

class TestVoltraceCliRuns : public clitest::CliTestCase {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void progressOnTerminal_data();
    void progressOnTerminal();
    void stopBySignal_data();
    void stopBySignal();
    void manualSwitching_data();
    void manualSwitching();
    void lostInstrumentKeepsData();
    void failedSaveGoesElsewhere();
    void killedRunIsRecovered();
};

namespace {

QStringList journalsIn(const QString& appdata) {
    return QDir(appdata + QStringLiteral("/Corvane/Voltrace/Journal")).entryList(QDir::Files);
}

} // namespace

void TestVoltraceCliRuns::init() {
    makeFolder();
}

void TestVoltraceCliRuns::cleanup() {
    removeFolder();
}

// With standard error on a terminal, the run's progress is one line there,
// rewritten in place with a carriage return from the third point on and
// blanked at the end; standard output keeps its log lines. A pixel changed
// by hand blanks the line while the answer is awaited, and it comes back
// after. (A pipe gets no such line: runWritesFiles finds standard error
// empty.)
void TestVoltraceCliRuns::progressOnTerminal_data() {
    QTest::addColumn<int>("switching");
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<QStringList>("out");
    QTest::newRow("automated pixels")
        << 0 << QVector<int>{1, 3}
        << QStringList{"Starting measurement", "Fast reads on",     "Measuring pixel 1",
                       "Measuring pixel 3",    "Data saved to OUT", "Measurement finished"};
    QTest::newRow("pixels by hand")
        << 1 << QVector<int>{1, 2}
        << QStringList{"Starting measurement", "Fast reads on",       "Connect to pixel 1",
                       "Measuring pixel 1",    "Connect to pixel 2",  "Measuring pixel 2",
                       "Data saved to OUT",    "Measurement finished"};
}

void TestVoltraceCliRuns::progressOnTerminal() {
    QFETCH(int, switching);
    QFETCH(QVector<int>, pixels);
    QFETCH(QStringList, out);
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.130", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord record = quickRecord("127.0.0.130", path("out"));
    record.end_v = 1.0; // five points on each of the two pixels
    record.switching = switching;
    record.pixel_list = pixels;
    QVERIFY(writeProfile(path("quick.ini"), record));

    int master = -1;
    int slave = -1;
    QCOMPARE(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const QString slave_name = QString::fromLocal8Bit(ttyname(slave));
    // Exactly the bytes the program writes, without the terminal's line
    // translation.
    termios t{};
    QCOMPARE(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    QCOMPARE(tcsetattr(slave, TCSANOW, &t), 0);
    QCOMPARE(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    const std::shared_ptr<void> close_pty(nullptr, [master, slave](void*) {
        ::close(slave);
        ::close(master);
    });

    QProcess p;
    p.setProcessEnvironment(environment());
    p.setStandardErrorFile(slave_name);
    // Fast reads: the line follows the points however fast they come.
    p.start(QStringLiteral(VOLTRACE_CLI_PATH),
            {"measure", "--profile", path("quick.ini"), "--fast-reads"});
    QVERIFY(p.waitForStarted(10000));
    if (switching == 1)
        p.write("\n\n");
    p.closeWriteChannel();
    QByteArray screen;
    const auto drain = [&screen, master] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(master, chunk, sizeof chunk)) > 0)
            screen.append(chunk, static_cast<int>(n));
    };
    QDeadlineTimer deadline(120000);
    while (!p.waitForFinished(50)) {
        drain();
        QVERIFY(!deadline.hasExpired());
    }
    drain();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    const QByteArray log = p.readAllStandardOutput();
    QVERIFY(!log.contains('\r'));
    out.replaceInStrings(QStringLiteral("OUT"), path("out"));
    QCOMPARE(withoutPrefix(lines(log)), out);

    // Nothing but the status line: no line ends, no log line.
    const QString text = QString::fromUtf8(screen);
    QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
    // What the terminal shows after each carriage return; a log line blanks
    // the status and draws it again, so a line may show twice in a row.
    QStringList drawn;
    for (const QString& part : text.split(QLatin1Char('\r'))) {
        const QString shown = part.trimmed();
        if (!shown.isEmpty() && (drawn.isEmpty() || drawn.last() != shown))
            drawn << shown;
    }
    const QString dot(QChar(0x00B7));
    const QRegularExpression line(QStringLiteral("^Pixel (\\d) of 2 %1 point (\\d) of 5 %1 "
                                                 "about \\d+ (s|min) left$")
                                      .arg(dot));
    QStringList counts;
    for (const QString& d : drawn) {
        const QRegularExpressionMatch m = line.match(d);
        QVERIFY2(m.hasMatch(), qPrintable(d));
        counts << m.captured(1) + QLatin1Char('/') + m.captured(2);
    }
    QCOMPARE(counts, (QStringList{"1/3", "1/4", "1/5", "2/0", "2/1", "2/2", "2/3", "2/4", "2/5"}));
    // The last thing written blanks the line and returns to its start.
    QVERIFY(text.endsWith(QLatin1Char('\r')));
    const QString blanks = text.section(QLatin1Char('\r'), -2, -2);
    QVERIFY(blanks.trimmed().isEmpty());
    QVERIFY(blanks.size() >= drawn.last().size());
    QVERIFY(text.lastIndexOf(drawn.last()) < text.size() - blanks.size() - 1);
}

void TestVoltraceCliRuns::stopBySignal_data() {
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGHUP of a closed terminal") << int(SIGHUP) << 1;
    QTest::newRow("second SIGINT keeps the switch-off") << int(SIGINT) << 2;
}

void TestVoltraceCliRuns::stopBySignal() {
    QFETCH(int, signal_number);
    QFETCH(int, count);
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.62", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord r = quickRecord("127.0.0.62", path("out"));
    r.pixel_list = {1, 2, 3};
    r.end_v = 0.75;      // four points
    r.settle_time = 0.3; // slow enough to be caught in the middle of pixel 2
    QVERIFY(writeProfile(path("slow.ini"), r));

    QProcess p;
    QByteArray out;
    // Fast reads: the settle time alone keeps pixel 2 going long enough.
    QVERIFY(startMeasuring(p, {"measure", "--profile", path("slow.ini"), "--fast-reads"},
                           environment(), "Measuring pixel 2", out));
    for (int i = 0; i < count; ++i)
        QCOMPARE(::kill(static_cast<pid_t>(p.processId()), signal_number), 0);
    QVERIFY(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 3);
    QVERIFY2(err.isEmpty(), err.constData());

    const QStringList said = withoutPrefix(lines(out));
    QVERIFY(!said.contains(QStringLiteral("Measuring pixel 3")));
    QCOMPARE(said.mid(said.size() - 2),
             (QStringList{QStringLiteral("Data saved to ") + path("out"), "Measurement finished"}));

    // Pixel 1 complete, pixel 2 cut short, pixel 3 never begun.
    QCOMPARE(filesUnder(path("out")),
             (QStringList{"Dev Pixel 1.csv", "Dev Pixel 2.csv", "Settings/Dev Settings.csv"}));
    QCOMPARE(readAll(path("out/Dev Pixel 1.csv")).count("\r\n"), 5);
    const int rows2 = readAll(path("out/Dev Pixel 2.csv")).count("\r\n");
    QVERIFY2(rows2 >= 1 && rows2 < 5, QByteArray::number(rows2).constData());

    // After the last measurement the outputs were switched off: both channels
    // disabled and set to 0 V, then the board's pixels released.
    sim.stop();
    const QStringList sent = commands(path("transcript.txt"));
    int last_measure = -1;
    for (int i = 0; i < sent.size(); ++i)
        if (sent.at(i).contains(QLatin1String("oneshot")))
            last_measure = i;
    QVERIFY(last_measure >= 0);
    QVERIFY2(endsWithSwitchOff(sent.mid(last_measure + 1)), qPrintable(sent.join('\n')));
    QVERIFY2(sent.last().startsWith(QLatin1String("smartio set value pin")),
             qPrintable(sent.last()));
}

void TestVoltraceCliRuns::manualSwitching_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("prompts");

    QTest::newRow("two lines answer both")
        << QByteArray("\n\n") << 0
        << QStringList{"Dev Pixel 1.csv", "Dev Pixel 2.csv", "Settings/Dev Settings.csv"} << 2;
    QTest::newRow("last line without line end")
        << QByteArray("\nok") << 0
        << QStringList{"Dev Pixel 1.csv", "Dev Pixel 2.csv", "Settings/Dev Settings.csv"} << 2;
    QTest::newRow("end of input stops before pixel 2")
        << QByteArray("\n") << 3 << QStringList{"Dev Pixel 1.csv", "Settings/Dev Settings.csv"}
        << 2;
    QTest::newRow("no input: nothing measured") << QByteArray() << 3 << QStringList{} << 1;
}

void TestVoltraceCliRuns::manualSwitching() {
    QFETCH(QByteArray, input);
    QFETCH(int, exit_code);
    QFETCH(QStringList, files);
    QFETCH(int, prompts);
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.63", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord r = quickRecord("127.0.0.63", path("out"));
    r.switching = 1;
    r.pixel_list = {1, 2};
    QVERIFY(writeProfile(path("manual.ini"), r));
    const CliRun c = run({"measure", "--profile", path("manual.ini"), "--fast-reads"}, input);
    QCOMPARE(c.exit_code, exit_code);
    QCOMPARE(c.out.count(QStringLiteral("Connect to pixel 1")), 1);
    QCOMPARE(c.out.count(QStringLiteral("Connect to pixel 2")), prompts - 1);
    QCOMPARE(filesUnder(path("out")), files);
    if (!files.isEmpty())
        QVERIFY(c.out.contains(QStringLiteral("Data saved to ") + path("out")));
    QCOMPARE(c.out.last(), QStringLiteral("Measurement finished"));
    // Manual switching leaves the board alone.
    sim.stop();
    for (const QString& cmd : commands(path("transcript.txt")))
        QVERIFY2(!cmd.startsWith(QLatin1String("smartio")), qPrintable(cmd));
}

void TestVoltraceCliRuns::lostInstrumentKeepsData() {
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
void TestVoltraceCliRuns::failedSaveGoesElsewhere() {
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
void TestVoltraceCliRuns::killedRunIsRecovered() {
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

QTEST_GUILESS_MAIN(TestVoltraceCliRuns)
#include "tst_VoltraceCliRuns.moc"
