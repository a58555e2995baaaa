// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"

class OSRComboBox;
class QButtonGroup;
class QLabel;
class QRadioButton;
class RangeComboBox;
class VoltSpinBox;

namespace voltrace {

// The second-source panel: the other channel can hold a constant voltage
// during the sweep, and its current can be measured at every point with its
// own range and sampling rate. It delivers and takes the SECONDARY section.
// Its controls depend on each other: the voltage and Measure Current only
// while the source is On, range and rate only while Measure Current is On.
// The owner wires the On buttons' toggles to enableSecondary and
// enableAdvanced.
class SecondaryView : public QGroupBox {
    Q_OBJECT
public:
    explicit SecondaryView(QWidget* parent = nullptr);

    void getSettings(SettingsRecord& record) const;
    // False at the first key that does not convert or names no item; what
    // was set before it stays.
    bool setSettings(const ProfileSection& section);

    // Enables or disables the whole panel; enabling then follows whether the
    // second source is On. Controls disabled one by one stay disabled while
    // the panel is.
    void enableUI(bool enabled);
    // The voltage and the Measure Current pair; disabling also switches
    // Measure Current Off.
    void enableSecondary(bool enabled);
    // Range and rate; disabling also sets them to "200 mA" and "4096".
    void enableAdvanced(bool enabled);

    QLabel* smu_2_label;
    QRadioButton* smu_2_on;
    QRadioButton* smu_2_off;
    QLabel* volt_2_label;
    VoltSpinBox* volt_2_spin;
    QLabel* measure_2_label;
    QRadioButton* measure_2_on;
    QRadioButton* measure_2_off;
    QLabel* range_label;
    RangeComboBox* range_box;
    QLabel* osr_label;
    OSRComboBox* osr_box;
    QButtonGroup* smu_button_group;
    QButtonGroup* measure_button_group;
};

} // namespace voltrace
