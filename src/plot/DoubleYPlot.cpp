// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/DoubleYPlot.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>

#include "plot/PlotCanvas.h"
#include "plot/PlotLegend.h"
#include "plot/SiAxisTicker.h"
#include "plot/SiLogAxisTicker.h"

using voltrace::PlotCanvas;
using voltrace::PlotLegend;
using voltrace::SiAxisTicker;
using voltrace::SiLogAxisTicker;

namespace {

constexpr int kLabelPointSize = 14;
constexpr int kTickPointSize = 12;
constexpr int kTickTextOffset = 5;
constexpr double kGridOpacity = 0.3;
// The legend sits this far in from the plot area's top-left corner.
constexpr int kLegendOffset = 5;
const QColor kLegendBorder(83, 86, 90);
const QColor kLegendFill(235, 237, 245);
// Automatic ranging leaves this share of the data's span free on either side,
// so the outermost points do not sit on the axes.
constexpr double kAutoRangePadding = 0.02;
// The least room, in decades, a log axis leaves beyond its data.
constexpr double kLogPadDecades = 0.05;

bool finitePoint(double x, double y) {
    return std::isfinite(x) && std::isfinite(y);
}

std::pair<double, double> padded(double lower, double upper) {
    const double span = upper - lower;
    if (span > 0.0) {
        const double pad = span * kAutoRangePadding;
        return {lower - pad, upper + pad};
    }
    // One point, or all points at one value: give the axis some room around it.
    const double room = lower != 0.0 ? std::fabs(lower) * 0.1 : 1.0;
    return {lower - room, upper + room};
}

// A log axis around the data with some room above and below, so that no
// point sits on the frame. Data within less than two decades get whole
// decades around them instead, so that at least two labelled decade ticks
// are always in view.
std::pair<double, double> decades(double lower, double upper) {
    const double low = std::log10(lower);
    const double high = std::log10(upper);
    const double span = high - low;
    const double pad = std::max(kLogPadDecades, span * kAutoRangePadding);
    if (span < 2.0) {
        double snapped_low = std::floor(low - pad);
        double snapped_high = std::ceil(high + pad);
        if (snapped_high - snapped_low < 2.0) {
            snapped_low = snapped_high - 2.0;
        }
        return {std::pow(10.0, snapped_low), std::pow(10.0, snapped_high)};
    }
    return {std::pow(10.0, low - pad), std::pow(10.0, high + pad)};
}

// The diameter of the dot that stands for a curve's only point.
constexpr double kLonePointSize = 7.0;
// The layer above the curves where the markers are drawn.
const QString kMarkerLayer = QStringLiteral("markers");

// What a log current axis shows before there is any data: 1 nA to 1 mA.
constexpr double kEmptyLogLower = 1e-9;
constexpr double kEmptyLogUpper = 1e-3;
// What a linear axis shows before there is any data.
const QCPRange kEmptyLinear(0.0, 1.0);

std::pair<double, double> bounds(const QCPRange& range) {
    return {range.lower, range.upper};
}

QCPRange rangeOf(const std::pair<double, double>& bounds) {
    return QCPRange(bounds.first, bounds.second);
}

} // namespace

// A curve's full data, in measuring order, and the thinned copy the painter
// gets. The thinned copy is built run by run: consecutive points that fall
// into at most two neighbouring pixel columns form a run, and a run is drawn
// by its first and last point and, per column, its lowest and highest point,
// in measuring order. Every column keeps the lowest and highest value the
// full data has in it, and the line between them stays within the run's two
// columns, so the picture stays the same to within a pixel. The last run may
// still grow; its points are kept apart (after `closed_key`) until a point
// lands outside its columns.
struct DoubleYPlot::CurveState {
    // The lowest and highest point of a run in one pixel column.
    struct ColumnPick {
        double column = 0.0;
        int low = 0;
        int high = 0;
    };
    // Consecutive points within two neighbouring pixel columns: a measured
    // voltage jitters by a fraction of a pixel around its step, and a run that
    // ended at every crossing of a column edge would keep almost every point.
    struct Run {
        bool open = false;
        int first = 0;
        int last = 0;
        int used = 0;
        ColumnPick picks[2];
    };

