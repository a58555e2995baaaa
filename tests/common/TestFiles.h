// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// File helpers for tests that look at what was written into their temporary
// folder: whole-file bytes, the files under a folder, writing a file.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace testutil {

// The file's bytes; a file that cannot be read gives a marker no written
// file contains, so a comparison with the expected text fails visibly.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Every file under a folder, hidden ones included, relative to it, sorted.
inline QStringList filesUnder(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// Writes the bytes, creating the folder first; false if anything failed.
inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace testutil
