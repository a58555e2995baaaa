// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CellFigures.h"

#include "records/MeasurementRecords.h"

namespace voltrace {

bool LegFigures::hasAny() const {
    return voc || isc || jsc || vmp || imp || pmax || ff || pce || rs || rsh || hi;
}

namespace CellFigures {

// Placeholder bodies while the computation is written.
LegFigures forLeg(const QVector<double>&, const QVector<double>&, const QVector<bool>&,
                  const CellConditions&) {
    return LegFigures{};
}

QVector<LegFigures> forPixel(const PixelRecord&, const CellConditions&) {
    return {};
}

QVector<PixelFigures> forPixels(const QVector<std::pair<int, PixelRecord>>& pixels,
                                const CellConditions& conditions) {
    QVector<PixelFigures> out;
    for (const auto& [pixel, record] : pixels)
        out.append(PixelFigures{pixel, forPixel(record, conditions)});
    return out;
}

} // namespace CellFigures

} // namespace voltrace
