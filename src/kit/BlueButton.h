// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/RegularButton.h"

// A button in the program's blue; its colours come from the style sheet.
class BlueButton : public RegularButton {
    Q_OBJECT
public:
    explicit BlueButton(const QString& label = QString(), QWidget* parent = nullptr);
};
