// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

class QAction;

// A line edit for a folder, with a folder icon at its trailing end. Clicking
// the icon triggers `open`; whoever owns the field asks for the folder.
class DirectoryLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DirectoryLineEdit(const QString& text = QString(), QWidget* parent = nullptr);

    QAction* open;
};
