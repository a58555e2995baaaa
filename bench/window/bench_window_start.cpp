// SPDX-License-Identifier: GPL-3.0-or-later
// How soon the window's Start reaches the instrument.
//
// The whole window in this process (offscreen), against quellin-sim with
// realistic timing (20 us per sample, 3 ms before every answer) over TCP and
// UDP on 127.0.0.193: pixel 5 auto-ranged from 0 V to 1 V in 0.1 V steps at
// 4096 samples, automated switching, as a user sets it in the panels.
//
// Start is clicked, and the figure is the time on the simulator's transcript
// clock from the click to the simulator's receipt of the run's first command
// (the channel set-up's "smu1 set range 1"). Between them lie the Start
// handler on the GUI thread (settings collected, "Last Used" written, the
// plot cleared, the run's journal opened, the run posted), the pool thread
// taking the run, the sweep plan and the TCP connection. Also shown: how
// long the click itself held the GUI thread. The run is then stopped and
// waited for, and the next one starts from a window at rest.
//
//   bench_window_start            20 runs per case
//   bench_window_start --runs N   N runs per case

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/GreenButton.h"
#include "kit/MessageText.h"
#include "kit/OSRComboBox.h"
#include "kit/RangeComboBox.h"
#include "kit/RedButton.h"
#include "kit/VoltSpinBox.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/MainView.h"
#include "panels/SaveView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "presenters/MainPresenter.h"
#include "sim/Simulator.h"

using voltrace::MainView;
using voltrace::MainWindow;

namespace {

const char* const kAddress = "127.0.0.193";
const QString kFirstCommand = QStringLiteral("smu1 set range 1");
constexpr double kCaseBound = 60.0;

// Answers every question the window asks with Yes (starting over the last,
// unsaved run).
class YesAnswerer : public QObject {
public:
    YesAnswerer() {
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible() && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
        });
        timer.start();
    }

private:
    QTimer timer;
};

void setPanels(MainView* v, bool fast) {
    v->settings_widget->start_v_spin->setValue(0.0);
    v->settings_widget->end_v_spin->setValue(1.0);
    v->settings_widget->inc_v_spin->setValue(0.1);
    v->settings_widget->settle_spin->setValue(0.0);
    v->settings_widget->hyst_no->setChecked(true);
    v->system_widget->range_box->setCurrentIndex(0); // auto-ranging
    v->system_widget->osr_box->setCurrentIndex(5);   // 4096 samples
    v->system_widget->fast_reads_check->setChecked(fast);
    v->device_widget->switch_box->setCurrentIndex(0);
    const QList<QCheckBox*> checks = v->device_widget->pixelChecks();
    for (int n = 1; n <= checks.size(); ++n)
        checks[n - 1]->setChecked(n == 5);
    v->save_widget->auto_no->setChecked(true);
}

int finishedCount(const MainView* v) {
    int count = 0;
    const QTextDocument* doc = v->message_box->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (b.text().endsWith(QStringLiteral(": Measurement finished")))
            ++count;
    return count;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct StartRun {
    bool measured = false;
    double seconds = 0.0;  // click to the first command
    double click_ms = 0.0; // the click's own time on the GUI thread
};

// Runs the event loop until `done` or the case's bound.
template <typename Done> void spinUntil(sim::Transcript& log, Done done) {
    const double began = log.now();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || log.now() - began > kCaseBound)
            loop.quit();
    });
    tick.start();
    loop.exec();
}

