#include "plot/DoubleYPlot.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QWheelEvent>

#include "plot/PlotLegend.h"
#include "plot/SiAxisTicker.h"
#include "plot/SiLogAxisTicker.h"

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

// What a log current axis shows before there is any data: 1 nA to 1 mA.
constexpr double kEmptyLogLower = 1e-9;
constexpr double kEmptyLogUpper = 1e-3;
// What a linear axis shows before there is any data.
const QCPRange kEmptyLinear(0.0, 1.0);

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

DoubleYPlot::DoubleYPlot(const QString& x_label, const QString& x_unit, const QString& y_label,
                         const QString& y_unit, const QString& second_y_label,
                         const QString& second_y_unit, QWidget* parent)
    : QCustomPlot(parent) {
    setContextMenuPolicy(Qt::PreventContextMenu);
    setBackground(Qt::white);
    // Tick values are numbers of this program, not of the user's locale.
    setLocale(QLocale::c());
    setAutoAddPlottableToLegend(false);
    // Wide pens are stroked far faster as one polyline than segment by segment.
    setPlottingHint(QCP::phFastPolylines, true);

    setUpAxis(xAxis, x_label, x_unit);
    setUpAxis(yAxis, y_label, y_unit);
    setUpAxis(yAxis2, second_y_label, second_y_unit);

    QPen grid_pen(QColor(0, 0, 0, static_cast<int>(255 * kGridOpacity)));
    grid_pen.setWidth(0);
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->grid()->setVisible(true);
        axis->grid()->setPen(grid_pen);
        axis->grid()->setZeroLinePen(grid_pen);
    }
    yAxis2->grid()->setVisible(false);

    // The top axis closes the frame and marks the voltage ticks, without
    // repeating their values.
    xAxis2->setVisible(true);
    xAxis2->setTickLabels(false);
    xAxis2->grid()->setVisible(false);
    yAxis2->setVisible(true);
    yAxis2->setTickLabels(true);
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), xAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));

    for (QCPAxis* axis : {xAxis, yAxis, yAxis2}) {
        axis->setRange(kEmptyLinear);
    }
    xAxis2->setRange(xAxis->range());

    // Panning and zooming move the voltage and the primary current; the
    // secondary current keeps its own range.
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    axisRect()->setRangeDragAxes(xAxis, yAxis);
    axisRect()->setRangeZoomAxes(xAxis, yAxis);

    legend->setVisible(false);
    legend->setBorderPen(QPen(kLegendBorder));
    legend->setBrush(kLegendFill);
    axisRect()->insetLayout()->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    axisRect()->insetLayout()->setMargins(
        QMargins(kLegendOffset, kLegendOffset, kLegendOffset, kLegendOffset));
    legend_view = std::make_unique<PlotLegend>(this);

    connect(this, &QCustomPlot::beforeReplot, this, &DoubleYPlot::prepareReplot);
}

DoubleYPlot::~DoubleYPlot() = default;

void DoubleYPlot::setUpAxis(QCPAxis* axis, const QString& label, const QString& unit) {
    QFont label_font = font();
    label_font.setPointSize(kLabelPointSize);
    QFont tick_font = font();
    tick_font.setPointSize(kTickPointSize);
    axis->setLabelFont(label_font);
    axis->setTickLabelFont(tick_font);
    axis->setTickLabelPadding(kTickTextOffset);
    auto ticker = QSharedPointer<SiAxisTicker>::create();
    axis->setTicker(ticker);
    tickers[axis] = ticker;
    log_tickers[axis] = QSharedPointer<SiLogAxisTicker>::create(unit);
    axis_texts[axis] = {label, unit};
    connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this, axis](const QCPRange&) { updateAxisLabel(axis); });
    updateAxisLabel(axis);
}

void DoubleYPlot::updateAxisLabel(QCPAxis* axis) {
    const auto& [label, unit] = axis_texts[axis];
    SiAxisTicker::Scale scale;
    // The log view labels every tick with its own prefix: the axis label
    // keeps the bare unit.
    const bool per_tick_prefix = axis->scaleType() == QCPAxis::stLogarithmic;
    if (!unit.isEmpty() && !per_tick_prefix) {
        const QCPRange range = axis->range();
        scale = SiAxisTicker::scaleFor(std::max(std::fabs(range.lower), std::fabs(range.upper)));
    }
    tickers[axis]->setScale(scale);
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
    curve->item = new QCPCurve(xAxis, axis == YAxis::Primary ? yAxis : yAxis2);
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
    double pixels = axisRect()->width();
    if (pixels < 2.0) {
        pixels = width();
    }
    pixels *= bufferDevicePixelRatio();
    const double raw = xAxis->range().size() / pixels;
    if (!(raw > 0.0) || !std::isfinite(raw)) {
        return 0.0;
    }
    // A power of two at or below the true width: the thinning is never
    // coarser than a pixel, and it is redone only when the scale crosses a
    // power of two, not on every repaint while automatic ranging follows a
    // growing sweep.
    return std::ldexp(1.0, std::ilogb(raw));
}

void DoubleYPlot::addLegendEntry(CurveId id, const QString& label) {
    CurveState* curve = find(id);
    if (!curve) {
        return;
    }
    QCPCurve* item = curve->item;
    // The legend shows a plottable's name; the curve keeps its own name.
    item->setName(label);
    item->addToLegend(legend);
    legend->setVisible(true);
}

