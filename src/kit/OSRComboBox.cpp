// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/OSRComboBox.h"

OSRComboBox::OSRComboBox(QWidget* parent) : QComboBox(parent) {
    for (int index = 0; index <= 8; ++index)
        addItem(QString::number(1 << (index + 7)));
    // 4096 samples: the instrument's own default, a fair balance of noise
    // and time per point.
    setCurrentIndex(5);
}
