// SPDX-License-Identifier: GPL-3.0-or-later
// The live plot under a growing pixel, fed through the worker's notice path:
// a thread appends points to a pixel record and emits a snapshot with
// meas_data_signal, queued to the GUI thread, where the plot presenter
// draws it. Prints, at 1,000, 10,000 and 50,000 points, the GUI thread's cost
// per notice, the time of one repaint, and how busy the GUI thread is while
// points arrive at 1,000 a second; and the same for the baseline that
// replaces the curve's whole data and repaints on every notice.
// Goals: cost per notice flat in the size; a repaint under 16 ms at 50,000
// points; the GUI thread under 30 % busy at 1,000 points a second.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "engine/WorkerSignals.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotView.h"
#include "presenters/PlotPresenter.h"
#include "records/MeasurementRecords.h"

using voltrace::PixelRecord;
using voltrace::PlotPresenter;
using voltrace::PlotView;
using voltrace::Point;
using voltrace::Reading;
using voltrace::WorkerSignals;

namespace {

Point pointAt(int i, int n) {
    const double v = -1.0 + 2.0 * i / std::max(1, n - 1);
    const double noise = 2e-8 * std::sin(i * 12.9898);
    return Point{Reading::measured(v), Reading::measured(1e-6 * (std::exp(3 * v) - 1.0) + noise),
                 Reading::notMeasured()};
}

// A record of n points, of which the first `filled` are already measured.
PixelRecord recordOf(int n, int filled) {
    PixelRecord record(false, n);
    for (int i = 0; i < filled; ++i)
        record.append(pointAt(i, n));
    return record;
}

DoubleYPlot* the_plot = nullptr;

struct Figures {
    double notice_us = 0; // GUI time per notice, averaged over the measured notices
    double busy_percent = 0;
};

// Sends `count` notices, from point `from` on, of a record of n points; paced
// at one per `interval_us` (0: as fast as possible). `handle` is the GUI
// slot; its time is summed.
Figures stream(int n, int from, int count, int interval_us,
               const std::function<void(const PixelRecord&)>& handle, PixelRecord record) {
    WorkerSignals notices;
    qint64 slot_ns = 0;
    int received = 0;
    bool in_slot = false;
    QEventLoop loop;
    QObject::connect(
        &notices, &WorkerSignals::meas_data_signal, &notices,
        [&](const PixelRecord& data) {
            QElapsedTimer t;
            t.start();
            in_slot = true;
            handle(data);
            in_slot = false;
            slot_ns += t.nsecsElapsed();
            if (++received == count)
                loop.quit();
        },
        Qt::QueuedConnection);
    // The GUI thread's work: the notices, and the repaints that the live
    // plot's timer does between them.
    qint64 replot_ns = 0;
    QElapsedTimer replot_clock;
    const QMetaObject::Connection before = QObject::connect(
        the_plot, &DoubleYPlot::replot_started_signal, [&] { replot_clock.start(); });
    const QMetaObject::Connection after =
        QObject::connect(the_plot, &DoubleYPlot::replot_finished_signal, [&] {
            if (!in_slot)
                replot_ns += replot_clock.nsecsElapsed();
        });
    QElapsedTimer wall;
    wall.start();
    std::thread worker([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < count; ++k) {
            if (interval_us > 0)
                std::this_thread::sleep_until(start + std::chrono::microseconds(interval_us * k));
            record.append(pointAt(from + k, n));
            emit notices.meas_data_signal(record.snapshot());
        }
    });
    // A real event loop, so the thread sleeps between notices as it would.
    if (count > 0)
        loop.exec();
    worker.join();
    // Let the last coalesced repaint happen inside the measured time.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    Figures f;
    f.notice_us = count > 0 ? slot_ns / 1000.0 / count : 0.0;
    f.busy_percent = 100.0 * (slot_ns + replot_ns) / wall.nsecsElapsed();
    QObject::disconnect(before);
    QObject::disconnect(after);
    return f;
}

