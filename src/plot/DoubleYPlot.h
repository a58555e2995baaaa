// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two-axis plot of the main window: primary currents against the voltage
// on the left axis, secondary currents on the right axis with a y range of
// their own, both sharing the voltage axis. The widget contains its drawing
// (a QCustomPlot of the plot folder's own, filling it) rather than being
// one: presenters, the command-line runner's picture and the benchmarks
// drive it only through the operations below, in Qt's and the standard
// library's types, so the plotting library stays replaceable.

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

namespace voltrace {
class PlotCanvas;
class PlotLegend;
} // namespace voltrace

class DoubleYPlot : public QWidget {
    Q_OBJECT

public:
    // Which y axis a curve is drawn against.
    enum class YAxis { Primary, Secondary };
    // The axes that carry a label.
    enum class Axis { Bottom, Left, Right };
    // A curve of this plot; ids are never reused while the plot lives.
    using CurveId = int;

    explicit DoubleYPlot(const QString& x_label = QString(), const QString& x_unit = QString(),
                         const QString& y_label = QString(), const QString& y_unit = QString(),
                         const QString& second_y_label = QString(),
                         const QString& second_y_unit = QString(), QWidget* parent = nullptr);
    ~DoubleYPlot() override;

    // Adds an empty curve drawn with `pen` against the given y axis. A curve
    // joins its points in the order they were measured, so a sweep that comes
    // back over its own voltages is drawn the way it went.
    CurveId addCurve(YAxis axis, const QPen& pen, const QString& name);
    // Replaces the curve's points. x and y are paired by index; extra values
    // of the longer list are ignored.
    void setCurveData(CurveId curve, const QVector<double>& x, const QVector<double>& y);
    // Appends points to the curve; costs time in the number of new points
    // only, whatever the curve already holds.
    void extendCurveData(CurveId curve, const QVector<double>& x, const QVector<double>& y);
    // Shows the curve in the legend under `label`.
    void addLegendEntry(CurveId curve, const QString& label);
    // Removes every curve and every legend entry.
    void clearCurves();

    // Marks points of a curve (a cell's maximum power point, one per sweep
    // leg) with a small symbol in the curve's colour, drawn above every
    // curve and against the curve's axis; the markers follow the log view
    // and leave the ranges alone. Replaces the curve's earlier markers; an
    // empty list removes them. Clearing the curves clears them too.
    void setCurveMarkers(CurveId curve, const QVector<QPointF>& points);
    // The marked points of a curve as given (x, measured current).
    QVector<QPointF> curveMarkers(CurveId curve) const;
    // The markers' drawn positions and the symbol's size in pixels, for
    // the plot's tests: where the painter puts them, in widget coordinates.
    QVector<QPointF> markerPixels(CurveId curve) const;
    static constexpr double kMarkerSize = 13.0;

    // With automatic ranging on, every repaint fits the x axis and both y
    // axes to all data. Panning or zooming by hand switches it off for the
    // axes the user moved (x and left).
    void setAutoRange(bool on);
    bool autoRange() const { return auto_x && auto_left && auto_right; }
    // Reset View: fits x and both y axes to all data now and keeps following
    // new data.
    void resetView();
    // Asks for one repaint; any number of requests before it happens give one.
    void requestReplot();
    // Repaints now and shows the result at once: the points that came in
    // since the last repaint, with the ranges fitted to them.
    void replotNow();

    // Write the plot as it is drawn now, at the widget's size: a PNG image of
    // as many pixels, or a PDF page of as many points. False when the file
    // could not be written.
    bool savePng(const QString& path);
    bool savePdf(const QString& path);

    // The log view of the currents: both current axes show the absolute
    // current on a logarithmic scale, fitted to the data; points of zero
    // current are left out of the picture. The curves' data stay as they
    // were measured, and switching back brings the linear view back as it
    // was (fitted anew when automatic ranging is on).
    void setLogCurrent(bool on);
    bool logCurrent() const { return log_current; }

    voltrace::PlotLegend* getLegend() const { return legend_view.get(); }