    YAxis axis = YAxis::Primary;
    QString name;
    QPen pen;
    QVector<double> x;
    QVector<double> y;
    QCPCurve* item = nullptr;
    // The marked points and their symbols; no item before the first marker.
    QVector<QPointF> markers;
    QCPCurve* marker_item = nullptr;

    bool has_bounds = false;
    double min_x = 0.0;
    double max_x = 0.0;
    double min_y = 0.0;
    double max_y = 0.0;
    // The smallest and largest magnitude of the currents that are not zero:
    // the span of the log view.
    bool has_log_bounds = false;
    double min_abs_y = 0.0;
    double max_abs_y = 0.0;

    // Width of a pixel column in x units; 0 draws every point.
    double column_width = 0.0;
    double closed_key = -1.0;
    Run run;
};

// A labelled axis: its texts, and the tickers of the linear and the log view.
struct DoubleYPlot::AxisState {
    QCPAxis* axis = nullptr;
    QString label;
    QString unit;
    QSharedPointer<SiAxisTicker> ticker;
    QSharedPointer<SiLogAxisTicker> log_ticker;
};

DoubleYPlot::DoubleYPlot(const QString& x_label, const QString& x_unit, const QString& y_label,
                         const QString& y_unit, const QString& second_y_label,
                         const QString& second_y_unit, QWidget* parent)
    : QWidget(parent), plot_canvas(new PlotCanvas(this)) {
    // The drawing fills the widget.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_canvas);

    PlotCanvas* const plot = plot_canvas;
    plot->setContextMenuPolicy(Qt::PreventContextMenu);
    plot->setBackground(Qt::white);
    // Tick values are numbers of this program, not of the user's locale.
    plot->setLocale(QLocale::c());
    plot->setAutoAddPlottableToLegend(false);
    // Wide pens are stroked far faster as one polyline than segment by segment.
    plot->setPlottingHint(QCP::phFastPolylines, true);
    QCPAxis* const bottom = plot->xAxis;
    QCPAxis* const left = plot->yAxis;
    QCPAxis* const top = plot->xAxis2;
    QCPAxis* const right = plot->yAxis2;

    axes[int(Axis::Bottom)] = std::make_unique<AxisState>();
    axes[int(Axis::Bottom)]->axis = bottom;
    axes[int(Axis::Left)] = std::make_unique<AxisState>();
    axes[int(Axis::Left)]->axis = left;
    axes[int(Axis::Right)] = std::make_unique<AxisState>();
    axes[int(Axis::Right)]->axis = right;
    setUpAxis(Axis::Bottom, x_label, x_unit);
    setUpAxis(Axis::Left, y_label, y_unit);
    setUpAxis(Axis::Right, second_y_label, second_y_unit);

    QPen grid_pen(QColor(0, 0, 0, static_cast<int>(255 * kGridOpacity)));
    grid_pen.setWidth(0);
    for (QCPAxis* axis : {bottom, left}) {
        axis->grid()->setVisible(true);
        axis->grid()->setPen(grid_pen);
        axis->grid()->setZeroLinePen(grid_pen);
    }
    right->grid()->setVisible(false);

    // The top axis closes the frame and marks the voltage ticks, without
    // repeating their values.
    top->setVisible(true);
    top->setTickLabels(false);
    top->grid()->setVisible(false);
    right->setVisible(true);
    right->setTickLabels(true);
    connect(bottom, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), top,
            qOverload<const QCPRange&>(&QCPAxis::setRange));

    for (QCPAxis* axis : {bottom, left, right}) {
        axis->setRange(kEmptyLinear);
    }
    top->setRange(bottom->range());

    // Panning and zooming move the voltage and the primary current; the
    // secondary current keeps its own range.
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    QCPAxisRect* const area = plot->axisRect();
    area->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    area->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    area->setRangeDragAxes(bottom, left);
    area->setRangeZoomAxes(bottom, left);
    connect(plot, &PlotCanvas::moved_by_hand_signal, this, [this] { auto_x = auto_left = false; });

    QCPLegend* const legend = plot->legend;
    legend->setVisible(false);
    legend->setBorderPen(QPen(kLegendBorder));
    legend->setBrush(kLegendFill);
    area->insetLayout()->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    area->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    area->insetLayout()->setMargins(
        QMargins(kLegendOffset, kLegendOffset, kLegendOffset, kLegendOffset));
    legend_view = std::make_unique<PlotLegend>(this);

    plot->addLayer(kMarkerLayer, plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);

    connect(plot, &QCustomPlot::beforeReplot, this, &DoubleYPlot::prepareReplot);
    connect(plot, &QCustomPlot::afterReplot, this, &DoubleYPlot::replot_finished_signal);
}

