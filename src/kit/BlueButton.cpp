// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/BlueButton.h"

// Hands label and parent to RegularButton and sets nothing further itself.
BlueButton::BlueButton(const QString& label, QWidget* parent) : RegularButton(label, parent) {}
