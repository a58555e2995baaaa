// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/SMUComboBox.h"

// Items are added in channel order, because their position is what gets stored.
SMUComboBox::SMUComboBox(QWidget* parent) : QComboBox(parent) {
    addItems({QStringLiteral("SMU 1"), QStringLiteral("SMU 2")});
    setCurrentIndex(0);
}
