// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

class BlueButton;
class DoubleYPlot;
class QGridLayout;
class QSpacerItem;

namespace voltrace {

class PlotLegend;

// The right-hand column of the window: the two-axis plot filling the panel,
// its legend in the plot area, and "Save Plot", "Log |I|" and "Reset View"
// floating over the plot's top-right corner, clear of the right axis, in one
// place whatever the axes show. The
// live-plot presenter feeds and rescales the curves; the panel itself only
// clears them.
class PlotView : public QGroupBox {
    Q_OBJECT

public:
    explicit PlotView(QWidget* parent = nullptr);

    DoubleYPlot* getGraph() const { return graph; }
    PlotLegend* getLegend() const { return legend; }
    // Removes every curve and every legend entry; the legend keeps its place.
    void clearPlot();

    DoubleYPlot* graph = nullptr;
    PlotLegend* legend = nullptr;
    BlueButton* reset_btn = nullptr;
    // Checked: both current axes show the log of the absolute current.
    BlueButton* log_btn = nullptr;
    BlueButton* save_btn = nullptr;

private:
    // Keeps the buttons clear of the tick values without moving them: the
    // plot's area starts below them, so however wide the right axis's values
    // grow (the log view's "100 μA" is wider than "0.8"), none is covered.
    void keepButtonsClear();

    QSpacerItem* button_spacer = nullptr;
    QGridLayout* button_grid = nullptr;
};

} // namespace voltrace
