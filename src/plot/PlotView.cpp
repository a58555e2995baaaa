// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/PlotView.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSpacerItem>

#include "kit/BlueButton.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotLegend.h"

namespace voltrace {

namespace {

// The button sits this far in from the plot's right edge, clear of the
// right axis's tick values, and just below the top edge.
constexpr int kButtonInset = 80;
constexpr int kButtonDrop = 5;
constexpr int kButtonGap = 6;

} // namespace

PlotView::PlotView(QWidget* parent) : QGroupBox(parent) {
    graph = new DoubleYPlot(QStringLiteral("Voltage"), QStringLiteral("V"),
                            QStringLiteral("Primary Current"), QStringLiteral("A"),
                            QStringLiteral("Secondary Current"), QStringLiteral("A"));
    legend = graph->getLegend();
    reset_btn = new BlueButton(QStringLiteral("Reset View"));
    log_btn = new BlueButton(QStringLiteral("Log |I|"));
    log_btn->setCheckable(true);
    log_btn->setToolTip(
        QStringLiteral("Show the absolute currents on a logarithmic scale; points of zero "
                       "current are left out"));
    save_btn = new BlueButton(QStringLiteral("Save Plot"));
    save_btn->setToolTip(QStringLiteral("Save the plot as shown, as a PNG or PDF file"));

    button_grid = new QGridLayout();
    button_spacer =
        new QSpacerItem(kButtonInset, kButtonDrop, QSizePolicy::Fixed, QSizePolicy::Fixed);
    button_grid->addItem(button_spacer, 0, 1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kButtonGap);
    buttons->addWidget(save_btn);
    buttons->addWidget(log_btn);
    buttons->addWidget(reset_btn);
    button_grid->addLayout(buttons, 1, 0);

    // The plot and the button's grid share one cell: the plot fills the
    // panel and the button floats over its top-right corner.
    auto* layout = new QGridLayout(this);
    layout->addWidget(graph, 0, 0);
    layout->addLayout(button_grid, 0, 0, Qt::AlignTop | Qt::AlignRight);
    // Drawn after the plot, so the buttons stay above it.
    save_btn->raise();
    log_btn->raise();
    reset_btn->raise();
    connect(graph, &DoubleYPlot::replot_finished_signal, this, &PlotView::keepButtonsClear);
}

void PlotView::keepButtonsClear() {
    // The buttons keep one place whatever the axes show: the plot leaves room
    // for them above its area, where no tick value reaches (the right axis's
    // topmost value stands half its height above the area).
    const int button_bottom = reset_btn->geometry().bottom() - graph->geometry().top() + 1;
    if (button_bottom <= 0)
        return;
    graph->setTopRoom(button_bottom + (graph->tickLabelHeight() + 1) / 2 + kButtonGap);
}

void PlotView::clearPlot() {
    graph->clearCurves();
}

} // namespace voltrace
