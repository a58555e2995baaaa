// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The file operations behind settings profiles and data files: where the
// profiles live, writing and reading them as INI text, listing and deleting
// them, and writing CSV rows. Nothing here asks the user anything; each
// operation returns an outcome and the caller decides what to log or ask.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "records/ProfileDocument.h"

namespace voltrace {

class FileFunctions {
public:
    enum class ReadStatus {
        Read,      // the file was read and parsed: `document` holds it
        NotFound,  // no file of that name
        Malformed, // the file exists but cannot be read, decoded or parsed
        NotAFile,  // a folder, a device, a pipe: nothing a profile can be
        TooLarge,  // larger than any profile (kMaxProfileBytes)
    };
    // No profile comes near this; a larger file is not read at all.
    static constexpr qint64 kMaxProfileBytes = 1024 * 1024;
    struct ReadOutcome {
        ReadStatus status = ReadStatus::NotFound;
        ProfileDocument document;
        // What was wrong, for a file that was not read: "line 7: key
        // start_v occurs twice", "/dev/zero is not a regular file".
        QString error;
    };

    enum class DeleteStatus {
        Deleted,
        NotFound,         // no such file; also any failure other than a refusal
        PermissionDenied, // the file system refused (on Windows also: held open elsewhere)
    };

    struct WriteOutcome {
        bool ok = true;
        QString error; // the file system's description when not ok
        explicit operator bool() const { return ok; }
    };

    // LOCALAPPDATA/Corvane/<software>; where LOCALAPPDATA is not set (Linux,
    // macOS), the per-user data folder of the platform takes its place.
    static QString profileFolder(const QString& software);
    // The file of profile `name`: the profile folder / name + ".ini".
    static QString profilePath(const QString& software, const QString& name);

    // Writes a settings record's profile text (SettingsRecord::toProfile) as
    // profile `name`, creating the folder when needed. A failure is
    // described on standard error only; the caller is not told.
    static void writeConfigFile(const QString& software, const QString& name,
                                const ProfileDocument& profile);
    // The same, telling the caller. The text goes to a temporary file that
    // replaces the profile only once it is complete on disk, so a failed
    // write leaves the old profile as it was, byte for byte.
    static WriteOutcome writeConfigFileChecked(const QString& software, const QString& name,
                                               const ProfileDocument& profile);
    // The profile document as INI text, with the given line end after every line.
    static QString profileText(const ProfileDocument& document, const QString& line_end);

    static ReadOutcome readConfigFile(const QString& software, const QString& name);
    // The same for a profile file given by its path (voltrace-cli --profile).
    // Only a regular file of at most kMaxProfileBytes is read: anything else
    // (a folder, /dev/zero, a named pipe) is refused at once, without
    // waiting on it and without reading more than the limit.
    static ReadOutcome readProfileFile(const QString& path);
    // Parses INI text: sections in brackets, "key = value" or "key: value"
    // split at the first "=" or ":", blanks around key and value dropped,
    // empty lines and lines starting with "#" or ";" skipped. A key before
    // any section, a line that is neither, or a repeated section or key
    // (keys compared without regard to case) makes the text malformed.
    static ReadOutcome parseProfileText(const QString& text);

    // Profile names in the folder's listing order: the entries whose
    // extension is exactly ".ini", without it. Empty when there is no folder.
    static QStringList getConfigList(const QString& software);

    static DeleteStatus deleteConfigFile(const QString& software, const QString& name);

    // Write the columns (all of one length) as rows: row i holds element i of
    // every column. saveToCsv creates or empties the file, appendToCsv adds
    // to its end. Columns of different lengths write nothing and fail.
    static WriteOutcome saveToCsv(const QVector<QStringList>& columns, const QString& path);
    static WriteOutcome appendToCsv(const QVector<QStringList>& columns, const QString& path);
    // The CSV text of the rows: comma separated, CRLF after every row, a
    // field in double quotes only when it holds a comma, a double quote, CR
    // or LF, with inner quotes doubled.
    static QByteArray csvText(const QVector<QStringList>& columns);
    static QString csvField(const QString& field);

    struct SaveOutcome {
        bool ok = false;
        QString path;        // the file written: the path asked for, or its numbered form
        QString failed_path; // when not ok: the file (or folder) that failed
        QString reason;      // and the system's reason ("No space left on device")
        QString error;       // both as one text: "<file>: <reason>"
        explicit operator bool() const { return ok; }
        static SaveOutcome failed(const QString& path, const QString& reason);
    };
    // Writes the columns as a new file and never touches one that is there.
    // The rows go to a temporary file in the same folder, created anew (never
    // through a symbolic link), flushed to disk, and only then moved to the
    // path without replacing anything: when something is at the path, also a
    // symbolic link or a file made by someone else a moment ago, the file
    // takes the first free of "stem (2).ext", "stem (3).ext", ... A failure
    // removes the temporary file, so no empty or partial file is left under
    // any name.
    static SaveOutcome saveNewCsv(const QVector<QStringList>& columns, const QString& path);
    static SaveOutcome writeNewFile(const QByteArray& bytes, const QString& path);

    // Test hook: later files of writeNewFile and writeConfigFileChecked fail
    // with the error number `error` once `fail_after_bytes` bytes of the file
    // are written, as a full disk would; the first `spared_files` files are
    // written in full. A negative count ends it.
    static void setWriteFault(qint64 fail_after_bytes, int error, int spared_files = 0);

private:
    static WriteOutcome writeCsv(const QVector<QStringList>& columns, const QString& path,
                                 bool append);
};

} // namespace voltrace
