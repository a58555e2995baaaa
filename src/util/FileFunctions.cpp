/*
 * Stores settings profiles as INI files in a per-user folder and writes measurement columns as
 * CSV. A profile goes from document to text to locale-encoded bytes, and back through a decoder
 * and a line parser that stops at the first error. The methods that take a software and a profile
 * name share one path rule, so what is written under a name is read, listed and deleted under it.
 * CSV text is always UTF-8, and saving and appending share one writer. Failures come back as
 * outcomes, except that a failed profile write is reported on stderr.
 */
#include "util/FileFunctions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <stdio.h> // _wremove
#else
#include <unistd.h> // unlink
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextCodec>

#include "util/FilePathCheck.h"

namespace voltrace {

namespace {

// Includes the dot, because profilePath() appends it directly and getConfigList() cuts off its
// full length.
const QString kProfileExtension = QStringLiteral(".ini");

// Profiles are kept in the system's default text encoding, for reading as
// for writing.
QTextCodec* profileCodec() {
    // The codec belongs to Qt and must not be deleted by the caller.
    return QTextCodec::codecForLocale();
}

// The files are opened without QIODevice::Text, so Qt translates no line ends and the platform's
// own have to be put into the text.
QString lineEnd() {
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

// Only a file is a profile: a folder that happens to be named like one
// stays. False with errno set when the file could not be removed.
bool removeFileOnly(const QString& path) {
#ifdef Q_OS_WIN
    // Windows' _wremove takes files only, and its UTF-16 name finds a profile
    // named outside the ANSI code page too.
    const QString native = QDir::toNativeSeparators(path);
    // wchar_t is 16 bits wide on Windows, which is what makes the cast from UTF-16 valid. The call
    // sets errno on failure, as unlink does.
    return ::_wremove(reinterpret_cast<const wchar_t*>(native.utf16())) == 0;
#else
    // The C library's remove would take an empty folder too.
    return ::unlink(QFile::encodeName(path).constData()) == 0;
#endif
}

// Flushed at once so the message is out even if the program ends abruptly afterwards.
void reportWriteFailure(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

} // namespace

// Only builds the path; writeConfigFile() creates the folder when it is needed. An unset or empty
// LOCALAPPDATA falls back to Qt's generic data location, which also serves the other platforms.
QString FileFunctions::profileFolder(const QString& software) {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("Corvane/") + software);
}

// The extension is appended whatever the name holds, so "cell.v2" becomes "cell.v2.ini".
QString FileFunctions::profilePath(const QString& software, const QString& name) {
    return QDir(profileFolder(software)).filePath(name + kProfileExtension);
}

// Writes "[SYSTEM]", then lines such as "osr = 5", then an empty line after each section, the last
// one included. parseProfileText() skips the empty lines. Values are written as they are, with no
// quoting or escaping.
QString FileFunctions::profileText(const ProfileDocument& document, const QString& line_end) {
    QString text;
    for (const auto& section : document.sections) {
        text += QLatin1Char('[') + section.first + QLatin1Char(']') + line_end;
        for (const auto& entry : section.second.entries)
            text += entry.first + QStringLiteral(" = ") + entry.second + line_end;
        text += line_end;
    }
    return text;
}

// The text is built and checked for encoding before the file is opened, because opening it
// truncates the old profile. The caller gets no result; each failure ends in a message on stderr.
void FileFunctions::writeConfigFile(const QString& software, const QString& name,
                                    const ProfileDocument& profile) {
    const QString text = profileText(profile, lineEnd());
    const QString folder = profileFolder(software);
    const QString path = profilePath(software, name);

    QTextCodec* codec = profileCodec();
    if (!codec->canEncode(text)) {
        // Writing would replace the characters the encoding lacks and store a
        // different directory or label than the user set; keep the old file.
        reportWriteFailure(QStringLiteral("Cannot write settings profile %1: a value holds "
                                          "characters the system text encoding cannot store")
                               .arg(path));
        return;
    }
    // Also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        reportWriteFailure(QStringLiteral("Cannot create the profile folder %1").arg(folder));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reportWriteFailure(
            QStringLiteral("Cannot write settings profile %1: %2").arg(path, file.errorString()));
        return;
    }
    const QByteArray bytes = codec->fromUnicode(text);
    // QFile buffers writes, so a full disk may show only at flush(). Both the count and the flush
    // are checked to notice it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        reportWriteFailure(
            QStringLiteral("Cannot write settings profile %1: %2").arg(path, file.errorString()));
        return;
    }
    file.close();
}

