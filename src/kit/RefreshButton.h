// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/BlueButton.h"

// The small blue button with the refresh arrow that looks for instruments
// again; the style sheet makes it 25 x 25 pixels.
class RefreshButton : public BlueButton {
    Q_OBJECT
public:
    explicit RefreshButton(QWidget* parent = nullptr);
};
