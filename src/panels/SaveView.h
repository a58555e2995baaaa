// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"

class BlueButton;
class DirectoryLineEdit;
class QLabel;
class QRadioButton;
class SaveLineEdit;

namespace voltrace {

// The save panel: whether a completed measurement is saved at once, the
// folder for the data files and the device label that starts their names,
// and Save Data for saving on request. It delivers and takes the SAVING
// section of the settings; the fields are checked when data is saved.
class SaveView : public QGroupBox {
    Q_OBJECT
public:
    explicit SaveView(QWidget* parent = nullptr);

    void getSettings(SettingsRecord& record) const;
    // False at the first key that does not convert; what was set before it
    // stays. Texts are taken as they are, also what typing would refuse.
    bool setSettings(const ProfileSection& section);
    QString getDirectory() const;
    void setDirectory(const QString& directory_path);

    QLabel* auto_label;
    QRadioButton* auto_yes;
    QRadioButton* auto_no;
    QLabel* directory_label;
    DirectoryLineEdit* directory_line;
    QLabel* device_label;
    SaveLineEdit* device_line;
    BlueButton* save_data_btn;
};

} // namespace voltrace