FileFunctions::ReadOutcome FileFunctions::readConfigFile(const QString& software,
                                                         const QString& name) {
    return readProfileFile(profilePath(software, name));
}

// Reads and decodes a profile, then hands it to parseProfileText(). A file that is absent gives
// NotFound; one that is there but cannot be opened, read or decoded gives Malformed with the
// reason.
FileFunctions::ReadOutcome FileFunctions::readProfileFile(const QString& path) {
    ReadOutcome outcome;
    if (!QFileInfo::exists(path)) {
        outcome.status = ReadStatus::NotFound;
        return outcome;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.status = ReadStatus::Malformed;
        outcome.error = file.errorString();
        return outcome;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading broke off, so the error has to be asked for
    // separately; otherwise a cut-off profile could pass as complete.
    if (file.error() != QFileDevice::NoError) {
        outcome.status = ReadStatus::Malformed;
        outcome.error = file.errorString();
        return outcome;
    }
    QTextCodec::ConverterState state;
    const QString text = profileCodec()->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts bytes that do not decode; remainingChars is left when the file ends in
    // the middle of a multi-byte character. Either would change a stored value unnoticed.
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        outcome.status = ReadStatus::Malformed;
        outcome.error = QStringLiteral("the file is not in the system text encoding");
        return outcome;
    }
    return parseProfileText(text);
}

// Parses line by line and gives up at the first bad one. The outcome then still holds the sections
// read before it, so the status must be looked at before the document is used. A text with no
// sections at all is Read, with an empty document.
FileFunctions::ReadOutcome FileFunctions::parseProfileText(const QString& text) {
    ReadOutcome outcome;
    // Set in advance so that each early return below has only its error text to fill in.
    outcome.status = ReadStatus::Malformed;
    ProfileSection* current = nullptr;
    // The pair comes first in the pattern; otherwise a Windows line end would split twice and the
    // line numbers in the messages would be wrong.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    int number = 0;
    for (const QString& raw : lines) {
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        // The size test leaves out "[]", which has no name; it falls through and is refused as
        // neither a section nor a key.
        if (line.size() > 2 && line.startsWith(QLatin1Char('[')) &&
            line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2);
            if (outcome.document.contains(name)) {
                outcome.error =
                    QStringLiteral("line %1: section %2 occurs twice").arg(number).arg(name);
                return outcome;
            }
            // Taken anew from each add(), so a pointer from before the document grew is not used
            // again.
            current = &outcome.document.add(name);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        const int colon = line.indexOf(QLatin1Char(':'));
        int split = eq;
        // Whichever of "=" and ":" comes first separates. "save_directory = C:/data" splits at "="
        // and keeps the colon in the value; "label: a=b" splits at the colon.
        if (split < 0 || (colon >= 0 && colon < split))
            split = colon;
        // The key is empty both for a line without a separator and for one that begins with it,
        // such as "= 5".
        const QString key = split < 0 ? QString() : line.left(split).trimmed();
        if (key.isEmpty()) {
            outcome.error = QStringLiteral("line %1: neither a section nor a key").arg(number);
            return outcome;
        }
        if (!current) {
            outcome.error = QStringLiteral("line %1: key before the first section").arg(number);
            return outcome;
        }
        if (current->contains(key)) {
            outcome.error = QStringLiteral("line %1: key %2 occurs twice").arg(number).arg(key);
            return outcome;
        }
        // The value may be empty; later separators stay part of it.
        current->set(key, line.mid(split + 1).trimmed());
    }
    outcome.status = ReadStatus::Read;
    return outcome;
}

