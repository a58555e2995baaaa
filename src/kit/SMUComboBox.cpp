#include "kit/SMUComboBox.h"

SMUComboBox::SMUComboBox(QWidget* parent) : QComboBox(parent) {
    addItems({QStringLiteral("SMU 1"), QStringLiteral("SMU 2")});
    setCurrentIndex(0);
}
