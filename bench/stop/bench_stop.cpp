// SPDX-License-Identifier: GPL-3.0-or-later
// How soon a stop switches the outputs off.
//
// Against quellin-sim in this process with realistic timing (20 us per
// sample, 3 ms before every answer), over TCP on 127.0.0.190: a run of pixel
// 5 (100 kilohm, so 0 A at the start voltage and the auto-ranged search steps
// down through every range) from 0 V to 1 V in 0.1 V steps with automated
// switching, started as a MeasurementRun on a QThreadPool as the window
// starts it. The main thread spins its event loop with a 1 ms timer, watches
// what the simulator has received, and stops the run when the case's moment
// has come. The figure is the time on the simulator's transcript clock from
// the stop to the simulator's receipt of the switch-off's first command
// ("smu1 set enabled False"), and the number of instrument commands it
// received in between.
//
// The moments of the stop:
//   1 s after Start       the worker was posted 1 s before
//   board set-up          the simulator got "smartio set value pin 5 False"
//                         of the board's initialisation
//   outputs settling      200 ms after it got "smu1 set enabled 1"
//   range search          it got the search's first "smu1 set range 2"
//   mid-sweep             it got the 5th point's reading (the second
//                         "smu1 oneshot 0.4")
//   babbling instrument   babble_interval 0.02 (a byte every 20 ms on every
//                         link, unasked), stopped 1 s after Start
//
// Every case runs with the designed reads and with fast reads, at 4096
// samples per reading (osr index 5) and at 128 (index 0) for comparison.
// The goals: the outputs go off within 0.5 s of a stop with the designed
// reads, within 0.2 s with fast reads.
//
//   bench_stop                 5 runs per case at 4096 samples, 3 at 128
//   bench_stop --runs N        N runs per case at 4096 samples
//   bench_stop --runs-128 N    N runs per case at 128 samples (0: none)

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include "engine/IVMeasurement.h"
#include "engine/MeasurementRun.h"
#include "engine/WorkerSignals.h"
#include "numbers/NumberText.h"
#include "quellin/SessionFactory.h"
#include "records/SettingsRecord.h"
#include "sim/Simulator.h"

using voltrace::IVMeasurement;
using voltrace::SettingsRecord;
using voltrace::WorkerSignals;