DoubleYPlot::~DoubleYPlot() {
    // The drawing goes first, while everything its signals reach is whole.
    delete plot_canvas;
}

DoubleYPlot::AxisState& DoubleYPlot::axisState(Axis axis) const {
    return *axes[int(axis)];
}

void DoubleYPlot::setUpAxis(Axis which, const QString& label, const QString& unit) {
    AxisState& state = axisState(which);
    QCPAxis* const axis = state.axis;
    QFont label_font = plot_canvas->font();
    label_font.setPointSize(kLabelPointSize);
    QFont tick_font = plot_canvas->font();
    tick_font.setPointSize(kTickPointSize);
    axis->setLabelFont(label_font);
    axis->setTickLabelFont(tick_font);
    axis->setTickLabelPadding(kTickTextOffset);
    state.ticker = QSharedPointer<SiAxisTicker>::create();
    axis->setTicker(state.ticker);
    state.log_ticker = QSharedPointer<SiLogAxisTicker>::create(unit);
    state.label = label;
    state.unit = unit;
    connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this, &state](const QCPRange&) { updateAxisLabel(state); });
    updateAxisLabel(state);
}

void DoubleYPlot::updateAxisLabel(AxisState& state) {
    QCPAxis* const axis = state.axis;
    const QString& label = state.label;
    const QString& unit = state.unit;
    SiAxisTicker::Scale scale;
    // The log view labels every tick with its own prefix: the axis label
    // keeps the bare unit.
    const bool per_tick_prefix = axis->scaleType() == QCPAxis::stLogarithmic;
    if (!unit.isEmpty() && !per_tick_prefix) {
        const QCPRange range = axis->range();
        scale = SiAxisTicker::scaleFor(std::max(std::fabs(range.lower), std::fabs(range.upper)));
    }
    state.ticker->setScale(scale);
    QString text = label;
    if (!unit.isEmpty()) {
        if (!text.isEmpty()) {
            text += QLatin1Char(' ');
        }
        text += QLatin1Char('(') + scale.prefix + unit + QLatin1Char(')');
    }
    axis->setLabel(text);
}

DoubleYPlot::CurveId DoubleYPlot::addCurve(YAxis axis, const QPen& pen, const QString& name) {
    auto curve = std::make_unique<CurveState>();
    curve->axis = axis;
    curve->name = name;
    curve->pen = pen;
    curve->item = new QCPCurve(plot_canvas->xAxis,
                               axis == YAxis::Primary ? plot_canvas->yAxis : plot_canvas->yAxis2);
    curve->item->setPen(pen);
    curve->item->setName(name);
    curve->column_width = thinning_on ? columnWidth() : 0.0;
    const CurveId id = next_id++;
    curve_states[id] = std::move(curve);
    return id;
}

DoubleYPlot::CurveState* DoubleYPlot::find(CurveId curve) const {
    auto it = curve_states.find(curve);
    return it == curve_states.end() ? nullptr : it->second.get();
}

void DoubleYPlot::setCurveData(CurveId id, const QVector<double>& x, const QVector<double>& y) {
    CurveState* found = find(id);
    if (!found) {
        return;
    }
    CurveState& curve = *found;
    curve.x.clear();
    curve.y.clear();
    curve.has_bounds = false;
    curve.has_log_bounds = false;
    curve.column_width = thinning_on ? columnWidth() : 0.0;
    curve.closed_key = -1.0;
    curve.run = CurveState::Run{};
    curve.item->data()->clear();
    appendPoints(curve, x, y);
}

void DoubleYPlot::extendCurveData(CurveId id, const QVector<double>& x, const QVector<double>& y) {
    if (CurveState* curve = find(id)) {
        appendPoints(*curve, x, y);
    }
}

