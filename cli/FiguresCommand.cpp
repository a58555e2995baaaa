// SPDX-License-Identifier: GPL-3.0-or-later
#include "FiguresCommand.h"

#include <QDir>
#include <QFileInfo>
#include <QVector>

#include "CliLog.h"
#include "MeasureCommand.h"
#include "engine/FiguresSummary.h"
#include "records/PixelDataFile.h"

using voltrace::FiguresSummary;
using voltrace::PixelDataFile;
using voltrace::PixelFigures;

// The option is rewritten in place, so figuresOfFiles later writes to the very path checked here:
// run in /data, "out/../sum.csv" becomes "/data/sum.csv" and the folder tested is /data.
QString checkFiguresOptions(FiguresOptions& options) {
    if (options.summary.isEmpty())
        return QString();
    // Relative to where the command runs, like measure's save folder.
    options.summary = QDir::cleanPath(QDir::current().absoluteFilePath(options.summary));
    const QString folder = QFileInfo(options.summary).absolutePath();
    // A regular file in the folder's place is refused too, and a missing folder is not created.
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("Summary folder does not exist: ") + QDir::toNativeSeparators(folder);
    return QString();
}

// The status starts as Done and can only drop to Failed, so a later success never hides an earlier
// failure.
int figuresOfFiles(const FiguresOptions& options) {
    int status = MeasureCommand::Done;
    QVector<PixelFigures> figures;
    for (int i = 0; i < options.files.size(); ++i) {
        const QString& path = options.files.at(i);
        const PixelDataFile::Outcome read = PixelDataFile::read(path);
        if (!read) {
            CliLog::error(QDir::toNativeSeparators(path) + QStringLiteral(": ") + read.error);
            status = MeasureCommand::Failed;
            // The skipped file still uses up its place: if the second of three fails, an unnamed
            // third one stays pixel 3.
            continue;
        }
        // A data file names its pixel; another file counts by its place
        // among the files given.
        const int pixel = PixelDataFile::pixelOfName(QFileInfo(path).fileName()).value_or(i + 1);
        figures.append(
            PixelFigures{pixel, voltrace::CellFigures::forPixel(read.record, options.conditions)});
    }
    // CliLog::plain adds its own newline, so the table's last character is dropped.
    if (!figures.isEmpty())
        CliLog::plain(FiguresSummary::alignedTable(figures, options.conditions).chopped(1));
    if (options.summary.isEmpty())
        return status;

    // Two levels of result: an empty optional means there was nothing to write, while a false
    // outcome inside it means the write failed.
    const std::optional<voltrace::FileFunctions::SaveOutcome> saved =
        FiguresSummary::saveTo(figures, options.conditions, options.summary);
    if (!saved) {
        CliLog::error(QStringLiteral("No pixel has any figure: no summary file written."));
        return MeasureCommand::Failed;
    }
    if (!*saved) {
        CliLog::error(QStringLiteral("Error saving summary file."));
        CliLog::error(saved->error);
        return MeasureCommand::Failed;
    }
    CliLog::message(QStringLiteral("Summary saved to ") + QDir::toNativeSeparators(saved->path));
    // Still Failed here if some file was unreadable, even though the summary of the others was
    // written.
    return status;
}
