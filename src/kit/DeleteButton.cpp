#include "kit/DeleteButton.h"

DeleteButton::DeleteButton(QWidget* parent) : RedButton(QString(), parent) {
    setGlyph(QStringLiteral(":/delete-icon"));
    setToolTip(QStringLiteral("Delete the currently selected option"));
}