namespace {

const char* const kAddress = "127.0.0.190";
const char* const kSwitchOff = "smu1 set enabled False";
constexpr int kPixel = 5;
constexpr double kDesignedGoal = 0.5;
constexpr double kFastGoal = 0.2;
// A run that has neither stopped nor ended by then is given up.
constexpr double kCaseBound = 60.0;

struct Phase {
    const char* name;
    // The command whose receipt starts the delay; empty: the delay starts
    // when the worker is posted.
    std::function<QString(const voltrace::SweepPlan&)> trigger;
    int occurrence = 1; // the trigger's n-th receipt in the run
    double delay = 0.0;
    bool babble = false;
};

std::vector<Phase> phases() {
    const auto fixed = [](const char* text) {
        return [text](const voltrace::SweepPlan&) { return QString::fromLatin1(text); };
    };
    // The sweep sets each point's voltage with one "oneshot" and reads the
    // point with a second one at the same voltage.
    const auto fifth_point = [](const voltrace::SweepPlan& plan) {
        return plan.primary_smu_no + QStringLiteral(" oneshot ") +
               numbers::formatDouble(plan.volt_list.at(4));
    };
    return {
        {"1 s after Start", nullptr, 1, 1.0, false},
        {"board set-up", fixed("smartio set value pin 5 False"), 1, 0.0, false},
        {"outputs settling", fixed("smu1 set enabled 1"), 1, 0.2, false},
        {"range search", fixed("smu1 set range 2"), 1, 0.0, false},
        {"mid-sweep", fifth_point, 2, 0.0, false},
        {"babbling instrument", nullptr, 1, 1.0, true},
    };
}

// What one stopped run showed.
struct Measured {
    bool stopped = false;      // the run was stopped
    bool switched_off = false; // the switch-off's first command came after it
    double seconds = 0.0;      // from the stop to that command
    int commands = 0;          // commands received in between
    QString last_before;       // the last command received before the stop
    QString outcome;           // how the run ended
};

SettingsRecord runSettings(int osr_index) {
    SettingsRecord s;
    s.address = QString::fromLatin1(kAddress);
    s.i_range = 0;
    s.osr = osr_index;
    s.second_osr = osr_index;
    s.start_v = 0.0;
    s.end_v = 1.0;
    s.inc_v = 0.1;
    s.settle_time = 0.0;
    s.switching = 0;
    s.pixel_list = {kPixel};
    return s;
}

Measured runCase(sim::Simulator& simulator, IVMeasurement& engine, QThreadPool& pool,
                 const SettingsRecord& settings, bool fast, const Phase& phase) {
    Measured m;
    voltrace::MeasurementRun run(engine, settings);
    run.setFastReads(fast);
    const QString trigger = phase.trigger ? phase.trigger(*run.plan()) : QString();
    if (phase.babble) {
        sim::Faults faults;
        faults.babble_interval = 0.02;
        simulator.setFaults(faults);
    }
    simulator.clearTranscript();

    bool finished = false;
    QStringList errors;
    QString result;
    QEventLoop loop;
    QObject::connect(run.notices(), &WorkerSignals::finished_signal, &loop,
                     [&finished] { finished = true; });
    QObject::connect(run.notices(), &WorkerSignals::error_signal, &loop,
                     [&errors](const QString& text) { errors << text; });
    QObject::connect(run.notices(), &WorkerSignals::result_signal, &loop,
                     [&result](const voltrace::ResultRecord&, bool done) {
                         result = done ? QStringLiteral("result done")
                                       : QStringLiteral("result not done");
                     });

    sim::Transcript& log = simulator.transcriptLog();
    const double posted = log.now();
    run.start(pool);

    double delay_from = phase.trigger ? -1.0 : posted;
    double stopped_at = -1.0;
    int seen = 0; // entries looked at so far
    int trigger_count = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const QVector<sim::TranscriptEntry> entries = simulator.transcript();
        for (; seen < entries.size(); ++seen) {
            const sim::TranscriptEntry& e = entries.at(seen);
            if (e.kind != sim::TranscriptEntry::Kind::Command)
                continue;
            const QString text = e.text();
            if (stopped_at < 0 || e.time < stopped_at) {
                m.last_before = text;
                if (delay_from < 0 && text == trigger && ++trigger_count == phase.occurrence)
                    delay_from = e.time;
            } else if (!m.switched_off) {
                if (text == QLatin1String(kSwitchOff)) {
                    m.switched_off = true;
                    m.seconds = e.time - stopped_at;
                } else {
                    ++m.commands;
                }
            }
        }
        const double now = log.now();
        if (stopped_at < 0 && !finished && delay_from >= 0 && now >= delay_from + phase.delay) {
            stopped_at = log.now();
            run.stop();
            m.stopped = true;
        }
        if (finished || now - posted > kCaseBound)
            loop.quit();
    });
    tick.start();
    loop.exec();
    tick.stop();
    if (!finished) {
        // Given up: the run is stopped and awaited all the same, so the next
        // case starts on a quiet link.
        run.stop();
        pool.waitForDone();
        QCoreApplication::processEvents();
    }
    if (phase.babble)
        simulator.setFaults(sim::Faults());

    QStringList outcome;
    if (!finished)
        outcome << QStringLiteral("not ended within %1 s").arg(kCaseBound);
    if (!result.isEmpty())
        outcome << result;
    for (const QString& e : errors)
        outcome << QStringLiteral("error \"%1\"").arg(e);
    m.outcome = outcome.join(QStringLiteral(", "));
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Row {
    QString phase;
    bool fast = false;
    int samples = 0;
    std::vector<double> seconds;
    std::vector<double> commands;
    int runs = 0;
    QStringList notes;
};

