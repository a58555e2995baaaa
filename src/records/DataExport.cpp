// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/DataExport.h"

#include <cerrno>
#include <cmath>

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <QDir>
#include <QFileInfo>

#include "numbers/NumberText.h"
#include "records/FileFunctions.h"
#include "records/FilePathCheck.h"
#include "records/MeasurementRecords.h"
#include "records/SettingsRecord.h"

namespace voltrace {

namespace {

// Turns a run's result into CSV files, one per pixel, and a settings file. saveData refuses an
// empty result or missing fields, then checks and writes the pixel files one after another, and
// the settings file last. A pixel file that fails ends the save, with the earlier ones left on
// disk and listed in the outcome; a settings file that fails is only logged. No state is kept
// between calls: messages, paths and failure reasons travel in the Outcome. checkSaveTarget is a
// separate check that saveData does not call.
const QString kErrorSavingData = QStringLiteral("Error saving data.");
const QString kErrorSavingSettings = QStringLiteral("Error saving settings file.");
const QString kSettingsFolder = QStringLiteral("Settings");

QString number(double value) {
    return numbers::formatDouble(value);
}
QString whole(long long value) {
    return numbers::formatInteger(value);
}

// Samples of a sampling-rate index: 2 to the power index + 7.
QString samples(int osr) {
    const int exponent = osr + 7;
    // Index 0 gives exponent 7, so 128 samples. A shift by a negative count or into the sign bit
    // of a 64-bit number is not valid, so other exponents go through ldexp: index -8 gives 2 to
    // the power -1, or 0.5.
    if (exponent >= 0 && exponent < 63)
        return whole(1LL << exponent);
    return number(std::ldexp(1.0, exponent));
}

QString boolText(bool value) {
    return numbers::formatBool(value);
}

// The place of a file in a folder, and the name that the path checks judge.
// The label is part of the name: a label holding a slash fails as a name
// instead of reaching into another folder.
struct Target {
    QString path;
    QString name;
};

// The folder with a separator at its end.
QString folderPrefix(const QString& folder) {
    // A backslash counts as a separator on Windows only; elsewhere it is an ordinary character in
    // a file name.
    const bool ends_with_separator = folder.endsWith(QLatin1Char('/'))
#ifdef Q_OS_WIN
                                     || folder.endsWith(QLatin1Char('\\'))
#endif
        ;
    return ends_with_separator ? folder : folder + QLatin1Char('/');
}

Target freeTarget(const QString& folder, const QString& file_name) {
    const QString prefix = folderPrefix(folder);
    // The name is cut off by the length of the prefix, not at the last slash, so that a slash from
    // the label stays in it for the check to see. This needs checkExisting to return a path that
    // still begins with the prefix.
    const QString path = FilePathCheck::checkExisting(prefix + file_name);
    return Target{path, path.mid(prefix.size())};
}

// Makes the "Settings" sub-folder when it is not there; the reason why not
// ("Not a directory") when it cannot be.
std::optional<QString> makeSettingsFolder(const QString& save_directory, const QString& folder) {
    const QFileInfo info(folder);
    // isDir follows links, so a link to a folder will do as the settings folder.
    if (info.isDir())
        return std::nullopt;
    // exists() is false for a link whose target is gone, yet the link still occupies the name;
    // isSymLink catches that case.
    if (info.exists() || info.isSymLink())
        return qt_error_string(ENOTDIR);
#ifdef Q_OS_WIN
    // QDir::mkdir returns only success or failure, hence the fixed text below.
    if (QDir(save_directory).mkdir(kSettingsFolder))
        return std::nullopt;
    return QStringLiteral("the folder could not be created");
#else
    Q_UNUSED(save_directory);
    // The system call is used directly because it leaves its reason in errno, which must be read
    // before another call can change it. It makes one level only, so a missing save directory is a
    // failure and is not created here.
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0)
        return std::nullopt;
    return qt_error_string(errno);
#endif
}

} // namespace

