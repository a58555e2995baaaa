// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/RegularButton.h"

// A button in the program's red (Abort); its colours come from the style sheet.
class RedButton : public RegularButton {
    Q_OBJECT
public:
    explicit RedButton(const QString& label = QString(), QWidget* parent = nullptr);
};
