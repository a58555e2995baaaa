/*
 * Passes label and parent to RegularButton; the constructor adds nothing else.
 */
#include "views/BlueButton.h"

BlueButton::BlueButton(const QString& label, QWidget* parent) : RegularButton(label, parent) {}