void DoubleYPlot::appendPoints(CurveState& curve, const QVector<double>& x,
                               const QVector<double>& y) {
    const int count = std::min(x.size(), y.size());
    const int from = curve.x.size();
    for (int i = 0; i < count; ++i) {
        const double px = x[i];
        const double py = y[i];
        curve.x.append(px);
        curve.y.append(py);
        if (!finitePoint(px, py)) {
            continue;
        }
        if (!curve.has_bounds) {
            curve.min_x = curve.max_x = px;
            curve.min_y = curve.max_y = py;
            curve.has_bounds = true;
        } else {
            curve.min_x = std::min(curve.min_x, px);
            curve.max_x = std::max(curve.max_x, px);
            curve.min_y = std::min(curve.min_y, py);
            curve.max_y = std::max(curve.max_y, py);
        }
        if (py != 0.0) {
            const double magnitude = std::fabs(py);
            if (!curve.has_log_bounds) {
                curve.min_abs_y = curve.max_abs_y = magnitude;
                curve.has_log_bounds = true;
            } else {
                curve.min_abs_y = std::min(curve.min_abs_y, magnitude);
                curve.max_abs_y = std::max(curve.max_abs_y, magnitude);
            }
        }
    }
    thinPoints(curve, from);
}

void DoubleYPlot::rethin(CurveState& curve, double width) {
    curve.column_width = width;
    curve.closed_key = -1.0;
    curve.run = CurveState::Run{};
    curve.item->data()->clear();
    thinPoints(curve, 0);
}

void DoubleYPlot::thinPoints(CurveState& curve, int from) {
    QSharedPointer<QCPCurveDataContainer> data = curve.item->data();
    // The open run's points were only provisional.
    data->removeAfter(curve.closed_key);

    QVector<QCPCurveData> batch;
    auto addPoint = [&](int i) {
        batch.append(QCPCurveData(i, curve.x[i], shownValue(curve.y[i])));
    };
    auto addRun = [&](const CurveState::Run& run) {
        int picks[6] = {run.first, run.last, run.first, run.first, run.first, run.first};
        for (int c = 0; c < run.used; ++c) {
            picks[2 + 2 * c] = run.picks[c].low;
            picks[3 + 2 * c] = run.picks[c].high;
        }
        std::sort(std::begin(picks), std::end(picks));
        int previous = -1;
        for (int i : picks) {
            if (i != previous) {
                addPoint(i);
                previous = i;
            }
        }
    };
    auto closeRun = [&]() {
        if (curve.run.open) {
            addRun(curve.run);
            curve.closed_key = curve.run.last;
            curve.run.open = false;
        }
    };

    const int n = curve.x.size();
    const double width = curve.column_width;
    for (int i = from; i < n; ++i) {
        const double px = curve.x[i];
        if (!shown(curve.y[i])) {
            continue;
        }
        const double py = shownValue(curve.y[i]);
        if (width <= 0.0 || !finitePoint(px, py)) {
            // A missing value stays a gap in the line, so it is kept as is.
            closeRun();
            addPoint(i);
            curve.closed_key = i;
            continue;
        }
        const double column = std::floor(px / width);
        CurveState::Run& run = curve.run;
        CurveState::ColumnPick* pick = nullptr;
        if (run.open) {
            for (int c = 0; c < run.used; ++c) {
                if (run.picks[c].column == column) {
                    pick = &run.picks[c];
                }
            }
            if (!pick && run.used == 1 && std::fabs(run.picks[0].column - column) == 1.0) {
                pick = &run.picks[run.used++];
                *pick = CurveState::ColumnPick{column, i, i};
            }
        }
        if (pick) {
            run.last = i;
            if (py < shownValue(curve.y[pick->low])) {
                pick->low = i;
            }
            if (py > shownValue(curve.y[pick->high])) {
                pick->high = i;
            }
        } else {
            closeRun();
            run = CurveState::Run{};
            run.open = true;
            run.first = run.last = i;
            run.used = 1;
            run.picks[0] = CurveState::ColumnPick{column, i, i};
        }
    }
    if (curve.run.open) {
        addRun(curve.run);
    }
    data->add(batch, true);
    markLonePoint(curve);
}

void DoubleYPlot::markLonePoint(CurveState& curve) {
    // A line needs two points: the first point of a sweep would show
    // nothing until the second arrives, so a lone point is drawn as a dot.
    const bool lone = curve.item->data()->size() == 1;
    if (lone == (curve.item->scatterStyle().shape() != QCPScatterStyle::ssNone)) {
        return;
    }
    if (!lone) {
        curve.item->setScatterStyle(QCPScatterStyle());
        return;
    }
    QPen outline(curve.pen.color());
    outline.setWidthF(1.0);
    const double size = std::max(kLonePointSize, curve.pen.widthF() * 3.0);
    curve.item->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssDisc, outline, QBrush(curve.pen.color()), size));
}

