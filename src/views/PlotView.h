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
// floating over the plot's top-right corner, clear of the right axis. The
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
    // Keeps the buttons left of the right axis's tick values, however wide
    // those are (the log view's "100 μA" is wider than "0.8").
    void keepButtonsClear();

    QSpacerItem* button_spacer = nullptr;
    QGridLayout* button_grid = nullptr;
    int button_inset = 0;
};

} // namespace voltrace
