// Start-up of the windowed program: time from starting the process to the
// first painted frame of the main window, and the resident memory of the
// idle window. Runs the program's own start-up in a child process under the
// offscreen platform, with a settings store of its own and nothing beyond
// loopback: the update check reads a local version file, and discovery asks
// either an address where nothing answers or a simulated instrument
// (quellin-sim on 127.0.0.87). The first frame comes after the update check,
// the first discovery and its riser query, whose waits are part of the
// figures. Prints them against the goal of 300 ms.

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "gui/CrashHandler.h"
#include "gui/GuardedApplication.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"

namespace {

constexpr int kRuns = 10;
constexpr int kIdleMs = 1000;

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

// Reports the first paint of the main window, once it has been handled.
class FirstFrame : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!reported && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && qobject_cast<voltrace::MainWindow*>(widget->window())) {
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

double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the start-up kRuns times with the given discovery target; false when a
// run painted nothing.
bool measure(const char* what, const QString& discovery_target) {
    QVector<double> frame_ms;
    QVector<double> rss_mb;
    for (int run = 0; run < kRuns; ++run) {
        QTemporaryDir home;
        QFile version(home.filePath(QStringLiteral("version.txt")));
        if (version.open(QIODevice::WriteOnly)) {
            // UTF-16 with a byte-order mark: this very version, so no notice.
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
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        double painted = -1.0;
        while (program.state() != QProcess::NotRunning || program.bytesAvailable() > 0) {
            if (!program.canReadLine() && !program.waitForReadyRead(10000)) {
                break;
            }
            while (program.canReadLine()) {
                const QByteArray line = program.readLine().trimmed();
                if (line == "painted") {
                    painted = clock.nsecsElapsed() / 1e6;
                } else if (line.startsWith("rss ")) {
                    rss_mb.append(line.mid(4).toLong() / 1024.0);
                }
            }
        }
        program.waitForFinished(10000);
        if (painted < 0) {
            std::fprintf(stderr, "run %d: no frame painted\n", run + 1);
            return false;
        }
        frame_ms.append(painted);
    }
    std::printf("voltrace start-up, offscreen, %s, %d runs\n", what, kRuns);
    std::printf("  process start to first painted frame of the window: median %.1f ms, "
                "min %.1f ms, max %.1f ms (goal: under 300 ms)\n",
                median(frame_ms), *std::min_element(frame_ms.begin(), frame_ms.end()),
                *std::max_element(frame_ms.begin(), frame_ms.end()));
    std::printf("  resident memory of the idle window after %d ms: median %.1f MB\n", kIdleMs,
                median(rss_mb));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        return child(argc, argv);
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
