// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/DeviceView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include "kit/MinOneSpinBox.h"
#include "kit/PanelIndex.h"
#include "kit/PanelLayout.h"

namespace voltrace {

namespace {

// Lets the user choose which pixels are measured, either by ticking numbered boxes or by giving a
// count, and moves that choice to and from a settings record. The switching list decides which of
// the two inputs is shown: a change of its index, by the user, a profile or a riser board, runs
// changeSwitchingType, which swaps the widgets and passes the index on. The riser id also limits
// which boxes can be ticked. Pixel numbers start at 1, while the list of boxes starts at 0.
const QString kSection = QStringLiteral("DEVICE");
constexpr int kBoardPixels = 12;
constexpr int kAutomated = 0;
constexpr int kManual = 1;

} // namespace

DeviceView::DeviceView(QWidget* parent) : QGroupBox(parent) {
    switch_label = new QLabel(QStringLiteral("Pixel Switching"));
    switch_box = new QComboBox();
    switch_box->addItems({QStringLiteral("Automated"), QStringLiteral("Manual")});
    pixel_auto_label = new QLabel(QStringLiteral("Pixels to Test"));
    // Addresses of the named members, in pixel order, so that the loop below can fill them.
    QCheckBox** checks[kBoardPixels] = {&pixel_1_check,  &pixel_2_check,  &pixel_3_check,
                                        &pixel_4_check,  &pixel_5_check,  &pixel_6_check,
                                        &pixel_7_check,  &pixel_8_check,  &pixel_9_check,
                                        &pixel_10_check, &pixel_11_check, &pixel_12_check};
    auto* grid = new QGridLayout();
    grid->setSpacing(0);
    for (int n = 1; n <= kBoardPixels; ++n) {
        auto* box = new QCheckBox(QString::number(n));
        box->setChecked(n <= 4);
        *checks[n - 1] = box;
        // Four boxes to a row: pixel 7 lands in row 1, column 2.
        grid->addWidget(box, (n - 1) / 4, (n - 1) % 4);
    }
    pixel_man_label = new QLabel(QStringLiteral("Number of Pixels"));
    pixel_spin = new MinOneSpinBox(1);

    auto* layout = makePanelGrid(this);
    layout->addWidget(switch_label, 0, 0);
    layout->addWidget(switch_box, 0, 1);
    layout->addWidget(pixel_auto_label, 1, 0);
    layout->addLayout(grid, 1, 1);
    // Shares the cells of the tick boxes and their label; only one of the two sets is visible at a
    // time.
    layout->addWidget(pixel_man_label, 1, 0);
    layout->addWidget(pixel_spin, 1, 1);
    pixel_man_label->hide();
    pixel_spin->hide();

    // Connected after the list is filled, so building the panel emits no switch_signal; the hide
    // calls above match the initial index 0.
    connect(switch_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DeviceView::changeSwitchingType);
    alignLabelColumns({this});
}

// The order matters: callers take entry n - 1 as pixel n.
QList<QCheckBox*> DeviceView::pixelChecks() const {
    return {pixel_1_check, pixel_2_check,  pixel_3_check,  pixel_4_check,
            pixel_5_check, pixel_6_check,  pixel_7_check,  pixel_8_check,
            pixel_9_check, pixel_10_check, pixel_11_check, pixel_12_check};
}

void DeviceView::getSettings(SettingsRecord& record) const {
    record.switching = switch_box->currentIndex();
    if (record.switching == kManual) {
        record.pixel_list.clear();
        // A count of 3 is recorded as pixels 1, 2, 3.
        for (int n = 1; n <= pixel_spin->value(); ++n)
            record.pixel_list.append(n);
    } else {
        record.pixel_list = getPixelSelection();
    }
}

bool DeviceView::setSettings(const ProfileSection& section) {
    SettingsRecord taken;
    // The key is read before its index is tried on the list. A changed index runs
    // changeSwitchingType at once, so the right widgets are already showing when the pixels are
    // filled in.
    if (!taken.applyKey(kSection, QStringLiteral("switching"), section) ||
        !selectStoredIndex(switch_box, taken.switching))
        return false;
    if (!taken.applyKey(kSection, QStringLiteral("pixel_list"), section))
        return false;
    const QList<QCheckBox*> checks = pixelChecks();
    for (int n = 1; n <= kBoardPixels; ++n)
        checks[n - 1]->setChecked(taken.pixel_list.contains(n));
    // The spin box holds the count within 1 to 200; an empty list shows 1.
    pixel_spin->setValue(taken.pixel_list.size());
    return true;
}

// Gives the ticked pixels in ascending order, and an empty list when none is ticked. Disabled
// boxes are not skipped, which is why setRiserLimits clears their ticks.
QVector<int> DeviceView::getPixelSelection() const {
    QVector<int> selection;
    const QList<QCheckBox*> checks = pixelChecks();
    for (int n = 1; n <= kBoardPixels; ++n)
        if (checks[n - 1]->isChecked())
            selection.append(n);
    return selection;
}

void DeviceView::changeSwitchingType(int switch_type) {
    if (switch_type == kAutomated) {
        pixel_man_label->hide();
        pixel_spin->hide();
        pixel_auto_label->show();
        for (QCheckBox* box : pixelChecks())
            box->show();
    } else if (switch_type == kManual) {
        pixel_auto_label->hide();
        for (QCheckBox* box : pixelChecks())
            box->hide();
        pixel_man_label->show();
        pixel_spin->show();
    }
    // Sent after the swap, so a directly connected receiver finds the new widgets in place.
    emit switch_signal(switch_type);
}

int DeviceView::selectablePixels(int riser_id) {
    switch (riser_id) {
    case 65:
    case 67:
        return 6;
    case 69:
        return 4;
    case 70:
    case 71:
        return 12;
    default:
        return 8;
    }
}

void DeviceView::setRiserPixels(int riser_id) {
    if (riser_id == 0) {
        // No riser board: the user connects each pixel by hand. The boxes
        // keep their ticks and states for a later board.
        switch_box->setCurrentIndex(kManual);
        return;
    }
    // Emits switch_signal only if the list was not on Automated already; the limits are applied
    // either way.
    switch_box->setCurrentIndex(kAutomated);
    setRiserLimits(riser_id);
}

void DeviceView::setRiserLimits(int riser_id) {
    if (riser_id == 0)
        return;
    const int selectable = selectablePixels(riser_id);
    const QList<QCheckBox*> checks = pixelChecks();
    for (int n = 1; n <= kBoardPixels; ++n) {
        QCheckBox* box = checks[n - 1];
        const bool usable = n <= selectable;
        // Riser 69 allows 4 pixels, so boxes 5 to 12 lose their ticks and are disabled. A later
        // board with more pixels enables them again but does not bring the ticks back.
        if (!usable)
            box->setChecked(false);
        box->setEnabled(usable);
    }
}

} // namespace voltrace