std::optional<QString> DataExport::checkSaveTarget(const QString& save_directory,
                                                   const QString& device_name) {
    // The fields come first, so that an empty one gets its own message and the path check sees two
    // non-empty texts.
    if (const std::optional<QString> missing = checkSaveFields(save_directory, device_name))
        return missing;
    const FilePathCheck::Verdict verdict =
        FilePathCheck::validSaveCheck(save_directory, device_name);
    if (!verdict.valid)
        return verdict.message;
    return std::nullopt;
}

std::optional<QString> DataExport::checkSaveFields(const QString& save_directory,
                                                   const QString& device_name) {
    // Has to stand before the single tests, or the first of them would answer for both.
    if (save_directory.isEmpty() && device_name.isEmpty())
        return QStringLiteral("No save directory or device label entered");
    if (save_directory.isEmpty())
        return QStringLiteral("No save directory entered");
    if (device_name.isEmpty())
        return QStringLiteral("No device label entered");
    return std::nullopt;
}

// Must match the columns that saveData builds. The headings follow the run settings and the
// columns follow the record, so the settings passed to saveData have to be those of the run that
// gave the result.
QStringList DataExport::headings(bool second_i) {
    if (second_i)
        return {QStringLiteral("V (V)"), QStringLiteral("I 1 (A)"), QStringLiteral("I 2 (A)")};
    return {QStringLiteral("V (V)"), QStringLiteral("I (A)")};
}

QVector<QStringList> DataExport::settingsColumns(const SettingsRecord& s) {
    // Names and values are paired by position alone: a new entry needs the same place in both
    // lists.
    const QStringList names{
        QStringLiteral("Voltage Source"),          QStringLiteral("Current Range"),
        QStringLiteral("Sampling Rate"),           QStringLiteral("Start Voltage (V)"),
        QStringLiteral("End Voltage (V)"),         QStringLiteral("Voltage Increment (V)"),
        QStringLiteral("Settle Time (s)"),         QStringLiteral("Hysteresis I-V"),
        QStringLiteral("Second Voltage Source"),   QStringLiteral("Secondary Voltage (V)"),
        QStringLiteral("Secondary Current Range"), QStringLiteral("Secondary Sampling Rate"),
        QStringLiteral("Measure Current"),         QStringLiteral("Pixel Switching"),
        QStringLiteral("Pixels to Measure"),
    };
    // SMU numbers count from 0 in the record and from 1 in the file; a value other than 0 is
    // written as SMU 2.
    const QStringList values{
        s.primary_smu_no == 0 ? QStringLiteral("SMU 1") : QStringLiteral("SMU 2"),
        whole(s.i_range),
        samples(s.osr),
        number(s.start_v),
        number(s.end_v),
        number(s.inc_v),
        number(s.settle_time),
        boolText(s.hysteresis != 0),
        boolText(s.secondary_smu),
        number(s.second_v),
        whole(s.second_i_range),
        samples(s.second_osr),
        boolText(s.second_i),
        s.switching == 0 ? QStringLiteral("Automated") : QStringLiteral("Manual"),
        SettingsRecord::listText(s.pixel_list),
    };
    return {names, values};
}

bool DataExport::saveMeasurementSettings(const SettingsRecord& run_settings,
                                         const QString& save_directory, const QString& device_name,
                                         QVector<LogEntry>& log, QString* written,
                                         FileFunctions::SaveOutcome* failure) {
    const QString folder = folderPrefix(save_directory) + kSettingsFolder;
    if (const std::optional<QString> refused = makeSettingsFolder(save_directory, folder)) {
        // `failure` is filled for a folder or a write that failed. A failed path check leaves it
        // untouched and writes to the log instead, so the caller can tell the two apart and no
        // message appears twice.
        if (failure)
            *failure = FileFunctions::SaveOutcome::failed(folder, *refused);
        return false;
    }
    // The name before any numbering, and the one handed to saveNewCsv. The name in `target` serves
    // the path check only; the path really written is taken from saved.path.
    const QString wanted = folderPrefix(folder) + device_name + QStringLiteral(" Settings.csv");
    const Target target = freeTarget(folder, device_name + QStringLiteral(" Settings.csv"));
    const FilePathCheck::Verdict verdict = FilePathCheck::validFileCheck(folder, target.name);
    if (!verdict.valid) {
        log.append({verdict.message, true});
        return false;
    }
    const FileFunctions::SaveOutcome saved =
        FileFunctions::saveNewCsv(settingsColumns(run_settings), wanted);
    if (!saved) {
        if (failure)
            *failure = saved;
        return false;
    }
    if (written)
        *written = saved.path;
    return true;
}

