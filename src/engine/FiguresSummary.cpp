// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FiguresSummary.h"

namespace voltrace {

// Placeholder bodies while the table is written.
QStringList FiguresSummary::header() {
    return {};
}

QVector<QStringList> FiguresSummary::rows(const QVector<PixelFigures>&, const CellConditions&) {
    return {};
}

bool FiguresSummary::anyFigures(const QVector<PixelFigures>& figures) {
    for (const auto& pixel : figures)
        for (const auto& leg : pixel.legs)
            if (leg.hasAny())
                return true;
    return false;
}

QVector<FiguresSummary::Spread> FiguresSummary::spreads(const QVector<PixelFigures>&,
                                                        SweepDirection) {
    return {};
}

std::optional<FileFunctions::SaveOutcome> FiguresSummary::save(const QVector<PixelFigures>&,
                                                               const CellConditions&,
                                                               const QString&, const QString&) {
    return std::nullopt;
}

QVector<DataExport::LogEntry> FiguresSummary::saveAfterData(const ResultRecord&,
                                                            const CellConditions&, const QString&,
                                                            const QString&, QString*) {
    return {};
}

QStringList FiguresSummary::displayRow(int, const LegFigures&, const CellConditions&) {
    return {};
}

QString FiguresSummary::displayNumber(int, double) {
    return {};
}

QString FiguresSummary::alignedTable(const QVector<PixelFigures>&, const CellConditions&) {
    return {};
}

} // namespace voltrace
