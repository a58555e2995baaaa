// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/FileFunctions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextCodec>

#include "records/FilePathCheck.h"
#include "records/PlatformFiles.h"

namespace voltrace {

namespace {

// Moves settings profiles and CSV rows between memory and disk. A profile goes out through
// profileText, the locale codec and a temporary file that replaces the old one on commit; it comes
// back through readProfileFile, which checks and decodes the bytes before parseProfileText builds
// the document. CSV columns become UTF-8 bytes in csvText, which writeCsv puts straight into the
// target and saveNewCsv hands to writeNewFile. The three fault atomics are the state shared
// between calls: setWriteFault arms them, and the helpers in platform_files consult them for each
// file written.
const QString kProfileExtension = QStringLiteral(".ini");

// Profiles are kept in the system's default text encoding, for reading as
// for writing.
QTextCodec* profileCodec() {
    return QTextCodec::codecForLocale();
}

// The test hook's full disk: bytes allowed per file (negative: no fault)
// and the error number a write then fails with.
std::atomic<qint64> fault_after{-1};
// Read only while fault_after is not negative, so stale values here do no harm once the fault is
// ended.
std::atomic<int> fault_error{0};
std::atomic<int> fault_spared{0};

void reportWriteFailure(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

} // namespace

namespace platform_files {

// Call this once per file, since each call made while a fault is set uses up one spared file.
// fetch_sub returns the value before the subtraction: with two spared files the calls see 2, 1, 0,
// so the third file is the first to fail, and later ones fail too as the count goes on below zero.
bool faultForNextFile() {
    if (fault_after.load() < 0)
        return false;
    return fault_spared.fetch_sub(1) <= 0;
}

// Tells how many of the wanted bytes may still be written to a file that already holds `written`.
// With a limit of 10, 8 written and 5 wanted, the answer is 2; with 12 written the difference is
// negative and is raised to 0.
qint64 allowedByFault(bool faulty, qint64 written, qint64 wanted) {
    const qint64 after = fault_after.load();
    if (!faulty || after < 0)
        return wanted;
    return std::max<qint64>(0, std::min(wanted, after - written));
}

int faultError() {
    return fault_error.load();
}

QString reasonOf(int error) {
    return qt_error_string(error);
}

// exists() follows a symbolic link and is false for one whose target is gone, so the link itself
// is tested as well.
bool somethingAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Builds a name and creates nothing. The 64-bit random number is padded to 16 hexadecimal digits,
// so names have one length, and the ".part" ending keeps a leftover out of getConfigList.
QString temporaryName(const QString& folder) {
    return QDir(folder).filePath(
        QStringLiteral(".voltrace-%1.part")
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
}

} // namespace platform_files

using namespace platform_files;

QString FileFunctions::profileFolder(const QString& software) {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("Corvane/") + software);
}

QString FileFunctions::profilePath(const QString& software, const QString& name) {
    return QDir(profileFolder(software)).filePath(name + kProfileExtension);
}

// Sections and entries keep the document's order, and an empty line closes each section: section A
// with x set to 1 gives "[A]", "x = 1" and an empty line. parseProfileText reads this form back.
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

void FileFunctions::writeConfigFile(const QString& software, const QString& name,
                                    const ProfileDocument& profile) {
    const WriteOutcome written = writeConfigFileChecked(software, name, profile);
    if (!written)
        reportWriteFailure(written.error);
}

FileFunctions::WriteOutcome FileFunctions::writeConfigFileChecked(const QString& software,
                                                                  const QString& name,
                                                                  const ProfileDocument& profile) {
    const QString text = profileText(profile, lineEnd());
    const QString folder = profileFolder(software);
    const QString path = profilePath(software, name);
    auto fail = [](const QString& error) {
        WriteOutcome outcome;
        outcome.ok = false;
        outcome.error = error;
        return outcome;
    };

    QTextCodec* codec = profileCodec();
    // Tested before the folder is made or a file is opened, so a refused profile leaves nothing
    // behind on disk.
    if (!codec->canEncode(text)) {
        // Writing would replace the characters the encoding lacks and store a
        // different directory or label than the user set; keep the old file.
        return fail(QStringLiteral("Cannot write settings profile %1: a value holds "
                                   "characters the system text encoding cannot store")
                        .arg(path));
    }
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Cannot create the profile folder %1").arg(folder));
    // The old profile is replaced only by a complete new one: a full disk
    // or a folder that refuses the temporary file leaves it untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(
            QStringLiteral("Cannot write settings profile %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = codec->fromUnicode(text);
    // The whole text goes out in one write, so the count already written is 0. The fault is asked
    // for after the open, so a file that fails to open does not use up a spared one.
    const qint64 allowed = allowedByFault(faultForNextFile(), 0, bytes.size());
    // Two different failures: the device took fewer bytes than it was given, or the fault cut the
    // count down. With 100 bytes and a limit of 40, the 40 are written without error, and the
    // second test alone notices the loss.
    if (file.write(bytes.constData(), allowed) != allowed || allowed < bytes.size()) {
        // After a cut by the fault the file itself has no error to describe, so the text comes
        // from the set error number.
        const QString reason = allowed < bytes.size() ? reasonOf(faultError()) : file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("Cannot write settings profile %1: %2").arg(path, reason));
    }
    // The old profile is replaced here, and a write error held back until now also makes this
    // fail.
    if (!file.commit())
        return fail(
            QStringLiteral("Cannot write settings profile %1: %2").arg(path, file.errorString()));
    return WriteOutcome{};
}

FileFunctions::ReadOutcome FileFunctions::readConfigFile(const QString& software,
                                                         const QString& name) {
    return readProfileFile(profilePath(software, name));
}

// The checks run from cheap to costly: existence, kind and size from the file information, then
// the bytes, then decoding, then parsing. A refusal at any stage returns an empty document, except
// one from the parser, which may hold the sections read so far.
FileFunctions::ReadOutcome FileFunctions::readProfileFile(const QString& path) {
    ReadOutcome outcome;
    auto refuse = [&](ReadStatus status, const QString& error) {
        outcome.status = status;
        outcome.error = error;
        return outcome;
    };
    const QString shown = QDir::toNativeSeparators(path);
    const QString not_a_file = QStringLiteral("%1 is not a regular file").arg(shown);
    const QString too_large = QStringLiteral("%1 is larger than 1 MiB").arg(shown);
    const QFileInfo info(path);
    if (!info.exists())
        return refuse(ReadStatus::NotFound, QString());
    // Looked at before it is opened: opening a named pipe would wait for a
    // writer, and a device such as /dev/zero never ends.
    if (!info.isFile())
        return refuse(ReadStatus::NotAFile, not_a_file);
    if (info.size() > kMaxProfileBytes)
        return refuse(ReadStatus::TooLarge, too_large);

    QByteArray bytes;
    QString reason;
    // One byte more than the limit is asked for, 1048577, so that a file grown past the limit can
    // be told from one of exactly 1048576 bytes, which is accepted. The file may also have
    // vanished or been replaced since the first look, hence the repeated NotFound and NotAFile
    // cases.
    switch (platform_files::readRegularFile(path, kMaxProfileBytes + 1, &bytes, &reason)) {
    case platform_files::ReadResult::Read:
        break;
    case platform_files::ReadResult::NotFound:
        return refuse(ReadStatus::NotFound, QString());
    case platform_files::ReadResult::NotAFile:
        return refuse(ReadStatus::NotAFile, not_a_file);
    case platform_files::ReadResult::Failed:
        return refuse(ReadStatus::Malformed, reason);
    }
    // It may have grown since it was looked at.
    if (bytes.size() > kMaxProfileBytes)
        return refuse(ReadStatus::TooLarge, too_large);
    QTextCodec::ConverterState state;
    const QString text = profileCodec()->toUnicode(bytes.constData(), bytes.size(), &state);
    // Without the state, bytes that do not decode would quietly turn into replacement characters.
    // remainingChars catches a multi-byte character cut off at the end of the file.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return refuse(ReadStatus::Malformed,
                      QStringLiteral("the file is not in the system text encoding"));
    return parseProfileText(text);
}

FileFunctions::ReadOutcome FileFunctions::parseProfileText(const QString& text) {
    ReadOutcome outcome;
    // Set before the loop so that each early return reports a malformed text; the last step alone
    // changes it to Read. Text with no sections at all is therefore read successfully as an empty
    // document.
    outcome.status = ReadStatus::Malformed;
    ProfileSection* current = nullptr;
    // CRLF must come first in the pattern: otherwise its two characters would split separately and
    // double the line numbers in the errors.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    int number = 0;
    for (const QString& raw : lines) {
        // Counted before empty lines and comments are skipped, so the number matches what an
        // editor shows.
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        // Tested before the key rule, so "[a=b]" is a section. "[]" is too short to be one and,
        // having no separator, is refused further down.
        if (line.size() > 2 && line.startsWith(QLatin1Char('[')) &&
            line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2);
            if (outcome.document.contains(name)) {
                outcome.error =
                    QStringLiteral("line %1: section %2 occurs twice").arg(number).arg(name);
                return outcome;
            }
            // Points into the document and is set anew at each section, so a pointer from before
            // the document grew is not used again.
            current = &outcome.document.add(name);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        const int colon = line.indexOf(QLatin1Char(':'));
        int split = eq;
        // The earlier separator wins, which leaves the other one free for use in values. "dir =
        // C:/data" has "=" at 4 and ":" at 7 and splits at 4; "note: a=b" splits at its colon.
        // With neither present, split stays -1.
        if (split < 0 || (colon >= 0 && colon < split))
            split = colon;
        const QString key = split < 0 ? QString() : line.left(split).trimmed();
        // Covers both a line without a separator and one such as "= 5", whose key is empty.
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
        // An empty value is allowed: "label =" stores the key with an empty text.
        current->set(key, line.mid(split + 1).trimmed());
    }
    outcome.status = ReadStatus::Read;
    return outcome;
}

QStringList FileFunctions::getConfigList(const QString& software) {
    const QDir folder(profileFolder(software));
    QStringList names;
    if (!folder.exists())
        return names;
    // Hidden and system entries are included so that a profile is listed whatever its attributes;
    // System also brings in links whose target is gone. Folders pass the filter too.
    const QStringList entries = folder.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        QString stem;
        QString extension;
        FilePathCheck::splitExtension(entry, stem, extension);
        // The comparison heeds case, so "A.INI" is left out, and splitExtension gives a bare
        // ".ini" no extension. "lab.v2.ini" yields the name "lab.v2", which profilePath turns back
        // into the same file.
        if (extension == kProfileExtension)
            names.append(entry.left(entry.size() - kProfileExtension.size()));
    }
    return names;
}

