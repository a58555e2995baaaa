// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/RegularButton.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

RegularButton::RegularButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    // The buttons are flat coloured areas without a border: the hand tells
    // the user they can be pressed.
    setCursor(Qt::PointingHandCursor);
}

void RegularButton::setGlyph(const QString& resource) {
    const QPixmap glyph(resource);
    // Qt's own disabled icon would stay near white, which vanishes on the
    // disabled buttons' light grey.
    QImage grey = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x)
            line[x] = qRgba(0x80, 0x80, 0x80, qAlpha(line[x]));
    }
    QIcon icon;
    icon.addPixmap(glyph, QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(grey), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(15, 15));
}
