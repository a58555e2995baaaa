// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

// The choice of a channel's sampling rate: item i reads 2 to the power i + 7
// samples, and its index is what the settings keep.
class OSRComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit OSRComboBox(QWidget* parent = nullptr);
};
