// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line's message log: every line carries the window log's time
// prefix ("14:05: "); plain entries go to standard output, errors to
// standard error. Lines are flushed at once, so a script or a pipe sees
// them as they happen.
//
// On a terminal, standard error can also carry one status line (how far a
// run has come), rewritten in place with a carriage return. Log lines clear
// it before they are written and draw it again after. Where standard error
// is a pipe or a file, no status is ever written, so scripts see exactly the
// log lines.

#include <QString>

class CliLog {
public:
    static void message(const QString& text);
    static void error(const QString& text);
    // A line without the time prefix (discovered addresses, help text).
    static void plain(const QString& text);
    static void plainError(const QString& text);
    // "HH:MM: " of the local 24-hour clock.
    static QString prefix();

    // True when standard error is a terminal, where a status line can show.
    static bool statusAvailable();
    // Shows `text` as the status line, in place of the one shown; nothing
    // where no status is available.
    static void status(const QString& text);
    // Blanks the status line and leaves the cursor at its start.
    static void clearStatus();
};
