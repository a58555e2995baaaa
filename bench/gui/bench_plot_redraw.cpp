// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw time of the two-axis plot at 50,000 points with the width-2 pen,
// drawing every point against drawing the thinned copy, and the cost of
// appending points one notice at a time. Offscreen; prints its figures.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <QApplication>
#include <QElapsedTimer>

#include "plot/DoubleYPlot.h"

namespace {

// A sweep from -1 V to 1 V in measuring order: `jitter` is the readback
// noise of the voltage in volts, the current has a noise that fills each
// pixel column with a spread of values.
void noisySweep(int n, double jitter, QVector<double>& x, QVector<double>& y) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    x.resize(n);
    y.resize(n);
    for (int i = 0; i < n; ++i) {
        const double v = -1.0 + 2.0 * i / (n - 1);
        x[i] = v + jitter * noise(rng);
        y[i] = 1e-6 * (std::exp(3 * v) - 1.0) + 2e-8 * noise(rng);
    }
}

double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median milliseconds of one immediate repaint.
double redrawMs(DoubleYPlot& plot, int repeats) {
    QVector<double> times;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        plot.replotNow();
        times.append(t.nsecsElapsed() / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = 50000;
    const double step = 2.0 / (n - 1);
    std::printf(
        "Plot redraw, %d points in measuring order, pen width 2, plot 1400 x 900, offscreen\n", n);
    struct Case {
        const char* name;
        double jitter;
    };
    for (const Case& c : {Case{"voltage noise a third of a step", step / 3},
                          Case{"voltage noise a quarter pixel (0.5 mV)", 0.0005}}) {
        QVector<double> x, y;
        noisySweep(n, c.jitter, x, y);
        std::printf("%s:\n", c.name);
        for (bool thin : {false, true}) {
            DoubleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"),
                             QStringLiteral("Primary Current"), QStringLiteral("A"),
                             QStringLiteral("Secondary Current"), QStringLiteral("A"));
            plot.setThinning(thin);
            plot.resize(1400, 900);
            const auto curve =
                plot.addCurve(DoubleYPlot::YAxis::Primary, QPen(QColor(200, 40, 40), 2),
                              QStringLiteral("Pixel 1"));
            plot.setCurveData(curve, x, y);
            plot.resetView();
            plot.replotNow();
            const double ms = redrawMs(plot, thin ? 40 : 10);
            std::printf("  %-13s all data:  %6d points drawn, %7.2f ms per redraw (median)\n",
                        thin ? "thinned," : "every point,", int(plot.drawnPoints(curve).size()),
                        ms);
        }
        // The live plot's way: one point per notice, a repaint every 50
        // notices (1,000 points a second at 20 repaints a second).
        for (bool thin : {false, true}) {
            DoubleYPlot plot;
            plot.setThinning(thin);
            plot.resize(1400, 900);
            const auto curve =
                plot.addCurve(DoubleYPlot::YAxis::Primary, QPen(QColor(200, 40, 40), 2),
                              QStringLiteral("Pixel 1"));
            qint64 append_ns = 0;
            QVector<double> repaint_ms;
            double worst = 0.0;
            for (int i = 0; i < n; ++i) {
                QElapsedTimer t;
                t.start();
                plot.extendCurveData(curve, {x[i]}, {y[i]});
                append_ns += t.nsecsElapsed();
                // Drawing every point is only sampled near the end, where it is slowest.
                if (i % 50 == 49 && (thin || i > n - 500)) {
                    t.restart();
                    plot.replotNow();
                    repaint_ms.append(t.nsecsElapsed() / 1e6);
                    worst = std::max(worst, repaint_ms.last());
                }
            }
            std::printf("  %-13s growing:   %.2f us per appended point, repaint median %.2f ms, "
                        "worst %.2f ms, at 50,000 points %.2f ms\n",
                        thin ? "thinned," : "every point,", append_ns / 1e3 / n, median(repaint_ms),
                        worst, repaint_ms.last());
        }
    }
    std::printf("Reference: a repaint within 16 ms keeps up with a 60 Hz screen.\n");
    return 0;
}