DataExport::Outcome DataExport::saveData(const ResultRecord& result,
                                         const SettingsRecord& run_settings,
                                         const QString& save_directory,
                                         const QString& device_name) {
    Outcome outcome;
    // Tested before the fields, so an empty result is reported as NoData even when the directory
    // or label is missing too.
    if (result.isEmpty()) {
        outcome.status = Status::NoData;
        outcome.log.append({QStringLiteral("No data to save"), true});
        return outcome;
    }
    if (const std::optional<QString> missing = checkSaveFields(save_directory, device_name)) {
        outcome.status = Status::FieldsMissing;
        outcome.log.append({*missing, true});
        return outcome;
    }

    // Each inner list is one column of the CSV text, so every heading becomes a column with a
    // single cell and together they make one line.
    QVector<QStringList> head;
    for (const QString& h : headings(run_settings.second_i))
        head.append(QStringList{h});

    for (const auto& [pixel, record] : result.items()) {
        const QString name =
            device_name + QStringLiteral(" Pixel ") + whole(pixel) + QStringLiteral(".csv");
        // Used for the check alone, as in saveMeasurementSettings; the write below starts again
        // from the plain name.
        const Target target = freeTarget(save_directory, name);
        const FilePathCheck::Verdict verdict =
            FilePathCheck::validFileCheck(save_directory, target.name);
        // Leaves at once: later pixels and the settings file are not written, while files already
        // saved stay in data_files.
        if (!verdict.valid) {
            outcome.status = Status::Stopped;
            outcome.log.append({verdict.message, true});
            return outcome;
        }

        // The headings, then the record's lists in key order: voltage,
        // primary current and, when measured, secondary current. The file is
        // written whole, so a failure leaves none behind.
        QVector<QStringList> rows(record.hasSecondary() ? 3 : 2);
        // Each turn adds one cell to every column, so the columns stay equally long and a line of
        // the file holds one measured point.
        for (int i = 0; i < record.size(); ++i) {
            rows[0].append(record.voltage(i).text());
            rows[1].append(record.primaryCurrent(i).text());
            if (record.hasSecondary())
                rows[2].append(record.secondaryCurrent(i).text());
        }
        const FileFunctions::SaveOutcome saved =
            FileFunctions::writeNewFile(FileFunctions::csvText(head) + FileFunctions::csvText(rows),
                                        folderPrefix(save_directory) + name);
        // The log gets the general message first and the particular error after it; path and
        // reason also go into the outcome on their own, so a caller need not take them out of the
        // text.
        if (!saved) {
            outcome.status = Status::Stopped;
            outcome.failed_file = saved.failed_path;
            outcome.failure = saved.reason;
            outcome.log.append({kErrorSavingData, true});
            outcome.log.append({saved.error, true});
            return outcome;
        }
        // The path as written, which may differ from the wanted name.
        outcome.data_files.append(saved.path);
    }

    FileFunctions::SaveOutcome settings_failure;
    if (!saveMeasurementSettings(run_settings, save_directory, device_name, outcome.log,
                                 &outcome.settings_file, &settings_failure)) {
        outcome.log.append({kErrorSavingSettings, true});
        // Empty after a failed path check, whose message saveMeasurementSettings has already put
        // in the log. Only a folder or write failure still has to be passed on here.
        if (!settings_failure.error.isEmpty()) {
            outcome.failed_file = settings_failure.failed_path;
            outcome.failure = settings_failure.reason;
            outcome.log.append({settings_failure.error, true});
        }
    }
    // Set even when the settings file failed, since the data files are all there. settings_file is
    // then still empty, and complete() uses that to tell a whole save from a partial one.
    outcome.status = Status::Saved;
    outcome.log.append({QStringLiteral("Data saved to ") + save_directory, false});
    return outcome;
}

} // namespace voltrace
