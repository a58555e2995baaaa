#pragma once

// The command line's message log: every line carries the window log's time
// prefix ("14:05: "); plain entries go to standard output, errors to
// standard error. Lines are flushed at once, so a script or a pipe sees
// them as they happen.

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
};
