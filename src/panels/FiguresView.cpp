// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/FiguresView.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "panels/FiguresTable.h"

namespace voltrace {

namespace {

// The section name setSettings passes to applyKey with each key, so both inputs are read from the
// same part of a profile.
const QString kSection = QStringLiteral("CELL");
// Pixels of a few mm² need four decimals of a cm²; a wafer-sized cell stays
// within the upper bound.
constexpr int kAreaDecimals = 4;
constexpr double kAreaMaximum = 10000.0;
constexpr int kIrradianceDecimals = 2;
// The smallest step two decimals can show. Unlike the area, the irradiance has no "not given"
// state, so its box cannot reach 0.
constexpr double kIrradianceMinimum = 0.01;
constexpr double kIrradianceMaximum = 100000.0;
// The table shows a few rows also when the plot takes the room.
constexpr int kTableMinimumRows = 4;

} // namespace

FiguresView::FiguresView(QWidget* parent) : QGroupBox(parent) {
    const SettingsRecord initial = SettingsRecord::initial();
    area_label = new QLabel(QStringLiteral("Cell Area (cm\u00B2)"));
    area_spin = new QDoubleSpinBox();
    area_spin->setObjectName(QStringLiteral("area_spin"));
    area_spin->setRange(0.0, kAreaMaximum);
    // Must come before setValue: a spin box rounds to its decimals, and with the default two an
    // area of 0.0725 would become 0.07.
    area_spin->setDecimals(kAreaDecimals);
    area_spin->setSingleStep(0.01);
    // 0 is no area: the figures per area (Jsc, PCE) stay empty.
    area_spin->setSpecialValueText(QStringLiteral("not given"));
    area_spin->setValue(initial.area_cm2);
    area_spin->setToolTip(QStringLiteral("The cell's illuminated area, for Jsc and PCE"));
    area_label->setBuddy(area_spin);
    irradiance_label = new QLabel(QStringLiteral("Irradiance (mW/cm\u00B2)"));
    irradiance_spin = new QDoubleSpinBox();
    irradiance_spin->setObjectName(QStringLiteral("irradiance_spin"));
    // Also has to precede setValue, since a new QDoubleSpinBox ends at 99.99 and would cut an
    // initial 100 down to that.
    irradiance_spin->setRange(kIrradianceMinimum, kIrradianceMaximum);
    irradiance_spin->setDecimals(kIrradianceDecimals);
    irradiance_spin->setSingleStep(10.0);
    irradiance_spin->setValue(initial.irradiance_mw_cm2);
    irradiance_spin->setToolTip(QStringLiteral("The light on the cell, for PCE"));
    irradiance_label->setBuddy(irradiance_spin);
    figures_table = new FiguresTable();
    const int row_height = figures_table->fontMetrics().height() + 8;
    // Two row heights on top of the four rows leave room for the header, whose titles may take two
    // lines. With a font height of 16 a row counts 24, so the minimum is 6 * 24 = 144 pixels.
    figures_table->setMinimumHeight((kTableMinimumRows + 2) * row_height);

    auto* inputs = new QHBoxLayout();
    inputs->addWidget(area_label);
    inputs->addWidget(area_spin);
    inputs->addSpacing(20);
    inputs->addWidget(irradiance_label);
    inputs->addWidget(irradiance_spin);
    inputs->addStretch(1);

    auto* layout = new QGridLayout(this);
    layout->addLayout(inputs, 0, 0);
    layout->addWidget(figures_table, 1, 0);
    layout->setRowStretch(1, 1);

    // Connected after the initial values are set, so building the panel emits no
    // conditions_signal. The signal drops the new value; a listener reads it through getSettings
    // or the boxes.
    connect(area_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &FiguresView::conditions_signal);
    connect(irradiance_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &FiguresView::conditions_signal);
}

// The height comes from the layout's minimum, which includes the table's minimum height set in the
// constructor.
QSize FiguresView::sizeHint() const {
    return QSize(QGroupBox::sizeHint().width(), minimumSizeHint().height());
}

void FiguresView::getSettings(SettingsRecord& record) const {
    record.area_cm2 = area_spin->value();
    record.irradiance_mw_cm2 = irradiance_spin->value();
}

// Each setValue that changes a box emits conditions_signal at once, so a profile that changes both
// emits it twice, and the first time a listener sees the new area with the old irradiance.
bool FiguresView::setSettings(const ProfileSection& section) {
    SettingsRecord taken;
    if (!taken.applyKey(kSection, QStringLiteral("area_cm2"), section))
        return false;
    area_spin->setValue(taken.area_cm2);
    if (!taken.applyKey(kSection, QStringLiteral("irradiance_mw_cm2"), section))
        return false;
    irradiance_spin->setValue(taken.irradiance_mw_cm2);
    return true;
}

// Goes through the same boxes, so conditions_signal follows for each value that differs from the
// initial one, and not at all when both already match.
void FiguresView::resetConditions() {
    const SettingsRecord initial = SettingsRecord::initial();
    area_spin->setValue(initial.area_cm2);
    irradiance_spin->setValue(initial.irradiance_mw_cm2);
}

// A disabled box still takes setValue from code, so setSettings and resetConditions work while the
// inputs are locked.
void FiguresView::setInputsEnabled(bool enabled) {
    area_label->setEnabled(enabled);
    area_spin->setEnabled(enabled);
    irradiance_label->setEnabled(enabled);
    irradiance_spin->setEnabled(enabled);
}

} // namespace voltrace
