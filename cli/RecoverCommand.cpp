// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecoverCommand.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include "CliLog.h"
#include "MeasureCommand.h"
#include "engine/FiguresSummary.h"
#include "records/DataExport.h"
#include "records/RunJournal.h"

using voltrace::DataExport;
using voltrace::RunJournal;

// Walks the journals found in the default folder one by one: logs each run, exports its points,
// adds the figures summary and then decides whether the journal file is deleted. The log entries
// of both writing steps are gathered and printed together before that decision. A run that fails
// does not end the loop; it turns the shared exit status to Failed, which no later success resets.
int recoverRuns(const QString& save_dir) {
    const QVector<RunJournal::Recovered> runs =
        RunJournal::findLeftBehind(RunJournal::defaultFolder());
    if (runs.isEmpty()) {
        CliLog::message(QStringLiteral("No interrupted measurement to recover."));
        return MeasureCommand::Done;
    }
    int status = MeasureCommand::Done;
    for (const RunJournal::Recovered& run : runs) {
        const QString when =
            QLocale::c().toString(run.started.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
        CliLog::message(QStringLiteral("A measurement from %1 was interrupted: %2 points (%3)")
                            .arg(when)
                            .arg(run.points)
                            .arg(QDir::toNativeSeparators(run.path)));
        // A journal without points has nothing to export, so it is deleted and leaves the exit
        // status as it was.
        if (run.points == 0) {
            QFile::remove(run.path);
            continue;
        }
        // Relative to where the command runs, like measure's --save-dir.
        const QString folder = save_dir.isEmpty()
                                   ? run.settings.save_directory
                                   : QDir::cleanPath(QDir::current().absoluteFilePath(save_dir));
        const DataExport::Outcome saved =
            DataExport::saveData(run.result, run.settings, folder, run.settings.device_name);
        QVector<DataExport::LogEntry> log = saved.log;
        // The summary of the solar-cell figures goes beside the data, with
        // the conditions the run was measured under.
        bool summary_saved = true;
        if (saved.status == DataExport::Status::Saved) {
            const QVector<DataExport::LogEntry> summary = voltrace::FiguresSummary::saveAfterData(
                run.result,
                voltrace::CellConditions{run.settings.area_cm2, run.settings.irradiance_mw_cm2},
                folder, run.settings.device_name);
            // An empty log means success here: a single returned entry makes the summary count as
            // not saved.
            summary_saved = summary.isEmpty();
            log += summary;
        }
        for (const DataExport::LogEntry& entry : log) {
            if (entry.red)
                CliLog::error(entry.text);
            else
                CliLog::message(entry.text);
        }
        // A failed summary alone changes the exit status but not what happens to the journal: when
        // the data files are complete, it is still deleted below.
        if (!summary_saved)
            status = MeasureCommand::Failed;
        if (saved.complete()) {
            QFile::remove(run.path);
        } else {
            CliLog::error(QStringLiteral("The journal is kept: try again with --save-dir DIR."));
            status = MeasureCommand::Failed;
        }
    }
    return status;
}