void printTable(const std::vector<Row>& rows) {
    std::printf("\n%-20s %-8s %7s %5s %9s %9s %6s %6s  %-16s  %s\n", "phase", "reads", "samples",
                "runs", "median", "worst", "goal", "", "commands med/max", "notes");
    for (const Row& r : rows) {
        const double goal = r.fast ? kFastGoal : kDesignedGoal;
        if (r.seconds.empty()) {
            std::printf("%-20s %-8s %7d %5d %9s %9s %5.1fs %6s  %-16s  %s\n", qPrintable(r.phase),
                        r.fast ? "fast" : "designed", r.samples, r.runs, "-", "-", goal, "", "-",
                        qPrintable(r.notes.join(QStringLiteral("; "))));
            continue;
        }
        const double worst = *std::max_element(r.seconds.begin(), r.seconds.end());
        const QString commands = QStringLiteral("%1/%2")
                                     .arg(median(r.commands))
                                     .arg(*std::max_element(r.commands.begin(), r.commands.end()));
        std::printf("%-20s %-8s %7d %5d %8.3fs %8.3fs %5.1fs %6s  %-16s  %s\n", qPrintable(r.phase),
                    r.fast ? "fast" : "designed", r.samples, r.runs, median(r.seconds), worst, goal,
                    worst <= goal ? "within" : "OVER", qPrintable(commands),
                    qPrintable(r.notes.join(QStringLiteral("; "))));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 5;
    int runs_128 = 3;
    for (int k = 1; k < args.size(); ++k) {
        if (args[k] == QLatin1String("--runs") && k + 1 < args.size()) {
            runs = std::max(1, args[++k].toInt());
        } else if (args[k] == QLatin1String("--runs-128") && k + 1 < args.size()) {
            runs_128 = std::max(0, args[++k].toInt());
        } else {
            std::fprintf(stderr, "usage: bench_stop [--runs N] [--runs-128 N]\n");
            return 2;
        }
    }

    sim::SimConfig config;
    config.address = QString::fromLatin1(kAddress);
    config.udp = false;
    config.serial = false;
    config.useRealisticTiming();
    sim::Simulator simulator(config);
    if (!simulator.start()) {
        std::printf("simulator did not start: %s\n", qPrintable(simulator.errorString()));
        return 1;
    }

    std::printf("Time from the stop to the simulator's receipt of \"%s\", quellin-sim "
                "in-process with realistic timing (20 us per sample, 3 ms answer latency), "
                "TCP on %s, pixel %d auto-ranged 0..1 V in 0.1 V steps, automated switching, "
                "the run started on a QThreadPool, the simulator watched every 1 ms "
                "from the main thread. Goals: %.1f s with the designed reads, %.1f s with fast "
                "reads.\n\n",
                kSwitchOff, kAddress, kPixel, kDesignedGoal, kFastGoal);
    std::fflush(stdout);

    QThreadPool pool;
    IVMeasurement engine(quellin::SessionFactory::system());
    std::vector<Row> rows;
    const std::vector<Phase> all = phases();
    const std::vector<std::pair<int, int>> sizes = {{5, runs}, {0, runs_128}};
    for (const auto& [osr_index, count] : sizes) {
        if (count == 0)
            continue;
        const int samples = 1 << (osr_index + 7);
        const SettingsRecord settings = runSettings(osr_index);
        for (const Phase& phase : all) {
            for (bool fast : {false, true}) {
                Row row;
                row.phase = QString::fromLatin1(phase.name);
                row.fast = fast;
                row.samples = samples;
                int not_stopped = 0;
                int no_switch_off = 0;
                QStringList outcomes;
                for (int k = 0; k < count; ++k) {
                    const Measured m = runCase(simulator, engine, pool, settings, fast, phase);
                    ++row.runs;
                    std::printf("  %-20s %-8s %5d samples  run %d: ", phase.name,
                                fast ? "fast" : "designed", samples, k + 1);
                    if (!m.stopped) {
                        ++not_stopped;
                        std::printf("the moment never came (%s)\n", qPrintable(m.outcome));
                    } else if (!m.switched_off) {
                        ++no_switch_off;
                        std::printf("no switch-off after the stop, stopped after \"%s\" (%s)\n",
                                    qPrintable(m.last_before), qPrintable(m.outcome));
                    } else {
                        row.seconds.push_back(m.seconds);
                        row.commands.push_back(m.commands);
                        std::printf("%.3f s, %d commands between, stopped after \"%s\" (%s)\n",
                                    m.seconds, m.commands, qPrintable(m.last_before),
                                    qPrintable(m.outcome));
                    }
                    std::fflush(stdout);
                    if (!outcomes.contains(m.outcome))
                        outcomes << m.outcome;
                }
                if (not_stopped)
                    row.notes << QStringLiteral("moment not reached x%1").arg(not_stopped);
                if (no_switch_off)
                    row.notes << QStringLiteral("no switch-off x%1").arg(no_switch_off);
                row.notes << outcomes;
                rows.push_back(row);
            }
        }
    }
    printTable(rows);
    std::printf("\ncommands: instrument commands the simulator received between the stop and "
                "the switch-off's first command. A benchmark: it never fails on a time.\n");
    return 0;
}
