// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"

class QDoubleSpinBox;
class QLabel;
class QRadioButton;
class VoltSpinBox;

namespace voltrace {

// The sweep panel: start, end and increment voltage, the settle time per
// point, and whether the sweep runs back to its start. It delivers and takes
// the MEASUREMENT section of the settings.
class SettingsView : public QGroupBox {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

    void getSettings(SettingsRecord& record) const;
    // False at the first key that does not convert; the boxes before it keep
    // what they took. Values beyond a box's range are clamped and rounded by
    // the box.
    bool setSettings(const ProfileSection& section);

    QLabel* start_v_label;
    VoltSpinBox* start_v_spin;
    QLabel* end_v_label;
    VoltSpinBox* end_v_spin;
    QLabel* inc_v_label;
    VoltSpinBox* inc_v_spin;
    QLabel* settle_label;
    QDoubleSpinBox* settle_spin;
    QLabel* hyst_label;
    QRadioButton* hyst_yes;
    QRadioButton* hyst_no;
};

} // namespace voltrace
