// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the records' files do differently on each platform, in one half per
// platform (PlatformFiles_posix.cpp, PlatformFiles_win.cpp; CMake builds the
// one that fits), together with the helpers and the test hook's full disk
// that both halves share with FileFunctions.cpp. Only the records' own
// sources include it.

#include <functional>

#include <QByteArray>
#include <QString>

class QFile;

namespace voltrace::platform_files {

// The line end of the profiles: CR LF on Windows, LF elsewhere.
QString lineEnd();

// Removes a file, never a folder that happens to be named like one. False
// with errno set when the file could not be removed.
bool removeFileOnly(const QString& path);

enum class ReadResult { Read, NotFound, NotAFile, Failed };
// Reads at most `limit` bytes of the regular file at `path` into `bytes`. A
// pipe or device put there since the caller looked is refused as NotAFile,
// never waited on. On Failed, `reason` says why.
ReadResult readRegularFile(const QString& path, qint64 limit, QByteArray* bytes, QString* reason);

// Creates the journal file new (never one that is there, never through a
// link) and marks it as held by this live run. Null with `reason` set on
// failure; `taken` tells when the name was taken.
QFile* createHeldFile(const QString& path, QString* reason, bool* taken);
// Whether another process holds the file as its live run's journal.
bool heldByAnotherProcess(const QString& path);
// Removes a held journal file and closes it with `close_file`, in the order
// the platform allows, so that no other process sees it left behind between.
void removeHeldFile(const QString& path, const std::function<void()>& close_file);

// Shared by both halves.
// The test hook's full disk (FileFunctions::setWriteFault): whether the file
// begun now is to fail, and how many of `wanted` bytes, `written` already
// out, a write may still take; `wanted` when there is no fault.
bool faultForNextFile();
qint64 allowedByFault(bool faulty, qint64 written, qint64 wanted);
int faultError();
// The system's text for an error number.
QString reasonOf(int error);
// Something is at the path, also a symbolic link that leads nowhere.
bool somethingAt(const QString& path);
// A fresh temporary name in `folder` for a file being written.
QString temporaryName(const QString& folder);

} // namespace voltrace::platform_files
