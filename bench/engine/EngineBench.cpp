// SPDX-License-Identifier: GPL-3.0-or-later
// Figures for the measurement engine.
//
// 1. In-process, with sessions that answer at once and pauses that take no
//    time: the engine's own cost per point, and the peak memory of a whole
//    run through the worker with every data notice still queued (the GUI
//    thread busy for the whole run, the worst case), for 1,000, 10,000 and
//    50,000 points. Each size runs in a child process of its own, so that
//    the peak resident size belongs to that size alone.
// 2. Against quellin-sim with instant answers, over TCP on 127.0.0.58 and
//    over a pseudo-terminal: the time per point compared with the protocol
//    floor, the 1 ms pause before every command plus, over TCP, the 70 ms of
//    silence that ends every read, plus 50 ms after every range command.
// 3. Fast reads over TCP on 127.0.0.119, against the designed reads in the
//    same run: the time per point, fixed and auto-ranged, against the floor
//    of fast reads, the 1 ms pause plus the answer's round trip per command
//    (plus 50 ms after every range command), and how many times faster than
//    the designed reads a point is.
//
//   bench_engine                 everything
//   bench_engine --inprocess N   one in-process run of N points (both modes)
//   bench_engine --fast-reads    the fast-reads figures (3.) only

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThreadPool>

#include "engine/IVMeasurement.h"
#include "engine/MeasurementRun.h"
#include "engine/RunControl.h"
#include "engine/SweepPlan.h"
#include "engine/WorkerSignals.h"
#include "numbers/NumberText.h"
#include "quellin/Connection.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SessionFactory.h"
#include "quellin/SessionOptions.h"
#include "records/SettingsRecord.h"
#include "sim/Simulator.h"

using voltrace::IVMeasurement;
using voltrace::SettingsRecord;

