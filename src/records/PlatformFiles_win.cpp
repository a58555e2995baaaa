// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows half of the records' files: Qt's create-only open, a move that
// never replaces its target (Windows' own rule unless asked otherwise), and
// file names in UTF-16 so that names outside the ANSI code page work.

#include "records/PlatformFiles.h"

#include <stdio.h> // _wremove

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "records/FileFunctions.h"
#include "records/FilePathCheck.h"

namespace voltrace {

namespace platform_files {

QString lineEnd() {
    return QStringLiteral("\r\n");
}

bool removeFileOnly(const QString& path) {
    // Windows' _wremove takes files only, and its UTF-16 name finds a profile
    // named outside the ANSI code page too.
    const QString native = QDir::toNativeSeparators(path);
    return ::_wremove(reinterpret_cast<const wchar_t*>(native.utf16())) == 0;
}

ReadResult readRegularFile(const QString& path, qint64 limit, QByteArray* out, QString* reason) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return ReadResult::Failed;
    }
    *out = file.read(limit);
    if (file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return ReadResult::Failed;
    }
    return ReadResult::Read;
}

QFile* createHeldFile(const QString& path, QString* reason, bool* taken) {
    *taken = false;
    auto* file = new QFile(path);
    if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return file;
    *taken = QFileInfo::exists(path);
    *reason = file->errorString();
    delete file;
    return nullptr;
}

bool heldByAnotherProcess(const QString&) {
    return false;
}

void removeHeldFile(const QString& path, const std::function<void()>& close_file) {
    // Windows removes no file that is open.
    close_file();
    QFile::remove(path);
}

} // namespace platform_files

using namespace platform_files;

FileFunctions::SaveOutcome FileFunctions::writeNewFile(const QByteArray& bytes,
                                                       const QString& path) {
    SaveOutcome outcome;
    const QString folder = QFileInfo(path).path();
    // Windows moves a file without replacing the target unless asked to, and
    // QFile::rename asks it so; a new temporary name is created only when free.
    QString temp;
    QFile file;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporaryName(folder);
        file.setFileName(temp);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (QFileInfo::exists(temp))
            continue;
        return SaveOutcome::failed(path, file.errorString());
    }
    const qint64 allowed = allowedByFault(faultForNextFile(), 0, bytes.size());
    if (file.write(bytes.constData(), allowed) != allowed || allowed < bytes.size() ||
        !file.flush()) {
        const QString reason = allowed < bytes.size() ? reasonOf(faultError()) : file.errorString();
        file.close();
        file.remove();
        return SaveOutcome::failed(path, reason);
    }
    file.close();
    for (long long n = 1;; ++n) {
        const QString candidate = n == 1 ? path : FilePathCheck::numberedPath(path, n);
        if (somethingAt(candidate))
            continue;
        if (QFile::rename(temp, candidate)) {
            outcome.ok = true;
            outcome.path = candidate;
            return outcome;
        }
        if (somethingAt(candidate))
            continue;
        QFile::remove(temp);
        return SaveOutcome::failed(candidate, QStringLiteral("the file could not be created"));
    }
}

} // namespace voltrace
