// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/DeleteButton.h"

// Passes RedButton an empty label, so the glyph and tool tip alone identify the button.
DeleteButton::DeleteButton(QWidget* parent) : RedButton(QString(), parent) {
    setGlyph(QStringLiteral(":/delete-icon"));
    setToolTip(QStringLiteral("Delete the currently selected option"));
}
