#include "presenters/PlotPresenter.h"

#include <QPen>
#include <QPushButton>

#include "views/BlueButton.h"
#include "views/DoubleYPlot.h"
#include "views/PlotLegend.h"
#include "views/PlotView.h"

namespace voltrace {

namespace {

QPen curvePen(const QColor& colour, Qt::PenStyle style) {
    QPen pen(colour);
    pen.setWidthF(2.0);
    pen.setStyle(style);
    return pen;
}

} // namespace

PlotPresenter::PlotPresenter(PlotView* view, QObject* parent)
    : QObject(parent), plot_view(view), plot(view->getGraph()), legend(plot->getLegend()) {
    connect(plot_view->reset_btn, &QPushButton::clicked, this, &PlotPresenter::resetView);
    repaint_timer.setSingleShot(true);
    repaint_timer.setInterval(kRepaintIntervalMs);
    connect(&repaint_timer, &QTimer::timeout, this, &PlotPresenter::flush);
}

QColor PlotPresenter::curveColour(int index, int hues) {
    const int n = hues > 0 ? hues : 1;
    const int k = ((index % n) + n) % n;
    // One brightness level, so every curve sits at the upper bound; the lower
    // bound matters only where curves would also differ by brightness.
    return QColor::fromHsv((k * 360) / n, 255, MAX_COLOUR);
}

void PlotPresenter::resetPlot(const QVector<int>& pixel_list, bool secondary) {
    repaint_timer.stop();
    repaint_due = false;
    plot_view->clearPlot();
    primary_curves.clear();
    secondary_curves.clear();
    pixel_total = pixel_list.size();
    current_pixel_index = -1;
    plot_secondary = secondary;
    active_primary = -1;
    active_secondary = -1;
    drawn_points = 0;
    resetView();
}

void PlotPresenter::addCurve(const QString& pixel) {
    ++current_pixel_index;
    const QColor colour = curveColour(current_pixel_index, pixel_total);
    const QString name = QStringLiteral("Pixel ") + pixel;
    active_primary =
        plot->addCurve(DoubleYPlot::YAxis::Primary, curvePen(colour, Qt::SolidLine), name);
    primary_curves.append(active_primary);
    if (plot_secondary) {
        active_secondary =
            plot->addCurve(DoubleYPlot::YAxis::Secondary, curvePen(colour, Qt::DashLine),
                           name + QStringLiteral(" Second"));
        secondary_curves.append(active_secondary);
    }
    legend->addItem(active_primary, name);
    drawn_points = 0;
    repaintSoon();
}

void PlotPresenter::updateActivePlot(const PixelRecord& data) {
    if (active_primary < 0)
        return;
    const int n = data.size();
    // Each notice extends the one before it for the same pixel; a shorter
    // record would be a new start, drawn whole.
    const bool whole = n < drawn_points;
    const int from = whole ? 0 : drawn_points;
    QVector<double> x;
    QVector<double> y;
    QVector<double> y2;
    x.reserve(n - from);
    y.reserve(n - from);
    if (plot_secondary && data.hasSecondary())
        y2.reserve(n - from);
    for (int i = from; i < n; ++i) {
        x.append(data.voltage(i).value);
        y.append(data.primaryCurrent(i).value);
        if (plot_secondary && data.hasSecondary())
            y2.append(data.secondaryCurrent(i).value);
    }
    if (whole)
        plot->setCurveData(active_primary, x, y);
    else
        plot->extendCurveData(active_primary, x, y);
    if (plot_secondary && active_secondary >= 0 && data.hasSecondary()) {
        if (whole)
            plot->setCurveData(active_secondary, x, y2);
        else
            plot->extendCurveData(active_secondary, x, y2);
    }
    drawn_points = n;
    repaintSoon();
}

void PlotPresenter::resetView() {
    plot->resetView();
    plot->requestReplot();
}

void PlotPresenter::repaintSoon() {
    repaint_due = true;
    if (!repaint_timer.isActive())
        repaint_timer.start();
}

void PlotPresenter::flush() {
    repaint_timer.stop();
    if (!repaint_due)
        return;
    repaint_due = false;
    plot->replot(QCustomPlot::rpImmediateRefresh);
}

} // namespace voltrace
