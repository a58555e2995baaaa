// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/RangeComboBox.h"

RangeComboBox::RangeComboBox(QWidget* parent) : QComboBox(parent) {
    // The 2 mA range reads in microamperes, as the instrument's own display
    // shows it.
    addItems({QStringLiteral("Autorange"), QStringLiteral("200 mA"), QStringLiteral("20 mA"),
              QString::fromUtf8("2000 \u03bcA"), QString::fromUtf8("200 \u03bcA"),
              QString::fromUtf8("20 \u03bcA")});
    setCurrentIndex(0);
}
