// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FiguresSummary.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

#include "numbers/NumberText.h"
#include "records/MeasurementRecords.h"

namespace voltrace {

namespace {

const QString kErrorSavingSummary = QStringLiteral("Error saving summary file.");
const QString kForward = QStringLiteral("forward");
const QString kReverse = QStringLiteral("reverse");

// The header's columns by index.
enum Column {
    kPixel,
    kSweep,
    kVoc,
    kIsc,
    kJsc,
    kVmp,
    kImp,
    kPmax,
    kFf,
    kPce,
    kRs,
    kRsh,
    kHi,
    kArea,
    kIrradiance,
    kNote,
    kColumns,
};

// The figures in the header's order from Voc to Rsh, as spreads() gives them.
constexpr Column kSpreadColumns[] = {kVoc, kIsc, kJsc, kVmp, kImp, kPmax, kFf, kPce, kRs, kRsh};

std::optional<double> figureOf(const LegFigures& leg, Column column) {
    switch (column) {
    case kVoc:
        return leg.voc;
    case kIsc:
        return leg.isc;
    case kJsc:
        return leg.jsc;
    case kVmp:
        return leg.vmp;
    case kImp:
        return leg.imp;
    case kPmax:
        return leg.pmax;
    case kFf:
        return leg.ff;
    case kPce:
        return leg.pce;
    case kRs:
        return leg.rs;
    case kRsh:
        return leg.rsh;
    case kHi:
        // The hysteresis index compares the reverse leg with the forward one:
        // it belongs to the reverse row alone.
        return leg.direction == SweepDirection::Reverse ? leg.hi : std::nullopt;
    default:
        return std::nullopt;
    }
}

QString directionText(SweepDirection direction) {
    return direction == SweepDirection::Forward ? kForward : kReverse;
}

// The conditions as the summary states them: no area is an empty cell, not
// an area of 0 cm2.
QString areaText(const CellConditions& conditions, QString (*text)(int, double)) {
    return conditions.area_cm2 > 0.0 ? text(kArea, conditions.area_cm2) : QString();
}

QString fileNumber(int, double value) {
    return numbers::formatDouble(value);
}

// A rounded text that shows no "-0.000" for a value that rounds to zero.
QString fixed(double value, int decimals) {
    QString text = QLocale::c().toString(value, 'f', decimals);
    if (text.startsWith(QLatin1Char('-')) && std::all_of(text.begin() + 1, text.end(), [](QChar c) {
            return c == QLatin1Char('0') || c == QLatin1Char('.');
        }))
        text.remove(0, 1);
    return text;
}

// `digits` significant digits, plain from 0.1 to below 1000 of the unit
// ("0.5123", "12.35", "412.3"), else with an exponent that is a multiple of
// three ("18.23e-3", "1.500e3"), so a current reads as mA, uA or nA at a
// glance.
QString significant(double value, int digits) {
    if (value == 0.0)
        return fixed(0.0, digits - 1);
    const double magnitude = std::abs(value);
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    // Rounded to its digits; rounding up may make it a digit longer (0.99996
    // to 1.0000), which one decimal less puts right.
    const auto rounded = [digits](double v, int exp) {
        const int decimals = std::max(0, digits - 1 - exp);
        QString text = fixed(v, decimals);
        if (decimals > 0 && std::abs(QLocale::c().toDouble(text)) >= std::pow(10.0, exp + 1))
            text = fixed(v, decimals - 1);
        return text;
    };
    if (magnitude >= 0.1 && magnitude < 1000.0) {
        const QString text = rounded(value, exponent);
        if (std::abs(QLocale::c().toDouble(text)) < 1000.0)
            return text;
    }
    int group = static_cast<int>(std::floor(exponent / 3.0)) * 3;
    QString text = rounded(value / std::pow(10.0, group), exponent - group);
    // 999.96e-3 rounds to 1000e-3: that is 1.000 of the next group.
    if (std::abs(QLocale::c().toDouble(text)) >= 1000.0) {
        group += 3;
        text = rounded(value / std::pow(10.0, group), 0);
    }
    if (group == 0)
        return text;
    return text + QLatin1Char('e') + numbers::formatInteger(group);
}

// A fraction with fixed decimals; one too small for them keeps significant
// digits instead of showing as zero.
QString decimalsOrSignificant(double value, int decimals) {
    if (value != 0.0 && std::abs(value) < std::pow(10.0, -decimals + 1) / 2.0)
        return significant(value, 3);
    return fixed(value, decimals);
}

void appendRow(QVector<QStringList>& columns, const QStringList& row) {
    for (int c = 0; c < row.size(); ++c)
        columns[c].append(row.at(c));
}

// The cells of a row: the pixel, its leg, the figures, the conditions, the note.
QStringList rowCells(int pixel, const LegFigures& leg, const CellConditions& conditions,
                     QString (*text)(int, double)) {
    QStringList row;
    row.reserve(kColumns);
    row.append(numbers::formatInteger(pixel));
    row.append(directionText(leg.direction));
    for (int c = kVoc; c <= kHi; ++c) {
        const std::optional<double> value = figureOf(leg, static_cast<Column>(c));
        row.append(value ? text(c, *value) : QString());
    }
    row.append(areaText(conditions, text));
    row.append(text(kIrradiance, conditions.irradiance_mw_cm2));
    row.append(leg.note);
    return row;
}

} // namespace

QStringList FiguresSummary::header() {
    return {QStringLiteral("Pixel"),
            QStringLiteral("Sweep"),
            QStringLiteral("Voc (V)"),
            QStringLiteral("Isc (A)"),
            QStringLiteral("Jsc (mA/cm2)"),
            QStringLiteral("Vmp (V)"),
            QStringLiteral("Imp (A)"),
            QStringLiteral("Pmax (W)"),
            QStringLiteral("FF"),
            QStringLiteral("PCE (%)"),
            QStringLiteral("Rs (Ohm)"),
            QStringLiteral("Rsh (Ohm)"),
            QStringLiteral("HI"),
            QStringLiteral("Area (cm2)"),
            QStringLiteral("Irradiance (mW/cm2)"),
            QStringLiteral("Note")};
}

QVector<QStringList> FiguresSummary::rows(const QVector<PixelFigures>& figures,
                                          const CellConditions& conditions) {
    QVector<QStringList> out;
    for (const PixelFigures& pixel : figures)
        for (const LegFigures& leg : pixel.legs)
            out.append(rowCells(pixel.pixel, leg, conditions, fileNumber));
    return out;
}

bool FiguresSummary::anyFigures(const QVector<PixelFigures>& figures) {
    for (const auto& pixel : figures)
        for (const auto& leg : pixel.legs)
            if (leg.hasAny())
                return true;
    return false;
}

QVector<FiguresSummary::Spread> FiguresSummary::spreads(const QVector<PixelFigures>& figures,
                                                        SweepDirection direction) {
    QVector<Spread> out;
    for (const Column column : kSpreadColumns) {
        QVector<double> values;
        for (const PixelFigures& pixel : figures)
            for (const LegFigures& leg : pixel.legs)
                if (leg.direction == direction)
                    if (const std::optional<double> v = figureOf(leg, column))
                        values.append(*v);
        Spread spread;
        spread.count = values.size();
        if (!values.isEmpty()) {
            double sum = 0.0;
            for (double v : values)
                sum += v;
            const double mean = sum / values.size();
            spread.mean = mean;
            if (values.size() >= 2) {
                double squares = 0.0;
                for (double v : values)
                    squares += (v - mean) * (v - mean);
                spread.deviation = std::sqrt(squares / (values.size() - 1));
            }
        }
        out.append(spread);
    }
    return out;
}

std::optional<FileFunctions::SaveOutcome> FiguresSummary::save(const QVector<PixelFigures>& figures,
                                                               const CellConditions& conditions,
                                                               const QString& directory,
                                                               const QString& label) {
    const bool separator = directory.endsWith(QLatin1Char('/'))
#ifdef Q_OS_WIN
                           || directory.endsWith(QLatin1Char('\\'))
#endif
        ;
    return saveTo(figures, conditions,
                  directory + (separator ? QString() : QStringLiteral("/")) + label +
                      QStringLiteral(" Summary.csv"));
}

std::optional<FileFunctions::SaveOutcome>
FiguresSummary::saveTo(const QVector<PixelFigures>& figures, const CellConditions& conditions,
                       const QString& path) {
    if (!anyFigures(figures))
        return std::nullopt;
    QVector<QStringList> columns(kColumns);
    appendRow(columns, header());
    for (const QStringList& row : rows(figures, conditions))
        appendRow(columns, row);
    return FileFunctions::saveNewCsv(columns, path);
}

QVector<DataExport::LogEntry>
FiguresSummary::saveAfterData(const ResultRecord& result, const CellConditions& conditions,
                              const QString& directory, const QString& label, QString* written) {
    const QVector<PixelFigures> figures = CellFigures::forPixels(result.items(), conditions);
    const std::optional<FileFunctions::SaveOutcome> saved =
        save(figures, conditions, directory, label);
    if (!saved)
        return {};
    if (!*saved)
        return {{kErrorSavingSummary, true}, {saved->error, true}};
    if (written)
        *written = saved->path;
    return {};
}

QStringList FiguresSummary::displayRow(int pixel, const LegFigures& leg,
                                       const CellConditions& conditions) {
    return rowCells(pixel, leg, conditions, displayNumber);
}

QString FiguresSummary::displayNumber(int column, double value) {
    if (!std::isfinite(value))
        return numbers::formatDouble(value);
    switch (column) {
    case kVoc:
    case kVmp:
        // Volts to a tenth of a millivolt.
        return fixed(value, 4);
    case kIsc:
    case kJsc:
    case kImp:
    case kPmax:
    case kRs:
    case kRsh:
        // Currents, powers and resistances span decades between cells.
        return significant(value, 4);
    case kFf:
    case kHi:
        return decimalsOrSignificant(value, 3);
    case kPce:
        return decimalsOrSignificant(value, 2);
    default:
        // The conditions as they were given.
        return numbers::formatDouble(value);
    }
}

QString FiguresSummary::alignedTable(const QVector<PixelFigures>& figures,
                                     const CellConditions& conditions) {
    QVector<QStringList> table{header()};
    for (const PixelFigures& pixel : figures)
        for (const LegFigures& leg : pixel.legs)
            table.append(displayRow(pixel.pixel, leg, conditions));
    // The mean and the standard deviation over the pixels, per direction
    // that has figures.
    for (const SweepDirection direction : {SweepDirection::Forward, SweepDirection::Reverse}) {
        const QVector<Spread> spread = spreads(figures, direction);
        if (std::none_of(spread.begin(), spread.end(), [](const Spread& s) { return s.count > 0; }))
            continue;
        QStringList mean;
        for (int c = 0; c < kColumns; ++c)
            mean.append(QString());
        QStringList deviation = mean;
        mean[kPixel] = QStringLiteral("mean");
        deviation[kPixel] = QStringLiteral("std");
        mean[kSweep] = deviation[kSweep] = directionText(direction);
        for (int i = 0; i < spread.size(); ++i) {
            const int column = kSpreadColumns[i];
            if (spread.at(i).mean)
                mean[column] = displayNumber(column, *spread.at(i).mean);
            if (spread.at(i).deviation)
                deviation[column] = displayNumber(column, *spread.at(i).deviation);
        }
        table.append(mean);
        table.append(deviation);
    }

    // Columns as wide as their widest cell, numbers and their headings to
    // the right, the sweep's words to the left, the note last and unpadded.
    QVector<int> widths(kColumns, 0);
    for (const QStringList& row : table)
        for (int c = 0; c < kColumns; ++c)
            widths[c] = std::max(widths[c], static_cast<int>(row.at(c).size()));
    QString text;
    for (const QStringList& row : table) {
        QString line;
        for (int c = 0; c < kColumns; ++c) {
            if (c > 0)
                line += QStringLiteral("  ");
            const QString& cell = row.at(c);
            if (c == kNote)
                line += cell;
            else if (c == kSweep)
                line += cell.leftJustified(widths[c]);
            else
                line += cell.rightJustified(widths[c]);
        }
        // A row without a note ends at its last figure.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

} // namespace voltrace
