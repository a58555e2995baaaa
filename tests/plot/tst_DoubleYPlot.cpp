// SPDX-License-Identifier: GPL-3.0-or-later
// The two-axis plot: curves on their axes, the right axis kept out of the
// user's pan and zoom, legend entries only where asked, scaled unit prefixes
// in the axis labels, and the thinned drawing copy that keeps the picture.

#include <cmath>
#include <random>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

#include "plot/DoubleYPlot.h"
#include "plot/PlotCanvas.h"
#include "plot/PlotLegend.h"
#include "plot/SiAxisTicker.h"

using Axis = DoubleYPlot::Axis;
using YAxis = DoubleYPlot::YAxis;

Q_DECLARE_METATYPE(QVector<QPointF>)

namespace {

// How many pixels within `area` of `image` are near `colour`.
int colourPixels(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - colour.red()) < 40 &&
                std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    }
    return count;
}

} // namespace

namespace {

const QString kMicro = QString(QChar(0x03BC));

// A sweep as the instrument gives it: voltages in measuring order with a
// little noise, so x is neither sorted nor strictly monotonic, and a current
// with noise that makes every pixel column hold a spread of values.
void noisySweep(int n, QVector<double>& x, QVector<double>& y, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    x.resize(n);
    y.resize(n);
    for (int i = 0; i < n; ++i) {
        const double v = -1.0 + 2.0 * i / (n - 1);
        x[i] = v + 0.0005 * noise(rng);
        y[i] = 1e-6 * (std::exp(3 * v) - 1.0) + 2e-8 * noise(rng);
    }
}

// The pixels of the plot area drawn in the curve's red.
QVector<QVector<bool>> redMask(const QImage& image, const QRect& area) {
    QVector<QVector<bool>> mask(area.width(), QVector<bool>(area.height(), false));
    for (int col = 0; col < area.width(); ++col) {
        for (int row = 0; row < area.height(); ++row) {
            const QColor c = image.pixelColor(area.left() + col, area.top() + row);
            mask[col][row] = c.red() > 180 && c.green() < 120 && c.blue() < 120;
        }
    }
    return mask;
}

// How many red pixels of `a` have no red pixel of `b` within one pixel.
int strayPixels(const QVector<QVector<bool>>& a, const QVector<QVector<bool>>& b) {
    int stray = 0;
    const int w = a.size();
    const int h = w > 0 ? a[0].size() : 0;
    for (int col = 0; col < w; ++col) {
        for (int row = 0; row < h; ++row) {
            if (!a[col][row]) {
                continue;
            }
            bool near = false;
            for (int dc = -1; dc <= 1 && !near; ++dc) {
                for (int dr = -1; dr <= 1 && !near; ++dr) {
                    const int c = col + dc;
                    const int r = row + dr;
                    near = c >= 0 && c < w && r >= 0 && r < h && b[c][r];
                }
            }
            stray += near ? 0 : 1;
        }
    }
    return stray;
}

int redCount(const QVector<QVector<bool>>& mask) {
    int count = 0;
    for (const auto& column : mask) {
        count += column.count(true);
    }
    return count;
}

QImage render(DoubleYPlot& plot) {
    plot.replotNow();
    return plot.grab().toImage();
}

QVector<double> tail(const QVector<double>& v, int from, int to) {
    return v.mid(from, to - from);
}

} // namespace

