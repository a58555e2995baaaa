// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of following a run's progress, per point, on the thread that
// receives the engine's notices (the window's GUI thread, voltrace-cli's main
// thread): the pace bookkeeping and the line "Pixel 2 of 12 · point 37 of
// 2000 · about 3 min left" that is built after every point, then the same
// with the status bar's label and bar updated and painted. The engine itself
// never calls any of it, so its own figures (bench_engine) cannot move.
// Also the plan, built once per Start. The reference is the fastest point
// the engine can take: a fixed range over the serial port, two commands with
// the 1 ms pause before each (TCP adds a read window to every command).
//
// Offscreen; prints its figures.

#include <algorithm>
#include <cstdio>

#include <QElapsedTimer>
#include <QEvent>
#include <QVector>

#ifdef VOLTRACE_BENCH_VIEW
#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "panels/RunProgressView.h"
#else
#include <QCoreApplication>
#endif

#include "engine/RunProgress.h"
#include "engine/SweepPlan.h"
#include "quellin/Clock.h"
#include "records/SettingsRecord.h"

using voltrace::RunProgress;

namespace {

constexpr int kPixels = 12;
constexpr int kPoints = 2000;
constexpr double kFloorPerPointUs = 2 * 1000.0;

double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nanoseconds per point of one 12-pixel, 2,000-point run; `each_point` is
// called after every point once the estimate is ready.
template <typename Show> double runNsPerPoint(Show each_point) {
    RunProgress progress(quellin::Clock::system());
    progress.start({kPixels, kPoints});
    QElapsedTimer timer;
    timer.start();
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        progress.pixelStarted();
        for (int k = 1; k <= kPoints; ++k) {
            progress.pointMeasured(k);
            if (progress.estimateReady())
                each_point(progress);
        }
    }
    return double(timer.nsecsElapsed()) / (kPixels * kPoints);
}

void report(const char* what, double ns) {
    std::printf("%-58s %8.0f ns per point  (%.4f %% of the %.0f ms point floor)\n", what, ns,
                100.0 * ns / (kFloorPerPointUs * 1000.0), kFloorPerPointUs / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
#ifdef VOLTRACE_BENCH_VIEW
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    std::printf("Progress of a run of %d pixels x %d points, median of 7 runs\n", kPixels, kPoints);

    QVector<double> bookkeeping;
    QVector<double> with_line;
    qsizetype sink = 0;
    for (int r = 0; r < 7; ++r) {
        bookkeeping << runNsPerPoint([](const RunProgress&) {});
        with_line << runNsPerPoint([&sink](const RunProgress& p) {
            sink += p.text().size() + static_cast<int>(p.fraction());
        });
    }
    report("pace alone (model)", median(bookkeeping));
    report("pace and line (model, every point)", median(with_line));

#ifdef VOLTRACE_BENCH_VIEW
    voltrace::RunProgressView view;
    view.resize(600, 24);
    // Counts the paints, so the figure is known to include them.
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    view.progress_label->installEventFilter(&counter);
    view.show();
    QCoreApplication::processEvents();
    QVector<double> shown;
    for (int r = 0; r < 3; ++r)
        shown << runNsPerPoint([&view](const RunProgress& p) {
            view.showProgress(p.text(), p.fraction());
            view.repaint(); // every point painted: more than the screen ever asks
        });
    report("... and the status bar updated and painted (offscreen)", median(shown));
    std::printf("%-58s %8d\n", "label paints in those runs", counter.paints);
#endif

    voltrace::SettingsRecord settings = voltrace::SettingsRecord::initial();
    settings.address = QStringLiteral("127.0.0.130");
    settings.start_v = -1.0;
    settings.end_v = 1.0;
    settings.inc_v = 0.001; // 2,001 points
    settings.pixel_list = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    QVector<double> plans;
    for (int r = 0; r < 101; ++r) {
        QElapsedTimer timer;
        timer.start();
        const auto plan = RunProgress::planFor(voltrace::SweepPlan::fromSettings(settings));
        plans << double(timer.nsecsElapsed()) / 1000.0;
        sink += plan.totalPoints();
    }
    std::printf("%-58s %8.1f us per Start\n", "plan of 12 pixels x 2,001 points", median(plans));
    return sink == 0 ? 1 : 0;
}
