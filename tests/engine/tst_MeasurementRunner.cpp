// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement runner on a fake instrument: exact command transcripts with
// their pauses and sessions, the notices in order, the stored points, the
// stop requests, the manual pixel change and the failures that end a run.

#include <atomic>
#include <memory>
#include <thread>

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include "EngineRig.h"
#include "WorkerRecorder.h"
#include "engine/MeasurementRun.h"
#include "quellin/Errors.h"

using rig::Rig;
using voltrace::PixelRecord;
using voltrace::SettingsRecord;
using voltrace::Worker;

namespace {

const QString kOpen = QStringLiteral("open COM3 0");

QStringList pointBlock(const QString& p, const QString& v, int data_count,
                       const QString& s = QString()) {
    QStringList out{kOpen, QStringLiteral("> %1 oneshot %2").arg(p, v),
                    QStringLiteral("> %1 oneshot %2").arg(p, v)};
    if (!s.isEmpty())
        out << QStringLiteral("> %1 measurei").arg(s);
    out << QStringLiteral("close") << QStringLiteral("data %1").arg(data_count);
    return out;
}

QStringList voltages(const PixelRecord& record) {
    QStringList out;
    for (int i = 0; i < record.size(); ++i)
        out << record.voltage(i).text();
    return out;
}

// A run on a thread of its own, as the worker would have it. When the test
// function leaves early (a failed check), the run is stopped and joined, so
// that the failure is reported rather than ending the program with a thread
// still running.
class RunnerThread {
public:
    RunnerThread(Rig& rig, const SettingsRecord& settings, Worker::Outcome& outcome)
        : r(rig), thread([this, settings, &outcome] { outcome = r.run(settings); }) {}
    ~RunnerThread() {
        if (thread.joinable()) {
            r.stop();
            r.control->setSwitchClicked();
            thread.join();
        }
    }
    void join() { thread.join(); }

private:
    Rig& r;
    std::thread thread;
};

} // namespace

class MeasurementRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void fixedRangeRun() {
        Rig r;
        const auto [result, done] = r.run(rig::baseSettings());

        QStringList expected{QStringLiteral("next 1"),
                             kOpen,
                             QStringLiteral("> smu1 set range 2"),
                             QStringLiteral("pause 0.05"),
                             QStringLiteral("> smu1 set osr 6"),
                             QStringLiteral("pause 0.05"),
                             QStringLiteral("> smu2 set range 3"),
                             QStringLiteral("pause 0.05"),
                             QStringLiteral("> smu2 set osr 6"),
                             QStringLiteral("pause 0.05"),
                             QStringLiteral("> smu1 set enabled 1"),
                             QStringLiteral("pause 0.05"),
                             QStringLiteral("pause 1.0"),
                             QStringLiteral("close"),
                             QStringLiteral("message Measuring pixel 1")};
        expected << pointBlock("smu1", "0.0", 1) << pointBlock("smu1", "0.5", 2)
                 << pointBlock("smu1", "1.0", 3);
        expected << rig::switchOffBlock(kOpen) << rig::switchOffBlock(kOpen);
        QCOMPARE(r.events(), expected);
        // Every command, and only a command, is preceded by the 1 ms pause.
        QCOMPARE(r.factory.transcript.command_pauses, r.factory.transcript.commands().size());

