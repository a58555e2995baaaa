// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the windowed program: time from starting the process to the
// first painted frame of the main window, and the resident memory of the
// idle window. Runs the program's own start-up in a child process under the
// offscreen platform, with a settings store of its own and nothing beyond
// loopback: the update check reads a local version file, and discovery asks
// either an address where nothing answers or a simulated instrument
// (quellin-sim on 127.0.0.87). The first discovery and its riser query come
// after the first frame, so their waits are not part of it.
//
// The floor is a minimal program that shows the same widgets (the style
// sheet, the main view with every panel, the status bar, the minimum size,
// maximised) without the program's start-up: no splash screen, profiles,
// presenter, update check or discovery. Each run starts the floor and the
// program one after the other, so both see the same load on the machine.
// Prints both medians and their ratio against the goal of 1.3 times the
// floor.

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "gui/CrashHandler.h"
#include "gui/GuardedApplication.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/Resources.h"
#include "panels/MainView.h"
#include "panels/RunProgressView.h"

namespace {

constexpr int kRuns = 10;
constexpr int kIdleMs = 1000;
constexpr double kGoalRatio = 1.3;

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// Reports the first paint of the main window (the program's or the floor's),
// once the frame has been handled.
class FirstFrame : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!reported && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && qobject_cast<QMainWindow*>(widget->window())) {
                reported = true;
                QTimer::singleShot(0, [] {
                    std::printf("painted\n");
                    std::fflush(stdout);
                    QTimer::singleShot(kIdleMs, [] {
                        std::printf("rss %ld\n", residentKb());
                        std::fflush(stdout);
                        QCoreApplication::quit();
                    });
                });
            }
        }
        return false;
    }

private:
    bool reported = false;
};

int child(int argc, char** argv) {
    voltrace::installExceptHook();
    voltrace::GuardedApplication app(argc, argv);
    voltrace::setApplicationIdentity();
    FirstFrame watcher;
    app.installEventFilter(&watcher);
    voltrace::StartedGui gui = voltrace::startGui(app);
    return app.exec();
}

// The floor: the same widgets shown the same way, and nothing else.
int floorChild(int argc, char** argv) {
    QApplication app(argc, argv);
    voltrace::initResources();
    QFile style(QStringLiteral(":/corvane-stylesheet"));
    if (style.open(QIODevice::ReadOnly | QIODevice::Text)) {
        app.setStyleSheet(QString::fromLatin1(style.readAll()));
    }
    FirstFrame watcher;
    app.installEventFilter(&watcher);
    QMainWindow window;
    window.setCentralWidget(new voltrace::MainView());
    window.statusBar()->addPermanentWidget(new voltrace::RunProgressView());
    window.setMinimumSize(1440, 960);
    window.showMaximized();
    return app.exec();
}

double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fresh home for one child: its own settings store, profiles and version
// file (this very version, so no notice).
QProcessEnvironment childEnvironment(const QTemporaryDir& home, const QString& discovery_target) {
    QFile version(home.filePath(QStringLiteral("version.txt")));
    if (version.open(QIODevice::WriteOnly)) {
        // UTF-16 with a byte-order mark.
        version.write(QByteArray("\xff\xfe"
                                 "4\0.\0"
                                 "0\0.\0"
                                 "1\0.\0"
                                 "0\0",
                                 16));
        version.close();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOLTRACE_UPDATE_URL"),
               QUrl::fromLocalFile(version.fileName()).toString());
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), discovery_target);
    env.remove(QStringLiteral("VOLTRACE_SERIAL_PORTS"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("LOCALAPPDATA"), home.path() + QStringLiteral("/localappdata"));
    env.insert(QStringLiteral("TMPDIR"), home.path());
    return env;
}

struct Frame {
    double painted_ms = -1.0; // -1: nothing painted
    double rss_mb = 0.0;
};

// Starts one child in `mode` and times process start to its first frame.
Frame runChild(const QString& mode, const QString& discovery_target) {
    Frame frame;
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(childEnvironment(home, discovery_target));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    program.start(QCoreApplication::applicationFilePath(), {mode});
    while (program.state() != QProcess::NotRunning || program.bytesAvailable() > 0) {
        if (!program.canReadLine() && !program.waitForReadyRead(10000)) {
            break;
        }
        while (program.canReadLine()) {
            const QByteArray line = program.readLine().trimmed();
            if (line == "painted") {
                frame.painted_ms = clock.nsecsElapsed() / 1e6;
            } else if (line.startsWith("rss ")) {
                frame.rss_mb = line.mid(4).toLong() / 1024.0;
            }
        }
    }
    program.waitForFinished(10000);
    return frame;
}

void printTimes(const char* what, const QVector<double>& ms) {
    std::printf("  %s: median %.1f ms, min %.1f ms, max %.1f ms\n", what, median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

// Runs the floor and the start-up kRuns times each, alternately, with the
// given discovery target; false when a run painted nothing.
bool measure(const char* what, const QString& discovery_target) {
    QVector<double> floor_ms;
    QVector<double> frame_ms;
    QVector<double> rss_mb;
    for (int run = 0; run < kRuns; ++run) {
        const Frame floor = runChild(QStringLiteral("--floor"), discovery_target);
        const Frame frame = runChild(QStringLiteral("--child"), discovery_target);
        if (floor.painted_ms < 0 || frame.painted_ms < 0) {
            std::fprintf(stderr, "run %d: no frame painted by the %s\n", run + 1,
                         floor.painted_ms < 0 ? "floor" : "program");
            return false;
        }
        floor_ms.append(floor.painted_ms);
        frame_ms.append(frame.painted_ms);
        rss_mb.append(frame.rss_mb);
    }
    std::printf("voltrace start-up, offscreen, %s, %d runs\n", what, kRuns);
    printTimes("floor: process start to first painted frame of the same widgets", floor_ms);
    printTimes("voltrace: process start to first painted frame of the window", frame_ms);
    std::printf("  ratio of the medians: %.2f (goal: at most %.1f)\n",
                median(frame_ms) / median(floor_ms), kGoalRatio);
    std::printf("  resident memory of the idle window after %d ms: median %.1f MB\n", kIdleMs,
                median(rss_mb));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        return child(argc, argv);
    }
    if (argc > 1 && qstrcmp(argv[1], "--floor") == 0) {
        return floorChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    if (!measure("no instrument (discovery asks a loopback port where nothing answers)",
                 QStringLiteral("127.0.0.1:9"))) {
        return 1;
    }

    // The simulated instrument answers discovery and the riser query.
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::MergedChannels);
    simulator.start(
        QStringLiteral(QUELLIN_SIM_PATH),
        {QStringLiteral("--address"), QStringLiteral("127.0.0.87"), QStringLiteral("--no-serial")});
    bool ready = false;
    while (!ready && simulator.waitForReadyRead(10000)) {
        ready = simulator.readAll().contains("quellin-sim ready");
    }
    if (!ready) {
        std::fprintf(stderr, "quellin-sim did not start\n");
        return 1;
    }
    const bool ok = measure("one simulated instrument on 127.0.0.87", QStringLiteral("127.0.0.87"));
    simulator.terminate();
    simulator.waitForFinished(5000);
    return ok ? 0 : 1;
}
