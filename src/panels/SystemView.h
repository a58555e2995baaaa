// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <QStringList>

#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"

class OSRComboBox;
class QCheckBox;
class QComboBox;
class QLabel;
class RangeComboBox;
class RefreshButton;
class SMUComboBox;

namespace voltrace {

// The system panel: which instrument, which of its channels sources the
// sweep, and that channel's current range and sampling rate. It delivers and
// takes the SYSTEM section of the settings. The fast-reads switch is no
// profile setting: the window keeps it in the per-user settings store.
class SystemView : public QGroupBox {
    Q_OBJECT
public:
    explicit SystemView(QWidget* parent = nullptr);

    // Writes the SYSTEM section into the record.
    void getSettings(SettingsRecord& record) const;
    // Takes the SYSTEM section of a profile; the address stays as it is.
    // False at the first key that does not convert or names no item; the
    // boxes before it keep what they took.
    bool setSettings(const ProfileSection& section);
    // Refills the address list in the given order and selects previous_text
    // when it is among them; otherwise the first address stays selected.
    void setAddresses(const QStringList& device_list, const QString& previous_text);

    QLabel* address_label;
    RefreshButton* refresh_btn;
    QComboBox* address_box;
    QLabel* smu_label;
    SMUComboBox* smu_box;
    QLabel* range_label;
    RangeComboBox* range_box;
    QLabel* osr_label;
    OSRComboBox* osr_box;
    QCheckBox* fast_reads_check;
};

} // namespace voltrace
