// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/GreenButton.h"

// Forwards both arguments to RegularButton; an empty label is accepted as is.
GreenButton::GreenButton(const QString& label, QWidget* parent) : RegularButton(label, parent) {}