// Gives the names without extension, as profilePath() takes them, in whatever order the folder
// lists them. A folder that does not exist yet gives an empty list.
QStringList FileFunctions::getConfigList(const QString& software) {
    const QDir folder(profileFolder(software));
    QStringList names;
    if (!folder.exists())
        return names;
    // Hidden and system entries are asked for too, since entryList() leaves them out by default.
    // On Unix, System also covers broken symbolic links.
    const QStringList entries = folder.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        QString stem;
        QString extension;
        FilePathCheck::splitExtension(entry, stem, extension);
        // Compared with regard to case, so an entry ending in ".INI" is not listed.
        if (extension == kProfileExtension)
            names.append(entry.left(entry.size() - kProfileExtension.size()));
    }
    return names;
}

FileFunctions::DeleteStatus FileFunctions::deleteConfigFile(const QString& software,
                                                            const QString& name) {
    const QString path = profilePath(software, name);
    // exists() follows a symbolic link and is false when its target is gone. The second test lets
    // such a dangling link still be deleted.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return DeleteStatus::NotFound;
    if (removeFileOnly(path))
        return DeleteStatus::Deleted;
    // Copied straight after the failed removal, before another library call can overwrite errno.
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS || error == EBUSY)
        return DeleteStatus::PermissionDenied;
    // Covers the remaining errors, among them a file that vanished between the test above and the
    // removal.
    return DeleteStatus::NotFound;
}

// Quotes a field only if it holds a comma, a quote or a line break. The field 5" cell, A becomes
// "5"" cell, A".
QString FileFunctions::csvField(const QString& field) {
    static const QRegularExpression special(QStringLiteral("[,\"\r\n]"));
    if (!field.contains(special))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer ones are added; the other way round would double
    // those as well.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Turns columns into rows: the columns (V, 0) and (I, 1) give the lines "V,I" and "0,1". The row
// count comes from the first column, and the others must be as long, which writeCsv() checks
// beforehand. Lines end in CR LF on every platform.
QByteArray FileFunctions::csvText(const QVector<QStringList>& columns) {
    QString text;
    const int rows = columns.isEmpty() ? 0 : columns.first().size();
    for (int r = 0; r < rows; ++r) {
        QStringList fields;
        for (const QStringList& column : columns)
            fields.append(csvField(column.at(r)));
        // A row of one empty field is written as "" so that a reader sees a
        // field there rather than an empty line.
        if (fields.size() == 1 && fields.first().isEmpty())
            fields.first() = QStringLiteral("\"\"");
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

// Shared by saveToCsv() and appendToCsv(). The lengths are compared before the file is opened, so
// columns that do not match leave an existing file as it was.
FileFunctions::WriteOutcome FileFunctions::writeCsv(const QVector<QStringList>& columns,
                                                    const QString& path, bool append) {
    WriteOutcome outcome;
    for (const QStringList& column : columns) {
        if (column.size() != columns.first().size()) {
            outcome.ok = false;
            outcome.error = QStringLiteral("columns of different lengths");
            return outcome;
        }
    }
    QFile file(path);
    // Append creates a missing file as well, and adds the rows with no header or separator of its
    // own. Truncate drops the old content as soon as the file opens.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!file.open(mode)) {
        outcome.ok = false;
        outcome.error = file.errorString();
        return outcome;
    }
    const QByteArray bytes = csvText(columns);
    // A failure here can leave part of the rows in the file; nothing is rolled back.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        outcome.ok = false;
        outcome.error = file.errorString();
        return outcome;
    }
    file.close();
    return outcome;
}

FileFunctions::WriteOutcome FileFunctions::saveToCsv(const QVector<QStringList>& columns,
                                                     const QString& path) {
    return writeCsv(columns, path, false);
}

FileFunctions::WriteOutcome FileFunctions::appendToCsv(const QVector<QStringList>& columns,
                                                       const QString& path) {
    return writeCsv(columns, path, true);
}

} // namespace voltrace
