// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QStringList>

class DoubleYPlot;

namespace voltrace {

// The legend of the two-axis plot: a box in the plot area, 5 pixels in from
// its top-left corner, listing the curves it was given. Only the curves that
// are added here appear; a new curve stays out of it. It belongs to its plot.
class PlotLegend {
public:
    explicit PlotLegend(DoubleYPlot* plot) : plot(plot) {}

    // Lists the plot's curve `curve` under `label`.
    void addItem(int curve, const QString& label);
    // Removes every entry; the box keeps its place and colours.
    void clear();

    int count() const;
    QStringList labels() const;
    // Where the box is, in the plot's widget coordinates, and how far in from
    // the plot area's top-left corner.
    QRect geometry() const;
    QPoint offset() const;
    QColor borderColour() const;
    QColor fillColour() const;

private:
    DoubleYPlot* plot;
};

} // namespace voltrace
