// SPDX-License-Identifier: GPL-3.0-or-later
#include "presenters/PlotPresenter.h"

#include <QDir>
#include <QPen>
#include <QPushButton>

#include "kit/BlueButton.h"
#include "kit/Dialogs.h"
#include "plot/DoubleYPlot.h"
#include "plot/PixelCurves.h"
#include "plot/PlotExport.h"
#include "plot/PlotLegend.h"
#include "plot/PlotView.h"

namespace voltrace {

// Draws each pixel's growing record as curves on the live plot while limiting how often the plot
// is repainted. resetPlot begins a run, addCurve opens a pixel's curves and makes them the active
// ones, and updateActivePlot then feeds those, so data that come before the first addCurve are
// dropped. New points and markers only mark a repaint as due through repaintSoon; the single-shot
// timer, or savePlot, then draws them through flush.
PlotPresenter::PlotPresenter(PlotView* view, QObject* parent)
    : QObject(parent), plot_view(view), plot(view->getGraph()), legend(plot->getLegend()) {
    connect(plot_view->reset_btn, &QPushButton::clicked, this, &PlotPresenter::resetView);
    connect(plot_view->log_btn, &QPushButton::toggled, this, &PlotPresenter::setLogCurrent);
    repaint_timer.setSingleShot(true);
    repaint_timer.setInterval(kRepaintIntervalMs);
    connect(&repaint_timer, &QTimer::timeout, this, &PlotPresenter::flush);
}

QColor PlotPresenter::curveColour(int index, int hues) {
    return PixelCurves::colour(index, hues);
}

void PlotPresenter::resetPlot(const QVector<int>& pixel_list, bool secondary) {
    // A repaint still waiting was meant for the curves cleared below; resetView at the end
    // requests its own.
    repaint_timer.stop();
    repaint_due = false;
    plot_view->clearPlot();
    primary_curves.clear();
    secondary_curves.clear();
    pixel_curves.clear();
    pixel_total = pixel_list.size();
    // addCurve increments before use, so starting at -1 gives the first pixel index 0.
    current_pixel_index = -1;
    plot_secondary = secondary;
    active_primary = -1;
    active_secondary = -1;
    drawn_points = 0;
    resetView();
}

void PlotPresenter::addCurve(const QString& pixel) {
    ++current_pixel_index;
    const PixelCurves::Ids ids =
        PixelCurves::add(plot, current_pixel_index, pixel_total, pixel, plot_secondary);
    active_primary = ids.primary;
    primary_curves.append(active_primary);
    bool numbered = false;
    // Only a label that reads as an integer is entered for setPowerPoints to find; a curve with
    // another label is still drawn.
    const int number = pixel.toInt(&numbered);
    if (numbered)
        pixel_curves.insert(number, active_primary);
    if (plot_secondary) {
        active_secondary = ids.secondary;
        secondary_curves.append(active_secondary);
    }
    // The count belongs to the active curve. Left at 40 from the last pixel, a first record of 45
    // points would lose its first 40.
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
    // With 10 points drawn, a record of 12 appends points 10 and 11; a record of 4 replaces the
    // curve with all 4.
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

void PlotPresenter::setLogCurrent(bool on) {
    plot->setLogCurrent(on);
}

void PlotPresenter::setPowerPoints(int pixel, const QVector<QPointF>& points) {
    const int curve = pixelCurve(pixel);
    if (curve < 0)
        return;
    plot->setCurveMarkers(curve, points);
    repaintSoon();
}

void PlotPresenter::clearPowerPoints() {
    for (const int curve : pixel_curves)
        plot->setCurveMarkers(curve, {});
    repaintSoon();
}

QString PlotPresenter::defaultPlotPath(const QString& save_directory, const QString& device_name) {
    const QString folder = save_directory.isEmpty() ? QDir::homePath() : save_directory;
    // Without a label the name does not start with a blank.
    const QString name = device_name.isEmpty() ? QStringLiteral("Plot.png")
                                               : device_name + QStringLiteral(" Plot.png");
    return QDir(folder).filePath(name);
}

PlotPresenter::SaveOutcome PlotPresenter::savePlot(QWidget* dialog_parent,
                                                   const QString& default_path) {
    SaveOutcome outcome;
    const QString path =
        Dialogs::choosePlotFile(dialog_parent, QStringLiteral("Save Plot"), default_path);
    // An empty path means no file was chosen; chosen is set only after this, which tells a
    // cancelled dialog from a failed write.
    if (path.isEmpty())
        return outcome;
    outcome.chosen = true;
    // Points that arrived since the last repaint are in the picture too.
    flush();
    const PlotExport::Outcome written = PlotExport::save(plot, path, PlotExport::Existing::Replace);
    outcome.saved = written.saved;
    outcome.path = written.path;
    outcome.message = written.message;
    return outcome;
}

void PlotPresenter::repaintSoon() {
    repaint_due = true;
    // A running timer is left alone: restarting it on each notice would put the repaint off for as
    // long as points arrive faster than the interval.
    if (!repaint_timer.isActive())
        repaint_timer.start();
}

void PlotPresenter::flush() {
    // When savePlot calls this ahead of the timer, stopping it spares a later timeout with nothing
    // to draw.
    repaint_timer.stop();
    if (!repaint_due)
        return;
    repaint_due = false;
    plot->replotNow();
}

} // namespace voltrace
