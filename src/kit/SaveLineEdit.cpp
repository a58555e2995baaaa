// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/SaveLineEdit.h"

#include <QRegExp>
#include <QRegExpValidator>

SaveLineEdit::SaveLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    // One negated class of the nine characters Windows forbids in file
    // names, repeated: the empty text is fine, a text with any of them is not.
    setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[^\\\\/:*?\"<>|]*")), this));
    setToolTip(QStringLiteral("Cannot contain any of the following:\n\\ / : * ? \" < > |"));
}
