#include "kit/GreenButton.h"

GreenButton::GreenButton(const QString& label, QWidget* parent) : RegularButton(label, parent) {}
