// SPDX-License-Identifier: GPL-3.0-or-later
// The log view of the currents: both current axes on a logarithmic scale of
// the absolute current, zero currents left out, decade ticks each with its
// own prefix, the measured data untouched, and the linear view back as it
// was when the log view goes off.

#include <cmath>
#include <random>

#include <QtTest>

#include "plot/DoubleYPlot.h"
#include "plot/SiLogAxisTicker.h"

using Axis = DoubleYPlot::Axis;
using YAxis = DoubleYPlot::YAxis;

namespace {

const QString kMicro = QString(QChar(0x03BC));

std::unique_ptr<DoubleYPlot> currentPlot() {
    auto plot = std::make_unique<DoubleYPlot>(
        QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Primary Current"),
        QStringLiteral("A"), QStringLiteral("Secondary Current"), QStringLiteral("A"));
    plot->resize(900, 700);
    return plot;
}

QVector<QPointF> pointsOf(const QVector<double>& x, const QVector<double>& y) {
    QVector<QPointF> points;
    for (int i = 0; i < x.size(); ++i) {
        points.append(QPointF(x[i], y[i]));
    }
    return points;
}

// A diode: about 1 nA of reverse current up to milliamperes forward.
void diodeSweep(int n, QVector<double>& x, QVector<double>& y) {
    x.resize(n);
    y.resize(n);
    for (int i = 0; i < n; ++i) {
        const double v = -1.0 + 2.0 * i / (n - 1);
        x[i] = v;
        y[i] = 1e-9 * (std::exp(v / 0.05) - 1.0);
    }
}

// Rows of the plot area that hold a pixel of the curve's red.
int redRows(const QImage& image, const QRect& area) {
    int rows = 0;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        for (int col = area.left(); col <= area.right(); ++col) {
            const QColor c = image.pixelColor(col, row);
            if (c.red() > 180 && c.green() < 120 && c.blue() < 120) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

// The share of the plot area's columns holding the curve in which the curve
// goes no higher than the bottom twentieth of the area: a flat line along
// the bottom.
double flatShare(const QImage& image, const QRect& area) {
    const int floor = area.bottom() - area.height() / 20;
    int columns = 0;
    int flat = 0;
    for (int col = area.left(); col <= area.right(); ++col) {
        for (int row = area.top(); row <= area.bottom(); ++row) {
            const QColor c = image.pixelColor(col, row);
            if (c.red() > 180 && c.green() < 120 && c.blue() < 120) {
                ++columns;
                flat += row >= floor ? 1 : 0;
                break;
            }
        }
    }
    return columns > 0 ? double(flat) / columns : 0.0;
}

} // namespace

class LogCurrentTest : public QObject {
    Q_OBJECT

private slots:
    // Every decade tick carries its own prefix; a tick computed a rounding
    // error off its power of ten reads the same.
    void tickLabels_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("1 pA") << 1e-12 << QStringLiteral("1 pA");
        QTest::newRow("1 nA") << 1e-9 << QStringLiteral("1 nA");
        QTest::newRow("10 nA") << 1e-8 << QStringLiteral("10 nA");
        QTest::newRow("100 nA") << 1e-7 << QStringLiteral("100 nA");
        QTest::newRow("1 uA") << 1e-6 << QStringLiteral("1 ") + kMicro + QStringLiteral("A");
        QTest::newRow("1 uA from below")
            << 0.9999999999999e-6 << QStringLiteral("1 ") + kMicro + QStringLiteral("A");
        QTest::newRow("100 uA from above")
            << 1.0000000000001e-4 << QStringLiteral("100 ") + kMicro + QStringLiteral("A");
        QTest::newRow("1 mA") << 1e-3 << QStringLiteral("1 mA");
        QTest::newRow("100 mA") << 0.1 << QStringLiteral("100 mA");
        QTest::newRow("1 A") << 1.0 << QStringLiteral("1 A");
    }
    void tickLabels() {
        QFETCH(double, value);
        QFETCH(QString, label);
        const voltrace::SiLogAxisTicker ticker(QStringLiteral("A"));
        QCOMPARE(ticker.labelFor(value, QLocale::c()), label);
    }

    // What the painter gets in the log view: magnitudes, without the points
    // of zero current, on whichever axis the curve belongs to; the curve's
    // data stay as measured, and the linear view draws them as before.
    void transform_data() {
        QTest::addColumn<int>("axis");
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<QVector<double>>("x_shown");
        QTest::addColumn<QVector<double>>("y_shown");
        const QVector<double> x{-0.2, -0.1, 0.0, 0.1, 0.2};
        QTest::newRow("positive currents unchanged")
            << int(YAxis::Primary) << QVector<double>{1e-9, 2e-8, 3e-7, 4e-6, 5e-5} << x
            << QVector<double>{1e-9, 2e-8, 3e-7, 4e-6, 5e-5};
        QTest::newRow("negative currents by magnitude")
            << int(YAxis::Primary) << QVector<double>{-5e-5, -4e-6, 3e-7, -2e-8, 1e-9} << x
            << QVector<double>{5e-5, 4e-6, 3e-7, 2e-8, 1e-9};
        QTest::newRow("zeros left out")
            << int(YAxis::Primary) << QVector<double>{-1e-6, 0.0, 1e-6, 0.0, 2e-6}
            << QVector<double>{-0.2, 0.0, 0.2} << QVector<double>{1e-6, 1e-6, 2e-6};
        QTest::newRow("secondary axis, signs and zeros")
            << int(YAxis::Secondary) << QVector<double>{0.0, -3e-3, 2e-3, -1e-12, 0.0}
            << QVector<double>{-0.1, 0.0, 0.1} << QVector<double>{3e-3, 2e-3, 1e-12};
        QTest::newRow("only zeros")
            << int(YAxis::Primary) << QVector<double>{0.0, 0.0, 0.0, 0.0, 0.0} << QVector<double>{}
            << QVector<double>{};
    }
    void transform() {
        QFETCH(int, axis);
        QFETCH(QVector<double>, y);
        QFETCH(QVector<double>, x_shown);
        QFETCH(QVector<double>, y_shown);
        const QVector<double> x{-0.2, -0.1, 0.0, 0.1, 0.2};
        auto plot = currentPlot();
        plot->setThinning(false);
        const auto curve = plot->addCurve(YAxis(axis), QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot->setCurveData(curve, x, y);

        plot->setLogCurrent(true);
        plot->replotNow();
        QVERIFY(plot->logCurrent());
        QCOMPARE(plot->drawnPoints(curve), pointsOf(x_shown, y_shown));
        QCOMPARE(plot->curveX(curve), x);
        QCOMPARE(plot->curveY(curve), y);

        plot->setLogCurrent(false);
        plot->replotNow();
        QVERIFY(!plot->logCurrent());
        QCOMPARE(plot->drawnPoints(curve), pointsOf(x, y));
        QCOMPARE(plot->curveY(curve), y);
    }

    // Points that arrive while the log view is on are drawn the log way too.
    void pointsArrivingInLogView() {
        auto plot = currentPlot();
        plot->setThinning(false);
        const auto curve =
            plot->addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot->setLogCurrent(true);
        plot->setCurveData(curve, {0.0, 0.1}, {-2e-6, 0.0});
        plot->extendCurveData(curve, {0.2, 0.3}, {0.0, -3e-5});
        plot->replotNow();
        QCOMPARE(plot->drawnPoints(curve),
                 QVector<QPointF>({QPointF(0.0, 2e-6), QPointF(0.3, 3e-5)}));
        QCOMPARE(plot->curveY(curve), QVector<double>({-2e-6, 0.0, 0.0, -3e-5}));
    }

    // Both current axes turn logarithmic, fitted to their own curves, with
    // the bare unit in the label and a labelled tick per decade; the voltage
    // axis stays as it was.
    void axes() {
        auto plot = currentPlot();
        const auto primary =
            plot->addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        const auto secondary =
            plot->addCurve(YAxis::Secondary, QPen(Qt::red, 2, Qt::DashLine), QStringLiteral("s"));
        plot->setCurveData(primary, {-1.0, 0.0, 0.5, 1.0}, {-2e-9, 0.0, 4e-6, 3e-3});
        plot->setCurveData(secondary, {-1.0, 0.0, 1.0}, {5e-7, -2e-5, 0.0});
        plot->resetView();
        const auto x_before = plot->axisRange(Axis::Bottom);

        plot->setLogCurrent(true);
        plot->replotNow();
        QVERIFY(plot->axisLogarithmic(Axis::Left));
        QVERIFY(plot->axisLogarithmic(Axis::Right));
        QVERIFY(!plot->axisLogarithmic(Axis::Bottom));
        QCOMPARE(plot->axisRange(Axis::Bottom), x_before);
        QCOMPARE(plot->axisLabel(Axis::Left), QStringLiteral("Primary Current (A)"));
        QCOMPARE(plot->axisLabel(Axis::Right), QStringLiteral("Secondary Current (A)"));

        // Six decades of data: a little room beyond the smallest and the
        // largest magnitude.
        const auto [ll, lu] = plot->axisRange(Axis::Left);
        QVERIFY2(ll < 2e-9 && ll > 2e-9 / std::pow(10.0, 0.3) && lu > 3e-3 &&
                     lu < 3e-3 * std::pow(10.0, 0.3),
                 qPrintable(QStringLiteral("%1 .. %2").arg(ll).arg(lu)));
        // Less than two decades: whole decades around them.
        const auto [rl, ru] = plot->axisRange(Axis::Right);
        QVERIFY2(std::fabs(rl / 1e-7 - 1) < 1e-9 && std::fabs(ru / 1e-4 - 1) < 1e-9,
                 qPrintable(QStringLiteral("%1 .. %2").arg(rl).arg(ru)));

        const QStringList left = plot->axisTickLabels(Axis::Left);
        for (const QString& expected :
             {QStringLiteral("10 nA"), QStringLiteral("100 nA"),
              QStringLiteral("1 ") + kMicro + "A", QStringLiteral("10 ") + kMicro + "A",
              QStringLiteral("100 ") + kMicro + "A", QStringLiteral("1 mA")}) {
            QVERIFY2(left.contains(expected), qPrintable(left.join(QStringLiteral(" | "))));
        }
        const QStringList right = plot->axisTickLabels(Axis::Right);
        for (const QString& expected :
             {QStringLiteral("100 nA"), QStringLiteral("1 ") + kMicro + "A",
              QStringLiteral("10 ") + kMicro + "A", QStringLiteral("100 ") + kMicro + "A"}) {
            QVERIFY2(right.contains(expected), qPrintable(right.join(QStringLiteral(" | "))));
        }
    }

    // The automatic log range leaves every point off the frame and always
    // shows at least two labelled decades.
    void logRange_data() {
        QTest::addColumn<double>("smallest");
        QTest::addColumn<double>("largest");
        QTest::newRow("one value on a decade") << 1e-3 << 1e-3;
        QTest::newRow("within one decade") << 2e-6 << 5e-6;
        QTest::newRow("largest on a decade") << 3e-5 << 1e-1;
        QTest::newRow("ten decades") << 1e-12 << 1e-2;
    }
    void logRange() {
        QFETCH(double, smallest);
        QFETCH(double, largest);
        auto plot = currentPlot();
        const auto curve =
            plot->addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot->setCurveData(curve, {0.0, 0.5, 1.0}, {-smallest, 0.0, largest});
        plot->setLogCurrent(true);
        plot->replotNow();
        const auto [lower, upper] = plot->axisRange(Axis::Left);
        const double room = std::pow(10.0, 0.04);
        QVERIFY2(lower * room < smallest && upper > largest * room,
                 qPrintable(QStringLiteral("%1 .. %2").arg(lower).arg(upper)));
        int decades_in_view = 0;
        for (int e = -15; e <= 2; ++e) {
            const double tick = std::pow(10.0, e);
            decades_in_view += tick >= lower * 0.999 && tick <= upper * 1.001 ? 1 : 0;
        }
        QVERIFY2(decades_in_view >= 2, qPrintable(QString::number(decades_in_view)));
        QVERIFY(plot->axisTickLabels(Axis::Left).size() >= 2);
    }

    // Before any data the log axes show 1 nA to 1 mA rather than a range
    // the log scale cannot hold.
    void emptyPlot() {
        auto plot = currentPlot();
        plot->setLogCurrent(true);
        plot->replotNow();
        for (Axis axis : {Axis::Left, Axis::Right}) {
            const auto [lower, upper] = plot->axisRange(axis);
            QVERIFY(std::fabs(lower / 1e-9 - 1) < 1e-9);
            QVERIFY(std::fabs(upper / 1e-3 - 1) < 1e-9);
        }
    }

    // Switching back restores the linear view as the user left it: a zoom
    // stays, automatic ranging fits anew after Reset View.
    void linearViewRestored_data() {
        QTest::addColumn<bool>("zoomed");
        QTest::addColumn<bool>("reset_in_log_view");
        QTest::newRow("zoomed by hand") << true << false;
        QTest::newRow("automatic") << false << false;
        QTest::newRow("Reset View in the log view") << true << true;
    }
    void linearViewRestored() {
        QFETCH(bool, zoomed);
        QFETCH(bool, reset_in_log_view);
        auto plot = currentPlot();
        const auto curve =
            plot->addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot->setCurveData(curve, {0.0, 1.0, 2.0}, {-1e-3, 2e-3, 5e-3});
        plot->resetView();
        plot->replotNow();
        const auto fitted = plot->axisRange(Axis::Left);
        const QString fitted_label = plot->axisLabel(Axis::Left);
        QCOMPARE(fitted_label, QStringLiteral("Primary Current (mA)"));
        if (zoomed) {
            plot->setAutoRange(false);
            plot->setAxisRange(Axis::Left, 1e-3, 2e-3);
        }
        const auto before = plot->axisRange(Axis::Left);

        plot->setLogCurrent(true);
        plot->replotNow();
        if (reset_in_log_view) {
            plot->resetView();
            plot->replotNow();
        }
        plot->setLogCurrent(false);
        plot->replotNow();

        QVERIFY(!plot->axisLogarithmic(Axis::Left));
        QVERIFY(!plot->axisLogarithmic(Axis::Right));
        QCOMPARE(plot->axisRange(Axis::Left), reset_in_log_view ? fitted : before);
        QCOMPARE(plot->axisLabel(Axis::Left), QStringLiteral("Primary Current (mA)"));
        const QStringList ticks = plot->axisTickLabels(Axis::Left);
        for (const QString& t : ticks) {
            QVERIFY2(!t.contains(QLatin1Char('A')), qPrintable(t));
        }
    }

    // On screen: a diode's currents over six decades fill the plot's height
    // in the log view, where the linear view shows a flat line and a knee.
    void decadesFillThePlot() {
        QVector<double> x, y;
        diodeSweep(400, x, y);
        auto plot = currentPlot();
        const auto curve =
            plot->addCurve(YAxis::Primary, QPen(QColor(220, 0, 0), 2), QStringLiteral("Pixel 1"));
        plot->setCurveData(curve, x, y);
        plot->resetView();
        plot->replotNow();
        const QImage linear = plot->grab().toImage();
        const double linear_flat = flatShare(linear, plot->plotArea());
        plot->setLogCurrent(true);
        plot->replotNow();
        const QImage log = plot->grab().toImage();
        const QRect area = plot->plotArea();
        const int log_rows = redRows(log, area);
        const double log_flat = flatShare(log, area);
        QVERIFY2(log_rows > area.height() / 2,
                 qPrintable(QStringLiteral("%1 of %2 rows").arg(log_rows).arg(area.height())));
        // Linear, the reverse currents and the forward ones below the knee
        // lie along the bottom; as decades they stand clear of it.
        QVERIFY2(linear_flat > 0.5, qPrintable(QString::number(linear_flat)));
        QVERIFY2(log_flat < 0.1, qPrintable(QString::number(log_flat)));
    }

    // The thinned drawing keeps the largest magnitude of every pixel column,
    // also where the largest magnitude is the most negative current.
    void thinningKeepsMagnitudes() {
        const int n = 20000;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> spread(-1.0, 1.0);
        QVector<double> x(n), y(n);
        for (int i = 0; i < n; ++i) {
            x[i] = double(i) / n;
            y[i] = 1e-6 * spread(rng);
        }
        auto plot = currentPlot();
        const auto curve =
            plot->addCurve(YAxis::Primary, QPen(Qt::red, 2), QStringLiteral("Pixel 1"));
        plot->setCurveData(curve, x, y);
        plot->setLogCurrent(true);
        plot->replotNow();
        const QVector<QPointF> drawn = plot->drawnPoints(curve);
        QVERIFY2(drawn.size() < n / 4, qPrintable(QString::number(drawn.size())));
        double largest_drawn = 0.0;
        double smallest_drawn = 1.0;
        for (const QPointF& p : drawn) {
            QVERIFY(p.y() > 0.0);
            largest_drawn = std::max(largest_drawn, p.y());
            smallest_drawn = std::min(smallest_drawn, p.y());
        }
        double largest = 0.0;
        double smallest = 1.0;
        for (double v : y) {
            largest = std::max(largest, std::fabs(v));
            smallest = std::min(smallest, std::fabs(v));
        }
        QCOMPARE(largest_drawn, largest);
        QCOMPARE(smallest_drawn, smallest);
    }
};

QTEST_MAIN(LogCurrentTest)
#include "tst_LogCurrent.moc"
