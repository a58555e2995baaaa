// SPDX-License-Identifier: GPL-3.0-or-later
// How soon the window's Abort switches the outputs off, and how soon a close
// during a run lets the program end.
//
// The whole window in this process (offscreen), against quellin-sim with
// realistic timing (20 us per sample, 3 ms before every answer) over TCP and
// UDP on 127.0.0.191: pixel 5 auto-ranged from 0 V to 1 V in 0.1 V steps at
// 4096 samples, automated switching, as a user sets it in the panels.
//
// Abort: Start is clicked, and Abort is clicked 1 s after Start, or once the
// simulator got the 5th point's reading (the second "smu1 oneshot 0.4"). The
// figure is the time on the simulator's transcript clock from the click to
// the simulator's receipt of the switch-off's first command ("smu1 set
// enabled False"). Goals: 0.5 s with the designed reads, 0.2 s with fast
// reads. Also shown: how long the click itself took to be answered in the
// log ("Stopping measurement...") and Abort disabled.
//
// Close: Start, and 1 s later the window is closed and "Close?" answered
// Yes, inside the application's event loop as a user does it; the loop ends
// when the last window has closed, and the window is then destroyed, which
// is where the program returns from main. The figure is the time from the
// switch-off's last command ("smartio set value pin 13 0" of the board's
// initialisation) to the window destroyed, and the commands the instrument
// got after that last command (discovery, riser query: there should be
// none). Goal: 1 s.
//
//   bench_window_stop            3 runs per case
//   bench_window_stop --runs N   N runs per case

#include <algorithm>
#include <cstdio>
#include <functional>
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
#include <QThreadPool>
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

const char* const kAddress = "127.0.0.191";
const QString kSwitchOff = QStringLiteral("smu1 set enabled False");
const QString kSwitchOffLast = QStringLiteral("smartio set value pin 13 0");
constexpr double kDesignedGoal = 0.5;
constexpr double kFastGoal = 0.2;
constexpr double kCloseGoal = 1.0;
constexpr double kCaseBound = 60.0;

// Answers every question the window asks with Yes (starting over the last,
// unsaved run; closing over a running one).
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

