// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/PlotCanvas.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace voltrace {

// Watches mouse input on its way to QCustomPlot and signals when the user drags or wheels the
// view. A press records whether a drag began inside the axis rectangle, moves consult that flag,
// and a release clears it.
PlotCanvas::PlotCanvas(QWidget* parent) : QCustomPlot(parent) {}

void PlotCanvas::mousePressEvent(QMouseEvent* event) {
    dragging_view = event->button() == Qt::LeftButton && axisRect()->rect().contains(event->pos());
    QCustomPlot::mousePressEvent(event);
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* event) {
    // Only the start of the drag was tested, so one that leaves the plot area still counts.
    if (dragging_view && (event->buttons() & Qt::LeftButton)) {
        emit moved_by_hand_signal();
    }
    QCustomPlot::mouseMoveEvent(event);
}

void PlotCanvas::mouseReleaseEvent(QMouseEvent* event) {
    dragging_view = false;
    QCustomPlot::mouseReleaseEvent(event);
}

void PlotCanvas::wheelEvent(QWheelEvent* event) {
    if (axisRect()->rect().contains(event->position().toPoint())) {
        emit moved_by_hand_signal();
    }
    QCustomPlot::wheelEvent(event);
}

} // namespace voltrace
