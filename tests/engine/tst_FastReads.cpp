// SPDX-License-Identifier: GPL-3.0-or-later
// Fast reads change how long a read lasts, never what a run does: the same
// commands, pauses, sessions and records as the designed reads, on the fake
// instrument and against quellin-sim over TCP with realistic timing (on
// 127.0.0.111 to 127.0.0.114), including answers whose terminator comes late
// and answers the instrument sends to commands that await none. The runs
// against quellin-sim skip the engine's pauses, which change neither the
// commands nor the data, except where an unasked answer must have arrived
// during the 50 ms after its setting to be dropped before the next command.

#include <atomic>
#include <memory>

#include <QtTest>

#include "EngineRig.h"
#include "QuickPauseClock.h"
#include "StderrCapture.h"
#include "engine/IVMeasurement.h"
#include "quellin/Device.h"
#include "quellin/Log.h"
#include "quellin/SessionFactory.h"
#include "quellin/SessionOptions.h"
#include "records/SettingsRecord.h"
#include "sim/Simulator.h"

using rig::Rig;
using voltrace::IVMeasurement;
using voltrace::ResultRecord;
using voltrace::SettingsRecord;
using voltrace::Worker;

namespace {

// The kinds of run whose transcripts are compared.
SettingsRecord transcriptSettings(const QString& kind) {
    SettingsRecord s = rig::baseSettings();
    if (kind == QLatin1String("fixed range")) {
        s.i_range = 3;
    } else if (kind == QLatin1String("auto-ranged")) {
        s.i_range = 0;
        s.inc_v = 0.25;
    } else {
        s.i_range = 0;
        s.inc_v = 0.25;
        s.hysteresis = 1;
        s.secondary_smu = true;
        s.second_v = 0.2;
        s.second_i = true;
        s.second_i_range = 0;
    }
    return s;
}

struct RigRun {
    QStringList events;
    int command_pauses = 0;
    int sessions = 0;
    int fast_read_sessions = 0;
    Worker::Outcome outcome;
};

RigRun runOnRig(const SettingsRecord& settings, bool fast) {
    Rig r;
    // A 1 kilohm load on the primary channel walks the range down and up
    // through the sweep; the secondary current needs a step up from 20 uA.
    r.primary_current = [](double v) { return v * 1e-3; };
    r.secondary_current = [] { return 3.5e-05; };
    r.engine.setFastReads(fast);
    RigRun run;
    run.outcome = r.run(settings);
    run.events = r.factory.transcript.events;
    run.command_pauses = r.factory.transcript.command_pauses;
    run.sessions = r.factory.opened;
    run.fast_read_sessions = r.factory.fast_read_sessions;
    return run;
}

sim::SimConfig simConfig(const QString& address) {
    sim::SimConfig config;
    config.address = address;
    config.udp = false;
    config.serial = false;
    config.noise = false;
    config.useRealisticTiming();
    return config;
}

// Pixel 1 of the default board (10 ohm: the range climbs to 200 mA and back),
// auto-ranged, with hysteresis and the secondary current.
SettingsRecord simSettings(const QString& address) {
    SettingsRecord s;
    s.address = address;
    s.i_range = 0;
    s.osr = 0;
    s.start_v = 0.0;
    s.end_v = 1.0;
    s.inc_v = 0.5;
    s.hysteresis = 1;
    s.secondary_smu = true;
    s.second_v = 0.2;
    s.second_i = true;
    s.second_i_range = 0;
    s.second_osr = 0;
    s.switching = 0;
    s.pixel_list = {1};
    return s;
}

struct SimRun {
    Worker::Outcome outcome;
    QStringList commands;
    QString log;
    int skipped_pauses = 0;
    // The simulator has read every command of the run.
    bool all_read = false;
};

// The system's sessions, counted.
class CountingFactory : public quellin::SystemSessionFactory {
public:
    using quellin::SystemSessionFactory::SystemSessionFactory;
    std::unique_ptr<quellin::Device> openWith(const QString& address, int port,
                                              const quellin::SessionOptions& options) override {
        ++opened;
        return quellin::SystemSessionFactory::openWith(address, port, options);
    }
    std::atomic<int> opened{0};
};

// With `designed_pauses` false the engine's pauses take no time.
SimRun runOnSim(const QString& address, bool fast, const sim::Faults& faults,
                bool designed_pauses) {
    sim::SimConfig config = simConfig(address);
    config.faults = faults;
    sim::Simulator simulator(config);
    SimRun run;
    if (!simulator.start()) {
        run.log = simulator.errorString();
        return run;
    }
    testutil::QuickPauseClock quick_clock;
    CountingFactory factory(designed_pauses ? quellin::Clock::system() : quick_clock);
    IVMeasurement engine(factory);
    engine.setFastReads(fast);
    qputenv("LOG", "debug");
    quellin::Log::reloadLevel();
    {
        testutil::StderrCapture capture;
        run.outcome =
            engine.measureRunner(voltrace::SweepPlan::fromSettings(simSettings(address)),
                                 std::make_shared<voltrace::RunControl>(), Worker::Callbacks());
        run.log = capture.text();
    }
    qunsetenv("LOG");
    quellin::Log::reloadLevel();
    // The last commands await no answer: let the simulator read them. It
    // records a connection's close after all of its commands.
    run.all_read = simulator.waitForClosed(factory.opened);
    run.commands = simulator.commands();
    run.skipped_pauses = quick_clock.skipped;
    return run;
}

} // namespace

