// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

// A line edit for a text that becomes part of a file name: typing and
// pasting refuse the characters no file name may hold on the lab PCs.
// Text set by the program (a loaded profile) is taken as it is.
class SaveLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SaveLineEdit(const QString& text = QString(), QWidget* parent = nullptr);
};
