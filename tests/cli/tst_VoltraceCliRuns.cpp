// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace-cli end to end, runs that talk to the user: the progress line on
// a terminal against 127.0.0.130, with standard error on a pseudo-terminal
// of the test's own, and manual switching answered on standard input on
// 127.0.0.63.

#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "records/SettingsRecord.h"
#include "CliTestSupport.h"
#include "SimProcess.h"
#include "TestFiles.h"

using clitest::CliRun;
using clitest::commands;
using clitest::lines;
using clitest::quickRecord;
using clitest::withoutPrefix;
using clitest::writeProfile;
using testutil::filesUnder;
using voltrace::SettingsRecord;

class TestVoltraceCliRuns : public clitest::CliTestCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progressOnTerminal_data();
    void progressOnTerminal();
    void manualSwitching_data();
    void manualSwitching();

private:
    // One simulator for the rows of each test: every run sets up what it
    // uses and ends with the outputs off.
    QTemporaryDir sim_folder;
    SimProcess progress_sim;
    SimProcess manual_sim;
};

void TestVoltraceCliRuns::initTestCase() {
    QVERIFY(sim_folder.isValid());
    QVERIFY(progress_sim.start("127.0.0.130", sim_folder.filePath("progress.txt"),
                               {"--no-udp", "--no-serial"}));
    QVERIFY(manual_sim.start("127.0.0.63", sim_folder.filePath("manual.txt"),
                             {"--no-udp", "--no-serial"}));
}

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
// after. (A pipe gets no such line: runWritesFiles, in tst_VoltraceCli.cpp,
// finds standard error empty.)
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
    const int from = manual_sim.transcriptLines();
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
    QTRY_VERIFY_WITH_TIMEOUT(manual_sim.idle(), 10000);
    for (const QString& cmd : commands(sim_folder.filePath("manual.txt"), from))
        QVERIFY2(!cmd.startsWith(QLatin1String("smartio")), qPrintable(cmd));
}

QTEST_GUILESS_MAIN(TestVoltraceCliRuns)
#include "tst_VoltraceCliRuns.moc"