        QVERIFY(done);
        QCOMPARE(result.pixels(), (QVector<int>{1}));
        const PixelRecord& record = result.value(1);
        QCOMPARE(record.keys(), (QVector<QString>{"voltage", "primary_current"}));
        QCOMPARE(voltages(record), (QStringList{"0.0", "0.5", "1.0"}));
        for (int i = 0; i < record.size(); ++i)
            QCOMPARE(record.primaryCurrent(i), voltrace::Reading::measured(0.005));
        QVERIFY(r.switches.isEmpty());
    }

    void initialiseDevice_data() {
        QTest::addColumn<int>("switching");
        QTest::addColumn<bool>("second_source");
        QTest::addColumn<int>("primary_smu_no");
        QTest::addColumn<QStringList>("expected");

        const QStringList head{kOpen,        "> smu1 set range 2", "pause 0.05", "> smu1 set osr 6",
                               "pause 0.05", "> smu2 set range 3", "pause 0.05", "> smu2 set osr 6",
                               "pause 0.05"};
        QTest::newRow("automated, second source off")
            << 0 << false << 0
            << (QStringList(head) << rig::riserCheck() << rig::boardInitialise()
                                  << "> smartio set value pin 4 True"
                                  << "pause 0.05"
                                  << "> smu1 set enabled 1"
                                  << "pause 0.05"
                                  << "pause 1.0"
                                  << "close");
        QTest::newRow("manual, second source off") << 1 << false << 0
                                                   << (QStringList(head) << "> smu1 set enabled 1"
                                                                         << "pause 0.05"
                                                                         << "pause 1.0"
                                                                         << "close");
        QTest::newRow("manual, second source on")
            << 1 << true << 0
            << (QStringList(head) << "> smu2 set voltage -0.25"
                                  << "> smu1 set enabled 1"
                                  << "pause 0.05"
                                  << "> smu2 set enabled 1"
                                  << "pause 1.0"
                                  << "close");
        QTest::newRow("automated, second source on, SMU 2 sweeps")
            << 0 << true << 1
            << (QStringList{kOpen, "> smu2 set range 2", "pause 0.05", "> smu2 set osr 6",
                            "pause 0.05", "> smu1 set range 3", "pause 0.05", "> smu1 set osr 6",
                            "pause 0.05", "> smu1 set voltage -0.25"}
                << rig::riserCheck() << rig::boardInitialise() << "> smartio set value pin 4 True"
                << "pause 0.05"
                << "> smu2 set enabled 1"
                << "pause 0.05"
                << "> smu1 set enabled 1"
                << "pause 1.0"
                << "close");
    }
    void initialiseDevice() {
        QFETCH(int, switching);
        QFETCH(bool, second_source);
        QFETCH(int, primary_smu_no);
        QFETCH(QStringList, expected);

        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.switching = switching;
        s.secondary_smu = second_source;
        s.second_v = -0.25;
        s.primary_smu_no = primary_smu_no;
        r.usePlan(s);
        r.engine.initialiseDevice(5);
        QCOMPARE(r.events(), expected);
    }

    void switchOff_data() {
        QTest::addColumn<int>("switching");
        QTest::addColumn<int>("primary_smu_no");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("manual") << 1 << 0 << rig::switchOffBlock(kOpen);
        QTest::newRow("automated resets the board")
            << 0 << 0 << rig::switchOffBlock(kOpen, "smu1", "smu2", true);
        QTest::newRow("SMU 2 sweeps") << 1 << 1 << rig::switchOffBlock(kOpen, "smu2", "smu1");
    }
    void switchOff() {
        QFETCH(int, switching);
        QFETCH(int, primary_smu_no);
        QFETCH(QStringList, expected);
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.switching = switching;
        s.primary_smu_no = primary_smu_no;
        r.usePlan(s);
        r.engine.switchOff();
        QCOMPARE(r.events(), expected);
    }

    void emptyPixelList_data() {
        QTest::addColumn<int>("switching");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("automated") << 0 << rig::switchOffBlock(kOpen, "smu1", "smu2", true);
        QTest::newRow("manual") << 1 << rig::switchOffBlock(kOpen);
    }
    void emptyPixelList() {
        QFETCH(int, switching);
        QFETCH(QStringList, expected);
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.switching = switching;
        s.pixel_list = {};
        const auto [result, done] = r.run(s);
        QCOMPARE(r.events(), expected);
        QVERIFY(done);
        QVERIFY(result.isEmpty());
        QVERIFY(r.messages.isEmpty());
        QVERIFY(r.nexts.isEmpty());
        QVERIFY(r.data.isEmpty());
    }

    void hysteresis() {
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.end_v = 1.0;
        s.inc_v = 0.1;
        s.hysteresis = 1;
        const auto [result, done] = r.run(s);
        QVERIFY(done);

        // Up to 1.0, then back down over the same voltages.
        QStringList expected = rig::upToOne();
        expected << "0.9"
                 << "0.8"
                 << "0.7000000000000001"
                 << "0.6000000000000001"
                 << "0.5"
                 << "0.4"
                 << "0.30000000000000004"
                 << "0.2"
                 << "0.1"
                 << "0.0";
        QCOMPARE(voltages(result.value(1)), expected);
        QCOMPARE(r.data.size(), 21);
        // Each notice carries the record as it stood after its point, even
        // though the engine went on appending to the same record.
        for (int i = 0; i < r.data.size(); ++i) {
            QCOMPARE(r.data[i].size(), i + 1);
            QCOMPARE(voltages(r.data[i]), expected.mid(0, i + 1));
        }
        QStringList oneshots;
        for (const QString& c : r.factory.transcript.commands())
            if (c.contains(QLatin1String("oneshot")))
                oneshots << c.section(QLatin1Char(' '), 2);
        QCOMPARE(oneshots.size(), 42);
        for (int i = 0; i < 21; ++i) {
            QCOMPARE(oneshots[2 * i], expected[i]);
            QCOMPARE(oneshots[2 * i + 1], expected[i]);
        }
        // One switch-off after the sweep, one at the end.
        QCOMPARE(r.factory.transcript.count("> smu1 set voltage 0"), 2);
    }

    void smu2SwapsEveryChannel() {
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.primary_smu_no = 1;
        s.end_v = 0.5;
        s.secondary_smu = true;
        s.second_v = 0.5;
        s.second_i = true;
        const auto [result, done] = r.run(s);

        QStringList expected{"next 1",
                             kOpen,
                             "> smu2 set range 2",
                             "pause 0.05",
                             "> smu2 set osr 6",
                             "pause 0.05",
                             "> smu1 set range 3",
                             "pause 0.05",
                             "> smu1 set osr 6",
                             "pause 0.05",
                             "> smu1 set voltage 0.5",
                             "> smu2 set enabled 1",
                             "pause 0.05",
                             "> smu1 set enabled 1",
                             "pause 1.0",
                             "close",
                             "message Measuring pixel 1"};
        expected << pointBlock("smu2", "0.0", 1, "smu1") << pointBlock("smu2", "0.5", 2, "smu1");
        expected << rig::switchOffBlock(kOpen, "smu2", "smu1")
                 << rig::switchOffBlock(kOpen, "smu2", "smu1");
        QCOMPARE(r.events(), expected);
        QVERIFY(done);
        const PixelRecord& record = result.value(1);
        QCOMPARE(record.keys(),
                 (QVector<QString>{"voltage", "primary_current", "secondary_current"}));
        QCOMPARE(record.secondaryCurrent(1), voltrace::Reading::measured(2.5e-06));
    }

    void noDeviceHolder() {
        Rig r;
        r.enqueue("smartio get value pin 15", {"[0]\n"});
        SettingsRecord s = rig::baseSettings();
        s.switching = 0;
        s.pixel_list = {1, 2};
        const auto [result, done] = r.run(s);

        QStringList expected{"next 1",           kOpen,        "> smu1 set range 2", "pause 0.05",
                             "> smu1 set osr 6", "pause 0.05", "> smu2 set range 3", "pause 0.05",
                             "> smu2 set osr 6", "pause 0.05"};
        expected << rig::riserCheck() << "close"
                 << "message No device holder detected."
                 << rig::switchOffBlock(kOpen, "smu1", "smu2", true);
        QCOMPARE(r.events(), expected);
        QVERIFY(!done);
        QVERIFY(result.isEmpty());
    }

    // Pixel 1 is measured in sessions 1 to 5 (initialisation, three points,
    // switch-off); pixel 2's initialisation opens session 6.
    void initialisationFailure_data() {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("serial port error: no switch-off")
            << true << "Error communicating with system."
            << QStringList{"next 2", kOpen, "message Error communicating with system."};
        QTest::newRow("connection error: switch-off")
            << false << "[Errno 111] Connection refused"
            << (QStringList{"next 2", kOpen, "message [Errno 111] Connection refused"}
                << rig::switchOffBlock(kOpen, "smu1", "smu2", true));
    }
    void initialisationFailure() {
        QFETCH(bool, serial);
        QFETCH(QString, message);
        QFETCH(QStringList, tail);
        Rig r;
        r.factory.on_open = [serial](int n, const QString&, int) {
            if (n != 6)
                return;
            if (serial)
                throw quellin::SerialPortError(2, QStringLiteral("could not open port COM3"));
            throw quellin::ConnectionError(111, QStringLiteral("Connection refused"));
        };
        SettingsRecord s = rig::baseSettings();
        s.switching = 0;
        s.pixel_list = {1, 2};
        const auto [result, done] = r.run(s);
        QVERIFY(!done);
        QCOMPARE(result.pixels(), (QVector<int>{1}));
        QCOMPARE(result.value(1).size(), 3);
        QCOMPARE(r.messages.last(), message);
        QCOMPARE(r.eventsFrom("next 2"), tail);
    }

    // Where a stop request takes effect, one row per place it lands. The
    // request belongs to the run and stays set; the run switches the
    // outputs off once, right after the exchange in hand (nothing at all
    // when the stop came before the run's first step), keeps what it
    // measured and says done only when the stop came in the last pixel's
    // sweep. The rows set the stop:
    //   before      before the run begins
    //   posted      with the run posted to a busy pool, before its first step
    //   receiver    in the pixel-change request's receiver
    //   waiting     from the test thread while the run waits for the change
    //   command     as the command `at` goes out (its answer still comes)
    //   settle      in the settle wait of the point after `data_before`
    //               data notices of the run
    void stopTakesEffect_data() {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("data_before");
        QTest::addColumn<int>("switching");
        QTest::addColumn<int>("i_range");
        QTest::addColumn<double>("settle_time");
        QTest::addColumn<QVector<int>>("pixels");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QVector<int>>("stored");
        QTest::addColumn<int>("points");     // of the last pixel stored
        QTest::addColumn<bool>("cut_short"); // its last point is a default point
        QTest::addColumn<int>("notices");
        QTest::addColumn<QStringList>("nexts");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("range_after"); // -1: the run took no plan

        const QVector<int> none;
        const QVector<int> one{1};
        const QVector<int> two{1, 2};
        const QStringList measuring{"Measuring pixel 1"};
        const QStringList measuring_two{"Measuring pixel 1", "Measuring pixel 2"};

        QTest::newRow("before the run begins")
            << "before"
            << "" << 0 << 1 << 2 << 0.0 << one << false << none << 0 << false << 0 << QStringList()
            << QStringList() << -1;
        QTest::newRow("posted, before the worker's first step")
            << "posted"
            << "" << 0 << 1 << 2 << 0.0 << one << false << none << 0 << false << 0 << QStringList()
            << QStringList() << -1;
        // Closing the window during a manual run sets the stop while the
        // pixel-change dialog is open: the wait ends.
        QTest::newRow("pixel-change wait, set by the request's receiver")
            << "receiver"
            << "" << 0 << 1 << 2 << 0.0 << two << false << none << 0 << false << 0
            << QStringList{"1"} << QStringList() << 2;
        QTest::newRow("pixel-change wait, set from the GUI thread while waiting")
            << "waiting"
            << "" << 0 << 1 << 2 << 0.0 << two << false << none << 0 << false << 0
            << QStringList{"1"} << QStringList() << 2;
        // A two-pixel auto-ranged run through the board, stopped in the
        // first pixel. A stop in the set-up skips the rest of it (the 1 s
        // settling, the range search), announces no sweep and stores the
        // pixel empty.
        QTest::newRow("channel set-up")
            << "command"
            << "smu1 set osr 6" << 0 << 0 << 0 << 0.0 << two << false << one << 0 << false << 0
            << QStringList{"1"} << QStringList() << 1;
        QTest::newRow("board set-up pause")
            << "command"
            << "smartio set value pin 5 False" << 0 << 0 << 0 << 0.0 << two << false << one << 0
            << false << 0 << QStringList{"1"} << QStringList() << 1;
        QTest::newRow("riser check")
            << "command"
            << "smartio get value pin 15" << 0 << 0 << 0 << 0.0 << two << false << one << 0 << false
            << 0 << QStringList{"1"} << QStringList() << 1;
        QTest::newRow("outputs settling")
            << "command"
            << "smu1 set enabled 1" << 0 << 0 << 0 << 0.0 << two << false << one << 0 << false << 0
            << QStringList{"1"} << QStringList() << 1;
        QTest::newRow("range search reading")
            << "command"
            << "smu1 oneshot 0.0" << 0 << 0 << 0 << 0.0 << two << false << one << 0 << false << 0
            << QStringList{"1"} << QStringList() << 1;
        QTest::newRow("range search step")
            << "command"
            << "smu1 set range 2" << 0 << 0 << 0 << 0.0 << two << false << one << 0 << false << 0
            << QStringList{"1"} << QStringList() << 2;
        // In the sweep: the reading in hand is kept and the next exchange of
        // the point never goes out; in the settle wait the point is cut short
        // and recorded as such.
        QTest::newRow("a point's reading")
            << "command"
            << "smu1 oneshot 0.5" << 0 << 0 << 0 << 0.0 << two << false << one << 1 << false << 1
            << QStringList{"1"} << measuring << 2;
        QTest::newRow("a point's settle wait")
            << "command"
            << "smu1 oneshot 0.5" << 0 << 0 << 0 << 0.5 << two << false << one << 2 << true << 2
            << QStringList{"1"} << measuring << 2;
        // Fixed-range runs through the board; pixel 1 gave three notices.
        // The cut sweep gets no switch-off of its own: the one after the
        // stop comes at the top of the next pixel, or at the end of the run
        // when the stop came in the last pixel, which then completes.
        QTest::newRow("settle wait of pixel 2 of 3")
            << "settle"
            << "" << 4 << 0 << 2 << 0.5 << QVector<int>{1, 2, 3} << false << two << 2 << true << 5
            << QStringList{"1", "2"} << measuring_two << 2;
        QTest::newRow("settle wait of the last pixel")
            << "settle"
            << "" << 4 << 0 << 2 << 0.5 << two << true << two << 2 << true << 5
            << QStringList{"1", "2"} << measuring_two << 2;
    }
    void stopTakesEffect() {
        QFETCH(QString, moment);
        QFETCH(QString, at);
        QFETCH(int, data_before);
        QFETCH(int, switching);
        QFETCH(int, i_range);
        QFETCH(double, settle_time);
        QFETCH(QVector<int>, pixels);
        QFETCH(bool, done);
        QFETCH(QVector<int>, stored);
        QFETCH(int, points);
        QFETCH(bool, cut_short);
        QFETCH(int, notices);
        QFETCH(QStringList, nexts);
        QFETCH(QStringList, messages);
        QFETCH(int, range_after);

        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.switching = switching;
        s.i_range = i_range;
        s.settle_time = settle_time;
        s.pixel_list = pixels;
        // How many commands had gone out when the stop was set.
        std::atomic<int> sent_before{-1};
        const auto stopNow = [&r, &sent_before] {
            sent_before = r.factory.transcript.commands().size();
            r.stop();
        };
        std::atomic<int> requests{0};
        r.on_switch = [&](int) {
            ++requests;
            if (moment == QLatin1String("receiver"))
                stopNow();
        };
        if (moment == QLatin1String("command")) {
            auto armed = std::make_shared<bool>(true);
            r.factory.on_write = [at, armed, stopNow](const QString& command) {
                // The first pixel's exchanges only.
                if (*armed && command == at) {
                    *armed = false;
                    stopNow();
                }
            };
        } else if (moment == QLatin1String("settle")) {
            // In the settle wait the clock sleeps again and again without a
            // command in between.
            auto sleeps_since_write = std::make_shared<int>(0);
            r.factory.on_write = [sleeps_since_write](const QString&) { *sleeps_since_write = 0; };
            r.factory.fakeClock().on_sleep = [&r, sleeps_since_write, data_before,
                                              stopNow](double) {
                if (++*sleeps_since_write == 5 && r.data.size() == data_before)
                    stopNow();
            };
        }

        Worker::Outcome outcome{voltrace::ResultRecord(), true};
        bool still_stopped = false;
        if (moment == QLatin1String("posted")) {
            // The pool's only thread is busy: the run waits, posted, while
            // Abort is pressed.
            QThreadPool pool;
            pool.setMaxThreadCount(1);
            QSemaphore busy;
            pool.start([&busy] { busy.acquire(); });
            voltrace::MeasurementRun run(r.engine, s);
            testutil::WorkerRecorder receiver(run.notices());
            run.start(pool);
            run.stop();
            busy.release();
            QTRY_VERIFY_WITH_TIMEOUT(receiver.order.contains("finished"), 20000);
            QCOMPARE(receiver.order, (QStringList{"result 0 0", "finished"}));
            outcome = {receiver.results.value(0), receiver.done};
            still_stopped = run.stopRequested();
        } else {
            if (moment == QLatin1String("before"))
                stopNow();
            RunnerThread runner(r, s, outcome);
            if (moment == QLatin1String("waiting")) {
                QTRY_COMPARE_WITH_TIMEOUT(requests.load(), 1, 20000);
                stopNow();
            }
            runner.join();
            still_stopped = r.control->stopRequested();
        }
        const auto& [result, run_done] = outcome;

        QCOMPARE(run_done, done);
        QCOMPARE(result.pixels(), stored);
        if (!stored.isEmpty()) {
            const PixelRecord& last = result.value(stored.last());
            QCOMPARE(last.size(), points);
            // Every point before a cut-short one was measured.
            for (int i = 0; i < points; ++i) {
                const bool default_point = cut_short && i == points - 1;
                QCOMPARE(last.primaryCurrent(i).whole_zero, default_point);
            }
            if (cut_short) {
                QCOMPARE(last.voltage(points - 1),
                         voltrace::Reading::measured(
                             voltrace::SweepPlan::fromSettings(s).volt_list.at(points - 1)));
                QCOMPARE(last.primaryCurrent(points - 1).text(), QStringLiteral("0"));
            }
        }
        QCOMPARE(r.data.size(), notices);
        if (notices > 0)
            QCOMPARE(r.data.last().size(), points);
        QCOMPARE(r.nexts, nexts);
        QCOMPARE(r.messages, messages);
        if (range_after >= 0)
            QCOMPARE(r.engine.iRange(), range_after);
        // The run never clears its stop request.
        QVERIFY(still_stopped);

        const QStringList commands = r.factory.transcript.commands();
        if (moment == QLatin1String("before") || moment == QLatin1String("posted")) {
            QCOMPARE(sent_before.load(), moment == QLatin1String("before") ? 0 : -1);
            QCOMPARE(r.factory.opened, 0);
            QVERIFY(r.events().isEmpty());
        } else {
            // The next command is the switch-off's first, and nothing comes
            // after the one switch-off.
            QVERIFY(sent_before >= 0);
            QCOMPARE(commands.value(sent_before), QStringLiteral("smu1 set enabled False"));
            QCOMPARE(commands.mid(sent_before).count(QStringLiteral("smu1 set enabled False")), 1);
            QCOMPARE(r.events().mid(r.events().lastIndexOf(kOpen)),
                     rig::switchOffBlock(kOpen, "smu1", "smu2", switching == 0));
        }

        // The next run has a stop request of its own, and the engine keeps
        // none: it runs to its end.
        r.factory.on_write = nullptr;
        r.factory.fakeClock().on_sleep = nullptr;
        r.on_switch = [&r](int) { r.control->setSwitchClicked(); };
        r.control = std::make_shared<voltrace::RunControl>();
        QVERIFY(r.run(s).second);
    }

    // Once an output is on, every way out of the run switches the outputs
    // off, also where no sweep has begun and the failure passes out as it
    // is. Each row fails one command of a one-pixel auto-ranged run.
    void outputsOffOnEveryWayOut_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("serial port lost as the outputs go on") << "smu1 set enabled 1"
                                                               << "serial" << QString();
        QTest::newRow("time-out in the range search") << "smu1 get error"
                                                      << "timeout"
                                                      << "timed out";
        QTest::newRow("port lost in the range search") << "smu1 oneshot 0.0"
                                                       << "serial"
                                                       << "[Errno 5] port COM3 is gone";
        QTest::newRow("unreadable answer in the range search")
            << "smu1 oneshot 0.0"
            << "garbage"
            << "The instrument's answer to \"smu1 oneshot 0.0\" is not a reading: 'x7#q'";
    }
    void outputsOffOnEveryWayOut() {
        QFETCH(QString, failing);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        Rig r;
        auto armed = std::make_shared<bool>(true);
        if (kind == QLatin1String("garbage")) {
            r.enqueue(failing, {QStringLiteral("x7#q")});
        } else {
            r.factory.on_write = [failing, kind, armed](const QString& command) {
                if (!*armed || command != failing)
                    return;
                *armed = false;
                if (kind == QLatin1String("serial"))
                    throw quellin::SerialPortError(5, QStringLiteral("port COM3 is gone"));
                throw quellin::TimeoutError(QStringLiteral("timed out"));
            };
        }
        SettingsRecord s = rig::baseSettings();
        s.i_range = 0;
        QString failure_text;
        try {
            r.run(s);
        } catch (const quellin::QuellinError& failure) {
            failure_text = failure.text();
        }
        QCOMPARE(failure_text, error);
        if (error.isEmpty())
            QCOMPARE(r.messages, QStringList{"Error communicating with system."});
        QCOMPARE(r.events().mid(r.events().lastIndexOf(kOpen)), rig::switchOffBlock(kOpen));
    }

    // A shorted pixel overloads every range: the starting range cannot be
    // found, which is compliance; the sweep records its points as not
    // measured and the outputs go off as usual.
    void everyRangeOverloading() {
        Rig r;
        r.factory.responder = [](const QString& command) -> std::optional<QString> {
            if (command.contains(QLatin1String("oneshot")))
                return rig::emptyAnswer();
            if (command.endsWith(QLatin1String("get error")))
                return QStringLiteral("false\n");
            return std::nullopt;
        };
        SettingsRecord s = rig::baseSettings();
        s.i_range = 0;
        const auto [result, done] = r.run(s);
        QVERIFY(done);
        QCOMPARE(r.messages.first(), QStringLiteral("Current compliance reached."));
        QCOMPARE(result.value(1).size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(result.value(1).primaryCurrent(i), voltrace::Reading::notMeasured());
        QCOMPARE(r.events().mid(r.events().size() - rig::switchOffBlock(kOpen).size()),
                 rig::switchOffBlock(kOpen));
    }

    void manualSinglePixelNeverAsks() {
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.pixel_list = {4};
        r.run(s);
        QVERIFY(r.switches.isEmpty());
        QCOMPARE(r.nexts, QStringList{"4"});
    }

    // The manual hand-shake across threads: each request clears the
    // acknowledgement first, and a pixel's initialisation opens its session
    // only after the dialog was closed.
    void manualSwitchHandshake() {
        Rig r;
        std::atomic<int> requests{0};
        std::atomic<int> acknowledged{0};
        std::atomic<bool> cleared_before_request{true};
        QVector<int> acks_at_open;
        r.on_switch = [&](int) {
            if (r.control->switchClicked())
                cleared_before_request = false;
            ++requests;
        };
        r.factory.on_open = [&](int, const QString&, int) { acks_at_open << acknowledged.load(); };
        SettingsRecord s = rig::baseSettings();
        s.pixel_list = {1, 2, 3};

        Worker::Outcome outcome;
        RunnerThread runner(r, s, outcome);
        for (int k = 1; k <= 3; ++k) {
            QTRY_COMPARE_WITH_TIMEOUT(requests.load(), k, 20000);
            ++acknowledged;
            r.control->setSwitchClicked();
        }
        runner.join();

        QVERIFY(outcome.second);
        QCOMPARE(outcome.first.pixels(), (QVector<int>{1, 2, 3}));
        QCOMPARE(r.switches, (QVector<int>{1, 2, 3}));
        QVERIFY(cleared_before_request);
        // Each pixel: initialisation, three points, switch-off; one more at the end.
        QCOMPARE(acks_at_open, (QVector<int>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3}));
        int from = 0;
        for (int k = 1; k <= 3; ++k) {
            const int next = r.events().indexOf(QStringLiteral("next %1").arg(k), from);
            QVERIFY(next >= 0);
            QCOMPARE(r.events().mid(next, 3),
                     (QStringList{QStringLiteral("next %1").arg(k),
                                  QStringLiteral("switch %1").arg(k), kOpen}));
            from = next + 1;
        }
    }

    // The instrument is lost in the middle of pixel 2's sweep: the failure
    // still passes out, now with everything measured so far, after a
    // best-effort switch-off.
    void failureMidSweepKeepsPartialResult() {
        Rig r;
        bool failed = false;
        r.factory.on_write = [&](const QString& command) {
            if (!failed && r.nexts.size() == 2 && command == QLatin1String("smu1 oneshot 0.5")) {
                failed = true;
                throw quellin::TimeoutError(QStringLiteral("The instrument did not answer."));
            }
        };
        SettingsRecord s = rig::baseSettings();
        s.switching = 0;
        s.pixel_list = {1, 2};
        try {
            r.run(s);
            QFAIL("the failure did not pass out");
        } catch (const Worker::PartialResult& partial) {
            QCOMPARE(partial.text(), QStringLiteral("The instrument did not answer."));
            QCOMPARE(partial.result().pixels(), (QVector<int>{1, 2}));
            QCOMPARE(partial.result().value(1).size(), 3);
            QCOMPARE(partial.result().value(2).size(), 1);
            QCOMPARE(partial.result().value(2).voltage(0).text(), QStringLiteral("0.0"));
        }
        QCOMPARE(r.eventsFromLast("> smu1 oneshot 0.5").mid(0, 2),
                 (QStringList{"> smu1 oneshot 0.5", "close"}));
        QCOMPARE(r.eventsFromLast("> smu1 oneshot 0.5").mid(2),
                 rig::switchOffBlock(kOpen, "smu1", "smu2", true));
    }

    // The switch-off's own failure does not hide the first one.
    void failedSwitchOffIsIgnoredOnPartialResult() {
        Rig r;
        r.factory.on_write = [&](const QString& command) {
            if (r.nexts.size() == 2 && command.startsWith(QLatin1String("smu1 oneshot")))
                throw quellin::ConnectionError(104, QStringLiteral("Connection reset by peer"));
            if (r.nexts.size() == 2 && command == QLatin1String("smu1 set enabled False"))
                throw quellin::ConnectionError(32, QStringLiteral("Broken pipe"));
        };
        SettingsRecord s = rig::baseSettings();
        s.pixel_list = {1, 2};
        s.switching = 0;
        try {
            r.run(s);
            QFAIL("the failure did not pass out");
        } catch (const Worker::PartialResult& partial) {
            QCOMPARE(partial.text(), QStringLiteral("[Errno 104] Connection reset by peer"));
            QCOMPARE(partial.result().pixels(), (QVector<int>{1, 2}));
            QVERIFY(partial.result().value(2).isEmpty());
        }
    }

    // A connection error at pixel 2's initialisation is reported as a
    // message; when the switch-off after it fails too, pixel 1 still comes
    // back with the failure.
    void switchOffFailureAfterInitialisationError() {
        Rig r;
        r.factory.on_open = [](int n, const QString&, int) {
            if (n == 6)
                throw quellin::ConnectionError(111, QStringLiteral("Connection refused"));
            if (n == 7)
                throw quellin::ConnectionError(111, QStringLiteral("Connection refused again"));
        };
        SettingsRecord s = rig::baseSettings();
        s.switching = 0;
        s.pixel_list = {1, 2};
        try {
            r.run(s);
            QFAIL("the failure did not pass out");
        } catch (const Worker::PartialResult& partial) {
            QCOMPARE(partial.text(), QStringLiteral("[Errno 111] Connection refused again"));
            QCOMPARE(partial.result().pixels(), (QVector<int>{1}));
        }
        QCOMPARE(r.messages.last(), QStringLiteral("[Errno 111] Connection refused"));
    }

    // Before any sweep began there is nothing to keep: the failure passes
    // out unchanged, after the outputs (switched on by the initialisation)
    // are switched off.
    void failureBeforeAnySweepSwitchesOff() {
        Rig r;
        r.factory.on_write = [](const QString& command) {
            if (command == QLatin1String("smu1 get error"))
                throw quellin::TimeoutError(QStringLiteral("timed out"));
        };
        SettingsRecord s = rig::baseSettings();
        s.i_range = 0;
        try {
            r.run(s);
            QFAIL("the failure did not pass out");
        } catch (const Worker::PartialResult&) {
            QFAIL("nothing was measured, yet a partial result came");
        } catch (const quellin::TimeoutError& failure) {
            QCOMPARE(failure.text(), QStringLiteral("timed out"));
        }
        QCOMPARE(r.eventsFromLast("> smu1 get error"), QStringList({"> smu1 get error", "close"})
                                                           << rig::switchOffBlock(kOpen));
    }
};

QTEST_GUILESS_MAIN(MeasurementRunnerTest)
#include "tst_MeasurementRunner.moc"