StartRun startCase(sim::Simulator& simulator, MainWindow& window, bool fast) {
    StartRun out;
    MainView* v = window.main_view;
    setPanels(v, fast);
    sim::Transcript& log = simulator.transcriptLog();
    simulator.clearTranscript();
    const int finished_before = finishedCount(v);

    const double clicked_at = log.now();
    QElapsedTimer click;
    click.start();
    v->control_widget->start_btn->click();
    out.click_ms = click.nsecsElapsed() / 1e6;

    int seen = 0;
    spinUntil(log, [&] {
        const QVector<sim::TranscriptEntry> entries = simulator.transcript();
        for (; seen < entries.size(); ++seen) {
            const sim::TranscriptEntry& e = entries.at(seen);
            if (e.kind != sim::TranscriptEntry::Kind::Command || e.time < clicked_at)
                continue;
            if (e.text() == kFirstCommand) {
                out.measured = true;
                out.seconds = e.time - clicked_at;
            }
            return true; // the first command after the click, whichever it is
        }
        return false;
    });
    // The rest of the run is not measured: stop it and let the window come
    // to rest (its discovery and riser query included) before the next one.
    if (window.iv_presenter->measurementRunning())
        v->control_widget->stop_btn->click();
    spinUntil(log, [&] {
        return !window.iv_presenter->measurementRunning() && finishedCount(v) > finished_before;
    });
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // A window of its own that nobody sees, its settings and profiles in a
    // folder of its own, and no traffic off this machine.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("LOCALAPPDATA", (home.path() + QStringLiteral("/local")).toLocal8Bit());
    qputenv("TMPDIR", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VOLTRACE_DISCOVERY_ADDRESS", kAddress);
    qputenv("VOLTRACE_UPDATE_URL", "https://127.0.0.1:9/voltrace-version.txt");
    QApplication app(argc, argv);
    voltrace::setApplicationIdentity();
    int runs = 20;
    const QStringList args = app.arguments();
    for (int k = 1; k < args.size(); ++k) {
        if (args[k] == QLatin1String("--runs") && k + 1 < args.size()) {
            runs = std::max(1, args[++k].toInt());
        } else {
            std::fprintf(stderr, "usage: bench_window_start [--runs N]\n");
            return 2;
        }
    }

    sim::SimConfig config;
    config.address = QString::fromLatin1(kAddress);
    config.udp = true;
    config.serial = false;
    config.noise = false;
    config.useRealisticTiming();
    sim::Simulator simulator(config);
    if (!simulator.start()) {
        std::printf("simulator did not start: %s\n", qPrintable(simulator.errorString()));
        return 1;
    }
    simulator.setRiser(true, 70);
    YesAnswerer yes;

    std::printf("The window against quellin-sim in-process with realistic timing (20 us per "
                "sample, 3 ms answer latency), TCP and UDP on %s, pixel 5 auto-ranged 0..1 V in "
                "0.1 V steps at 4096 samples, automated switching; %d runs per case.\n\n",
                kAddress, runs);
    std::printf("Start: from the click to the receipt of the run's first command \"%s\"\n",
                qPrintable(kFirstCommand));
    std::printf("%-9s %5s %10s %10s %10s   %s\n", "reads", "runs", "median", "best", "worst",
                "click on the GUI thread (ms, median / worst)");
    std::fflush(stdout);

    auto window = std::make_unique<MainWindow>();
    for (const bool fast : {false, true}) {
        std::vector<double> seconds;
        std::vector<double> clicks;
        int other_first = 0;
        for (int r = 0; r < runs; ++r) {
            const StartRun s = startCase(simulator, *window, fast);
            if (s.measured)
                seconds.push_back(s.seconds * 1000.0);
            else
                ++other_first;
            clicks.push_back(s.click_ms);
        }
        if (seconds.empty()) {
            std::printf("%-9s %5d  not measured\n", fast ? "fast" : "designed", runs);
            continue;
        }
        std::printf("%-9s %5d %8.2fms %8.2fms %8.2fms   %.2f / %.2f%s\n",
                    fast ? "fast" : "designed", static_cast<int>(seconds.size()), median(seconds),
                    *std::min_element(seconds.begin(), seconds.end()),
                    *std::max_element(seconds.begin(), seconds.end()), median(clicks),
                    *std::max_element(clicks.begin(), clicks.end()),
                    other_first ? "  (some runs began with another command)" : "");
        std::fflush(stdout);
    }
    // The last run is unsaved: the window goes without its question.
    window->iv_presenter->discardJournal();
    window->resetTitle();
    return 0;
}
