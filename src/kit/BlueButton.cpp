#include "kit/BlueButton.h"

BlueButton::BlueButton(const QString& label, QWidget* parent) : RegularButton(label, parent) {}
