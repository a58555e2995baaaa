// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

// The choice of a channel's current range; the item index is the range index
// sent to the instrument, 0 standing for auto-ranging.
class RangeComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit RangeComboBox(QWidget* parent = nullptr);
};