namespace {

long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Pauses that take no time; a real monotonic clock for the settle wait.
class InstantClock : public quellin::Clock {
public:
    void sleep(double) override {}
    double monotonic() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

// Answers like an instrument with a 0.5 mA load, at once.
class InstantConnection : public quellin::Connection {
public:
    QString read(bool wait) override {
        if (!wait)
            return QString();
        const QStringList words = last.split(QLatin1Char(' '));
        if (words.size() == 3 && words[1] == QLatin1String("oneshot"))
            return QStringLiteral("[%1,0.0005]\n").arg(words[2]);
        if (words.size() == 2 && words[1] == QLatin1String("measurei"))
            return QStringLiteral("[2.5e-06]\n");
        if (words.size() == 3 && words[1] == QLatin1String("error"))
            return QStringLiteral("false\n");
        return QStringLiteral("[1]\n");
    }
    void write(const QByteArray& bytes) override { last = QString::fromUtf8(bytes); }
    using quellin::Connection::write;
    void close() override {}

private:
    QString last;
};

class InstantFactory : public quellin::SessionFactory {
public:
    std::unique_ptr<quellin::Device> open(const QString&, int) override {
        auto device = std::make_unique<quellin::Device>(QString(), 0, 0.1, clock_);
        device->addConnection(std::make_unique<InstantConnection>());
        return device;
    }
    quellin::Clock& clock() override { return clock_; }

private:
    InstantClock clock_;
};

SettingsRecord sweepOf(int points, bool auto_range) {
    SettingsRecord s;
    s.address = QStringLiteral("COM9");
    s.i_range = auto_range ? 0 : 3;
    s.start_v = 0.0;
    s.inc_v = 0.001;
    s.end_v = (points - 1) * 0.001;
    s.switching = 1;
    s.pixel_list = {1};
    return s;
}

// Counts the data notices on the main thread once they are delivered.
class Counter : public QObject {
public:
    int notices = 0;
    int last_size = 0;
};

int inProcess(int points) {
    QThreadPool pool;
    InstantFactory factory;
    IVMeasurement engine(factory);
    const long rss_before = maxRssKiB();
    for (bool auto_range : {false, true}) {
        const SettingsRecord settings = sweepOf(points, auto_range);
        voltrace::MeasurementRun run(engine, settings);
        const int actual = run.plan()->volt_list.size();
        Counter counter;
        QObject::connect(run.notices(), &voltrace::WorkerSignals::meas_data_signal, &counter,
                         [&counter](const voltrace::PixelRecord& record) {
                             ++counter.notices;
                             counter.last_size = record.size();
                         });
        QElapsedTimer timer;
        timer.start();
        run.start(pool);
        pool.waitForDone(); // every notice stays queued meanwhile
        const double run_s = timer.nsecsElapsed() / 1e9;
        const long rss_peak = maxRssKiB();
        QCoreApplication::processEvents();
        std::printf("in-process %-5s %6d points: %7.2f us/point engine time (run %.3f s), "
                    "peak RSS %ld KiB (+%ld KiB over %ld KiB before the runs, %.0f B/point), "
                    "%d notices delivered, last with %d points\n",
                    auto_range ? "auto" : "fixed", actual, run_s * 1e6 / actual, run_s, rss_peak,
                    rss_peak - rss_before, rss_before, (rss_peak - rss_before) * 1024.0 / actual,
                    counter.notices, counter.last_size);
        std::fflush(stdout);
    }
    return 0;
}

// What one run against the simulator measured.
struct TransportFigures {
    double ms_per_point = 0.0;
    double floor_ms_per_point = 0.0;
    double trip_ms = 0.0; // an answered command above its 1 ms pause
    int commands_per_point = 0;
};

// Time per point against the simulator, with the floor from the commands it
// received. With fast reads the floor of a command is its pause and the
// answer's round trip, measured on its own after the run; otherwise its pause
// and, over TCP, the 70 ms window.
TransportFigures overTransport(bool serial, bool auto_range, int points, bool fast = false,
                               const QString& address = QStringLiteral("127.0.0.58")) {
    TransportFigures figures;
    sim::SimConfig config;
    config.address = address;
    config.udp = false;
    config.tcp = !serial;
    config.serial = serial;
    config.noise = false;
    sim::Simulator simulator(config);
    if (!simulator.start()) {
        std::printf("simulator did not start: %s\n", qPrintable(simulator.errorString()));
        return figures;
    }
    SettingsRecord s;
    s.address = serial ? simulator.ptyPath() : config.address;
    s.i_range = auto_range ? 0 : 3;
    s.switching = 0;
    s.pixel_list = {3}; // 1 kilohm: 0.5 mA at 0.5 V, inside the 2 mA range's band
    IVMeasurement engine(quellin::SessionFactory::system());
    engine.setFastReads(fast);
    voltrace::SweepPlan plan = voltrace::SweepPlan::fromSettings(s);
    const auto control = std::make_shared<voltrace::RunControl>();
    engine.usePlan(plan, control);
    engine.initialiseDevice(3);
    plan.i_range = 3;
    engine.usePlan(plan, control);
    engine.setRange(*quellin::SessionFactory::system().open(plan.address, plan.port),
                    plan.primary_smu_no, 3);

    simulator.clearTranscript();
    QElapsedTimer timer;
    timer.start();
    for (int k = 0; k < points; ++k) {
        const voltrace::Point point = engine.measureIV(0.5);
        if (auto_range)
            engine.autoRange(point.primary_current.value);
    }
    const double spent = timer.nsecsElapsed() / 1e9;
    const QStringList commands = simulator.commands();
    const int range_commands = commands.filter(QStringLiteral("set range")).size();
    const double window = serial || fast ? 0.0 : 0.07;

    // Where the time above the floor goes: opening and closing a session,
    // and one answered command's round trip through the link and the
    // simulator, each without the engine.
    quellin::SessionFactory& factory = quellin::SessionFactory::system();
    const quellin::SessionOptions options =
        fast ? quellin::SessionOptions::withFastReads() : quellin::SessionOptions();
    const int probes = serial || fast ? 300 : 30;
    // Fewer sessions in a row than answered commands: hundreds of TCP
    // connections in a burst measure the system's port reuse, not a session.
    const int open_probes = serial ? 300 : 30;
    timer.restart();
    for (int k = 0; k < open_probes; ++k)
        factory.openWith(plan.address, plan.port, options);
    const double open_ms = timer.nsecsElapsed() / 1e6 / open_probes;
    double trip_ms = 0.0;
    try {
        const auto session = factory.openWith(plan.address, plan.port, options);
        timer.restart();
        for (int k = 0; k < probes; ++k)
            (*session)["smu1"]["get"]["error"].call({}, quellin::CallOptions{});
        trip_ms = timer.nsecsElapsed() / 1e6 / probes - 1e3 * (quellin::kCommandPause + window);
    } catch (const quellin::QuellinError& failure) {
        std::printf("       round-trip probe failed: %s\n", qPrintable(failure.text()));
    }

    const double per_command = quellin::kCommandPause + window + (fast ? trip_ms / 1e3 : 0.0);
    const double floor = commands.size() * per_command + range_commands * 0.05;
    std::printf("%-6s %-5s %-10s %4d points, %d commands: %8.3f ms/point, floor "
                "%8.3f ms/point, "
                "%+7.2f %% above the floor\n",
                serial ? "serial" : "tcp", auto_range ? "auto" : "fixed",
                fast ? "fast reads" : "designed", points, static_cast<int>(commands.size()),
                spent * 1e3 / points, floor * 1e3 / points, 100.0 * (spent - floor) / floor);
    std::printf("       session open+close %.3f ms, answered command %.3f ms "
                "above its pause%s\n",
                open_ms, trip_ms, window > 0 ? " and read window" : "");
    std::fflush(stdout);
    engine.switchOff();
    figures.ms_per_point = spent * 1e3 / points;
    figures.floor_ms_per_point = floor * 1e3 / points;
    figures.trip_ms = trip_ms;
    figures.commands_per_point = static_cast<int>(commands.size()) / points;
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--inprocess"))
        return inProcess(args[2].toInt());

    const bool fast_only = args.size() == 2 && args[1] == QLatin1String("--fast-reads");
    if (!fast_only) {
        std::printf("In-process, instant sessions, through the worker with all "
                    "notices queued:\n");
        std::fflush(stdout);
    }
    const QVector<int> sizes = fast_only ? QVector<int>() : QVector<int>{1000, 10000, 50000};
    for (int points : sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(),
                    {QStringLiteral("--inprocess"), QString::number(points)});
        child.waitForFinished(-1);
    }
    if (!fast_only) {
        std::printf("\nAgainst quellin-sim with instant answers (floor: 1 ms per command, "
                    "+70 ms per TCP read, +50 ms per range command):\n");
        std::fflush(stdout);
        overTransport(false, false, 30);
        overTransport(false, true, 30);
        overTransport(true, false, 300);
        overTransport(true, true, 300);
    }

    std::printf("\nFast reads over TCP against the designed reads, same "
                "instrument, same run "
                "(floor of fast reads: 1 ms pause + the answer's round trip per "
                "command, +50 ms "
                "per range command):\n");
    std::fflush(stdout);
    const QString fast_address = QStringLiteral("127.0.0.119");
    for (bool auto_range : {false, true}) {
        const TransportFigures designed = overTransport(false, auto_range, 30, false, fast_address);
        const TransportFigures fast = overTransport(false, auto_range, 1000, true, fast_address);
        std::printf("=> tcp %-5s per point: fast reads %.3f ms, floor %.3f ms (%+.1f %%), "
                    "designed reads %.3f ms: %.1f times faster\n\n",
                    auto_range ? "auto" : "fixed", fast.ms_per_point, fast.floor_ms_per_point,
                    100.0 * (fast.ms_per_point - fast.floor_ms_per_point) / fast.floor_ms_per_point,
                    designed.ms_per_point, designed.ms_per_point / fast.ms_per_point);
        std::fflush(stdout);
    }
    return 0;
}
