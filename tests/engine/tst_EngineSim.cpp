// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: whole runs through the worker against the simulated instrument
// over real TCP on a loopback address and over a real pseudo-terminal. The
// readings must match the simulator's device models within their noise; an
// instrument that disappears mid-run must give the error and the partial
// result, never a hang. What is looked at here is what the run measures, not
// how long it takes: the engine's pauses take no time and the TCP runs use
// fast reads (both shown to leave the commands and the data as they are by
// test_fast_reads).

#include <QThreadPool>
#include <QtTest>

#include "DropWatch.h"
#include "QuickPauseClock.h"
#include "WorkerRecorder.h"
#include "engine/IVMeasurement.h"
#include "engine/MeasurementRun.h"
#include "engine/WorkerSignals.h"
#include "quellin/SessionFactory.h"
#include "records/SettingsRecord.h"
#include "sim/Simulator.h"

using testutil::WorkerRecorder;
using voltrace::IVMeasurement;
using voltrace::PixelRecord;
using voltrace::SettingsRecord;
using voltrace::WorkerSignals;

namespace {

sim::SimConfig simConfig(const QString& address, bool serial) {
    sim::SimConfig config;
    config.address = address;
    config.udp = false;
    config.tcp = !serial;
    config.serial = serial;
    config.noise = true;
    config.seed = 7;
    return config;
}

// Two pixels of the default substrate (10 ohm and 1 kilohm), auto-ranged,
// with hysteresis and the second channel holding 0.2 V over a photodiode.
SettingsRecord runSettings(const QString& address) {
    SettingsRecord s;
    s.address = address;
    s.primary_smu_no = 0;
    s.i_range = 0;
    s.osr = 5;
    s.start_v = 0.0;
    s.end_v = 1.0;
    s.inc_v = 0.5;
    s.settle_time = 0.0;
    s.hysteresis = 1;
    s.secondary_smu = true;
    s.second_v = 0.2;
    s.second_i = true;
    s.second_i_range = 0;
    s.second_osr = 5;
    s.switching = 0;
    s.pixel_list = {1, 3};
    return s;
}

// Readings lie within the simulator's noise of its model: a ten-thousandth
// of the range's full scale at 128 samples, less with more samples; the
// bound covers the 200 mA range, where a 0 V point may be measured.
bool withinNoise(double measured, double model) {
    return std::abs(measured - model) <= 2e-3 * std::abs(model) + 2e-5;
}

} // namespace

class EngineSimTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(pool.waitForDone(120000)); }

    void autoRangedRun_data() {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("address");
        QTest::newRow("tcp") << false << "127.0.0.51";
        QTest::newRow("serial") << true << "127.0.0.52";
    }
    void autoRangedRun() {
        QFETCH(bool, serial);
        QFETCH(QString, address);
        sim::Simulator simulator(simConfig(address, serial));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString instrument = serial ? simulator.ptyPath() : address;
        QVERIFY(!instrument.isEmpty());

        testutil::QuickPauseClock clock;
        quellin::SystemSessionFactory factory(clock);
        IVMeasurement engine(factory);
        voltrace::MeasurementRun run(engine, runSettings(instrument));
        run.setFastReads(!serial);
        WorkerRecorder receiver(run.notices());
        testutil::DropWatch drops;
        run.start(pool);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.order.contains("finished"), 180000);
        // Nothing followed an answer's terminator.
        const QString log = drops.finish();
        QVERIFY2(!log.contains(QLatin1String(testutil::DropWatch::kDropped)), qPrintable(log));

        QCOMPARE(receiver.outcomes(), (QStringList{"result", "finished"}));
        QVERIFY(receiver.done);
        QCOMPARE(receiver.nexts, (QStringList{"1", "3"}));
        QCOMPARE(receiver.messages, (QStringList{"Measuring pixel 1", "Measuring pixel 3"}));
        QCOMPARE(receiver.data.size(), 10);
        QCOMPARE(receiver.results[0].pixels(), (QVector<int>{1, 3}));

        const QVector<double> set{0.0, 0.5, 1.0, 0.5, 0.0};
        const double secondary_model = simulator.secondaryCurrent(0.2);
        for (int pixel : {1, 3}) {
            const PixelRecord& record = receiver.results[0].value(pixel);
            QCOMPARE(record.size(), 5);
            QVERIFY(record.hasSecondary());
            for (int i = 0; i < record.size(); ++i) {
                const double model = simulator.modelCurrent(pixel, set[i]);
                QVERIFY2(std::abs(record.voltage(i).value - set[i]) < 1e-4,
                         qPrintable(record.voltage(i).text()));
                QVERIFY2(!record.primaryCurrent(i).whole_zero, "a point was cut short");
                QVERIFY2(withinNoise(record.primaryCurrent(i).value, model),
                         qPrintable(QStringLiteral("pixel %1 at %2 V: %3 A, model %4 A")
                                        .arg(pixel)
                                        .arg(set[i])
                                        .arg(record.primaryCurrent(i).value)
                                        .arg(model)));
                QVERIFY2(withinNoise(record.secondaryCurrent(i).value, secondary_model),
                         qPrintable(QStringLiteral("secondary %1 A, model %2 A")
                                        .arg(record.secondaryCurrent(i).value)
                                        .arg(secondary_model)));
            }
        }
        // The 10 ohm pixel at 0.5 V draws 50 mA: the range climbed to 200 mA,
        // and the last point at 0 V stepped it down again after the point.
        QVERIFY(simulator.commands().contains(QStringLiteral("smu1 set range 1")));
        // The outputs are off at the end and the board is reset. Those
        // commands await no answer, so the run may end before the simulator
        // has read them: wait for it to get there.
        QVERIFY(simulator.waitUntil([&simulator] {
            return !simulator.channel(0).enabled && !simulator.channel(1).enabled &&
                   simulator.connectedPixels().isEmpty();
        }));
        QVERIFY(clock.skipped > 0);
    }

    // The instrument disappears after the second point of pixel 3 (the last
    // pixel): the error, then pixel 1 whole and pixel 3 as far as it got,
    // marked not done, then finished.
    void instrumentLostMidRun_data() {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("address");
        QTest::newRow("tcp: the instrument goes away") << false << "127.0.0.53";
        QTest::newRow("serial: the cable is pulled") << true << "127.0.0.54";
    }
    void instrumentLostMidRun() {
        QFETCH(bool, serial);
        QFETCH(QString, address);
        sim::Simulator simulator(simConfig(address, serial));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString instrument = serial ? simulator.ptyPath() : address;

        testutil::QuickPauseClock clock;
        quellin::SystemSessionFactory factory(clock);
        IVMeasurement engine(factory);
        SettingsRecord s = runSettings(instrument);
        voltrace::MeasurementRun run(engine, s);
        run.setFastReads(!serial);
        WorkerRecorder receiver(run.notices());
        // On the worker's own thread, so the moment is exact.
        int notices = 0;
        QObject::connect(
            run.notices(), &WorkerSignals::meas_data_signal, run.notices(),
            [&](const PixelRecord&) {
                if (++notices != 7)
                    return;
                if (serial)
                    simulator.unplugSerial();
                else
                    simulator.stop();
            },
            Qt::DirectConnection);
        run.start(pool);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.order.contains("finished"), 180000);

        QCOMPARE(receiver.outcomes(), (QStringList{"error", "result", "finished"}));
        QVERIFY2(!receiver.errors[0].isEmpty(), "the error has no text");
        QVERIFY(!receiver.done);
        QCOMPARE(receiver.results[0].pixels(), (QVector<int>{1, 3}));
        QCOMPARE(receiver.results[0].value(1).size(), 5);
        QCOMPARE(receiver.results[0].value(3).size(), 2);
        QVERIFY(clock.skipped > 0);
        qInfo("error text: %s", qPrintable(receiver.errors[0]));
    }

private:
    QThreadPool pool;
};

QTEST_GUILESS_MAIN(EngineSimTest)
#include "tst_EngineSim.moc"