FileFunctions::DeleteStatus FileFunctions::deleteConfigFile(const QString& software,
                                                            const QString& name) {
    const QString path = profilePath(software, name);
    // The second test lets a symbolic link that leads nowhere still be deleted.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return DeleteStatus::NotFound;
    if (removeFileOnly(path))
        return DeleteStatus::Deleted;
    // Taken straight after the failed removal, before another call can overwrite it.
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS || error == EBUSY)
        return DeleteStatus::PermissionDenied;
    return DeleteStatus::NotFound;
}

QString FileFunctions::csvField(const QString& field) {
    static const QRegularExpression special(QStringLiteral("[,\"\r\n]"));
    if (!field.contains(special))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // as well. The field 5" wide becomes "5"" wide".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The first column sets the row count and the others are indexed without a check, so the columns
// must have equal lengths; writeCsv and saveNewCsv test this first. The columns {a, b} and {1, 2}
// give "a,1" and "b,2". Text is encoded as UTF-8 whatever the locale, unlike profiles.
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

FileFunctions::WriteOutcome FileFunctions::writeCsv(const QVector<QStringList>& columns,
                                                    const QString& path, bool append) {
    WriteOutcome outcome;
    // Checked before the file is opened, because opening with Truncate already empties it. An
    // empty column list skips the loop and writes no bytes, though the file is still created or
    // emptied.
    for (const QStringList& column : columns) {
        if (column.size() != columns.first().size()) {
            outcome.ok = false;
            outcome.error = QStringLiteral("columns of different lengths");
            return outcome;
        }
    }
    QFile file(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!file.open(mode)) {
        outcome.ok = false;
        outcome.error = file.errorString();
        return outcome;
    }
    const QByteArray bytes = csvText(columns);
    // QFile buffers, so a write can succeed in memory and a full disk show up at the flush.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        outcome.ok = false;
        outcome.error = file.errorString();
        return outcome;
    }
    file.close();
    return outcome;
}

FileFunctions::SaveOutcome FileFunctions::SaveOutcome::failed(const QString& path,
                                                              const QString& reason) {
    SaveOutcome outcome;
    outcome.failed_path = QDir::toNativeSeparators(path);
    outcome.reason = reason;
    outcome.error = outcome.failed_path + QStringLiteral(": ") + reason;
    return outcome;
}

void FileFunctions::setWriteFault(qint64 fail_after_bytes, int error, int spared_files) {
    fault_error.store(error);
    fault_spared.store(spared_files);
    // Stored last because this value arms the fault: when none was active, a thread that sees the
    // new limit also sees its error number and spared count.
    fault_after.store(fail_after_bytes);
}

FileFunctions::SaveOutcome FileFunctions::saveNewCsv(const QVector<QStringList>& columns,
                                                     const QString& path) {
    for (const QStringList& column : columns) {
        if (column.size() != columns.first().size()) {
            return SaveOutcome::failed(path, QStringLiteral("columns of different lengths"));
        }
    }
    return writeNewFile(csvText(columns), path);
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
