// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/SettingsView.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

#include "kit/PanelLayout.h"
#include "kit/VoltSpinBox.h"
#include "records/PanelPrecision.h"

namespace voltrace {

namespace {
// Builds the sweep controls and moves their values to and from a settings record. The spin boxes
// set the limits: a value from a profile passes through its box, and getSettings later delivers
// what the box holds, not what the profile said. A stored settle time of 250 is therefore shown,
// and delivered, as 100.
const QString kSection = QStringLiteral("MEASUREMENT");
}

SettingsView::SettingsView(QWidget* parent) : QGroupBox(parent) {
    start_v_label = new QLabel(QStringLiteral("Start Voltage (V)"));
    start_v_spin = new VoltSpinBox(0.0);
    end_v_label = new QLabel(QStringLiteral("End Voltage (V)"));
    end_v_spin = new VoltSpinBox(1.0);
    inc_v_label = new QLabel(QStringLiteral("Voltage Increment (V)"));
    inc_v_spin = new VoltSpinBox(0.1);
    // Replaces the number of decimals the box was built with, so that increments have a precision
    // of their own.
    inc_v_spin->setDecimals(PanelPrecision::kIncrementDecimals);
    settle_label = new QLabel(QStringLiteral("Voltage Settle Time (s)"));
    settle_spin = new QDoubleSpinBox();
    settle_spin->setRange(0.0, 100.0);
    settle_spin->setDecimals(PanelPrecision::kSettleDecimals);
    settle_spin->setSingleStep(0.001);
    settle_spin->setValue(0.0);
    hyst_label = new QLabel(QStringLiteral("Hysteresis I-V"));
    hyst_yes = new QRadioButton(QStringLiteral("On"));
    hyst_no = new QRadioButton(QStringLiteral("Off"));
    // These two are the only radio buttons in the panel, so Qt's auto-exclusivity pairs them
    // without a button group. A second On/Off pair here would need groups.
    hyst_no->setChecked(true);

    auto* layout = makePanelGrid(this);
    layout->addWidget(start_v_label, 0, 0);
    layout->addWidget(start_v_spin, 0, 1);
    layout->addWidget(end_v_label, 1, 0);
    layout->addWidget(end_v_spin, 1, 1);
    layout->addWidget(inc_v_label, 2, 0);
    layout->addWidget(inc_v_spin, 2, 1);
    layout->addWidget(settle_label, 3, 0);
    layout->addWidget(settle_spin, 3, 1);
    layout->addWidget(hyst_label, 4, 0);
    auto* hyst_layout = new QGridLayout();
    hyst_layout->addWidget(hyst_yes, 0, 0, Qt::AlignHCenter);
    hyst_layout->addWidget(hyst_no, 0, 1, Qt::AlignHCenter);
    layout->addLayout(hyst_layout, 4, 1);
    alignLabelColumns({this});
}

void SettingsView::getSettings(SettingsRecord& record) const {
    record.start_v = start_v_spin->value();
    record.end_v = end_v_spin->value();
    record.inc_v = inc_v_spin->value();
    record.settle_time = settle_spin->value();
    record.hysteresis = hyst_yes->isChecked() ? 1 : 0;
}

bool SettingsView::setSettings(const ProfileSection& section) {
    SettingsRecord taken;
    // The key and the member must name the same field: applyKey fills the field that belongs to
    // the key, and the box is then set from the member. A mismatched pair would show the scratch
    // record's initial value instead of the stored one.
    const auto real = [&](const char* key, double& member, QDoubleSpinBox* box) {
        if (!taken.applyKey(kSection, QLatin1String(key), section))
            return false;
        box->setValue(member);
        return true;
    };
    // The chain stops at the first failure. If inc_v does not convert, start and end already show
    // the new values, while increment, settle time and hysteresis keep the old ones.
    if (!real("start_v", taken.start_v, start_v_spin) || !real("end_v", taken.end_v, end_v_spin) ||
        !real("inc_v", taken.inc_v, inc_v_spin) ||
        !real("settle_time", taken.settle_time, settle_spin))
        return false;
    if (!taken.applyKey(kSection, QStringLiteral("hysteresis"), section))
        return false;
    (taken.hysteresis != 0 ? hyst_yes : hyst_no)->setChecked(true);
    return true;
}

} // namespace voltrace
