// SPDX-License-Identifier: GPL-3.0-or-later
// What the window does on the GUI thread when a pixel ends: the figures of
// that pixel, the table filled again with its rows, the mean and deviation,
// and the power point marked on the plot, then the repaint. Twelve pixels of
// 2,000 points each (a lit cell from -0.5 V to 1.5 V in 1 mV steps), timed
// at each pixel's end, over several runs; prints the median and the worst
// per pixel count. A frame of the live plot is 16 ms.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QSplitter>

#include "panels/FiguresView.h"
#include "plot/PlotView.h"
#include "presenters/FiguresPresenter.h"
#include "presenters/PlotPresenter.h"
#include "records/MeasurementRecords.h"

using namespace voltrace;

namespace {

PixelRecord cell(int pixel) {
    const int points = 2000;
    PixelRecord record(false, points);
    const double photocurrent = 0.018 + 0.0005 * pixel;
    for (int i = 0; i < points; ++i) {
        const double v = -0.5 + 0.001 * i;
        const double current =
            1e-10 * (std::exp(v / (1.5 * 0.025852)) - 1.0) + v / 1000.0 - photocurrent;
        record.append(
            Point{Reading::measured(v), Reading::measured(current), Reading::notMeasured()});
    }
    return record;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int pixels = 12;
    const int runs = 9;
    std::vector<PixelRecord> records;
    for (int p = 1; p <= pixels; ++p)
        records.push_back(cell(p));

    QSplitter window(Qt::Vertical);
    auto* plot_view = new PlotView;
    auto* figures_view = new FiguresView;
    window.addWidget(plot_view);
    window.addWidget(figures_view);
    window.resize(1100, 900);
    window.show();
    PlotPresenter plot(plot_view);
    FiguresPresenter figures(figures_view, &plot);
    app.processEvents();

    // work[k], paint[k]: pixel k + 1 ends; the figures presenter's own work
    // (figures, table rows, marks) and then the repaint of table and plot
    // that follows, over the runs.
    std::vector<std::vector<double>> work(pixels), paint(pixels);
    QVector<int> pixel_list;
    for (int p = 1; p <= pixels; ++p)
        pixel_list.append(p);
    for (int run = 0; run < runs; ++run) {
        plot.resetPlot(pixel_list, false);
        figures.clear();
        app.processEvents();
        for (int p = 1; p <= pixels + 1; ++p) {
            const QString label = QString::number(p);
            if (p <= pixels)
                plot.addCurve(label);
            QElapsedTimer timer;
            timer.start();
            // The next pixel begins: the one before it has ended. After the
            // last, the run's result takes over.
            if (p <= pixels) {
                figures.pixelStarted(label);
            } else {
                ResultRecord result;
                for (int q = 1; q <= pixels; ++q)
                    result.insert(q, records[static_cast<size_t>(q - 1)]);
                figures.setResult(result);
            }
            const double worked = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            app.processEvents();
            const double painted = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            if (p >= 2) {
                work[static_cast<size_t>(p - 2)].push_back(worked);
                paint[static_cast<size_t>(p - 2)].push_back(painted);
            }
            if (p <= pixels) {
                plot.updateActivePlot(records[static_cast<size_t>(p - 1)]);
                figures.pixelData(records[static_cast<size_t>(p - 1)]);
                plot.flush();
                app.processEvents();
            }
        }
    }

    std::printf("A pixel ends (2,000 points each), %d runs: the figures presenter's work "
                "(figures, rows, marks), then the repaint of table and plot\n",
                runs);
    std::printf("  pixel ended       work median  worst ms   repaint median  worst ms\n");
    double worst = 0.0;
    for (int k = 0; k < pixels; ++k) {
        auto& w = work[static_cast<size_t>(k)];
        auto& r = paint[static_cast<size_t>(k)];
        worst = std::max(worst, *std::max_element(w.begin(), w.end()));
        std::printf("  %2d%-13s %11.2f %9.2f %16.2f %9.2f\n", k + 1,
                    k + 1 == pixels ? " (run's end)" : "", median(w),
                    *std::max_element(w.begin(), w.end()), median(r),
                    *std::max_element(r.begin(), r.end()));
    }
    std::printf("  worst work of all: %.2f ms (a frame of the live plot is 16 ms)\n", worst);
    return 0;
}