double DoubleYPlot::columnWidth() const {
    double pixels = plot_canvas->axisRect()->width();
    if (pixels < 2.0) {
        pixels = plot_canvas->width();
    }
    pixels *= plot_canvas->bufferDevicePixelRatio();
    const double raw = plot_canvas->xAxis->range().size() / pixels;
    if (!(raw > 0.0) || !std::isfinite(raw)) {
        return 0.0;
    }
    // A power of two at or below the true width: the thinning is never
    // coarser than a pixel, and it is redone only when the scale crosses a
    // power of two, not on every repaint while automatic ranging follows a
    // growing sweep.
    return std::ldexp(1.0, std::ilogb(raw));
}

void DoubleYPlot::setCurveMarkers(CurveId id, const QVector<QPointF>& points) {
    CurveState* curve = find(id);
    if (!curve) {
        return;
    }
    curve->markers = points;
    if (!curve->marker_item && !points.isEmpty()) {
        QCPAxis* const value_axis =
            curve->axis == YAxis::Primary ? plot_canvas->yAxis : plot_canvas->yAxis2;
        curve->marker_item = new QCPCurve(plot_canvas->xAxis, value_axis);
        curve->marker_item->setLayer(kMarkerLayer);
        curve->marker_item->setLineStyle(QCPCurve::lsNone);
        // A diamond filled with the curve's colour, larger than the line is
        // wide and edged in white, so it stands out where it sits on its own
        // curve and where it crosses another.
        const QColor colour = curve->pen.color();
        QPen edge(Qt::white);
        edge.setWidthF(1.5);
        curve->marker_item->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssDiamond, edge, QBrush(colour), kMarkerSize));
        curve->marker_item->setName(curve->name);
    }
    if (curve->marker_item) {
        drawMarkers(*curve);
    }
    requestReplot();
}

void DoubleYPlot::drawMarkers(CurveState& curve) {
    if (!curve.marker_item) {
        return;
    }
    QVector<QCPCurveData> batch;
    for (int i = 0; i < curve.markers.size(); ++i) {
        const QPointF& p = curve.markers[i];
        if (finitePoint(p.x(), p.y()) && shown(p.y())) {
            batch.append(QCPCurveData(i, p.x(), shownValue(p.y())));
        }
    }
    curve.marker_item->data()->set(batch, true);
}

QVector<QPointF> DoubleYPlot::curveMarkers(CurveId curve) const {
    const CurveState* c = find(curve);
    return c ? c->markers : QVector<QPointF>();
}

QVector<QPointF> DoubleYPlot::markerPixels(CurveId curve) const {
    QVector<QPointF> pixels;
    const CurveState* c = find(curve);
    if (!c || !c->marker_item) {
        return pixels;
    }
    const auto data = c->marker_item->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        const QPointF at = c->marker_item->coordsToPixels(it->key, it->value);
        pixels.append(at + QPointF(plot_canvas->pos()));
    }
    return pixels;
}

void DoubleYPlot::addLegendEntry(CurveId id, const QString& label) {
    CurveState* curve = find(id);
    if (!curve) {
        return;
    }
    QCPCurve* item = curve->item;
    // The legend shows a plottable's name; the curve keeps its own name.
    item->setName(label);
    item->addToLegend(plot_canvas->legend);
    plot_canvas->legend->setVisible(true);
}

void DoubleYPlot::clearLegend() {
    plot_canvas->legend->clearItems();
    plot_canvas->legend->setVisible(false);
}

void DoubleYPlot::clearCurves() {
    clearLegend();
    for (auto& entry : curve_states) {
        plot_canvas->removePlottable(entry.second->item);
        if (entry.second->marker_item) {
            plot_canvas->removePlottable(entry.second->marker_item);
        }
    }
    curve_states.clear();
    // The secondary current has its own axis: a run without it would
    // otherwise show the last run's values beside curves they do not belong
    // to. The voltage and the primary current follow the first point.
    plot_canvas->yAxis2->setRange(log_current ? QCPRange(kEmptyLogLower, kEmptyLogUpper)
                                              : kEmptyLinear);
    linear_view.right = bounds(kEmptyLinear);
    linear_view.auto_right = true;
    requestReplot();
}

