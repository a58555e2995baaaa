// SPDX-License-Identifier: GPL-3.0-or-later
// A measurement run through its worker on a thread pool, as the window starts
// it: what the GUI thread receives for a normal run, a settings error and an
// instrument lost in the middle of a run.

#include <QThreadPool>
#include <QtTest>

#include "EngineRig.h"
#include "engine/MeasurementRun.h"
#include "engine/WorkerSignals.h"
#include "quellin/Errors.h"
#include "WorkerRecorder.h"

using rig::Rig;
using testutil::WorkerRecorder;
using voltrace::SettingsRecord;

class EngineWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(pool.waitForDone(30000)); }

    void normalRun() {
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.pixel_list = {2};
        voltrace::MeasurementRun run(r.engine, s);
        WorkerRecorder receiver(run.notices());
        run.start(pool);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.order.contains("finished"), 30000);
        QCOMPARE(receiver.order, (QStringList{"next 2", "message Measuring pixel 2", "data 1",
                                              "data 2", "data 3", "result 1 1", "finished"}));
        QCOMPARE(receiver.results[0].pixels(), QVector<int>{2});
    }

    void settingsError() {
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.inc_v = 0.0;
        voltrace::MeasurementRun run(r.engine, s);
        WorkerRecorder receiver(run.notices());
        run.start(pool);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.order.contains("finished"), 30000);
        QCOMPARE(receiver.order,
                 (QStringList{"error Voltage increment cannot be zero.", "finished"}));
        QCOMPARE(r.factory.opened, 0);
    }

    // The serial port vanishes during pixel 2 of 2 (sessions 1 to 5 are pixel
    // 1's, 6 is pixel 2's initialisation, 7 its first point): the error, then
    // pixels 1 and 2 as they stand, not done, then finished.
    void instrumentLostMidRun() {
        Rig r;
        r.factory.on_open = [](int n, const QString&, int) {
            if (n >= 8)
                throw quellin::SerialPortError(
                    2, QStringLiteral("could not open port COM3: No such file or directory"));
        };
        SettingsRecord s = rig::baseSettings();
        s.pixel_list = {1, 2};
        s.switching = 0;
        voltrace::MeasurementRun run(r.engine, s);
        WorkerRecorder receiver(run.notices());
        run.start(pool);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.order.contains("finished"), 30000);
        QCOMPARE(receiver.order,
                 (QStringList{"next 1", "message Measuring pixel 1", "data 1", "data 2", "data 3",
                              "next 2", "message Measuring pixel 2", "data 1",
                              "error [Errno 2] could not open port COM3: No such file or directory",
                              "result 2 0", "finished"}));
        QCOMPARE(receiver.results[0].pixels(), (QVector<int>{1, 2}));
        QCOMPARE(receiver.results[0].value(1).size(), 3);
        QCOMPARE(receiver.results[0].value(2).size(), 1);
        // The best-effort switch-off was tried twice (and failed to open).
        QCOMPARE(r.factory.opened, 10);
    }

private:
    QThreadPool pool;
};

QTEST_GUILESS_MAIN(EngineWorkerTest)
#include "tst_EngineWorker.moc"