    // Drawing keeps, per pixel column of the screen, only the points that
    // shape the line (first, last, lowest, highest), so a curve of tens of
    // thousands of points costs what a few thousand cost. On by default; off
    // draws every point, for comparison.
    void setThinning(bool on);
    bool thinning() const { return thinning_on; }

    // What the plot holds, for its owner and its tests. An id the plot does
    // not hold (a curve cleared away) reads as an empty curve, and the
    // operations above leave it alone.
    int curveCount() const { return static_cast<int>(curve_states.size()); }
    bool hasCurve(CurveId curve) const { return curve_states.count(curve) != 0; }
    YAxis curveAxis(CurveId curve) const;
    QPen curvePen(CurveId curve) const;
    QString curveName(CurveId curve) const;
    QVector<double> curveX(CurveId curve) const;
    QVector<double> curveY(CurveId curve) const;
    // The points handed to the painter, in drawing order.
    QVector<QPointF> drawnPoints(CurveId curve) const;

    QString axisLabel(Axis axis) const;
    // The axis's tick values as written at the last repaint.
    QStringList axisTickLabels(Axis axis) const;
    // Whether the axis has a logarithmic scale (the currents' in the log view).
    bool axisLogarithmic(Axis axis) const;
    std::pair<double, double> axisRange(Axis axis) const;
    void setAxisRange(Axis axis, double lower, double upper);
    // The area inside the axes, in widget coordinates.
    QRect plotArea() const;
    // Keeps at least `pixels` free above the area inside the axes, for what
    // floats over the plot's top edge.
    void setTopRoom(int pixels);
    // The height of a tick value's text: a y axis's topmost value reaches
    // half of it above the area inside the axes.
    int tickLabelHeight() const;

    // Legend bookkeeping for PlotLegend.
    int legendEntryCount() const;
    QStringList legendLabels() const;
    void clearLegend();
    QRect legendRect() const;
    QColor legendBorderColour() const;
    QColor legendFillColour() const;
    QPoint legendOffset() const;

    // The drawing inside, for the plot folder's own code and tests: its type
    // is declared in plot/PlotCanvas.h, which nothing outside them includes.
    voltrace::PlotCanvas* canvas() const { return plot_canvas; }

signals:
    // Around every repaint: the first once the ranges are fitted and the
    // drawn points brought up to date, just before the drawing starts; the
    // second once the picture is drawn.
    void replot_started_signal();
    void replot_finished_signal();

private:
    struct CurveState;
    struct AxisState;

    // The curve's state; null for an id this plot does not hold (any more).
    CurveState* find(CurveId curve) const;
    AxisState& axisState(Axis axis) const;
    void setUpAxis(Axis axis, const QString& label, const QString& unit);
    void updateAxisLabel(AxisState& axis);
    void appendPoints(CurveState& curve, const QVector<double>& x, const QVector<double>& y);
    void applyAutoRange();
    // What the painter gets for a measured current: itself, or in the log
    // view its magnitude.
    double shownValue(double y) const { return log_current ? std::fabs(y) : y; }
    // Whether a point with this current is drawn at all.
    bool shown(double y) const { return !log_current || y != 0.0; }
    double columnWidth() const;
    void rethin(CurveState& curve, double width);
    void thinPoints(CurveState& curve, int from);
    void markLonePoint(CurveState& curve);
    // Hands the curve's markers to the painter, in the view shown now.
    void drawMarkers(CurveState& curve);
    void prepareReplot();
    // Gives the drawing the widget's size now. A widget that was never shown
    // takes a new size only when it is shown or grabbed; a picture drawn
    // before that would have the old one.
    void fitCanvas();

    voltrace::PlotCanvas* plot_canvas = nullptr;
    std::map<CurveId, std::unique_ptr<CurveState>> curve_states;
    CurveId next_id = 0;
    // The labelled axes, by Axis.
    std::unique_ptr<AxisState> axes[3];
    std::unique_ptr<voltrace::PlotLegend> legend_view;
    bool auto_x = true;
    bool auto_left = true;
    bool auto_right = true;
    bool thinning_on = true;
    bool log_current = false;
    // The linear current view as it was when the log view came on.
    struct LinearView {
        std::pair<double, double> left;
        std::pair<double, double> right;
        bool auto_left = true;
        bool auto_right = true;
    } linear_view;
};
