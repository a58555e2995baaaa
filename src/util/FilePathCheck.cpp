#include "util/FilePathCheck.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "quellin/NumberText.h"

namespace voltrace {

namespace {

const QString kNoDirectory = QStringLiteral("No save directory entered");
const QString kNoSuchDirectory = QStringLiteral("Save directory does not exist");
const QString kNoFileName = QStringLiteral("No file name entered");
const QString kNotWritable = QStringLiteral("Save directory or file name not valid");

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

FilePathCheck::Verdict FilePathCheck::validSaveCheck(const QString& folder,
                                                     const QString& file_name) {
    // An empty folder text and "." both name the empty path.
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty() || clean == QLatin1String("."))
        return {false, kNoDirectory};
    if (!QFileInfo::exists(folder))
        return {false, kNoSuchDirectory};
    if (file_name.isEmpty())
        return {false, kNoFileName};
    for (const QChar c : forbiddenCharacters()) {
        if (file_name.contains(c))
            return {false,
                    QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |")};
    }
    if (!pathCreatable(QDir(folder).filePath(file_name + QStringLiteral(".csv"))))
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
    return info.exists() && info.isWritable();
}

QString FilePathCheck::checkExisting(const QString& path) {
    // A name the file system refuses to look up counts as free; the path
    // check that follows reports it.
    if (!QFileInfo::exists(path))
        return path;
    QString stem;
    QString extension;
    splitExtension(namePart(path), stem, extension);
    const QString prefix = path.left(lastSeparator(path) + 1);
    for (long long n = 2;; ++n) {
        const QString candidate = prefix + stem + QStringLiteral(" (") + quellin::formatInteger(n) +
                                  QLatin1Char(')') + extension;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace voltrace
