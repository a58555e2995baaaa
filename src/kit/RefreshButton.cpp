#include "kit/RefreshButton.h"

RefreshButton::RefreshButton(QWidget* parent) : BlueButton(QString(), parent) {
    setGlyph(QStringLiteral(":/refresh-icon"));
}