void DoubleYPlot::setAutoRange(bool on) {
    auto_x = auto_left = auto_right = on;
    if (on) {
        // Back in the linear view the currents are fitted anew as well.
        linear_view.auto_left = linear_view.auto_right = true;
    }
}

void DoubleYPlot::setLogCurrent(bool on) {
    if (on == log_current) {
        return;
    }
    log_current = on;
    AxisState& left = axisState(Axis::Left);
    AxisState& right = axisState(Axis::Right);
    if (on) {
        linear_view = LinearView{bounds(left.axis->range()), bounds(right.axis->range()), auto_left,
                                 auto_right};
    }
    for (AxisState* state : {&left, &right}) {
        QCPAxis* const axis = state->axis;
        if (on) {
            axis->setScaleType(QCPAxis::stLogarithmic);
            axis->setTicker(state->log_ticker);
            axis->setRange(kEmptyLogLower, kEmptyLogUpper);
        } else {
            axis->setScaleType(QCPAxis::stLinear);
            axis->setTicker(state->ticker);
        }
    }
    if (on) {
        // A zoom of the linear view means nothing on a log scale.
        auto_left = auto_right = true;
    } else {
        left.axis->setRange(rangeOf(linear_view.left));
        right.axis->setRange(rangeOf(linear_view.right));
        auto_left = linear_view.auto_left;
        auto_right = linear_view.auto_right;
    }
    updateAxisLabel(left);
    updateAxisLabel(right);
    const double width = thinning_on ? columnWidth() : 0.0;
    for (auto& entry : curve_states) {
        rethin(*entry.second, width);
        drawMarkers(*entry.second);
    }
    applyAutoRange();
    requestReplot();
}

void DoubleYPlot::resetView() {
    setAutoRange(true);
    applyAutoRange();
    requestReplot();
}

void DoubleYPlot::requestReplot() {
    plot_canvas->replot(QCustomPlot::rpQueuedReplot);
}

void DoubleYPlot::replotNow() {
    fitCanvas();
    plot_canvas->replot(QCustomPlot::rpImmediateRefresh);
}

bool DoubleYPlot::savePng(const QString& path) {
    fitCanvas();
    return plot_canvas->savePng(path, 0, 0, 1.0);
}

bool DoubleYPlot::savePdf(const QString& path) {
    fitCanvas();
    return plot_canvas->savePdf(path, 0, 0);
}

void DoubleYPlot::fitCanvas() {
    if (plot_canvas->geometry() != rect()) {
        plot_canvas->setGeometry(rect());
    }
    if (plot_canvas->viewport() != plot_canvas->rect()) {
        plot_canvas->setViewport(plot_canvas->rect());
    }
}

void DoubleYPlot::setThinning(bool on) {
    thinning_on = on;
    const double width = on ? columnWidth() : 0.0;
    for (auto& entry : curve_states) {
        rethin(*entry.second, width);
    }
}

void DoubleYPlot::applyAutoRange() {
    if (!auto_x && !auto_left && !auto_right) {
        return;
    }
    bool have_x = false;
    bool have_left = false;
    bool have_right = false;
    double min_x = 0, max_x = 0, min_left = 0, max_left = 0, min_right = 0, max_right = 0;
    for (const auto& entry : curve_states) {
        const CurveState& c = *entry.second;
        if (!c.has_bounds) {
            continue;
        }
        if (!have_x) {
            min_x = c.min_x;
            max_x = c.max_x;
            have_x = true;
        } else {
            min_x = std::min(min_x, c.min_x);
            max_x = std::max(max_x, c.max_x);
        }
        if (log_current && !c.has_log_bounds) {
            continue;
        }
        const double c_low = log_current ? c.min_abs_y : c.min_y;
        const double c_high = log_current ? c.max_abs_y : c.max_y;
        bool& have = c.axis == YAxis::Primary ? have_left : have_right;
        double& low = c.axis == YAxis::Primary ? min_left : min_right;
        double& high = c.axis == YAxis::Primary ? max_left : max_right;
        if (!have) {
            low = c_low;
            high = c_high;
            have = true;
        } else {
            low = std::min(low, c_low);
            high = std::max(high, c_high);
        }
    }
    const auto fit = log_current ? decades : padded;
    if (auto_x && have_x) {
        const auto [lower, upper] = padded(min_x, max_x);
        plot_canvas->xAxis->setRange(lower, upper);
    }
    if (auto_left && have_left) {
        const auto [lower, upper] = fit(min_left, max_left);
        plot_canvas->yAxis->setRange(lower, upper);
    }
    if (auto_right && have_right) {
        const auto [lower, upper] = fit(min_right, max_right);
        plot_canvas->yAxis2->setRange(lower, upper);
    }
}

