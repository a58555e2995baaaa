// The measurement runner on a fake instrument: exact command transcripts with
// their pauses and sessions, the notices in order, the stored points, the
// stop requests, the manual pixel change and the failures that end a run.

#include <atomic>
#include <thread>

#include <QtTest>

#include "EngineRig.h"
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

// Stops the run in the settle wait of the given point (counting data notices
// over the whole run): in the settle wait the clock sleeps again and again
// without a command in between.
void stopInSettleWait(Rig& r, int data_before) {
    auto sleeps_since_write = std::make_shared<int>(0);
    r.factory.on_write = [sleeps_since_write](const QString&) { *sleeps_since_write = 0; };
    r.factory.fakeClock().on_sleep = [&r, sleeps_since_write, data_before](double) {
        if (++*sleeps_since_write == 5 && r.data.size() == data_before)
            r.engine.setStop();
    };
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
            r.engine.setStop();
            r.engine.setSwitchClicked();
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
        r.engine.updateSettings(s);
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
        r.engine.updateSettings(s);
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

    // The stop table: where a stop request takes effect.
    void stopInSettleWaitOfPixel2Of3() {
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.switching = 0;
        s.pixel_list = {1, 2, 3};
        s.settle_time = 0.5;
        stopInSettleWait(r, 4); // pixel 1 gave three notices, pixel 2 one
        const auto [result, done] = r.run(s);

        QVERIFY(!done);
        QCOMPARE(result.pixels(), (QVector<int>{1, 2}));
        const PixelRecord& cut = result.value(2);
        QCOMPARE(cut.size(), 2);
        QCOMPARE(cut.primaryCurrent(0), voltrace::Reading::measured(0.005));
        // The point cut short keeps its set voltage and whole-number zeros.
        QCOMPARE(cut.voltage(1), voltrace::Reading::measured(0.5));
        QCOMPARE(cut.primaryCurrent(1), voltrace::Reading::notMeasured());
        QCOMPARE(cut.primaryCurrent(1).text(), QStringLiteral("0"));
        QCOMPARE(r.data.size(), 5);
        QCOMPARE(r.data.last().size(), 2);
        QCOMPARE(r.nexts, (QStringList{"1", "2"}));
        // No switch-off ends the cut sweep: the one after the abort comes at
        // the top of pixel 3.
        QCOMPARE(r.eventsAfterData(), rig::switchOffBlock(kOpen, "smu1", "smu2", true));
    }

    void stopInLastPixel() {
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.switching = 0;
        s.pixel_list = {1, 2};
        s.settle_time = 0.5;
        stopInSettleWait(r, 4);
        const auto [result, done] = r.run(s);

        QVERIFY(done);
        QCOMPARE(result.pixels(), (QVector<int>{1, 2}));
        QCOMPARE(result.value(2).size(), 2);
        QCOMPARE(result.value(2).primaryCurrent(1), voltrace::Reading::notMeasured());
        QCOMPARE(r.eventsAfterData(), rig::switchOffBlock(kOpen, "smu1", "smu2", true));
    }

    // A stop during initialisation ends it after the exchange in hand: the
    // outputs' 1 s settling and the starting-range search are skipped, no
    // sweep is announced, the sweep stores an empty record and the
    // switch-off follows.
    void stopDuringInitialisation() {
        Rig r;
        r.factory.on_write = [&r](const QString& command) {
            if (command == QLatin1String("smu1 set enabled 1"))
                r.engine.setStop();
        };
        SettingsRecord s = rig::baseSettings();
        s.i_range = 0;
        s.switching = 0;
        s.pixel_list = {1, 2};
        const auto [result, done] = r.run(s);

        QVERIFY(!done);
        QCOMPARE(result.pixels(), (QVector<int>{1}));
        QVERIFY(result.value(1).isEmpty());
        QCOMPARE(r.nexts, QStringList{"1"});
        QVERIFY(r.data.isEmpty());
        QVERIFY(r.messages.isEmpty());
        QCOMPARE(r.engine.i_range, 1);
        QCOMPARE(r.eventsFrom("> smu1 set enabled 1"),
                 QStringList({"> smu1 set enabled 1", "pause 0.05", "close"})
                     << rig::switchOffBlock(kOpen, "smu1", "smu2", true));
    }

    // Wherever the run waits, a stop is honoured after the exchange in hand:
    // the next command the instrument gets is the switch-off's first. Each
    // row sets the stop as the named command goes out (its answer still
    // comes) in a two-pixel auto-ranged run through the board.
    void stopAfterExchangeInHand_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<double>("settle_time");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("points");
        QTest::newRow("channel set-up") << "smu1 set osr 6" << 0.0 << false << 0;
        QTest::newRow("board set-up pause") << "smartio set value pin 5 False" << 0.0 << false << 0;
        QTest::newRow("riser check") << "smartio get value pin 15" << 0.0 << false << 0;
        QTest::newRow("outputs settling") << "smu1 set enabled 1" << 0.0 << false << 0;
        QTest::newRow("range search reading") << "smu1 oneshot 0.0" << 0.0 << false << 0;
        QTest::newRow("range search step") << "smu1 set range 2" << 0.0 << false << 0;
        QTest::newRow("a point's reading") << "smu1 oneshot 0.5" << 0.0 << false << 1;
        QTest::newRow("a point's settle wait") << "smu1 oneshot 0.5" << 0.5 << false << 2;
    }
    void stopAfterExchangeInHand() {
        QFETCH(QString, at);
        QFETCH(double, settle_time);
        QFETCH(bool, done);
        QFETCH(int, points);
        Rig r;
        r.primary_current = [](double) { return 0.005; };
        auto armed = std::make_shared<bool>(true);
        r.factory.on_write = [&r, at, armed](const QString& command) {
            // The first pixel's exchanges only.
            if (*armed && command == at) {
                *armed = false;
                r.engine.setStop();
            }
        };
        SettingsRecord s = rig::baseSettings();
        s.i_range = 0;
        s.switching = 0;
        s.settle_time = settle_time;
        s.pixel_list = {1, 2};
        const auto [result, run_done] = r.run(s);

        const QStringList commands = r.factory.transcript.commands();
        const int stopped_at = commands.indexOf(at);
        QVERIFY(stopped_at >= 0);
        QCOMPARE(commands.value(stopped_at + 1), QStringLiteral("smu1 set enabled False"));
        // One switch-off, and nothing after it.
        QCOMPARE(commands.count(QStringLiteral("smu1 set enabled False")), 1);
        QCOMPARE(r.events().mid(r.events().lastIndexOf(kOpen)),
                 rig::switchOffBlock(kOpen, "smu1", "smu2", true));
        QCOMPARE(run_done, done);
        QCOMPARE(result.pixels(), (QVector<int>{1}));
        QCOMPARE(result.value(1).size(), points);
        QCOMPARE(r.nexts, QStringList{"1"});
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

    // The stop request belongs to the run: one made before the run began
    // ends it before any session is opened, and stays set.
    void stopBeforeRunEndsItUnsent() {
        Rig r;
        r.engine.setStop();
        const auto [result, done] = r.run(rig::baseSettings());
        QVERIFY(!done);
        QVERIFY(result.isEmpty());
        QCOMPARE(r.factory.opened, 0);
        QVERIFY(r.events().isEmpty());
        QVERIFY(r.engine.stopRequested());
        r.engine.clearStop();
        QVERIFY(r.run(rig::baseSettings()).second);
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
            if (r.engine.switchClicked())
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
            r.engine.setSwitchClicked();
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

    // Closing the window during a manual run sets stop while the pixel-change
    // dialog is open: the wait ends and the run switches off and returns.
    void stopEndsPixelChangeWait_data() {
        QTest::addColumn<bool>("from_other_thread");
        QTest::newRow("stop set by the request's receiver") << false;
        QTest::newRow("stop set from the GUI thread while waiting") << true;
    }
    void stopEndsPixelChangeWait() {
        QFETCH(bool, from_other_thread);
        Rig r;
        std::atomic<int> requests{0};
        r.on_switch = [&](int) {
            ++requests;
            if (!from_other_thread)
                r.engine.setStop();
        };
        SettingsRecord s = rig::baseSettings();
        s.pixel_list = {1, 2};

        Worker::Outcome outcome{voltrace::ResultRecord(), true};
        RunnerThread runner(r, s, outcome);
        QTRY_COMPARE_WITH_TIMEOUT(requests.load(), 1, 20000);
        if (from_other_thread)
            r.engine.setStop();
        runner.join();

        QVERIFY(!outcome.second);
        QVERIFY(outcome.first.isEmpty());
        QCOMPARE(r.events(), QStringList({"next 1", "switch 1"}) << rig::switchOffBlock(kOpen));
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
