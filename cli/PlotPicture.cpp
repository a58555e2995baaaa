// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlotPicture.h"

#include "plot/DoubleYPlot.h"
#include "plot/PixelCurves.h"
#include "plot/PlotView.h"

using voltrace::PlotExport;

PlotExport::Outcome PlotPicture::write(const voltrace::ResultRecord& result, int hues,
                                       bool secondary, const QString& path) {
    // The panel, not a bare plot, so the axes are labelled as in the window.
    voltrace::PlotView view;
    DoubleYPlot* plot = view.getGraph();
    plot->resize(kWidth, kHeight);
    voltrace::PixelCurves::draw(plot, result, hues, secondary);
    return PlotExport::save(plot, path, PlotExport::Existing::KeepAndNumber);
}
