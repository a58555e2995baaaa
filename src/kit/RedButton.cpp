// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/RedButton.h"

// Passes label and parent on to RegularButton, which sets the hand cursor.
RedButton::RedButton(const QString& label, QWidget* parent) : RegularButton(label, parent) {}
