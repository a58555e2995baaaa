// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/RegularButton.h"

// A button in the program's green (Start); its colours come from the style sheet.
class GreenButton : public RegularButton {
    Q_OBJECT
public:
    explicit GreenButton(const QString& label = QString(), QWidget* parent = nullptr);
};
