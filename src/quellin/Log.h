// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The instrument library's logger "Quellin". Records go to standard error as
// "LEVEL:Quellin:message". The level comes from the environment variable LOG
// ("debug", "info", "warn", "error", any case), read once; anything else, or
// no variable, selects warning.

#include <QString>

namespace quellin {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

namespace Log {

LogLevel level();
// Reads LOG again; for tests that change it.
void reloadLevel();
void write(LogLevel level, const QString& message);
// "WARNING:Quellin:message" and the like, without the line end.
QString formatRecord(LogLevel level, const QString& message);

} // namespace Log

} // namespace quellin
