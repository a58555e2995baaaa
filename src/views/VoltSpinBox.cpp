/*
 * Sets the range before the value, because QDoubleSpinBox's default minimum of 0 would clamp
 * negative voltages.
 */
#include "views/VoltSpinBox.h"

VoltSpinBox::VoltSpinBox(double value, QWidget* parent) : QDoubleSpinBox(parent) {
    setRange(-10.5, 10.5);
    setDecimals(2);
    setSingleStep(0.01);
    setValue(value);
}
