#pragma once

#include <QGroupBox>

class BlueButton;
class DoubleYPlot;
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
    QSpacerItem* button_spacer = nullptr;
};

} // namespace voltrace
