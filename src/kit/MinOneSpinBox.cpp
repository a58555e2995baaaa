// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/MinOneSpinBox.h"

// Sets the range first, so a start value of 0 becomes 1 and 500 becomes 200.
MinOneSpinBox::MinOneSpinBox(int value, QWidget* parent) : QSpinBox(parent) {
    setMinimum(1);
    setMaximum(200);
    setValue(value);
}
