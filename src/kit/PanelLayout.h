// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

class QGridLayout;
class QWidget;

namespace voltrace {

// The grid of a settings panel: labels in column 0, controls in column 1,
// spaced so that the whole left column of the window, message log included,
// fits a 960 pixel high window. A grid made with labelled = true takes part
// in alignLabelColumns.
QGridLayout* makePanelGrid(QWidget* panel, bool labelled = true);
// An inner grid of a panel that holds labels in its column 0 as well.
QGridLayout* makeLabelGrid();

// Lines up the controls of panels stacked in one column: column 0 of every
// labelled grid among them gets the width of the widest, so all controls
// start at one x. Items sharing a cell of column 0 (a label with a button
// at its right end) are counted side by side. Each panel applies it to
// itself when built; the view that stacks them calls it once for all.
void alignLabelColumns(const QList<QWidget*>& panels);

} // namespace voltrace
