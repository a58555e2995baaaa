// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/PanelLayout.h"

#include <QGridLayout>
#include <QLayoutItem>
#include <QWidget>

namespace voltrace {

namespace {

const QString kLabelGrid = QStringLiteral("panel_label_grid");

// Qt's default spacing leaves the message log no room at the window's
// minimum height; a little less keeps rows distinct.
constexpr int kRowSpacing = 4;
// Between the label column and the controls: the longest label must not
// touch its control once the columns are lined up.
constexpr int kColumnGap = 12;

// Column 1 takes the spare width, so column 0 is exactly as wide as set and
// controls start at one x in every panel.
void shapeLabelGrid(QGridLayout* grid) {
    grid->setHorizontalSpacing(kColumnGap);
    grid->setVerticalSpacing(kRowSpacing);
    grid->setColumnStretch(1, 1);
    grid->setObjectName(kLabelGrid);
}
constexpr int kMarginX = 9;
constexpr int kMarginY = 6;

int hintWidth(QLayoutItem* item) {
    QWidget* w = item->widget();
    if (!w)
        return item->sizeHint().width();
    // The style sheet sizes some kit widgets: ask after it has. A hidden
    // widget is measured too, as it is shown in its turn.
    w->ensurePolished();
    return w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize()).width();
}

// The width column 0 needs: widgets sharing a cell stand side by side (a
// label with a button at its right end), except one hidden in favour of the
// other ("Pixels to Test" and "Number of Pixels").
int labelColumnWidth(QGridLayout* grid) {
    const int gap = qMax(0, grid->horizontalSpacing());
    int width = 0;
    for (int row = 0; row < grid->rowCount(); ++row) {
        int shown = 0;
        int shownItems = 0;
        int hidden = 0;
        for (int i = 0; i < grid->count(); ++i) {
            int r = 0, c = 0, rs = 0, cs = 0;
            grid->getItemPosition(i, &r, &c, &rs, &cs);
            if (r != row || c != 0 || cs != 1)
                continue;
            QLayoutItem* item = grid->itemAt(i);
            if (item->widget() && item->widget()->isHidden()) {
                hidden = qMax(hidden, hintWidth(item));
            } else {
                shown += hintWidth(item);
                ++shownItems;
            }
        }
        if (shownItems > 1)
            shown += gap * (shownItems - 1);
        width = qMax(width, qMax(shown, hidden));
    }
    return width;
}

} // namespace

QGridLayout* makePanelGrid(QWidget* panel, bool labelled) {
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
    grid->setVerticalSpacing(kRowSpacing);
    if (labelled)
        shapeLabelGrid(grid);
    return grid;
}

QGridLayout* makeLabelGrid() {
    auto* grid = new QGridLayout();
    shapeLabelGrid(grid);
    return grid;
}

void alignLabelColumns(const QList<QWidget*>& panels) {
    QList<QGridLayout*> grids;
    for (QWidget* panel : panels)
        if (panel)
            grids += panel->findChildren<QGridLayout*>(kLabelGrid);
    int width = 0;
    for (QGridLayout* grid : grids)
        width = qMax(width, labelColumnWidth(grid));
    for (QGridLayout* grid : grids)
        grid->setColumnMinimumWidth(0, width);
}

} // namespace voltrace
