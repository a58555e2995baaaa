// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/Log.h"

#include <atomic>
#include <cstdio>

#include <QByteArray>

namespace quellin {
namespace Log {

namespace {

// Filters log records by level and writes them to standard error. currentLevel() holds the one
// shared threshold, filled from LOG on first use and replaced only by reloadLevel(). It is atomic,
// so one thread may reload it while others write.
LogLevel levelFromEnvironment() {
    const QString name = QString::fromLocal8Bit(qgetenv("LOG")).toLower();
    if (name == QLatin1String("debug"))
        return LogLevel::Debug;
    if (name == QLatin1String("info"))
        return LogLevel::Info;
    if (name == QLatin1String("error"))
        return LogLevel::Error;
    return LogLevel::Warning;
}

std::atomic<LogLevel>& currentLevel() {
    static std::atomic<LogLevel> level{levelFromEnvironment()};
    return level;
}

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    }
    return "WARNING";
}

} // namespace

LogLevel level() {
    return currentLevel().load();
}

void reloadLevel() {
    currentLevel().store(levelFromEnvironment());
}

QString formatRecord(LogLevel lvl, const QString& message) {
    return QString::fromLatin1(levelName(lvl)) + QLatin1String(":Quellin:") + message;
}

void write(LogLevel lvl, const QString& message) {
    // The enumerators' numbers give the order: with the threshold at 30, a record of 20 is dropped
    // and one of 30 passes.
    if (static_cast<int>(lvl) < static_cast<int>(level()))
        return;
    // Text and line end go out in a single fwrite, not as two separate writes.
    const QByteArray line = (formatRecord(lvl, message) + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace Log
} // namespace quellin
