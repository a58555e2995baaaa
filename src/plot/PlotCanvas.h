// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The drawing inside DoubleYPlot: a QCustomPlot that tells its owner when
// the user pans or zooms by hand. Private to the plot folder: only
// src/plot's sources and tests/plot include this header; everyone else
// goes through DoubleYPlot's own operations (scripts/check-plot holds them
// to it).

#include <qcustomplot.h>

namespace voltrace {

class PlotCanvas : public QCustomPlot {
    Q_OBJECT

public:
    explicit PlotCanvas(QWidget* parent = nullptr);

    // Places the axes, their labels and the legend for the current size and
    // ranges, as the next repaint will, without drawing anything.
    void layOut() { updateLayout(); }

signals:
    // The user moves the view: a drag that began inside the plot area, or
    // the wheel turned over it. Emitted before the move is applied, so the
    // repaint that the move brings keeps the axes where the user put them.
    void moved_by_hand_signal();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool dragging_view = false;
};

} // namespace voltrace
