// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSpinBox>

// A whole-number entry from 1 to 200, for counts that must not be zero.
class MinOneSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit MinOneSpinBox(int value = 1, QWidget* parent = nullptr);
};
