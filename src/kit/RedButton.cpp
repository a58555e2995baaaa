#include "kit/RedButton.h"

RedButton::RedButton(const QString& label, QWidget* parent) : RegularButton(label, parent) {}
