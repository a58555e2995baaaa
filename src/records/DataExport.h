// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Saving a run's result as files: one CSV file per pixel in the save
// directory and a CSV record of the run's settings in its "Settings"
// sub-folder. Taken names get a number, so nothing is ever overwritten. The
// operations return the message-log entries they produce, in order; the
// windowed program and voltrace-cli show them their own way.

#include <optional>

#include <QString>
#include <QStringList>
#include <QVector>

#include "records/FileFunctions.h"

namespace voltrace {

struct SettingsRecord;
class ResultRecord;

class DataExport {
public:
    struct LogEntry {
        QString text;
        bool red = false; // an error entry
        bool operator==(const LogEntry& o) const { return text == o.text && red == o.red; }
    };

    enum class Status {
        NoData,        // the result record is empty; nothing written
        FieldsMissing, // no save directory or label; nothing written
        Stopped,       // a data file failed its check or could not be written
        Saved,         // every data file written (the settings file may have failed)
    };

    struct Outcome {
        Status status = Status::NoData;
        QVector<LogEntry> log;
        QStringList data_files; // paths written, in the record's order
        QString settings_file;  // path written, empty when it failed
        // A file that could not be written: its path and the system's reason
        // ("No space left on device"). Set when status is Stopped by a write,
        // or when the settings file failed.
        QString failed_file;
        QString failure;
        // Whether every file of the save was written: the data files and the
        // settings file. A caller that keeps its record as unsaved until the
        // save is whole asks this.
        bool complete() const { return status == Status::Saved && !settings_file.isEmpty(); }
    };

    // The message when the directory or the label is the empty text.
    static std::optional<QString> checkSaveFields(const QString& save_directory,
                                                  const QString& device_name);

    // "V (V)", "I (A)"; or with the secondary current measured
    // "V (V)", "I 1 (A)", "I 2 (A)".
    static QStringList headings(bool second_i);

    // The settings file's two columns (headings, values), fifteen rows.
    static QVector<QStringList> settingsColumns(const SettingsRecord& run_settings);

    // Writes "<dir>/Settings/<label> Settings.csv" (numbered when taken).
    // Returns false when the folder, the path check or the file fails; a
    // failed path check adds its message to the log. A folder or file that
    // cannot be made is described in `failure` (its path and the reason).
    static bool saveMeasurementSettings(const SettingsRecord& run_settings,
                                        const QString& save_directory, const QString& device_name,
                                        QVector<LogEntry>& log, QString* written = nullptr,
                                        FileFunctions::SaveOutcome* failure = nullptr);

    // The check before a run with saving: the fields, then the save
    // directory and the names the save will write under the label.
    static std::optional<QString> checkSaveTarget(const QString& save_directory,
                                                  const QString& device_name);

    // Saves the result: headings and settings from the run settings, the
    // directory and the label as given now (they may differ from the run's).
    static Outcome saveData(const ResultRecord& result, const SettingsRecord& run_settings,
                            const QString& save_directory, const QString& device_name);
};

} // namespace voltrace
