// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/SecondaryView.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

#include "kit/OSRComboBox.h"
#include "kit/PanelIndex.h"
#include "kit/PanelLayout.h"
#include "kit/RangeComboBox.h"
#include "kit/VoltSpinBox.h"

namespace voltrace {

namespace {

// Moves five values between the second-source controls and a settings record, and keeps dependent
// controls in step. A profile is applied key by key through a scratch record: each value is
// converted there and shown before the next key is read. Enabling goes down a chain, from the
// whole panel to the voltage and Measure Current pair, then to range and rate. Parts of that chain
// run through the On buttons' toggled signals, so setSettings relies on the owner's connections
// being in place.
const QString kSection = QStringLiteral("SECONDARY");

// The range and rate a channel shows while its current is not measured.
constexpr int kIdleRange = 1; // "200 mA"
constexpr int kIdleRate = 5;  // "4096"

// The grid has no parent yet. Adding it to the panel's layout hands over its ownership and gives
// both buttons the panel as parent.
QGridLayout* onOffGrid(QRadioButton* on, QRadioButton* off) {
    auto* grid = new QGridLayout();
    grid->setSpacing(5);
    grid->addWidget(on, 0, 0, Qt::AlignHCenter);
    grid->addWidget(off, 0, 1, Qt::AlignHCenter);
    return grid;
}

} // namespace

SecondaryView::SecondaryView(QWidget* parent) : QGroupBox(parent) {
    smu_2_label = new QLabel(QStringLiteral("Second Voltage Source"));
    smu_2_on = new QRadioButton(QStringLiteral("On"));
    smu_2_off = new QRadioButton(QStringLiteral("Off"));
    volt_2_label = new QLabel(QStringLiteral("Voltage (V)"));
    volt_2_spin = new VoltSpinBox(0.0);
    measure_2_label = new QLabel(QStringLiteral("Measure Current"));
    measure_2_on = new QRadioButton(QStringLiteral("On"));
    measure_2_off = new QRadioButton(QStringLiteral("Off"));
    range_label = new QLabel(QStringLiteral("Current Range"));
    range_box = new RangeComboBox();
    osr_label = new QLabel(QStringLiteral("Sampling Rate"));
    osr_box = new OSRComboBox();

    // The four buttons share one parent, so auto-exclusivity would make them
    // one choice: two groups keep the two On/Off pairs apart.
    smu_button_group = new QButtonGroup(this);
    smu_button_group->addButton(smu_2_on);
    smu_button_group->addButton(smu_2_off);
    measure_button_group = new QButtonGroup(this);
    measure_button_group->addButton(measure_2_on);
    measure_button_group->addButton(measure_2_off);
    // Each exclusive group needs one button checked from the start; from then on, testing the On
    // button alone tells the state of the pair. Nobody can be connected to the buttons this early,
    // so these calls disable nothing and the constructor does that by hand further down.
    smu_2_off->setChecked(true);
    measure_2_off->setChecked(true);

    auto* layout = makePanelGrid(this);
    layout->addWidget(smu_2_label, 0, 0);
    layout->addLayout(onOffGrid(smu_2_on, smu_2_off), 0, 1);
    layout->addWidget(volt_2_label, 1, 0);
    layout->addWidget(volt_2_spin, 1, 1);
    layout->addWidget(measure_2_label, 2, 0);
    layout->addLayout(onOffGrid(measure_2_on, measure_2_off), 2, 1);
    layout->addWidget(range_label, 3, 0);
    layout->addWidget(range_box, 3, 1);
    layout->addWidget(osr_label, 4, 0);
    layout->addWidget(osr_box, 4, 1);

    // The dependent controls start as the rules leave them with the source
    // Off, so enabling the panel before a profile is applied shows only the
    // source switch usable. The range and rate keep their initial items.
    volt_2_spin->setEnabled(false);
    measure_2_on->setEnabled(false);
    measure_2_off->setEnabled(false);
    range_box->setEnabled(false);
    osr_box->setEnabled(false);
    // Usable only with manual switching, which the owner decides.
    QWidget::setEnabled(false);
    alignLabelColumns({this});
}

// Range and rate are delivered as item positions, so the order of the items in both boxes is part
// of what a stored profile means.
void SecondaryView::getSettings(SettingsRecord& record) const {
    record.secondary_smu = smu_2_on->isChecked();
    record.second_v = volt_2_spin->value();
    record.second_i = measure_2_on->isChecked();
    record.second_i_range = range_box->currentIndex();
    record.second_osr = osr_box->currentIndex();
}

bool SecondaryView::setSettings(const ProfileSection& section) {
    SettingsRecord taken;
    if (!taken.applyKey(kSection, QStringLiteral("secondary_smu"), section))
        return false;
    if (!taken.secondary_smu) {
        smu_2_off->setChecked(true);
        // Called directly because setChecked emits no toggled signal when Off is already checked.
        // The On branch has no such call: there the toggle of the On button reaches
        // enableSecondary through the owner's connection.
        enableSecondary(false);
    } else {
        smu_2_on->setChecked(true);
    }
    if (!taken.applyKey(kSection, QStringLiteral("second_v"), section))
        return false;
    volt_2_spin->setValue(taken.second_v);
    if (!taken.applyKey(kSection, QStringLiteral("second_i"), section))
        return false;
    (taken.second_i ? measure_2_on : measure_2_off)->setChecked(true);
    if (!taken.applyKey(kSection, QStringLiteral("second_i_range"), section) ||
        !selectStoredIndex(range_box, taken.second_i_range))
        return false;
    if (!taken.applyKey(kSection, QStringLiteral("second_osr"), section) ||
        !selectStoredIndex(osr_box, taken.second_osr))
        return false;
    // Must come after the range and rate are selected. With second_i off, a stored range index of
    // 3 is first selected and then replaced by 1, and the rate becomes 5; called earlier, the
    // stored values would stay visible in disabled boxes.
    enableAdvanced(measure_2_on->isChecked());
    return true;
}

void SecondaryView::enableUI(bool enabled) {
    QWidget::setEnabled(enabled);
    if (enabled)
        enableSecondary(smu_2_on->isChecked());
}

// Disabling while Measure Current is On also toggles that button, which leads on to
// enableAdvanced(false) through the owner's connection. Enabling leaves the Measure Current choice
// as it is.
void SecondaryView::enableSecondary(bool enabled) {
    volt_2_spin->setEnabled(enabled);
    measure_2_on->setEnabled(enabled);
    measure_2_off->setEnabled(enabled);
    if (!enabled)
        measure_2_off->setChecked(true);
}

// The idle values overwrite the user's choice and no copy is kept, so enabling again starts from
// indexes 1 and 5.
void SecondaryView::enableAdvanced(bool enabled) {
    range_box->setEnabled(enabled);
    osr_box->setEnabled(enabled);
    if (!enabled) {
        range_box->setCurrentIndex(kIdleRange);
        osr_box->setCurrentIndex(kIdleRate);
    }
}

} // namespace voltrace
