// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDoubleSpinBox>

// A voltage entry within what the SMU can source, -10.5 V to 10.5 V, in
// steps of 10 mV. Values beyond the range are clamped and others rounded to
// the box's decimals.
class VoltSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit VoltSpinBox(double value = 0.0, QWidget* parent = nullptr);
};
