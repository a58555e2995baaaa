// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/FilePathCheck.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "numbers/NumberText.h"

namespace voltrace {

namespace {

const QString kNoDirectory = QStringLiteral("No save directory entered");
const QString kNoSuchDirectory = QStringLiteral("Save directory does not exist");
const QString kNoFileName = QStringLiteral("No file name entered");
const QString kNotWritable = QStringLiteral("Save directory or file name not valid");
const QString kForbidden =
    QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");

// The longest ending a save puts after the label: a pixel number of three
// digits (manual switching counts up to 200). " Settings.csv" is shorter.
const QString kLongestEnding = QStringLiteral(" Pixel 200.csv");

// Something is at the path, a symbolic link included even when it leads
// nowhere: such a name is taken.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Names that are no file name on any file system the program meets: the
// folder itself, its parent, and names with a line break (which also break
// the rows of a log or a CSV that names the file).
bool unusableName(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n'));
}

// Where the last name component of a path starts: after the last slash, and
// on Windows also after the last backslash.
int lastSeparator(const QString& path) {
    int sep = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    sep = std::max(sep, path.lastIndexOf(QLatin1Char('\\')));
#endif
    return sep;
}

// The folder part of a path; empty when there is none ("Device 1.csv").
QString folderPart(const QString& path) {
    const int sep = lastSeparator(path);
    if (sep < 0)
        return QString();
    return sep == 0 ? path.left(1) : path.left(sep);
}

QString namePart(const QString& path) {
    return path.mid(lastSeparator(path) + 1);
}

} // namespace

void FilePathCheck::splitExtension(const QString& name, QString& stem, QString& extension) {
    int first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first) {
        stem = name;
        extension.clear();
    } else {
        stem = name.left(dot);
        extension = name.mid(dot);
    }
}

const QString& FilePathCheck::forbiddenCharacters() {
    static const QString chars = QStringLiteral("\\/:*?\"<>|");
    return chars;
}

namespace {

// The rules before the folder's write access and the name's length, which
// both checks share; no value when they all pass.
std::optional<FilePathCheck::Verdict> firstRules(const QString& folder, const QString& file_name) {
    // An empty folder text and "." both name the empty path.
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty() || clean == QLatin1String("."))
        return FilePathCheck::Verdict{false, kNoDirectory};
    // A regular file where the folder should be is no folder to save in.
    if (!QFileInfo(folder).isDir())
        return FilePathCheck::Verdict{false, kNoSuchDirectory};
    if (file_name.isEmpty())
        return FilePathCheck::Verdict{false, kNoFileName};
    for (const QChar c : FilePathCheck::forbiddenCharacters()) {
        if (file_name.contains(c))
            return FilePathCheck::Verdict{false, kForbidden};
    }
    if (unusableName(file_name))
        return FilePathCheck::Verdict{false, kNotWritable};
    return std::nullopt;
}

} // namespace

FilePathCheck::Verdict FilePathCheck::validSaveCheck(const QString& folder,
                                                     const QString& file_name) {
    if (const std::optional<Verdict> early = firstRules(folder, file_name))
        return *early;
    if (!pathCreatable(QDir(folder).filePath(file_name + QStringLiteral(".csv"))) ||
        !nameFits(folder, file_name + kLongestEnding))
        return {false, kNotWritable};
    return {true, QString()};
}

FilePathCheck::Verdict FilePathCheck::validFileCheck(const QString& folder,
                                                     const QString& file_name) {
    if (const std::optional<Verdict> early = firstRules(folder, file_name))
        return *early;
    if (!pathCreatable(QDir(folder).filePath(file_name)) || !nameFits(folder, file_name))
        return {false, kNotWritable};
    return {true, QString()};
}

FilePathCheck::Verdict FilePathCheck::validFullPathCheck(const QString& path) {
    return validSaveCheck(folderPart(path), namePart(path));
}

bool FilePathCheck::pathCreatable(const QString& path) {
    QString folder = folderPart(path);
    if (folder.isEmpty())
        folder = QDir::currentPath();
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
#ifdef Q_OS_WIN
    return info.isWritable();
#else
    // Creating an entry needs write and search access to the folder, judged
    // for the effective user: this also sees a read-only mount, which the
    // mode bits do not show.
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) ==
           0;
#endif
}

bool FilePathCheck::nameFits(const QString& folder, const QString& file_name) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return file_name.size() <= 255; // UTF-16 units, on every Windows file system
#else
    errno = 0;
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (limit < 0)
        return errno != 0 ? QFile::encodeName(file_name).size() <= 255 : true;
    return QFile::encodeName(file_name).size() <= limit;
#endif
}

QString FilePathCheck::numberedPath(const QString& path, long long n) {
    QString stem;
    QString extension;
    splitExtension(namePart(path), stem, extension);
    const QString prefix = path.left(lastSeparator(path) + 1);
    return prefix + stem + QStringLiteral(" (") + numbers::formatInteger(n) + QLatin1Char(')') +
           extension;
}

QString FilePathCheck::checkExisting(const QString& path) {
    // A name the file system refuses to look up counts as free; the path
    // check that follows reports it.
    if (!taken(path))
        return path;
    for (long long n = 2;; ++n) {
        const QString candidate = numberedPath(path, n);
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace voltrace
