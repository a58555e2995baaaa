// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/SystemView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include "kit/OSRComboBox.h"
#include "kit/PanelIndex.h"
#include "kit/PanelLayout.h"
#include "kit/RangeComboBox.h"
#include "kit/RefreshButton.h"
#include "kit/SMUComboBox.h"

namespace voltrace {

namespace {
// Builds the instrument and channel controls and exchanges their values with a settings record.
// The exchange is not symmetric: getSettings also delivers the selected address, while setSettings
// applies just the channel, range and rate. Addresses come in through setAddresses instead, which
// rebuilds the list and tries to keep the earlier choice.
const QString kSection = QStringLiteral("SYSTEM");
}

SystemView::SystemView(QWidget* parent) : QGroupBox(parent) {
    address_label = new QLabel(QStringLiteral("System Address"));
    refresh_btn = new RefreshButton();
    // Stays empty until setAddresses fills it; until then getSettings delivers an empty address.
    address_box = new QComboBox();
    address_box->setEditable(false);
    smu_label = new QLabel(QStringLiteral("Voltage Source"));
    smu_box = new SMUComboBox();
    range_label = new QLabel(QStringLiteral("Current Range"));
    range_box = new RangeComboBox();
    osr_label = new QLabel(QStringLiteral("Sampling Rate"));
    osr_box = new OSRComboBox();
    fast_reads_check = new QCheckBox(QStringLiteral("Fast reads"));
    fast_reads_check->setToolTip(
        QStringLiteral("Over TCP, end each answer at its terminator instead of after 70 ms of "
                       "silence: the same data, many times faster. Only for instruments known "
                       "to end every answer with its terminator."));

    auto* layout = makePanelGrid(this);
    layout->addWidget(address_label, 0, 0);
    // The refresh button shares the label's cell, at its right end, next to
    // the list it refills.
    layout->addWidget(refresh_btn, 0, 0, Qt::AlignRight);
    layout->addWidget(address_box, 0, 1);
    layout->addWidget(smu_label, 1, 0);
    layout->addWidget(smu_box, 1, 1);
    layout->addWidget(range_label, 2, 0);
    layout->addWidget(range_box, 2, 1);
    layout->addWidget(osr_label, 3, 0);
    layout->addWidget(osr_box, 3, 1);
    layout->addWidget(fast_reads_check, 4, 1);
    alignLabelColumns({this});
}

void SystemView::getSettings(SettingsRecord& record) const {
    record.address = address_box->currentText();
    // The three choices are stored as item positions, so reordering the items of a box would
    // change what existing profiles select.
    record.primary_smu_no = smu_box->currentIndex();
    record.i_range = range_box->currentIndex();
    record.osr = osr_box->currentIndex();
}

bool SystemView::setSettings(const ProfileSection& section) {
    SettingsRecord taken;
    // Each key is converted into the scratch record first and its index selected second; the
    // short-circuit keeps a failed conversion away from the box. If i_range fails, the channel has
    // already changed and the rate has not.
    if (!taken.applyKey(kSection, QStringLiteral("primary_smu_no"), section) ||
        !selectStoredIndex(smu_box, taken.primary_smu_no))
        return false;
    if (!taken.applyKey(kSection, QStringLiteral("i_range"), section) ||
        !selectStoredIndex(range_box, taken.i_range))
        return false;
    return taken.applyKey(kSection, QStringLiteral("osr"), section) &&
           selectStoredIndex(osr_box, taken.osr);
}

void SystemView::setAddresses(const QStringList& device_list, const QString& previous_text) {
    // Clearing drops the current selection, so the caller has to read the old text beforehand.
    // Adding items to the empty box then selects the first one. Listeners to the box's index see
    // these steps as separate changes.
    address_box->clear();
    address_box->addItems(device_list);
    if (previous_text.isEmpty())
        return;
    // findText matches the whole text, case included, and returns -1 when nothing matches. With
    // the list A, B, C and previous text B it returns 1; with D the selection stays at A.
    const int index = address_box->findText(previous_text);
    if (index >= 0)
        address_box->setCurrentIndex(index);
}

} // namespace voltrace
