// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>

// The base of the program's coloured buttons. The style sheet gives every
// kit button its white bold text, flat shape and size by this class name.
class RegularButton : public QPushButton {
    Q_OBJECT
public:
    explicit RegularButton(const QString& label = QString(), QWidget* parent = nullptr);

protected:
    // Shows a white icon from the resources at 15 x 15 pixels; a disabled
    // button shows it in the grey of its disabled text.
    void setGlyph(const QString& resource);
};
