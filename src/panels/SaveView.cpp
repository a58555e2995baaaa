// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/SaveView.h"

#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

#include "kit/BlueButton.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/PanelLayout.h"
#include "kit/SaveLineEdit.h"

namespace voltrace {

namespace {
// The section name setSettings hands to applyKey for all three of its keys.
const QString kSection = QStringLiteral("SAVING");
}

SaveView::SaveView(QWidget* parent) : QGroupBox(parent) {
    const SettingsRecord initial = SettingsRecord::initial();
    auto_label = new QLabel(QStringLiteral("Save After Measurement"));
    auto_yes = new QRadioButton(QStringLiteral("On"));
    auto_no = new QRadioButton(QStringLiteral("Off"));
    // Any nonzero auto_save means On. Both buttons are set explicitly because they have no common
    // parent yet; Qt makes radio buttons exclusive only among siblings.
    auto_yes->setChecked(initial.auto_save != 0);
    auto_no->setChecked(initial.auto_save == 0);
    directory_label = new QLabel(QStringLiteral("Save Directory"));
    directory_line = new DirectoryLineEdit(initial.save_directory);
    device_label = new QLabel(QStringLiteral("Device Label"));
    device_line = new SaveLineEdit(initial.device_name);
    save_data_btn = new BlueButton(QStringLiteral("Save Data"));

    auto* auto_layout = makeLabelGrid();
    auto_layout->setSpacing(25);
    // On and Off share the width beside the label, as in the other panels'
    // On/Off pairs.
    auto_layout->setColumnStretch(2, 1);
    auto_layout->addWidget(auto_label, 0, 0, Qt::AlignLeft);
    auto_layout->addWidget(auto_yes, 0, 1, Qt::AlignHCenter);
    auto_layout->addWidget(auto_no, 0, 2, Qt::AlignHCenter);

    auto* field_layout = makeLabelGrid();
    field_layout->addWidget(directory_label, 0, 0);
    field_layout->addWidget(directory_line, 0, 1);
    field_layout->addWidget(device_label, 2, 0);
    field_layout->addWidget(device_line, 2, 1);

    auto* button_layout = new QGridLayout();
    button_layout->addWidget(save_data_btn, 0, 0);

    auto* layout = makePanelGrid(this, false);
    layout->addLayout(auto_layout, 0, 0);
    layout->addLayout(field_layout, 1, 0);
    layout->addLayout(button_layout, 2, 0);
    // Runs last, once the label grids are part of the panel. MainView calls it again with all
    // stacked panels, to give them one common edge.
    alignLabelColumns({this});
}

// Reading On alone is enough, as Off is its opposite. The record gets exactly 1 or 0, so a
// profile's auto_save of 5 would be given back as 1.
void SaveView::getSettings(SettingsRecord& record) const {
    record.auto_save = auto_yes->isChecked() ? 1 : 0;
    record.save_directory = directory_line->text();
    record.device_name = device_line->text();
}

// Keys are applied one by one and the first failure ends the call, keeping what was set before it:
// if device_name fails, the On/Off choice and the directory are already the profile's. Checking
// one button is enough here, since its sibling is unchecked by Qt.
bool SaveView::setSettings(const ProfileSection& section) {
    SettingsRecord taken;
    if (!taken.applyKey(kSection, QStringLiteral("auto_save"), section))
        return false;
    (taken.auto_save != 0 ? auto_yes : auto_no)->setChecked(true);
    if (!taken.applyKey(kSection, QStringLiteral("save_directory"), section))
        return false;
    setDirectory(taken.save_directory);
    if (!taken.applyKey(kSection, QStringLiteral("device_name"), section))
        return false;
    device_line->setText(taken.device_name);
    return true;
}

QString SaveView::getDirectory() const {
    return directory_line->text();
}

// The line edit's text is the panel's only copy of the path. getDirectory, getSettings and
// setSettings all work on it too, so there is no second value to keep in step.
void SaveView::setDirectory(const QString& directory_path) {
    directory_line->setText(directory_path);
}

} // namespace voltrace
