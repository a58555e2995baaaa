// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the curves of a run look on the two-axis plot: per pixel, in measuring
// order, a solid curve of the primary current named "Pixel N" with a legend
// entry, and, when the secondary current is measured, a dashed curve of the
// same colour on the right axis named "Pixel N Second". The window's live
// plot and voltrace-cli's picture both draw through here, so the two
// pictures of one run match.

#include <QColor>
#include <QString>

#include "records/MeasurementRecords.h"

class DoubleYPlot;

namespace voltrace {

class PixelCurves {
public:
    // Brightness bounds (0..255) of the curve colours.
    static constexpr int MIN_COLOUR = 100;
    static constexpr int MAX_COLOUR = 200;

    struct Ids {
        int primary = -1;
        int secondary = -1; // -1 without the secondary current
    };

    // Colour of curve `index` among `hues` curves: hues spread evenly around
    // the colour wheel, full saturation, brightness within the bounds.
    static QColor colour(int index, int hues);

    // Adds the empty curves of pixel `pixel`, the `index`-th (0-based) of a
    // run over `hues` pixels, and its legend entry.
    static Ids add(DoubleYPlot* plot, int index, int hues, const QString& pixel, bool secondary);

    // Draws a finished run at once, as the live plot leaves it: the curves of
    // every pixel of `result` among the `hues` pixels the run was set up for,
    // with automatic ranging on.
    static void draw(DoubleYPlot* plot, const ResultRecord& result, int hues, bool secondary);
};

} // namespace voltrace
