// Whole runs through the worker against a misbehaving simulated instrument
// over real TCP (127.0.0.140 and up): what must never happen does not. An
// unreadable answer fails the run with the points kept, an overload on every
// range is compliance, a link closed after an answer keeps that answer, and
// whatever the way out, the outputs end switched off. The engine's own
// pauses take no time, except in the rows where a stop must land at a moment
// of the run's designed pace.

#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include "QuickPauseClock.h"
#include "WorkerRecorder.h"
#include "engine/IVMeasurement.h"
#include "engine/Worker.h"
#include "quellin/SessionFactory.h"
#include "records/SettingsRecord.h"
#include "sim/Simulator.h"

using testutil::WorkerRecorder;
using voltrace::IVMeasurement;
using voltrace::SettingsRecord;
using voltrace::Worker;

namespace {

// One pixel by hand (no board), 0 V to 1 V by 0.5 V, 128 samples: each
// point sends two readings, the set-up five commands before them.
SettingsRecord faultRun(const QString& address, int i_range) {
    SettingsRecord s = SettingsRecord::initial();
    s.address = address;
    s.i_range = i_range;
    s.osr = 0;
    s.start_v = 0.0;
    s.end_v = 1.0;
    s.inc_v = 0.5;
    s.secondary_smu = false;
    s.second_i = false;
    s.switching = 1;
    s.pixel_list = {1};
    return s;
}

} // namespace

class EngineFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(pool.waitForDone(120000)); }

    void faultyInstrument_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("i_range");
        QTest::addColumn<bool>("fast");
        // "error": the run fails with this text in its error, "done": it
        // ends normally.
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("compliance");

        QTest::newRow("every reading overloads, auto-ranged")
            << "127.0.0.140"
            << "always_overload" << 0 << false << "done"
            << "" << 3 << true;
        QTest::newRow("garbage answers, fixed range") << "127.0.0.141"
                                                      << "garbage" << 2 << false << "error"
                                                      << "is not a reading" << 0 << false;
        QTest::newRow("answers split 0.2 s apart, fixed range") << "127.0.0.142"
                                                                << "split" << 2 << false << "error"
                                                                << "is not a reading" << 0 << false;
        QTest::newRow("answers split 0.2 s apart, fast reads") << "127.0.0.143"
                                                               << "split" << 2 << true << "error"
                                                               << "is not a reading" << 0 << false;
        QTest::newRow("line ends 0.5 s late, fixed range") << "127.0.0.144"
                                                           << "late" << 2 << false << "error"
                                                           << "is not a reading" << 0 << false;
        QTest::newRow("answers dripped a byte every 0.1 s, fixed range")
            << "127.0.0.145"
            << "drip" << 2 << false << "error"
            << "is not a reading" << 0 << false;
        QTest::newRow("link closed right after the reading of point 2")
            << "127.0.0.146"
            << "close" << 2 << false << "done"
            << "" << 3 << false;
        // A byte every 20 ms, unasked and without end: the first awaited
        // answer never falls silent and runs into its 10 s bound; a stop
        // 1 s after Start ends the run at once instead.
        QTest::newRow("babbling instrument") << "127.0.0.147"
                                             << "babble" << 2 << false << "error"
                                             << "did not end within 10.0 s" << 0 << false;
        QTest::newRow("babbling instrument, stop 1 s after Start")
            << "127.0.0.148"
            << "babble stop" << 2 << false << "done"
            << "" << 0 << false;
        QTest::newRow("babbling instrument, fast reads, stop 1 s after Start")
            << "127.0.0.149"
            << "babble stop" << 2 << true << "done"
            << "" << 0 << false;
    }
    void faultyInstrument() {
        QFETCH(QString, address);
        QFETCH(QString, fault);
        QFETCH(int, i_range);
        QFETCH(bool, fast);
        QFETCH(QString, outcome);
        QFETCH(QString, error);
        QFETCH(int, points);
        QFETCH(bool, compliance);

        sim::SimConfig config;
        config.address = address;
        config.udp = false;
        config.serial = false;
        config.noise = false;
        if (fault == QLatin1String("always_overload"))
            config.faults.always_overload = true;
        else if (fault == QLatin1String("garbage"))
            config.faults.garbage = true;
        else if (fault == QLatin1String("split"))
            config.faults.split_gap = 0.2;
        else if (fault == QLatin1String("late"))
            config.faults.late_terminator = 0.5;
        else if (fault == QLatin1String("drip"))
            config.faults.drip_interval = 0.1;
        else if (fault == QLatin1String("close"))
            config.faults.close_after = 9; // the second reading of point 2
        else if (fault.startsWith(QLatin1String("babble")))
            config.faults.babble_interval = 0.02;
        sim::Simulator simulator(config);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));

        // A stop 1 s after Start must find the run where its designed pace
        // has brought it; elsewhere the pauses only cost time.
        const bool stop_row = fault.endsWith(QLatin1String("stop"));
        testutil::QuickPauseClock quick_clock;
        quellin::SystemSessionFactory quick_factory(quick_clock);
        IVMeasurement engine(stop_row ? quellin::SessionFactory::system() : quick_factory);
        engine.setFastReads(fast);
        auto* worker =
            new Worker(&IVMeasurement::measureRunner, &engine, faultRun(address, i_range));
        WorkerRecorder receiver(worker->workerSignals());
        pool.start(worker);
        if (stop_row)
            QTimer::singleShot(1000, [&engine] { engine.setStop(); });
        QTRY_VERIFY_WITH_TIMEOUT(receiver.order.contains("finished"), 60000);

        if (outcome == QLatin1String("done")) {
            QCOMPARE(receiver.outcomes(), (QStringList{"result", "finished"}));
            QVERIFY(receiver.done);
        } else {
            // The run fails, and what it measured comes with the failure.
            QCOMPARE(receiver.outcomes(), (QStringList{"error", "result", "finished"}));
            QVERIFY2(receiver.errors[0].contains(error), qPrintable(receiver.errors[0]));
            QVERIFY(!receiver.done);
        }
        QCOMPARE(receiver.results[0].pixels(), QVector<int>{1});
        const voltrace::PixelRecord& record = receiver.results[0].value(1);
        QCOMPARE(record.size(), points);
        // A reading is either measured or, in compliance, marked as not
        // measured: never a made-up 0 A.
        for (int i = 0; i < record.size(); ++i)
            QCOMPARE(record.primaryCurrent(i).whole_zero, compliance);
        QCOMPARE(receiver.messages.contains(QStringLiteral("Current compliance reached.")),
                 compliance);
        // With designed reads the babble slows the set-up so much that a stop
        // after 1 s comes before the outputs go on.
        if (!(stop_row && !fast))
            QVERIFY2(simulator.commands().contains(QStringLiteral("smu1 set enabled 1")),
                     "the outputs never went on");
        QVERIFY2(simulator.waitUntil([&simulator] {
            return !simulator.channel(0).enabled && !simulator.channel(1).enabled;
        }),
                 "an output was left on");
        QCOMPARE(quick_clock.skipped > 0, !stop_row);
    }

private:
    QThreadPool pool;
};

QTEST_GUILESS_MAIN(EngineFaultsTest)
#include "tst_EngineFaults.moc"
