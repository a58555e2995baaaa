// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace-cli end to end, stops by signal on 127.0.0.62: a run caught in
// the middle of its second pixel ends with the outputs off and what was
// measured saved. A program of its own, so that ctest -j runs it beside the
// others: each stop needs a whole first pixel and the set-up of the second
// at the engine's designed pauses.

#include <csignal>

#include <sys/types.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "records/SettingsRecord.h"
#include "CliTestSupport.h"
#include "SimProcess.h"
#include "TestFiles.h"

using clitest::commands;
using clitest::endsWithSwitchOff;
using clitest::lines;
using clitest::quickRecord;
using clitest::withoutPrefix;
using clitest::writeProfile;
using testutil::filesUnder;
using testutil::readAll;
using voltrace::SettingsRecord;

class TestVoltraceCliStops : public clitest::CliTestCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stopBySignal_data();
    void stopBySignal();

private:
    // One simulator for every row: each run sets up what it uses, and ends
    // with the outputs off and the board released.
    QTemporaryDir sim_folder;
    SimProcess sim;
};

void TestVoltraceCliStops::initTestCase() {
    QVERIFY(sim_folder.isValid());
    QVERIFY(sim.start("127.0.0.62", sim_folder.filePath("transcript.txt"),
                      {"--no-udp", "--no-serial"}));
}

void TestVoltraceCliStops::init() {
    makeFolder();
}

void TestVoltraceCliStops::cleanup() {
    removeFolder();
}

void TestVoltraceCliStops::stopBySignal_data() {
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGHUP of a closed terminal") << int(SIGHUP) << 1;
    QTest::newRow("second SIGINT keeps the switch-off") << int(SIGINT) << 2;
}

void TestVoltraceCliStops::stopBySignal() {
    QFETCH(int, signal_number);
    QFETCH(int, count);
    const int from = sim.transcriptLines();
    SettingsRecord r = quickRecord("127.0.0.62", path("out"));
    r.pixel_list = {1, 2, 3};
    // Four points from 0.25 V: the starting range is found in one step
    // instead of being sought down to the 0 A of 0 V and climbed back.
    r.start_v = 0.25;
    r.end_v = 1.0;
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
    QTRY_VERIFY_WITH_TIMEOUT(sim.idle(), 10000);
    const QStringList sent = commands(sim_folder.filePath("transcript.txt"), from);
    int last_measure = -1;
    for (int i = 0; i < sent.size(); ++i)
        if (sent.at(i).contains(QLatin1String("oneshot")))
            last_measure = i;
    QVERIFY(last_measure >= 0);
    QVERIFY2(endsWithSwitchOff(sent.mid(last_measure + 1)), qPrintable(sent.join('\n')));
    QVERIFY2(sent.last().startsWith(QLatin1String("smartio set value pin")),
             qPrintable(sent.last()));
}

QTEST_GUILESS_MAIN(TestVoltraceCliStops)
#include "tst_VoltraceCliStops.moc"
