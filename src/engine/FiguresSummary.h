// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The figures of a run as a table: the summary file written beside the
// pixel data files ("<label> Summary.csv"), the aligned table voltrace-cli
// prints, and the mean and sample standard deviation of each figure over the
// pixels, per sweep direction.

#include <optional>

#include <QString>
#include <QStringList>
#include <QVector>

#include "engine/CellFigures.h"
#include "records/DataExport.h"
#include "records/FileFunctions.h"

namespace voltrace {

class ResultRecord;

class FiguresSummary {
public:
    // The summary file's header, sixteen columns: "Pixel", "Sweep", "Voc (V)",
    // ... "Note".
    static QStringList header();

    // One row per pixel and leg, in the header's columns: Sweep "forward" or
    // "reverse", numbers in the data files' texts, an empty cell for a
    // figure that cannot be had, HI on the reverse row only, the note last.
    static QVector<QStringList> rows(const QVector<PixelFigures>& figures,
                                     const CellConditions& conditions);

    // Whether any pixel has any figure. A run of resistors has none, and
    // writes no summary file.
    static bool anyFigures(const QVector<PixelFigures>& figures);

    // The mean and the sample standard deviation of one figure over the
    // pixels of one direction; `count` the pixels that have it. The deviation
    // is empty below two pixels.
    struct Spread {
        int count = 0;
        std::optional<double> mean;
        std::optional<double> deviation;
    };
    // Spreads by figure for one direction, in the order Voc, Isc, Jsc, Vmp,
    // Imp, Pmax, FF, PCE, Rs, Rsh.
    static QVector<Spread> spreads(const QVector<PixelFigures>& figures, SweepDirection direction);

    // Writes "<directory>/<label> Summary.csv", numbered " (2)", " (3)" when
    // the name is taken, never overwriting, with the data files' line ends.
    // No value when no pixel has any figure (nothing is written).
    static std::optional<FileFunctions::SaveOutcome> save(const QVector<PixelFigures>& figures,
                                                          const CellConditions& conditions,
                                                          const QString& directory,
                                                          const QString& label);

    // The same written to a path of the caller's choosing (voltrace-cli
    // figures --summary), numbered when taken, never overwriting.
    static std::optional<FileFunctions::SaveOutcome> saveTo(const QVector<PixelFigures>& figures,
                                                            const CellConditions& conditions,
                                                            const QString& path);

    // The summary of a run's result written after its data files, with the
    // conditions of the settings: the log entries it adds. None when it was
    // written or when no pixel has any figure; "Error saving summary file."
    // and the file with the system's reason (red) when it failed. `written`
    // receives the path written.
    static QVector<DataExport::LogEntry>
    saveAfterData(const ResultRecord& result, const CellConditions& conditions,
                  const QString& directory, const QString& label, QString* written = nullptr);

    // The cells of one row as people read them, in the header's columns:
    // numbers with sensible digits (the window's table and voltrace-cli's
    // table show the same texts), empty where a figure cannot be had.
    static QStringList displayRow(int pixel, const LegFigures& leg,
                                  const CellConditions& conditions);
    // A figure of a spread row (mean or deviation) in the digits of its
    // column; `column` indexes the header.
    static QString displayNumber(int column, double value);

    // The table as voltrace-cli prints it: the header and a row per pixel and
    // leg in aligned columns with sensible digits, then the mean and the
    // standard deviation per direction. Ends with a line end.
    static QString alignedTable(const QVector<PixelFigures>& figures,
                                const CellConditions& conditions);
};

} // namespace voltrace
