// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

// The choice of the SMU channel that sources the sweep; the item index is the
// channel number the settings keep (0 "SMU 1", 1 "SMU 2").
class SMUComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit SMUComboBox(QWidget* parent = nullptr);
};
