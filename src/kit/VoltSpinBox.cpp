// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/VoltSpinBox.h"

#include "records/PanelPrecision.h"

// Range and decimals come before the value: under Qt's defaults, 0 to 99.99 with two decimals,
// -1.5 would become 0.
VoltSpinBox::VoltSpinBox(double value, QWidget* parent) : QDoubleSpinBox(parent) {
    setRange(-10.5, 10.5);
    setDecimals(voltrace::PanelPrecision::kVoltDecimals);
    setSingleStep(0.01);
    setValue(value);
}
