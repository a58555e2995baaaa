// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole runs through the worker against a misbehaving simulated instrument
// over real TCP (127.0.0.140 and up), shared by the programs that split the
// table between them so that they can run side by side: the answers that
// cannot be read (test_engine_faults) and the instrument that never falls
// silent (test_engine_babble). What must never happen does not: an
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
#include "engine/MeasurementRun.h"
#include "quellin/SessionFactory.h"
#include "records/SettingsRecord.h"
#include "sim/Simulator.h"

namespace faultrun {

// One pixel by hand (no board), 0 V to 1 V by 0.5 V, 128 samples: each
// point sends two readings, the set-up five commands before them.
inline voltrace::SettingsRecord faultRun(const QString& address, int i_range) {
    voltrace::SettingsRecord s = voltrace::SettingsRecord::initial();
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

// The columns of a row: the simulator's address, its fault, the run's range
// and reads, and what the run must come to.
inline void addColumns() {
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
}

// Runs the current row's fault on the pool and checks how the run ended.
inline void checkFaultyInstrument(QThreadPool& pool) {
    using testutil::WorkerRecorder;
    using voltrace::IVMeasurement;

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
    voltrace::MeasurementRun run(engine, faultRun(address, i_range));
    run.setFastReads(fast);
    WorkerRecorder receiver(run.notices());
    run.start(pool);
    if (stop_row)
        QTimer::singleShot(1000, [&run] { run.stop(); });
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
    QCOMPARE(receiver.messages.contains(QStringLiteral("Current compliance reached.")), compliance);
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

} // namespace faultrun
