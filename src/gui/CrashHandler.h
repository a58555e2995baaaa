// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The top-level failure handler: a failure that nothing else handled is
// written to standard error, appended to the crash log "Corvane Voltrace.log"
// in the system's temporary folder, and shown in the crash dialog.
//
// An entry of the log:
//   [26-12-16 13:05:01] - v4.0.1.0
//   Call chain where the failure was thrown, innermost call first:
//     at voltrace::Something::run() + 0x4c in voltrace
//     ...
//   ConnectionError: [Errno 111] Connection refused
// The last line names the failure's kind (the instrument library's class name
// for its failures, the C++ type name for other standard exceptions, "unknown
// failure" for anything else) and its message.

#include <functional>

#include <QString>
#include <QStringList>

namespace voltrace {

// The crash log's full path.
QString crashLogPath();

// The lines of one log entry, header first, none ending in a line break.
QStringList crashEntry(const QString& kind, const QString& message, const QStringList& trace);

// Reports one failure: standard error, the crash log, then the crash dialog
// (modal, on the GUI thread of a running application only). `trace` holds the
// call chain's lines; `kind` and `message` make the entry's last line.
void except_hook(const QString& kind, const QString& message, const QStringList& trace);

// Reports the failure being handled; call it from inside a catch clause.
void reportCurrentFailure();

// Makes a failure that reaches the C++ runtime's terminate (one thrown where
// nothing catches it) go through except_hook before the program ends.
void installExceptHook();

// Runs `step`; a failure that escapes it is reported and gives false.
bool runGuarded(const std::function<void()>& step);

} // namespace voltrace