class DoubleYPlotTest : public QObject {
    Q_OBJECT

private slots:
    void construction() {
        DoubleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"),
                         QStringLiteral("Primary Current"), QStringLiteral("A"),
                         QStringLiteral("Secondary Current"), QStringLiteral("A"));
        QCOMPARE(plot.axisLabel(Axis::Bottom), QStringLiteral("Voltage (V)"));
        QCOMPARE(plot.axisLabel(Axis::Left), QStringLiteral("Primary Current (A)"));
        QCOMPARE(plot.axisLabel(Axis::Right), QStringLiteral("Secondary Current (A)"));
        // The drawing inside: what the plotting library is told to show.
        const voltrace::PlotCanvas* canvas = plot.canvas();
        QVERIFY(canvas);
        QCOMPARE(canvas->parentWidget(), &plot);
        QCOMPARE(canvas->contextMenuPolicy(), Qt::PreventContextMenu);
        QCOMPARE(canvas->xAxis->labelFont().pointSize(), 14);
        QCOMPARE(canvas->yAxis2->labelFont().pointSize(), 14);
        QCOMPARE(canvas->xAxis->tickLabelFont().pointSize(), 12);
        QCOMPARE(canvas->yAxis->tickLabelPadding(), 5);
        QCOMPARE(canvas->yAxis2->tickLabelPadding(), 5);
        QVERIFY(canvas->xAxis->grid()->visible());
        QVERIFY(canvas->yAxis->grid()->visible());
        QVERIFY(!canvas->yAxis2->grid()->visible());
        QCOMPARE(canvas->xAxis->grid()->pen().color().alpha(), 76);
        QVERIFY(canvas->xAxis2->visible());
        QVERIFY(!canvas->xAxis2->tickLabels());
        QVERIFY(canvas->yAxis2->visible());
        QVERIFY(canvas->yAxis2->tickLabels());
        QVERIFY(!canvas->autoAddPlottableToLegend());
        QCOMPARE(plot.getLegend()->borderColour(), QColor(0x53, 0x56, 0x5A));
        QCOMPARE(plot.getLegend()->fillColour(), QColor(0xEB, 0xED, 0xF5));
        QCOMPARE(plot.getLegend()->count(), 0);
        QCOMPARE(plot.curveCount(), 0);
    }

    void scaleFor_data() {
        QTest::addColumn<double>("magnitude");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("zero") << 0.0 << 1.0 << QString();
        QTest::newRow("not finite") << qQNaN() << 1.0 << QString();
        QTest::newRow("ten volts") << 10.5 << 1.0 << QString();
        QTest::newRow("one exactly") << 1.0 << 1.0 << QString();
        QTest::newRow("half a volt") << 0.5 << 1e-3 << QStringLiteral("m");
        QTest::newRow("one milli exactly") << 1e-3 << 1e-3 << QStringLiteral("m");
        QTest::newRow("just below a milli") << 0.000999 << 1e-6 << kMicro;
        QTest::newRow("one micro exactly") << 1e-6 << 1e-6 << kMicro;
        QTest::newRow("nano") << 2.5e-9 << 1e-9 << QStringLiteral("n");
        QTest::newRow("negative") << -0.2 << 1e-3 << QStringLiteral("m");
        QTest::newRow("kilo") << 1500.0 << 1e3 << QStringLiteral("k");
        QTest::newRow("below yocto stays yocto") << 1e-30 << 1e-24 << QStringLiteral("y");
    }
    void scaleFor() {
        QFETCH(double, magnitude);
        QFETCH(double, factor);
        QFETCH(QString, prefix);
        const auto scale = voltrace::SiAxisTicker::scaleFor(magnitude);
        QCOMPARE(scale.prefix, prefix);
        QVERIFY2(std::fabs(scale.factor / factor - 1.0) < 1e-12,
                 qPrintable(QString::number(scale.factor)));
    }

    // The label follows the visible range, and the tick values are written in
    // the label's unit.
    void axisLabelFollowsRange_data() {
        QTest::addColumn<int>("axis");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tick");
        QTest::newRow("microamperes")
            << int(Axis::Left) << 0.0 << 5e-6 << QStringLiteral("Primary Current (") + kMicro + "A)"
            << QStringLiteral("4");
        QTest::newRow("negative milliamperes")
            << int(Axis::Left) << -0.02 << 0.01 << QStringLiteral("Primary Current (mA)")
            << QStringLiteral("-10");
        QTest::newRow("nanoamperes right")
            << int(Axis::Right) << -3e-9 << 3e-9 << QStringLiteral("Secondary Current (nA)")
            << QStringLiteral("2");
        QTest::newRow("volts") << int(Axis::Bottom) << -10.5 << 10.5
                               << QStringLiteral("Voltage (V)") << QStringLiteral("10");
        QTest::newRow("millivolts") << int(Axis::Bottom) << 0.0 << 0.5
                                    << QStringLiteral("Voltage (mV)") << QStringLiteral("400");
        QTest::newRow("amperes") << int(Axis::Left) << 0.0 << 0.0
                                 << QStringLiteral("Primary Current (A)") << QString();
    }
    void axisLabelFollowsRange() {
        QFETCH(int, axis);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(QString, label);
        QFETCH(QString, tick);
        DoubleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"),
                         QStringLiteral("Primary Current"), QStringLiteral("A"),
                         QStringLiteral("Secondary Current"), QStringLiteral("A"));
        plot.resize(900, 600);
        plot.setAxisRange(Axis(axis), lower, upper);
        QCOMPARE(plot.axisLabel(Axis(axis)), label);
        plot.replotNow();
        const QStringList ticks = plot.axisTickLabels(Axis(axis));
        QVERIFY(!ticks.isEmpty());
        for (const QString& t : ticks) {
            QVERIFY2(!t.contains(QLatin1Char('e')), qPrintable(t));
        }
        if (!tick.isEmpty()) {
            QVERIFY2(ticks.contains(tick), qPrintable(ticks.join(' ')));
        }
    }

    void labelWithoutUnit() {
        DoubleYPlot plot(QStringLiteral("Index"), QString(), QString(), QStringLiteral("A"));
        plot.setAxisRange(Axis::Bottom, 0.0, 0.001);
        QCOMPARE(plot.axisLabel(Axis::Bottom), QStringLiteral("Index"));
        plot.setAxisRange(Axis::Left, 0.0, 0.001);
        QCOMPARE(plot.axisLabel(Axis::Left), QStringLiteral("(mA)"));
    }

    // Secondary curves are drawn against the right axis; automatic ranging
    // fits each y axis to its own curves and x to all of them.
    void curvesOnTheirAxes() {
        DoubleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"),
                         QStringLiteral("Primary Current"), QStringLiteral("A"),
                         QStringLiteral("Secondary Current"), QStringLiteral("A"));
        const auto primary =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        QPen dashed(Qt::red, 2, Qt::DashLine);
        const auto secondary =
            plot.addCurve(YAxis::Secondary, dashed, QStringLiteral("Pixel 1 Second"));
        plot.setCurveData(primary, {0.0, 1.0, 2.0}, {1e-6, 2e-6, 3e-6});
        plot.setCurveData(secondary, {0.0, 1.0, 4.0}, {-1.0, 5.0, 2.0});
        QCOMPARE(plot.curveAxis(primary), YAxis::Primary);
        QCOMPARE(plot.curveAxis(secondary), YAxis::Secondary);
        QCOMPARE(plot.curvePen(secondary).style(), Qt::DashLine);
        QCOMPARE(plot.curveName(secondary), QStringLiteral("Pixel 1 Second"));
        plot.resetView();
        const auto [xl, xu] = plot.axisRange(Axis::Bottom);
        const auto [ll, lu] = plot.axisRange(Axis::Left);
        const auto [rl, ru] = plot.axisRange(Axis::Right);
        QVERIFY(xl < 0.0 && xl > -0.2 && xu > 4.0 && xu < 4.2);
        QVERIFY(ll < 1e-6 && ll > 0.9e-6 && lu > 3e-6 && lu < 3.1e-6);
        QVERIFY(rl < -1.0 && rl > -1.2 && ru > 5.0 && ru < 5.2);
        QCOMPARE(plot.axisLabel(Axis::Left).right(3), kMicro + QStringLiteral("A)"));
    }

    // The wheel zooms x and the left axis; the right axis keeps its range.
    // Manual zoom switches automatic ranging off until Reset View.
    void wheelZoomLeavesRightAxis() {
        DoubleYPlot plot;
        plot.resize(800, 600);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.setAxisRange(Axis::Bottom, 0, 10);
        plot.setAxisRange(Axis::Left, 0, 10);
        plot.setAxisRange(Axis::Right, 0, 10);
        plot.replotNow();
        // The wheel turns over the plot area; the event goes to the widget
        // there, as the window system would deliver it.
        QWidget* const under = plot.childAt(plot.plotArea().center());
        QVERIFY(under);
        const QPoint centre = under->mapFrom(&plot, plot.plotArea().center());
        QWheelEvent wheel(QPointF(centre), QPointF(under->mapToGlobal(centre)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(under, &wheel);
        const auto [xl, xu] = plot.axisRange(Axis::Bottom);
        const auto [ll, lu] = plot.axisRange(Axis::Left);
        QVERIFY2(xu - xl < 9.9, qPrintable(QString::number(xu - xl)));
        QVERIFY(lu - ll < 9.9);
        QCOMPARE(plot.axisRange(Axis::Right), std::make_pair(0.0, 10.0));
        QVERIFY(!plot.autoRange());
    }

    void dragPansLeavesRightAxis() {
        DoubleYPlot plot;
        plot.resize(800, 600);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.setAxisRange(Axis::Bottom, 0, 10);
        plot.setAxisRange(Axis::Left, 0, 10);
        plot.setAxisRange(Axis::Right, 0, 10);
        plot.replotNow();
        // The drag starts in the plot area, in the widget the window system
        // would deliver the press to, which then has the mouse.
        QWidget* const under = plot.childAt(plot.plotArea().center());
        QVERIFY(under);
        const QPoint from = under->mapFrom(&plot, plot.plotArea().center());
        const QPoint to = from + QPoint(100, 80);
        QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(under, &press);
        QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(under, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(under, &release);
        const auto [xl, xu] = plot.axisRange(Axis::Bottom);
        const auto [ll, lu] = plot.axisRange(Axis::Left);
        QVERIFY2(xl < -0.5, qPrintable(QString::number(xl)));
        QVERIFY(qFuzzyCompare(xu - xl, 10.0));
        QVERIFY2(ll > 0.5, qPrintable(QString::number(ll)));
        QCOMPARE(plot.axisRange(Axis::Right), std::make_pair(0.0, 10.0));
        QVERIFY(!plot.autoRange());

        // Reset View fits everything again and follows new data.
        const auto curve =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot.setCurveData(curve, {2.0, 3.0}, {20.0, 30.0});
        plot.resetView();
        QVERIFY(plot.autoRange());
        QVERIFY(plot.axisRange(Axis::Left).first > 19.0);
        plot.extendCurveData(curve, {4.0}, {40.0});
        plot.replotNow();
        QVERIFY(plot.axisRange(Axis::Left).second > 40.0);
        QVERIFY(plot.axisRange(Axis::Bottom).second > 4.0);
    }

    // Only curves given an entry appear in the legend; the legend sits 5
    // pixels in from the plot area's corner; clearing leaves it in place.
    void legendOnlyWhereAdded() {
        DoubleYPlot plot;
        plot.resize(800, 600);
        auto* legend = plot.getLegend();
        const auto first =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 2"));
        plot.addCurve(YAxis::Secondary, QPen(Qt::red, 2, Qt::DashLine),
                      QStringLiteral("Pixel 2 Second"));
        const auto third =
            plot.addCurve(YAxis::Primary, QPen(Qt::blue, 2), QStringLiteral("Pixel 5"));
        QCOMPARE(legend->count(), 0);
        legend->addItem(first, QStringLiteral("Pixel 2"));
        plot.addLegendEntry(third, QStringLiteral("Pixel 5"));
        QCOMPARE(legend->labels(), QStringList({"Pixel 2", "Pixel 5"}));
        plot.replotNow();
        QCOMPARE(legend->offset(), QPoint(5, 5));
        QVERIFY(plot.plotArea().contains(legend->geometry()));

        const QImage image = plot.grab().toImage();
        const QRect box = legend->geometry();
        QCOMPARE(image.pixelColor(box.center().x(), box.top()), QColor(0x53, 0x56, 0x5A));
        QCOMPARE(image.pixelColor(box.right() - 2, box.bottom() - 2), QColor(0xEB, 0xED, 0xF5));

        plot.clearCurves();
        QCOMPARE(plot.curveCount(), 0);
        QCOMPARE(legend->count(), 0);
        QCOMPARE(legend->fillColour(), QColor(0xEB, 0xED, 0xF5));
        plot.clearCurves();
        QCOMPARE(plot.curveCount(), 0);
        const auto again =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 7"));
        QVERIFY(again != first && again != third);
        legend->addItem(again, QStringLiteral("Pixel 7"));
        plot.replotNow();
        QCOMPARE(legend->labels(), QStringList({"Pixel 7"}));
        QCOMPARE(legend->offset(), QPoint(5, 5));
    }

    // A curve joins its points in measuring order: the return leg of a
    // hysteresis sweep is drawn back, not sorted into the forward leg.
    void measuringOrderKept() {
        DoubleYPlot plot;
        plot.resize(800, 600);
        const auto curve =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        const QVector<double> x = {0.0, 0.5, 1.0, 0.5, 0.0};
        const QVector<double> y = {0.0, 1.0, 2.0, 3.0, 4.0};
        plot.setCurveData(curve, x, y);
        plot.replotNow();
        QVector<QPointF> expected;
        for (int i = 0; i < x.size(); ++i) {
            expected.append(QPointF(x[i], y[i]));
        }
        QCOMPARE(plot.drawnPoints(curve), expected);
    }

    // A missing value stays a gap and is handed on as such.
    void gapKept() {
        DoubleYPlot plot;
        plot.resize(800, 600);
        const auto curve =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        QVector<double> x, y;
        noisySweep(2000, x, y);
        y[1000] = qQNaN();
        plot.setCurveData(curve, x, y);
        plot.resetView();
        plot.replotNow();
        int gaps = 0;
        for (const QPointF& p : plot.drawnPoints(curve)) {
            gaps += std::isnan(p.y()) ? 1 : 0;
        }
        QCOMPARE(gaps, 1);
    }

    // For every pixel column, the thinned copy holds the same lowest and
    // highest value as the full data, and draws the same picture.
    void thinningKeepsThePicture() {
        QVector<double> x, y;
        noisySweep(50000, x, y);
        DoubleYPlot thinned;
        DoubleYPlot full;
        full.setThinning(false);
        QImage images[2];
        QRect area;
        int drawn[2] = {0, 0};
        DoubleYPlot* plots[2] = {&thinned, &full};
        for (int i = 0; i < 2; ++i) {
            DoubleYPlot& plot = *plots[i];
            plot.resize(1000, 700);
            const auto curve = plot.addCurve(YAxis::Primary, QPen(QColor(220, 0, 0), 2),
                                             QStringLiteral("Pixel 1"));
            plot.setCurveData(curve, x, y);
            plot.resetView();
            images[i] = render(plot);
            area = plot.plotArea();
            drawn[i] = plot.drawnPoints(curve).size();
        }
        QCOMPARE(drawn[1], 50000);
        QVERIFY2(drawn[0] < 50000 / 8, qPrintable(QString::number(drawn[0])));
        QCOMPARE(thinned.plotArea(), full.plotArea());
        QCOMPARE(thinned.axisRange(Axis::Left), full.axisRange(Axis::Left));

        // The same pixels are drawn, to within one pixel where the line's
        // smoothed edge falls either side of the colour threshold.
        const auto a = redMask(images[0], area);
        const auto b = redMask(images[1], area);
        QVERIFY(redCount(b) > area.width() * 2);
        const int stray_thinned = strayPixels(a, b);
        const int stray_full = strayPixels(b, a);
        QVERIFY2(stray_thinned == 0 && stray_full == 0,
                 qPrintable(QStringLiteral("%1 and %2 stray pixels of %3 and %4")
                                .arg(stray_thinned)
                                .arg(stray_full)
                                .arg(redCount(a))
                                .arg(redCount(b))));
        const double ratio = double(redCount(a)) / redCount(b);
        QVERIFY2(ratio > 0.9 && ratio < 1.1, qPrintable(QString::number(ratio)));
    }

    // Per pixel column of the drawing, the thinned points keep the extremes
    // of the full data exactly.
    void thinningKeepsColumnExtremes() {
        QVector<double> x, y;
        noisySweep(20000, x, y, 11);
        DoubleYPlot plot;
        plot.resize(700, 500);
        const auto curve =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot.setCurveData(curve, x, y);
        plot.resetView();
        plot.replotNow();
        // The plot's columns: the pixel width rounded down to a power of two.
        const double pixel = std::ldexp(1.0, std::ilogb((plot.axisRange(Axis::Bottom).second -
                                                         plot.axisRange(Axis::Bottom).first) /
                                                        plot.plotArea().width()));
        auto extremes = [pixel](const QVector<QPointF>& points) {
            QMap<qint64, QPair<double, double>> byColumn;
            for (const QPointF& p : points) {
                const qint64 col = qint64(std::floor(p.x() / pixel));
                auto it = byColumn.find(col);
                if (it == byColumn.end()) {
                    byColumn.insert(col, {p.y(), p.y()});
                } else {
                    it->first = std::min(it->first, p.y());
                    it->second = std::max(it->second, p.y());
                }
            }
            return byColumn;
        };
        QVector<QPointF> all;
        for (int i = 0; i < x.size(); ++i) {
            all.append(QPointF(x[i], y[i]));
        }
        const auto full = extremes(all);
        const auto kept = extremes(plot.drawnPoints(curve));
        QVERIFY(plot.drawnPoints(curve).size() < x.size() / 3);
        QCOMPARE(kept.size(), full.size());
        QVERIFY(kept == full);
    }

    // Appending in pieces gives what replacing with the whole data gives,
    // also when the scale changes between the pieces.
    void extendEqualsReplace_data() {
        QTest::addColumn<bool>("thin");
        QTest::addColumn<bool>("repaint_between");
        QTest::newRow("thinned") << true << false;
        QTest::newRow("thinned, repainted as it grows") << true << true;
        QTest::newRow("every point") << false << true;
    }
    void extendEqualsReplace() {
        QFETCH(bool, thin);
        QFETCH(bool, repaint_between);
        QVector<double> x, y;
        noisySweep(12000, x, y, 3);
        DoubleYPlot grown;
        DoubleYPlot whole;
        grown.setThinning(thin);
        whole.setThinning(thin);
        grown.resize(900, 600);
        whole.resize(900, 600);
        const auto g =
            grown.addCurve(YAxis::Secondary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        const auto w =
            whole.addCurve(YAxis::Secondary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> piece(1, 400);
        for (int from = 0; from < x.size();) {
            const int to = std::min<int>(x.size(), from + piece(rng));
            grown.extendCurveData(g, tail(x, from, to), tail(y, from, to));
            if (repaint_between) {
                grown.replotNow();
            }
            from = to;
        }
        whole.setCurveData(w, x, y);
        grown.replotNow();
        whole.replotNow();
        QCOMPARE(grown.curveX(g), x);
        QCOMPARE(grown.curveY(g), y);
        QCOMPARE(grown.axisRange(Axis::Right), whole.axisRange(Axis::Right));
        QCOMPARE(grown.drawnPoints(g), whole.drawnPoints(w));
    }

    // A curve cleared away is left alone by late operations.
    void clearedCurveIgnored() {
        DoubleYPlot plot;
        const auto curve =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot.clearCurves();
        QVERIFY(!plot.hasCurve(curve));
        plot.setCurveData(curve, {1.0}, {1.0});
        plot.extendCurveData(curve, {2.0}, {2.0});
        plot.addLegendEntry(curve, QStringLiteral("Pixel 1"));
        QCOMPARE(plot.curveCount(), 0);
        QCOMPARE(plot.getLegend()->count(), 0);
        QVERIFY(plot.curveX(curve).isEmpty());
        QVERIFY(plot.drawnPoints(curve).isEmpty());
    }

    // Replacing data starts the curve over.
    void replaceDropsOldPoints() {
        DoubleYPlot plot;
        plot.resize(800, 600);
        const auto curve =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot.setCurveData(curve, {0.0, 1.0, 2.0}, {5.0, 6.0, 7.0});
        plot.setCurveData(curve, {3.0, 4.0}, {1.0, 2.0});
        plot.replotNow();
        QCOMPARE(plot.curveX(curve), QVector<double>({3.0, 4.0}));
        QCOMPARE(plot.drawnPoints(curve), QVector<QPointF>({QPointF(3.0, 1.0), QPointF(4.0, 2.0)}));
        const auto [ll, lu] = plot.axisRange(Axis::Left);
        QVERIFY(lu < 3.0 && ll > 0.5);
    }

    // A sweep's first point is on screen before its second arrives: a lone
    // point is drawn as a dot in the curve's colour, on either axis and in
    // either view; with a second point it is a line again, without dots.
    void lonePointIsDrawn_data() {
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<bool>("log");
        QTest::newRow("primary, linear") << false << false;
        QTest::newRow("secondary, linear") << true << false;
        QTest::newRow("primary, log") << false << true;
    }
    void lonePointIsDrawn() {
        QFETCH(bool, secondary);
        QFETCH(bool, log);
        DoubleYPlot plot;
        plot.resize(800, 600);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.setLogCurrent(log);
        const QColor colour(200, 0, 0);
        const auto curve = plot.addCurve(secondary ? YAxis::Secondary : YAxis::Primary,
                                         QPen(colour, 2, secondary ? Qt::DashLine : Qt::SolidLine),
                                         QStringLiteral("Pixel 1"));
        plot.setCurveData(curve, {0.1}, {2e-6});
        plot.replotNow();
        // Where the point is: automatic ranging centres it across, and
        // within its axis's range (linear or by decades) up and down.
        const QRect lone_area = plot.plotArea();
        const auto [y_low, y_high] = plot.axisRange(secondary ? Axis::Right : Axis::Left);
        const double share = log ? std::log10(2e-6 / y_low) / std::log10(y_high / y_low)
                                 : (2e-6 - y_low) / (y_high - y_low);
        const QPoint centre(lone_area.center().x(),
                            static_cast<int>(lone_area.bottom() - share * lone_area.height()));
        QCOMPARE(colourPixels(plot.grab().toImage(), QRect(centre - QPoint(6, 6), QSize(13, 13)),
                              colour) > 0,
                 true);

        // Two points: a line through the middle, no dot at its ends.
        plot.extendCurveData(curve, {0.3}, {4e-6});
        plot.replotNow();
        const QImage two = plot.grab().toImage();
        const QRect area = plot.plotArea();
        const QRect first_end(area.left() - 6, area.bottom() - 6, 13, 13);
        QVERIFY(colourPixels(two, area, colour) > 0);
        // A dot of 7 pixels is over 30 pixels of colour; a line's end of
        // width 2 within half the square is well under that.
        QVERIFY2(colourPixels(two, first_end, colour) < 25,
                 qPrintable(QString::number(colourPixels(two, first_end, colour))));
    }

    // A repaint asked for now is drawn before the call returns; requests
    // made before the next turn of the event loop give one repaint. Around
    // each, the started notice comes once the ranges fit the new data, the
    // finished one after the drawing.
    void repaintNotices_data() {
        QTest::addColumn<bool>("now");
        QTest::addColumn<int>("requests");
        QTest::newRow("repaint now") << true << 1;
        QTest::newRow("three requests") << false << 3;
    }
    void repaintNotices() {
        QFETCH(bool, now);
        QFETCH(int, requests);
        DoubleYPlot plot;
        plot.resize(800, 600);
        const auto curve =
            plot.addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot.setCurveData(curve, {0.0, 1.0}, {0.0, 1.0});
        plot.replotNow();
        // What building the plot left queued is done before counting.
        QCoreApplication::processEvents();
        QSignalSpy started(&plot, &DoubleYPlot::replot_started_signal);
        QSignalSpy finished(&plot, &DoubleYPlot::replot_finished_signal);
        QStringList order;
        double x_upper_at_start = 0.0;
        connect(&plot, &DoubleYPlot::replot_started_signal, this, [&] {
            order << QStringLiteral("started");
            x_upper_at_start = plot.axisRange(Axis::Bottom).second;
        });
        connect(&plot, &DoubleYPlot::replot_finished_signal, this,
                [&] { order << QStringLiteral("finished"); });

        plot.extendCurveData(curve, {5.0}, {2.0});
        for (int i = 0; i < requests; ++i) {
            if (now) {
                plot.replotNow();
            } else {
                plot.requestReplot();
            }
        }
        if (!now) {
            QCOMPARE(finished.count(), 0);
            QVERIFY(finished.wait());
            QCoreApplication::processEvents();
        }
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(order, QStringList({QStringLiteral("started"), QStringLiteral("finished")}));
        QVERIFY2(x_upper_at_start > 5.0, qPrintable(QString::number(x_upper_at_start)));
    }

    // A plot that was never shown draws at the size it was given, as it
    // does on screen: voltrace-cli's picture is such a plot.
    void drawsAtItsSizeUnshown_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("picture size") << QSize(1200, 800);
        QTest::newRow("small") << QSize(500, 400);
    }
    void drawsAtItsSizeUnshown() {
        QFETCH(QSize, size);
        DoubleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"),
                         QStringLiteral("Primary Current"), QStringLiteral("A"),
                         QStringLiteral("Secondary Current"), QStringLiteral("A"));
        plot.resize(size);
        plot.replotNow();
        QVERIFY(!plot.isVisible());
        const QRect area = plot.plotArea();
        // The axes' labels and values take less than 150 pixels on either side.
        QVERIFY2(QRect(QPoint(0, 0), size).contains(area) && area.width() > size.width() - 150 &&
                     area.height() > size.height() - 150,
                 qPrintable(QStringLiteral("%1,%2 %3 x %4")
                                .arg(area.x())
                                .arg(area.y())
                                .arg(area.width())
                                .arg(area.height())));
    }

    // Clearing the plot for a new run puts the right axis back to what it
    // shows without data, so a run without the secondary current does not
    // show the last run's secondary values; in the log view too, and the
    // linear view that the log view keeps is emptied as well.
    void clearingEmptiesTheRightAxis_data() {
        QTest::addColumn<bool>("log");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::newRow("linear") << false << 0.0 << 1.0;
        QTest::newRow("log") << true << 1e-9 << 1e-3;
    }
    void clearingEmptiesTheRightAxis() {
        QFETCH(bool, log);
        QFETCH(double, lower);
        QFETCH(double, upper);
        DoubleYPlot plot(QString(), QString(), QString(), QString(),
                         QStringLiteral("Secondary Current"), QStringLiteral("A"));
        plot.resize(800, 600);
        plot.setLogCurrent(log);
        const auto second =
            plot.addCurve(YAxis::Secondary, QPen(Qt::red, 2), QStringLiteral("Pixel 1 Second"));
        plot.setCurveData(second, {0.0, 1.0}, {-40e-6, -10e-6});
        plot.replotNow();
        QVERIFY(plot.axisRange(Axis::Right) != std::make_pair(lower, upper));

        plot.clearCurves();
        // The next run has a primary curve only.
        const auto primary =
            plot.addCurve(YAxis::Primary, QPen(Qt::blue, 2), QStringLiteral("Pixel 1"));
        plot.setCurveData(primary, {0.0, 1.0}, {1e-3, 2e-3});
        plot.replotNow();
        QCOMPARE(plot.axisRange(Axis::Right), std::make_pair(lower, upper));
        QCOMPARE(plot.axisLabel(Axis::Right), QStringLiteral("Secondary Current (A)"));
        if (log) {
            plot.setLogCurrent(false);
            plot.replotNow();
            QCOMPARE(plot.axisRange(Axis::Right), std::make_pair(0.0, 1.0));
            QCOMPARE(plot.axisLabel(Axis::Right), QStringLiteral("Secondary Current (A)"));
        }
    }

    // A curve's marked points (a cell's maximum power points) are drawn as
    // symbols of the curve's colour where the points are, on the curve's
    // axis and in either view; they leave the ranges to the data, and go
    // when they are replaced by none or the curves are cleared.
    void markersOnTheirCurve_data() {
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<bool>("log");
        QTest::addColumn<QVector<QPointF>>("points");
        QTest::newRow("one point, primary")
            << false << false << QVector<QPointF>{QPointF(0.55, -16e-3)};
        QTest::newRow("two legs, primary")
            << false << false << QVector<QPointF>{QPointF(0.55, -16e-3), QPointF(0.50, -15e-3)};
        QTest::newRow("secondary axis") << true << false << QVector<QPointF>{QPointF(0.55, -16e-3)};
        QTest::newRow("log view") << false << true << QVector<QPointF>{QPointF(0.55, -16e-3)};
    }
    void markersOnTheirCurve() {
        QFETCH(bool, secondary);
        QFETCH(bool, log);
        QFETCH(QVector<QPointF>, points);
        DoubleYPlot plot;
        plot.resize(800, 600);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.setLogCurrent(log);
        const QColor colour(0, 0, 200);
        const auto curve = plot.addCurve(secondary ? YAxis::Secondary : YAxis::Primary,
                                         QPen(colour, 2), QStringLiteral("Pixel 8"));
        // A cell's curve: from -20 mA at 0 V to +20 mA at 1 V.
        QVector<double> x;
        QVector<double> y;
        for (int i = 0; i <= 20; ++i) {
            x.append(0.05 * i);
            y.append(-20e-3 + 40e-3 * i / 20.0);
        }
        plot.setCurveData(curve, x, y);
        plot.replotNow();
        const auto x_range = plot.axisRange(Axis::Bottom);
        const Axis value_axis = secondary ? Axis::Right : Axis::Left;
        const auto y_range = plot.axisRange(value_axis);
        // A white background where the markers will be.
        const QImage before = plot.grab().toImage();

        plot.setCurveMarkers(curve, points);
        plot.replotNow();
        QCOMPARE(plot.curveMarkers(curve), points);
        QCOMPARE(plot.axisRange(Axis::Bottom), x_range);
        QCOMPARE(plot.axisRange(value_axis), y_range);
        const QVector<QPointF> drawn = plot.markerPixels(curve);
        QCOMPARE(drawn.size(), points.size());
        const QRect area = plot.plotArea();
        const QImage after = plot.grab().toImage();
        for (int i = 0; i < points.size(); ++i) {
            const double x_share =
                (points[i].x() - x_range.first) / (x_range.second - x_range.first);
            const double y_value = log ? std::fabs(points[i].y()) : points[i].y();
            const double y_share =
                log ? std::log10(y_value / y_range.first) /
                          std::log10(y_range.second / y_range.first)
                    : (y_value - y_range.first) / (y_range.second - y_range.first);
            const QPointF expected(area.left() + x_share * area.width(),
                                   area.bottom() - y_share * area.height());
            QVERIFY2(std::abs(drawn[i].x() - expected.x()) <= 2.0 &&
                         std::abs(drawn[i].y() - expected.y()) <= 2.0,
                     qPrintable(QStringLiteral("%1,%2 against %3,%4")
                                    .arg(drawn[i].x())
                                    .arg(drawn[i].y())
                                    .arg(expected.x())
                                    .arg(expected.y())));
            // More of the curve's colour around the point than the line alone
            // gave: the symbol is drawn there, in that colour.
            const QRect around(drawn[i].toPoint() - QPoint(5, 5), QSize(11, 11));
            QVERIFY2(colourPixels(after, around, colour) > colourPixels(before, around, colour) + 8,
                     qPrintable(QStringLiteral("%1 then %2")
                                    .arg(colourPixels(before, around, colour))
                                    .arg(colourPixels(after, around, colour))));
        }

        // Switching the view keeps them on the curve's values.
        plot.setLogCurrent(!log);
        plot.replotNow();
        QCOMPARE(plot.markerPixels(curve).size(), points.size());
        plot.setLogCurrent(log);

        plot.setCurveMarkers(curve, {});
        QVERIFY(plot.curveMarkers(curve).isEmpty());
        QVERIFY(plot.markerPixels(curve).isEmpty());
        plot.setCurveMarkers(curve, points);
        plot.clearCurves();
        QVERIFY(plot.curveMarkers(curve).isEmpty());
        QVERIFY(plot.markerPixels(curve).isEmpty());
        // Markers for a curve the plot no longer holds change nothing.
        plot.setCurveMarkers(curve, points);
        QCOMPARE(plot.curveCount(), 0);
    }
};

QTEST_MAIN(DoubleYPlotTest)
#include "tst_DoubleYPlot.moc"
