// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"

class QDoubleSpinBox;
class QLabel;

namespace voltrace {

class FiguresTable;

// The solar-cell panel under the plot: the cell's area and the irradiance
// the figures are worked out with, and the table of the run's figures. It
// delivers and takes the CELL section of the settings; the presenter fills
// the table. While a run goes on only the inputs are locked: the table
// stays readable and copyable.
class FiguresView : public QGroupBox {
    Q_OBJECT
public:
    explicit FiguresView(QWidget* parent = nullptr);

    // A modest height, the inputs and a few rows of the table: the plot
    // above it takes the rest of the column.
    QSize sizeHint() const override;

    void getSettings(SettingsRecord& record) const;
    // Takes the CELL section of a profile; false at the first key that does
    // not convert, with the input before it already set.
    bool setSettings(const ProfileSection& section);
    // Area not given and 100 mW/cm2: what a profile without the section
    // means.
    void resetConditions();
    // Locks or frees the area and irradiance inputs.
    void setInputsEnabled(bool enabled);

    QLabel* area_label = nullptr;
    QDoubleSpinBox* area_spin = nullptr;
    QLabel* irradiance_label = nullptr;
    QDoubleSpinBox* irradiance_spin = nullptr;
    FiguresTable* figures_table = nullptr;

signals:
    // The area or the irradiance changed, by the user or by a profile.
    void conditions_signal();
};

} // namespace voltrace