void DoubleYPlot::prepareReplot() {
    applyAutoRange();
    if (thinning_on) {
        // The thinning needs the width of the plot area as it will be drawn,
        // after the labels that the new ranges bring have taken their room.
        plot_canvas->layOut();
        const double width = columnWidth();
        for (auto& entry : curve_states) {
            if (entry.second->column_width != width) {
                rethin(*entry.second, width);
            }
        }
    }
    emit replot_started_signal();
}

DoubleYPlot::YAxis DoubleYPlot::curveAxis(CurveId curve) const {
    const CurveState* c = find(curve);
    return c ? c->axis : YAxis::Primary;
}

QPen DoubleYPlot::curvePen(CurveId curve) const {
    const CurveState* c = find(curve);
    return c ? c->pen : QPen();
}

QString DoubleYPlot::curveName(CurveId curve) const {
    const CurveState* c = find(curve);
    return c ? c->name : QString();
}

QVector<double> DoubleYPlot::curveX(CurveId curve) const {
    const CurveState* c = find(curve);
    return c ? c->x : QVector<double>();
}

QVector<double> DoubleYPlot::curveY(CurveId curve) const {
    const CurveState* c = find(curve);
    return c ? c->y : QVector<double>();
}

QVector<QPointF> DoubleYPlot::drawnPoints(CurveId curve) const {
    QVector<QPointF> points;
    const CurveState* c = find(curve);
    if (!c) {
        return points;
    }
    const auto data = c->item->data();
    points.reserve(data->size());
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        points.append(QPointF(it->key, it->value));
    }
    return points;
}

QString DoubleYPlot::axisLabel(Axis axis) const {
    return axisState(axis).axis->label();
}

QStringList DoubleYPlot::axisTickLabels(Axis axis) const {
    QStringList labels;
    for (const QString& label : axisState(axis).axis->tickVectorLabels()) {
        labels.append(label);
    }
    return labels;
}

bool DoubleYPlot::axisLogarithmic(Axis axis) const {
    return axisState(axis).axis->scaleType() == QCPAxis::stLogarithmic;
}

std::pair<double, double> DoubleYPlot::axisRange(Axis axis) const {
    return bounds(axisState(axis).axis->range());
}

void DoubleYPlot::setAxisRange(Axis axis, double lower, double upper) {
    axisState(axis).axis->setRange(lower, upper);
}

void DoubleYPlot::setTopRoom(int pixels) {
    QCPAxisRect* const area = plot_canvas->axisRect();
    const QMargins minimum = area->minimumMargins();
    if (minimum.top() == pixels) {
        return;
    }
    area->setMinimumMargins(QMargins(minimum.left(), pixels, minimum.right(), minimum.bottom()));
    requestReplot();
}

int DoubleYPlot::tickLabelHeight() const {
    return QFontMetrics(plot_canvas->yAxis2->tickLabelFont()).height();
}

QRect DoubleYPlot::plotArea() const {
    return plot_canvas->axisRect()->rect();
}

int DoubleYPlot::legendEntryCount() const {
    return plot_canvas->legend->itemCount();
}

QStringList DoubleYPlot::legendLabels() const {
    const QCPLegend* const legend = plot_canvas->legend;
    QStringList labels;
    for (int i = 0; i < legend->itemCount(); ++i) {
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i))) {
            labels.append(item->plottable()->name());
        }
    }
    return labels;
}

QRect DoubleYPlot::legendRect() const {
    return plot_canvas->legend->outerRect();
}

QColor DoubleYPlot::legendBorderColour() const {
    return plot_canvas->legend->borderPen().color();
}

QColor DoubleYPlot::legendFillColour() const {
    return plot_canvas->legend->brush().color();
}

QPoint DoubleYPlot::legendOffset() const {
    return plot_canvas->legend->outerRect().topLeft() - plot_canvas->axisRect()->rect().topLeft();
}
