// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/PlotLegend.h"

#include "plot/DoubleYPlot.h"

namespace voltrace {

// Each method here hands its call straight to the plot, which holds the entries, the box's place
// and its colours. This object keeps only the plot's pointer, so it is usable only while the plot
// exists.
void PlotLegend::addItem(int curve, const QString& label) {
    plot->addLegendEntry(curve, label);
}

void PlotLegend::clear() {
    plot->clearLegend();
}

int PlotLegend::count() const {
    return plot->legendEntryCount();
}

QStringList PlotLegend::labels() const {
    return plot->legendLabels();
}

QRect PlotLegend::geometry() const {
    return plot->legendRect();
}

QPoint PlotLegend::offset() const {
    return plot->legendOffset();
}

QColor PlotLegend::borderColour() const {
    return plot->legendBorderColour();
}

QColor PlotLegend::fillColour() const {
    return plot->legendFillColour();
}

} // namespace voltrace
