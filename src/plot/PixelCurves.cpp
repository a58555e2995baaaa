// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/PixelCurves.h"

#include <QPen>

#include "numbers/NumberText.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotLegend.h"

namespace voltrace {

namespace {

// Turns the records of a run into styled curves on a DoubleYPlot. Drawing first clears the plot,
// then takes each record in turn, derives a colour from its position, adds its curves and fills
// them through the returned ids. A pixel's primary and secondary curves share colour and voltage
// values, and differ in line style and axis.
QPen curvePen(const QColor& colour, Qt::PenStyle style) {
    QPen pen(colour);
    pen.setWidthF(2.0);
    pen.setStyle(style);
    return pen;
}

} // namespace

QColor PixelCurves::colour(int index, int hues) {
    const int n = hues > 0 ? hues : 1;
    // The second modulo brings negative indexes into 0..n-1: with n = 4, index -1 gives -1, then
    // 3, so hue 270. Index 5 wraps to 1, hue 90, the same colour as index 1.
    const int k = ((index % n) + n) % n;
    // One brightness level, so every curve sits at the upper bound; the lower
    // bound matters only where curves would also differ by brightness.
    return QColor::fromHsv((k * 360) / n, 255, MAX_COLOUR);
}

PixelCurves::Ids PixelCurves::add(DoubleYPlot* plot, int index, int hues, const QString& pixel,
                                  bool secondary) {
    const QColor c = colour(index, hues);
    const QString name = QStringLiteral("Pixel ") + pixel;
    Ids ids;
    ids.primary = plot->addCurve(DoubleYPlot::YAxis::Primary, curvePen(c, Qt::SolidLine), name);
    if (secondary) {
        ids.secondary = plot->addCurve(DoubleYPlot::YAxis::Secondary, curvePen(c, Qt::DashLine),
                                       name + QStringLiteral(" Second"));
    }
    plot->getLegend()->addItem(ids.primary, name);
    return ids;
}

void PixelCurves::draw(DoubleYPlot* plot, const ResultRecord& result, int hues, bool secondary) {
    plot->clearCurves();
    int index = 0;
    for (const auto& [pixel, record] : result.items()) {
        const Ids ids = add(plot, index++, hues, numbers::formatInteger(pixel), secondary);
        const QVector<double> x = record.values(QStringLiteral("voltage"));
        plot->setCurveData(ids.primary, x, record.values(QStringLiteral("primary_current")));
        // A record without secondary values leaves its dashed curve empty; an id of -1 means no
        // such curve was added.
        if (ids.secondary >= 0 && record.hasSecondary()) {
            plot->setCurveData(ids.secondary, x,
                               record.values(QStringLiteral("secondary_current")));
        }
    }
    plot->resetView();
}

} // namespace voltrace
