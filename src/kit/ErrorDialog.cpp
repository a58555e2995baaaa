// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/ErrorDialog.h"

#include <QDir>
#include <QIcon>

// Fills a message box that has no parent, so whoever creates it also shows and destroys it;
// entryText joins the log lines for the detailed text.
ErrorDialog::ErrorDialog(const QString& software, const QStringList& error, const QString& log_path)
    : QMessageBox(nullptr) {
    setWindowTitle(software + QStringLiteral(" Error"));
    setWindowIcon(QIcon(QStringLiteral(":/corvane-icon")));
    setIcon(QMessageBox::Critical);
    setStandardButtons(QMessageBox::Ok);
    setTextFormat(Qt::PlainText);
    setText(software +
            QStringLiteral(" has encountered an unexpected error.\nIt has been logged in ") +
            QDir::toNativeSeparators(log_path));
    setDetailedText(entryText(error));
}

QString ErrorDialog::entryText(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        // The last line gets its break too: {"a", "b"} gives "a\nb\n", and an empty list gives
        // empty text.
        text += line;
        text += QLatin1Char('\n');
    }
    return text;
}
