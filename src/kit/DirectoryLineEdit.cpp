// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/DirectoryLineEdit.h"

#include <QAction>
#include <QIcon>

// Adds a trailing icon whose action belongs to the line edit, so `open` lives as long as the
// field.
DirectoryLineEdit::DirectoryLineEdit(const QString& text, QWidget* parent)
    : QLineEdit(text, parent) {
    open = addAction(QIcon(QStringLiteral(":/directory-icon")), QLineEdit::TrailingPosition);
}
