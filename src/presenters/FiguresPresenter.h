// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The solar-cell figures of a run in the window: as each pixel's sweep ends
// its figures go into the figures table and its maximum power points onto
// the plot; at the run's end the table is made again from the run's result,
// and whenever the area or the irradiance change it is worked out anew with
// them. Below the pixel rows go the mean and the sample standard deviation
// of each figure per sweep direction, and the best pixel's row (by PCE, or
// by Pmax without an area) is marked.

#include <optional>
#include <utility>

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector>

#include "engine/CellFigures.h"
#include "records/MeasurementRecords.h"

namespace voltrace {

class FiguresView;
class PlotPresenter;

class FiguresPresenter : public QObject {
    Q_OBJECT
public:
    FiguresPresenter(FiguresView* view, PlotPresenter* plot, QObject* parent = nullptr);

    // A run starts: no rows, no marks.
    void clear();
    // The run moves on to `pixel`: the pixel before it has ended.
    void pixelStarted(const QString& pixel);
    // The measuring pixel's record so far.
    void pixelData(const voltrace::PixelRecord& data);
    // The run's result at its end (also a stopped or failed run's): the
    // figures of every pixel that has points.
    void setResult(const voltrace::ResultRecord& result);

    // The area and irradiance the panel holds now.
    CellConditions conditions() const;
    // The figures shown, in the order of the rows.
    const QVector<PixelFigures>& figures() const { return pixel_figures; }

    // The maximum power point of a leg on the plot: (Vmp, current) with the
    // current's sign of the quadrant where the cell gives power (V*I < 0);
    // none for a leg without one.
    static std::optional<QPointF> powerPoint(const LegFigures& leg);

private:
    // The measuring pixel's sweep is over: its figures join the table.
    void endActivePixel();
    // Works out every pixel's figures again with the conditions now.
    void recompute();
    // Fills the table and the marks from the figures.
    void show();
    void markPixel(const PixelFigures& pixel);

    FiguresView* view;
    PlotPresenter* plot;
    // The records the figures come from, in measuring order.
    QVector<std::pair<int, PixelRecord>> records;
    QVector<PixelFigures> pixel_figures;
    std::optional<int> active_pixel;
    PixelRecord active_record;
};

} // namespace voltrace
