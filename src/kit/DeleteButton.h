// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/RedButton.h"

// The small red button with the bin that deletes the selected entry of the
// list beside it; the style sheet makes it 25 x 25 pixels.
class DeleteButton : public RedButton {
    Q_OBJECT
public:
    explicit DeleteButton(QWidget* parent = nullptr);
};