bool logHas(const MainView* v, const QString& text) {
    const QTextDocument* doc = v->message_box->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (b.text().endsWith(QStringLiteral(": ") + text))
            return true;
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct AbortRun {
    bool measured = false;
    double seconds = 0.0; // click to the switch-off's first command
    double click_ms = 0.0;
};

// One run stopped by Abort; `trigger` empty: 1 s after Start.
AbortRun abortCase(sim::Simulator& simulator, MainWindow& window, bool fast, const QString& trigger,
                   int occurrence) {
    AbortRun out;
    MainView* v = window.main_view;
    setPanels(v, fast);
    sim::Transcript& log = simulator.transcriptLog();
    simulator.clearTranscript();
    const int finished_before = v->message_box->document()->blockCount();
    const double started = log.now();
    v->control_widget->start_btn->click();
    double clicked_at = -1.0;
    int seen = 0;
    int count = 0;
    double trigger_at = trigger.isEmpty() ? started + 1.0 : -1.0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const QVector<sim::TranscriptEntry> entries = simulator.transcript();
        for (; seen < entries.size(); ++seen) {
            const sim::TranscriptEntry& e = entries.at(seen);
            if (e.kind != sim::TranscriptEntry::Kind::Command)
                continue;
            if (clicked_at < 0 && trigger_at < 0 && e.text() == trigger && ++count == occurrence)
                trigger_at = e.time;
            if (clicked_at >= 0 && e.time >= clicked_at && !out.measured &&
                e.text() == kSwitchOff) {
                out.measured = true;
                out.seconds = e.time - clicked_at;
            }
        }
        const double now = log.now();
        if (clicked_at < 0 && trigger_at >= 0 && now >= trigger_at &&
            window.iv_presenter->measurementRunning()) {
            clicked_at = log.now();
            QElapsedTimer click;
            click.start();
            v->control_widget->stop_btn->click();
            out.click_ms = click.nsecsElapsed() / 1e6;
            if (!logHas(v, QStringLiteral("Stopping measurement\u2026")) ||
                v->control_widget->stop_btn->isEnabled())
                std::printf("  (the click was not answered in the log and on Abort)\n");
        }
        if ((!window.iv_presenter->measurementRunning() &&
             v->message_box->document()->blockCount() > finished_before) ||
            now - started > kCaseBound)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return out;
}

struct CloseRun {
    bool measured = false;
    double seconds = 0.0;       // the switch-off's last command to the window destroyed
    double close_seconds = 0.0; // the close's start to the window destroyed
    QStringList after;          // commands after the switch-off's last one
};

CloseRun closeCase(QApplication& app, sim::Simulator& simulator, bool fast) {
    CloseRun out;
    sim::Transcript& log = simulator.transcriptLog();
    auto* window = new MainWindow();
    setPanels(window->main_view, fast);
    simulator.clearTranscript();
    double close_at = -1.0;
    QTimer::singleShot(0, window,
                       [window] { window->main_view->control_widget->start_btn->click(); });
    QTimer::singleShot(1000, window, [window, &close_at, &log] {
        close_at = log.now();
        window->close();
    });
    app.exec();
    delete window;
    const double ended = log.now();
    const QVector<sim::TranscriptEntry> entries = simulator.transcript();
    int switch_off = -1;
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].kind == sim::TranscriptEntry::Kind::Command &&
            entries[i].text() == kSwitchOff)
            switch_off = i;
    int last = -1;
    for (int i = std::max(0, switch_off); switch_off >= 0 && i < entries.size(); ++i)
        if (entries[i].kind == sim::TranscriptEntry::Kind::Command &&
            entries[i].text() == kSwitchOffLast) {
            last = i;
            break;
        }
    if (last >= 0) {
        out.measured = true;
        out.seconds = ended - entries[last].time;
        out.close_seconds = close_at >= 0 ? ended - close_at : 0.0;
        for (int i = last + 1; i < entries.size(); ++i)
            if (entries[i].kind == sim::TranscriptEntry::Kind::Command)
                out.after << entries[i].transport + QLatin1Char(' ') + entries[i].text();
    }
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
    int runs = 3;
    const QStringList args = app.arguments();
    for (int k = 1; k < args.size(); ++k) {
        if (args[k] == QLatin1String("--runs") && k + 1 < args.size()) {
            runs = std::max(1, args[++k].toInt());
        } else {
            std::fprintf(stderr, "usage: bench_window_stop [--runs N]\n");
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
    std::printf("Abort: from the click to the receipt of \"%s\"\n", qPrintable(kSwitchOff));
    std::printf("%-16s %-9s %5s %9s %9s %6s %7s  %s\n", "moment", "reads", "runs", "median",
                "worst", "goal", "", "click answered (ms, worst)");
    std::fflush(stdout);
    {
        auto window = std::make_unique<MainWindow>();
        for (const bool fast : {false, true}) {
            for (const bool mid : {false, true}) {
                std::vector<double> seconds;
                double click_worst = 0.0;
                for (int r = 0; r < runs; ++r) {
                    const AbortRun a =
                        abortCase(simulator, *window, fast,
                                  mid ? QStringLiteral("smu1 oneshot 0.4") : QString(), 2);
                    if (a.measured)
                        seconds.push_back(a.seconds);
                    click_worst = std::max(click_worst, a.click_ms);
                }
                const double goal = fast ? kFastGoal : kDesignedGoal;
                if (seconds.empty()) {
                    std::printf("%-16s %-9s %5d %9s %9s %5.1fs  not measured\n",
                                mid ? "mid-sweep" : "1 s after Start", fast ? "fast" : "designed",
                                runs, "-", "-", goal);
                    continue;
                }
                const double worst = *std::max_element(seconds.begin(), seconds.end());
                std::printf("%-16s %-9s %5d %8.3fs %8.3fs %5.1fs %7s  %.1f\n",
                            mid ? "mid-sweep" : "1 s after Start", fast ? "fast" : "designed",
                            static_cast<int>(seconds.size()), median(seconds), worst, goal,
                            worst <= goal ? "within" : "OVER", click_worst);
                std::fflush(stdout);
            }
        }
        // The last run is unsaved: the window goes without its question.
        window->iv_presenter->discardJournal();
        window->unsavedDataTitle();
        window->resetTitle();
    }

    std::printf("\nClose 1 s after Start (\"Close?\" -> Yes): from the receipt of the "
                "switch-off's last command \"%s\" to the window destroyed\n",
                qPrintable(kSwitchOffLast));
    std::printf("%-9s %5s %9s %9s %6s %7s  %-22s %s\n", "reads", "runs", "median", "worst", "goal",
                "", "close to end (worst)", "commands after the switch-off");
    for (const bool fast : {false, true}) {
        std::vector<double> seconds;
        double close_worst = 0.0;
        QStringList after;
        for (int r = 0; r < runs; ++r) {
            const CloseRun c = closeCase(app, simulator, fast);
            if (!c.measured)
                continue;
            seconds.push_back(c.seconds);
            close_worst = std::max(close_worst, c.close_seconds);
            after << c.after;
        }
        if (seconds.empty()) {
            std::printf("%-9s %5d  not measured\n", fast ? "fast" : "designed", runs);
            continue;
        }
        const double worst = *std::max_element(seconds.begin(), seconds.end());
        std::printf("%-9s %5d %8.3fs %8.3fs %5.1fs %7s  %8.3fs %13s %s\n",
                    fast ? "fast" : "designed", static_cast<int>(seconds.size()), median(seconds),
                    worst, kCloseGoal, worst <= kCloseGoal ? "within" : "OVER", close_worst, "",
                    after.isEmpty() ? "none" : qPrintable(after.join(QStringLiteral(", "))));
        std::fflush(stdout);
    }
    return 0;
}
