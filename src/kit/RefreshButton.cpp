// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/RefreshButton.h"

// Built with an empty label, so the icon alone marks the button.
RefreshButton::RefreshButton(QWidget* parent) : BlueButton(QString(), parent) {
    setGlyph(QStringLiteral(":/refresh-icon"));
}
