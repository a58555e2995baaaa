// SPDX-License-Identifier: GPL-3.0-or-later
#include "presenters/FiguresPresenter.h"

#include <cmath>

#include <QDoubleSpinBox>
#include <QPointF>

#include "engine/FiguresSummary.h"
#include "panels/FiguresTable.h"
#include "panels/FiguresView.h"
#include "presenters/PlotPresenter.h"

namespace voltrace {

namespace {

// The summary's columns that the panel's inputs show instead.
const QString kAreaColumn = QStringLiteral("Area (cm2)");
const QString kIrradianceColumn = QStringLiteral("Irradiance (mW/cm2)");
// The columns of words; every other one holds numbers.
const QString kSweepColumn = QStringLiteral("Sweep");
const QString kNoteColumn = QStringLiteral("Note");
// The first column of the spreads (Voc, Isc, ... Rsh in the header's order).
constexpr int kFirstSpreadColumn = 2;

QString directionText(SweepDirection direction) {
    return direction == SweepDirection::Forward ? QStringLiteral("forward")
                                                : QStringLiteral("reverse");
}

// The figure by which the best pixel is chosen: PCE, or Pmax when no row
// has a PCE.
std::optional<double> rank(const LegFigures& leg, bool by_pce) {
    // Once one row has a PCE, a row without one gives no value and cannot be best, however large
    // its Pmax.
    return by_pce ? leg.pce : leg.pmax;
}

} // namespace

FiguresPresenter::FiguresPresenter(FiguresView* figures_view, PlotPresenter* plot_presenter,
                                   QObject* parent)
    : QObject(parent), view(figures_view), plot(plot_presenter) {
    // Connected before the first clear(), which also runs show() and so gives the empty table its
    // columns.
    connect(view, &FiguresView::conditions_signal, this, &FiguresPresenter::recompute);
    clear();
}

CellConditions FiguresPresenter::conditions() const {
    CellConditions now;
    now.area_cm2 = view->area_spin->value();
    now.irradiance_mw_cm2 = view->irradiance_spin->value();
    return now;
}

std::optional<QPointF> FiguresPresenter::powerPoint(const LegFigures& leg) {
    // A voltage of exactly zero lies in no quadrant, so no sign could be chosen for the current.
    if (!leg.vmp || !leg.imp || *leg.vmp == 0.0)
        return std::nullopt;
    // The measured sign of Imp is dropped and set from Vmp: 0.5 V with 0.02 A gives (0.5, -0.02),
    // and -0.5 V gives (-0.5, 0.02).
    const double current = std::fabs(*leg.imp);
    return QPointF(*leg.vmp, *leg.vmp > 0.0 ? -current : current);
}

void FiguresPresenter::clear() {
    records.clear();
    pixel_figures.clear();
    active_pixel.reset();
    active_record = PixelRecord();
    show();
}

void FiguresPresenter::pixelStarted(const QString& pixel) {
    // The pixel before is closed first, while its number and record are still held. Text that is
    // not a number then leaves no pixel active, and pixelData() ignores what arrives for it.
    endActivePixel();
    bool numbered = false;
    const int number = pixel.toInt(&numbered);
    if (numbered)
        active_pixel = number;
}

void FiguresPresenter::pixelData(const PixelRecord& data) {
    if (active_pixel)
        active_record = data;
}

void FiguresPresenter::endActivePixel() {
    if (!active_pixel)
        return;
    // Number and record are taken out and the members reset before anything else, so a second call
    // finds no active pixel and adds no second row.
    const int pixel = *active_pixel;
    active_pixel.reset();
    const PixelRecord record = active_record;
    active_record = PixelRecord();
    // A pixel stopped before its first point has no curve to speak of.
    if (record.isEmpty())
        return;
    records.append({pixel, record});
    // Only the new pixel is worked out here; the rows before it stay as they are, since
    // recompute() renews them when the conditions change.
    pixel_figures.append(PixelFigures{pixel, CellFigures::forPixel(record, conditions())});
    show();
}

// The result replaces all that was gathered live. The active pixel is dropped too, or the next
// pixelStarted() would append it a second time.
void FiguresPresenter::setResult(const ResultRecord& result) {
    active_pixel.reset();
    active_record = PixelRecord();
    records.clear();
    for (const auto& entry : result.items())
        if (!entry.second.isEmpty())
            records.append(entry);
    recompute();
}

void FiguresPresenter::recompute() {
    pixel_figures = CellFigures::forPixels(records, conditions());
    show();
}

void FiguresPresenter::show() {
    FiguresTable* table = view->figures_table;
    const QStringList header = FiguresSummary::header();
    // The columns are set once, on the first call that finds the table without titles; later calls
    // only replace the rows.
    if (table->columnTitles().isEmpty() && !header.isEmpty()) {
        // The table's columns: the summary's, less the conditions that the
        // inputs above it show.
        QStringList titles;
        QVector<bool> numeric;
        for (const QString& title : header) {
            if (title == kAreaColumn || title == kIrradianceColumn)
                continue;
            titles.append(title);
            numeric.append(title != kSweepColumn && title != kNoteColumn);
        }
        table->setColumns(titles, numeric);
    }
    const QStringList titles = table->columnTitles();
    // Where each table column is in the summary's rows.
    QVector<int> source;
    // A title that the header lacks gives -1 here, which pick() turns into an empty cell.
    for (const QString& title : titles)
        source.append(header.indexOf(title));
    const auto pick = [&](const QStringList& full) {
        QStringList cells;
        for (const int at : source)
            cells.append(at >= 0 && at < full.size() ? full[at] : QString());
        return cells;
    };

    const CellConditions now = conditions();
    QVector<FiguresTable::Row> rows;
    bool any_pce = false;
    // This needs a full pass of its own, because the first row can be ranked only once it is known
    // whether a later one has a PCE.
    for (const PixelFigures& pixel : pixel_figures)
        for (const LegFigures& leg : pixel.legs)
            any_pce = any_pce || leg.pce.has_value();
    int best = -1;
    double best_value = 0.0;
    for (const PixelFigures& pixel : pixel_figures) {
        for (const LegFigures& leg : pixel.legs) {
            const std::optional<double> value = rank(leg, any_pce);
            // The first value is taken whatever its sign, and a later one must be strictly
            // greater, so of equal rows the upper one stays best.
            if (value && (best < 0 || *value > best_value)) {
                // Taken before the append, the size is the index this leg's row is about to get:
                // with two rows present it is 2.
                best = rows.size();
                best_value = *value;
            }
            rows.append({pick(FiguresSummary::displayRow(pixel.pixel, leg, now)),
                         FiguresTable::RowKind::Pixel, false});
        }
    }
    if (best >= 0)
        rows[best].best = true;

    // The mean and the deviation of each direction that two pixels or more
    // give figures for.
    for (const SweepDirection direction : {SweepDirection::Forward, SweepDirection::Reverse}) {
        int pixels = 0;
        for (const PixelFigures& pixel : pixel_figures)
            for (const LegFigures& leg : pixel.legs)
                if (leg.direction == direction && leg.hasAny())
                    ++pixels;
        // A sample deviation needs at least two values, so a direction with fewer gets neither
        // row.
        if (pixels < 2)
            continue;
        const QVector<FiguresSummary::Spread> spreads =
            FiguresSummary::spreads(pixel_figures, direction);
        QStringList mean;
        QStringList deviation;
        // Both rows are built at the header's full width, so that pick() can drop the hidden
        // columns from them just as it does from the pixel rows.
        for (int c = 0; c < header.size(); ++c) {
            mean.append(QString());
            deviation.append(QString());
        }
        if (header.size() > 1) {
            mean[0] = QStringLiteral("Mean");
            deviation[0] = QStringLiteral("Std dev");
            mean[1] = deviation[1] = directionText(direction);
        }
        for (int k = 0; k < spreads.size() && kFirstSpreadColumn + k < header.size(); ++k) {
            // The column counts in the header, not in the table: spread 0 goes to column 2, spread
            // 1 to column 3. A missing mean or deviation leaves its own cell empty.
            const int column = kFirstSpreadColumn + k;
            if (spreads[k].mean)
                mean[column] = FiguresSummary::displayNumber(column, *spreads[k].mean);
            if (spreads[k].deviation)
                deviation[column] = FiguresSummary::displayNumber(column, *spreads[k].deviation);
        }
        rows.append({pick(mean), FiguresTable::RowKind::Mean, false});
        rows.append({pick(deviation), FiguresTable::RowKind::Deviation, false});
    }
    table->setRows(rows);

    // The old marks go first, so a pixel no longer among the figures keeps none on the plot.
    plot->clearPowerPoints();
    for (const PixelFigures& pixel : pixel_figures)
        markPixel(pixel);
}

void FiguresPresenter::markPixel(const PixelFigures& pixel) {
    QVector<QPointF> points;
    for (const LegFigures& leg : pixel.legs)
        if (const std::optional<QPointF> point = powerPoint(leg))
            points.append(*point);
    plot->setPowerPoints(pixel.pixel, points);
}

} // namespace voltrace