double medianRepaintMs(DoubleYPlot* plot) {
    QVector<double> times;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        plot->replotNow();
        times.append(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    WorkerSignals::registerTypes();
    PlotView view;
    view.resize(1200, 800);
    view.show();
    PlotPresenter presenter(&view);
    DoubleYPlot* plot = view.getGraph();
    the_plot = plot;
    constexpr int kPaced = 2000; // notices at 1,000 a second: two seconds

    std::printf(
        "live plot, one pixel, notices queued from a worker thread (offscreen, 1200x800)\n");
    std::printf("%-9s %-10s %14s %14s %12s %14s\n", "points", "path", "us/notice(1st)",
                "us/notice(end)", "repaint ms", "busy@1000/s %");
    for (const int n : {1000, 10000, 50000}) {
        // Appending path: the whole pixel through the notice path, the first
        // and the last thousand notices timed on their own.
        presenter.resetPlot({1}, false);
        presenter.addCurve(QStringLiteral("1"));
        const int head = std::min(1000, n / 2);
        auto append = [&](const PixelRecord& d) { presenter.updateActivePlot(d); };
        PixelRecord record = recordOf(n, 0);
        const Figures first = stream(n, 0, head, 0, append, record);
        const Figures middle = stream(n, head, n - head - 1000 > 0 ? n - head - 1000 : 0, 0, append,
                                      recordOf(n, head));
        (void)middle;
        const int tail_from = std::max(head, n - 1000);
        const Figures last = stream(n, tail_from, n - tail_from, 0, append, recordOf(n, tail_from));
        presenter.flush();
        const double repaint = medianRepaintMs(plot);
        // Paced: the last two thousand points of the pixel at 1,000 a second.
        presenter.resetPlot({1}, false);
        presenter.addCurve(QStringLiteral("1"));
        const int paced_from = std::max(0, n - kPaced);
        presenter.updateActivePlot(recordOf(n, paced_from));
        presenter.flush();
        const Figures paced =
            stream(n, paced_from, n - paced_from, 1000, append, recordOf(n, paced_from));
        std::printf("%-9d %-10s %14.1f %14.1f %12.2f %14.1f\n", n, "append", first.notice_us,
                    last.notice_us, repaint, paced.busy_percent);

        // Baseline: every notice replaces the whole curve and repaints. Only
        // the notices near the size are sent; those near the start cost what
        // the appending path's do.
        presenter.resetPlot({1}, false);
        presenter.addCurve(QStringLiteral("1"));
        const int curve = presenter.primaryCurves().first();
        auto replace = [&](const PixelRecord& d) {
            QVector<double> x(d.size());
            QVector<double> y(d.size());
            for (int i = 0; i < d.size(); ++i) {
                x[i] = d.voltage(i).value;
                y[i] = d.primaryCurrent(i).value;
            }
            plot->setCurveData(curve, x, y);
            plot->replotNow();
        };
        const int probe = std::min(100, n / 10);
        const Figures base_first = stream(n, 0, probe, 0, replace, recordOf(n, 0));
        const Figures base_last = stream(n, n - probe, probe, 0, replace, recordOf(n, n - probe));
        const double base_repaint = medianRepaintMs(plot);
        // Paced for one second, or less where it could not keep up at all.
        const int base_paced_count = std::min(1000, n);
        const Figures base_paced = stream(n, n - base_paced_count, base_paced_count, 1000, replace,
                                          recordOf(n, n - base_paced_count));
        std::printf("%-9d %-10s %14.1f %14.1f %12.2f %14.1f\n", n, "replace", base_first.notice_us,
                    base_last.notice_us, base_repaint, base_paced.busy_percent);
        std::fflush(stdout);
    }
    std::printf("goals: us/notice flat from 1,000 to 50,000 points (append); repaint < 16 ms at "
                "50,000; busy < 30 %% at 1,000 points/s\n");
    return 0;
}
