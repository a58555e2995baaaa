// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Draws a measurement while it runs: one curve per pixel of the primary
// current against the voltage on the left axis and, when the secondary
// current is measured, a dashed curve of the same colour on the right axis.
// Each data notice carries the pixel's record so far; only the points that
// are new since the last notice are handed to the plot, and repaints are
// gathered so that a fast sweep repaints a few dozen times a second rather
// than once per point.

#include <QColor>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <QVector>

#include "plot/PixelCurves.h"
#include "records/MeasurementRecords.h"

class DoubleYPlot;
class QWidget;

namespace voltrace {

class PlotLegend;
class PlotView;

class PlotPresenter : public QObject {
    Q_OBJECT
public:
    // Brightness bounds (0..255) of the curve colours.
    static constexpr int MIN_COLOUR = PixelCurves::MIN_COLOUR;
    static constexpr int MAX_COLOUR = PixelCurves::MAX_COLOUR;
    // The longest a new point waits before it is on screen.
    static constexpr int kRepaintIntervalMs = 25;

    explicit PlotPresenter(PlotView* plot_view, QObject* parent = nullptr);

    // Colour of curve `index` among `hues` curves: hues spread evenly around
    // the colour wheel, full saturation, brightness within the bounds.
    static QColor curveColour(int index, int hues);

    void resetPlot(const QVector<int>& pixel_list, bool plot_secondary);
    void addCurve(const QString& pixel);
    void updateActivePlot(const voltrace::PixelRecord& data);
    void resetView();
    // "Log |I|": both current axes on a log scale of the absolute current.
    void setLogCurrent(bool on);
    // Marks the maximum power points of pixel `pixel`'s curve (one per
    // sweep leg), replacing its earlier marks; an empty list removes them.
    // The secondary current's curve gets none. A pixel without a curve is
    // left alone.
    void setPowerPoints(int pixel, const QVector<QPointF>& points);
    // Removes the marks of every pixel.
    void clearPowerPoints();
    // The primary curve of a pixel of this run, -1 when it has none.
    int pixelCurve(int pixel) const { return pixel_curves.value(pixel, -1); }

    // "Save Plot": asks for a PNG or PDF file, starting at `default_path`,
    // and writes the plot as shown. The dialog asks before it replaces a
    // file.
    struct SaveOutcome {
        bool chosen = false; // false: the user cancelled, nothing happened
        bool saved = false;
        QString path;
        QString message; // what went wrong, when not saved
    };
    SaveOutcome savePlot(QWidget* dialog_parent, const QString& default_path);
    // The name the dialog offers: "<device label> Plot.png" in the save
    // folder (the home folder when none is entered).
    static QString defaultPlotPath(const QString& save_directory, const QString& device_name);

    // Draws what has arrived now, without waiting for the next repaint.
    void flush();

    int currentPixelIndex() const { return current_pixel_index; }
    const QVector<int>& primaryCurves() const { return primary_curves; }
    const QVector<int>& secondaryCurves() const { return secondary_curves; }

private:
    void repaintSoon();

    PlotView* plot_view;
    DoubleYPlot* plot;
    PlotLegend* legend;
    QVector<int> primary_curves;
    QVector<int> secondary_curves;
    // The primary curve of each pixel of the run, by pixel number.
    QMap<int, int> pixel_curves;
    int pixel_total = 0;
    int current_pixel_index = -1;
    bool plot_secondary = false;
    int active_primary = -1;
    int active_secondary = -1;
    int drawn_points = 0; // points of the active pixel already handed to the plot
    QTimer repaint_timer;
    bool repaint_due = false;
};

} // namespace voltrace
