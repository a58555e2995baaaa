// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

// The crash dialog: tells the user that the program met an unexpected failure
// and where it was logged, with the logged entry as the detailed text. Every
// text is shown as plain text, since a failure's message may quote anything.
class ErrorDialog : public QMessageBox {
    Q_OBJECT

public:
    // `software` is the program's display name, `error` the lines of the log
    // entry (header first, without line breaks) and `log_path` the full path
    // of the crash log.
    ErrorDialog(const QString& software, const QStringList& error, const QString& log_path);

    // The entry exactly as appended to the log: every line ends in a line break.
    static QString entryText(const QStringList& lines);
};
