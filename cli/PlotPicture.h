// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// voltrace-cli's picture of a run (measure --plot FILE): the window's plot
// panel, built off screen at a fixed size and drawn with the curves the live
// plot would show at the end of the run (same names, colours and axes), then
// written as PNG or PDF. A taken file name is never replaced: it gets " (2)",
// " (3)", ... as the data files do. Needs a QApplication; nothing else in
// voltrace-cli builds a widget.

#include <QString>

#include "plot/PlotExport.h"
#include "records/MeasurementRecords.h"

class PlotPicture {
public:
    // Size of the picture, in pixels (PNG) or points (PDF).
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 800;

    // `hues`: the number of pixels the run was set up for, which fixes the
    // curve colours as in the window.
    static voltrace::PlotExport::Outcome write(const voltrace::ResultRecord& result, int hues,
                                               bool secondary, const QString& path);
};