void DoubleYPlot::clearLegend() {
    legend->clearItems();
    legend->setVisible(false);
}

void DoubleYPlot::clearCurves() {
    clearLegend();
    for (auto& entry : curve_states) {
        removePlottable(entry.second->item);
    }
    curve_states.clear();
    // The secondary current has its own axis: a run without it would
    // otherwise show the last run's values beside curves they do not belong
    // to. The voltage and the primary current follow the first point.
    yAxis2->setRange(log_current ? QCPRange(kEmptyLogLower, kEmptyLogUpper) : kEmptyLinear);
    linear_view.right = kEmptyLinear;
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
    if (on) {
        linear_view = LinearView{yAxis->range(), yAxis2->range(), auto_left, auto_right};
    }
    for (QCPAxis* axis : {yAxis, yAxis2}) {
        if (on) {
            axis->setScaleType(QCPAxis::stLogarithmic);
            axis->setTicker(log_tickers[axis]);
            axis->setRange(kEmptyLogLower, kEmptyLogUpper);
        } else {
            axis->setScaleType(QCPAxis::stLinear);
            axis->setTicker(tickers[axis]);
        }
    }
    if (on) {
        // A zoom of the linear view means nothing on a log scale.
        auto_left = auto_right = true;
    } else {
        yAxis->setRange(linear_view.left);
        yAxis2->setRange(linear_view.right);
        auto_left = linear_view.auto_left;
        auto_right = linear_view.auto_right;
    }
    updateAxisLabel(yAxis);
    updateAxisLabel(yAxis2);
    const double width = thinning_on ? columnWidth() : 0.0;
    for (auto& entry : curve_states) {
        rethin(*entry.second, width);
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
    replot(QCustomPlot::rpQueuedReplot);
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
        xAxis->setRange(lower, upper);
    }
    if (auto_left && have_left) {
        const auto [lower, upper] = fit(min_left, max_left);
        yAxis->setRange(lower, upper);
    }
    if (auto_right && have_right) {
        const auto [lower, upper] = fit(min_right, max_right);
        yAxis2->setRange(lower, upper);
    }
}

void DoubleYPlot::prepareReplot() {
    applyAutoRange();
    if (!thinning_on) {
        return;
    }
    // The thinning needs the width of the plot area as it will be drawn, after
    // the labels that the new ranges bring have taken their room.
    updateLayout();
    const double width = columnWidth();
    for (auto& entry : curve_states) {
        if (entry.second->column_width != width) {
            rethin(*entry.second, width);
        }
    }
}

void DoubleYPlot::mousePressEvent(QMouseEvent* event) {
    dragging_view = event->button() == Qt::LeftButton && axisRect()->rect().contains(event->pos());
    QCustomPlot::mousePressEvent(event);
}

void DoubleYPlot::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_view && (event->buttons() & Qt::LeftButton)) {
        auto_x = auto_left = false;
    }
    QCustomPlot::mouseMoveEvent(event);
}

void DoubleYPlot::mouseReleaseEvent(QMouseEvent* event) {
    dragging_view = false;
    QCustomPlot::mouseReleaseEvent(event);
}

void DoubleYPlot::wheelEvent(QWheelEvent* event) {
    if (axisRect()->rect().contains(event->position().toPoint())) {
        auto_x = auto_left = false;
    }
    QCustomPlot::wheelEvent(event);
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

QCPAxis* DoubleYPlot::axisFor(Axis axis) const {
    switch (axis) {
    case Axis::Bottom:
        return xAxis;
    case Axis::Left:
        return yAxis;
    case Axis::Right:
        return yAxis2;
    }
    return xAxis;
}

QString DoubleYPlot::axisLabel(Axis axis) const {
    return axisFor(axis)->label();
}

std::pair<double, double> DoubleYPlot::axisRange(Axis axis) const {
    const QCPRange range = axisFor(axis)->range();
    return {range.lower, range.upper};
}

void DoubleYPlot::setAxisRange(Axis axis, double lower, double upper) {
    axisFor(axis)->setRange(lower, upper);
}

void DoubleYPlot::setTopRoom(int pixels) {
    const QMargins minimum = axisRect()->minimumMargins();
    if (minimum.top() == pixels) {
        return;
    }
    axisRect()->setMinimumMargins(
        QMargins(minimum.left(), pixels, minimum.right(), minimum.bottom()));
    requestReplot();
}

int DoubleYPlot::tickLabelHeight() const {
    return QFontMetrics(yAxis2->tickLabelFont()).height();
}

QRect DoubleYPlot::plotArea() const {
    return axisRect()->rect();
}

int DoubleYPlot::legendEntryCount() const {
    return legend->itemCount();
}

QStringList DoubleYPlot::legendLabels() const {
    QStringList labels;
    for (int i = 0; i < legend->itemCount(); ++i) {
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i))) {
            labels.append(item->plottable()->name());
        }
    }
    return labels;
}

QRect DoubleYPlot::legendRect() const {
    return legend->outerRect();
}

QColor DoubleYPlot::legendBorderColour() const {
    return legend->borderPen().color();
}

QColor DoubleYPlot::legendFillColour() const {
    return legend->brush().color();
}

QPoint DoubleYPlot::legendOffset() const {
    return legend->outerRect().topLeft() - axisRect()->rect().topLeft();
}