class FastReadsTest : public QObject {
    Q_OBJECT

private slots:
    void sameTranscriptAndRecords_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fixed range") << "fixed range";
        QTest::newRow("auto-ranged") << "auto-ranged";
        QTest::newRow("hysteresis with the secondary current")
            << "hysteresis with the secondary current";
    }
    void sameTranscriptAndRecords() {
        QFETCH(QString, kind);
        const SettingsRecord settings = transcriptSettings(kind);
        const RigRun designed = runOnRig(settings, false);
        const RigRun fast = runOnRig(settings, true);

        QVERIFY(designed.outcome.second);
        QCOMPARE(fast.events, designed.events);
        QCOMPARE(fast.command_pauses, designed.command_pauses);
        QVERIFY(fast.outcome.first == designed.outcome.first);
        QCOMPARE(fast.outcome.second, designed.outcome.second);
        // Every session of the fast run, and none of the other, asked for
        // fast reads.
        QCOMPARE(designed.fast_read_sessions, 0);
        QCOMPARE(fast.fast_read_sessions, fast.sessions);
        QVERIFY(fast.sessions > 0);
    }

    void sessionOpensWithFastReads() {
        fake::FakeSessionFactory factory;
        factory.responder = [](const QString&) { return QStringLiteral("[1]\n"); };
        const auto plain = factory.open(QStringLiteral("COM3"), 0);
        const auto fast =
            factory.openWith(QStringLiteral("COM3"), 0, quellin::SessionOptions::withFastReads());
        QVERIFY(!plain->connection()->fastReads());
        QVERIFY(fast->connection()->fastReads());
    }

    // A designed run against the simulator is the reference; runs with fast
    // reads must give exactly its data and send exactly its commands.
    void runDataEqualOverTcp_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<double>("late_terminator");
        QTest::addColumn<QString>("set_answer");
        QTest::addColumn<bool>("designed_pauses");
        QTest::newRow("fast reads") << "127.0.0.112" << 0.0 << QString() << false;
        QTest::newRow("terminators 30 ms late") << "127.0.0.113" << 0.03 << QString() << false;
        QTest::newRow("setting commands answered unasked")
            << "127.0.0.114" << 0.0 << QStringLiteral("OK\n") << true;
    }
    void runDataEqualOverTcp() {
        QFETCH(QString, address);
        QFETCH(double, late_terminator);
        QFETCH(QString, set_answer);
        QFETCH(bool, designed_pauses);
        if (!reference) {
            const SimRun designed =
                runOnSim(QStringLiteral("127.0.0.111"), false, sim::Faults(), false);
            QVERIFY2(designed.outcome.second, qPrintable(designed.log));
            QVERIFY(designed.skipped_pauses > 0);
            QVERIFY(designed.all_read);
            reference = std::make_unique<SimRun>(designed);
        }
        sim::Faults faults;
        faults.late_terminator = late_terminator;
        faults.set_answer = set_answer;
        const SimRun fast = runOnSim(address, true, faults, designed_pauses);
        QVERIFY2(fast.outcome.second, qPrintable(fast.log));
        QCOMPARE(fast.skipped_pauses > 0, !designed_pauses);
        QVERIFY(fast.all_read);

        const ResultRecord& want = reference->outcome.first;
        const ResultRecord& got = fast.outcome.first;
        QCOMPARE(got.pixels(), (QVector<int>{1}));
        for (int pixel : want.pixels()) {
            QCOMPARE(got.value(pixel).size(), 5);
            for (int i = 0; i < want.value(pixel).size(); ++i) {
                QCOMPARE(got.value(pixel).voltage(i).text(), want.value(pixel).voltage(i).text());
                QCOMPARE(got.value(pixel).primaryCurrent(i).text(),
                         want.value(pixel).primaryCurrent(i).text());
                QCOMPARE(got.value(pixel).secondaryCurrent(i).text(),
                         want.value(pixel).secondaryCurrent(i).text());
            }
        }
        QVERIFY(got == want);
        QCOMPARE(fast.commands, reference->commands);
        // Every unasked answer was taken off the link before a command went
        // out, and logged; none reached a read.
        if (!set_answer.isEmpty()) {
            const int setting_commands = fast.commands.filter(QStringLiteral(" set ")).size();
            QVERIFY(setting_commands > 0);
            QVERIFY2(fast.log.count(QStringLiteral("DEBUG:Quellin:Dropped \"OK\\n\"")) > 0,
                     qPrintable(fast.log));
        }
    }

    // One session against the simulator: an answer in two pieces, the
    // terminator 40 ms after the rest, comes whole; the unasked answer to a
    // setting command is dropped before the next command and does not reach
    // its read.
    void splitAndUnaskedAnswersInOneSession() {
        sim::SimConfig config = simConfig(QStringLiteral("127.0.0.115"));
        config.faults.late_terminator = 0.04;
        config.faults.set_answer = QStringLiteral("[9.99]\n");
        config.secondary_load = sim::DeviceModel::resistor(1e4);
        sim::Simulator simulator(config);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));

        qputenv("LOG", "debug");
        quellin::Log::reloadLevel();
        testutil::StderrCapture capture;
        quellin::SessionFactory& factory = quellin::SessionFactory::system();
        QString error_flag;
        quellin::ResponseValue measured;
        quellin::ResponseValue current;
        {
            const auto session =
                factory.openWith(config.address, 8888, quellin::SessionOptions::withFastReads());
            quellin::Device& dev = *session;
            const auto noAnswer = quellin::CallOptions::noAnswer();
            // The engine waits 50 ms after a setting; here the unasked
            // answer, with its late terminator, gets more time to be there
            // whole on a loaded machine.
            dev["smu2"]["set"]["range"].call({2}, noAnswer);
            factory.clock().sleep(0.2);
            dev["smu2"]["set"]["enabled"].call({1}, noAnswer);
            factory.clock().sleep(0.2);
            dev["smu2"]["set"]["voltage"].call({0.5}, noAnswer);
            factory.clock().sleep(0.2);
            measured = dev["smu2"]["measurei"].call();
            error_flag = dev["smu2"]["get"]["error"].call().text();
            current = dev["smu2"]["oneshot"].call({0.5});
        }
        const QString log = capture.text();
        qunsetenv("LOG");
        quellin::Log::reloadLevel();

        // 0.5 V over 10 kilohm, not the 9.99 that the setting commands got.
        QVERIFY2(measured.isArray(), qPrintable(measured.debugText()));
        QCOMPARE(measured.firstNumber(), 5e-05);
        QCOMPARE(error_flag, QStringLiteral("false") + QChar(u'\0'));
        QVERIFY2(current.isMatrix() && current.matrix().size() == 1 &&
                     current.matrix()[0].size() == 2,
                 qPrintable(current.debugText()));
        QCOMPARE(current.matrix()[0][1], 5e-05);
        QCOMPARE(log.count(QStringLiteral("DEBUG:Quellin:Dropped \"[9.99]\\n\"")), 3);
        simulator.setFaults(sim::Faults());
    }

private:
    std::unique_ptr<SimRun> reference;
};

QTEST_GUILESS_MAIN(FastReadsTest)
#include "tst_FastReads.moc"
