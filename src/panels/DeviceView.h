// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <QList>
#include <QVector>

#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"

class MinOneSpinBox;
class QCheckBox;
class QComboBox;
class QLabel;

namespace voltrace {

// The device panel: how pixels are switched (by the switching board, or by
// hand when the program asks) and which pixels are measured: up to twelve
// boxes with the board, limited by its riser, or a count of pixels by hand.
// It delivers and takes the DEVICE section of the settings.
class DeviceView : public QGroupBox {
    Q_OBJECT
public:
    explicit DeviceView(QWidget* parent = nullptr);

    void getSettings(SettingsRecord& record) const;
    // False at the first key that does not convert or names no item; a
    // pixel list that is no list leaves the boxes and the count as they were.
    bool setSettings(const ProfileSection& section);
    // The numbers of the ticked boxes, ascending; hidden and disabled boxes
    // count like the others.
    QVector<int> getPixelSelection() const;
    // 0 shows the twelve boxes, 1 the pixel count; then announces the type.
    void changeSwitchingType(int switch_type);
    // No riser board (0) means switching by hand; any riser selects the
    // board and limits the boxes that can be ticked to its pixels.
    void setRiserPixels(int riser_id);
    // The riser's pixel limits alone: with a board, the boxes of pixels it
    // lacks are unticked and disabled; the switching type stays as it is.
    // No board (0) changes nothing.
    void setRiserLimits(int riser_id);

    // The pixels a riser board carries, 1 to the returned number.
    static int selectablePixels(int riser_id);

    // The twelve boxes in pixel order, pixel_1_check first.
    QList<QCheckBox*> pixelChecks() const;

    QLabel* switch_label;
    QComboBox* switch_box;
    QLabel* pixel_auto_label;
    QCheckBox* pixel_1_check;
    QCheckBox* pixel_2_check;
    QCheckBox* pixel_3_check;
    QCheckBox* pixel_4_check;
    QCheckBox* pixel_5_check;
    QCheckBox* pixel_6_check;
    QCheckBox* pixel_7_check;
    QCheckBox* pixel_8_check;
    QCheckBox* pixel_9_check;
    QCheckBox* pixel_10_check;
    QCheckBox* pixel_11_check;
    QCheckBox* pixel_12_check;
    QLabel* pixel_man_label;
    MinOneSpinBox* pixel_spin;

signals:
    // After every change of the switching type: 0 automated, 1 manual.
    void switch_signal(int switch_type);
};

} // namespace voltrace
