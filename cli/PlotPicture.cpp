// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlotPicture.h"

#include <QLayout>

#include "plot/DoubleYPlot.h"
#include "plot/PixelCurves.h"
#include "plot/PlotView.h"

using voltrace::PlotExport;

PlotExport::Outcome PlotPicture::write(const voltrace::ResultRecord& result, int hues,
                                       bool secondary, const QString& path) {
    // The panel, not a bare plot, so the axes are labelled as in the window.
    voltrace::PlotView view;
    // Laid out as a shown panel is: the plot leaves room above its area for
    // the panel's buttons where they stand, not where a button that was
    // never placed would (480 pixels down), which squeezed the area into a
    // strip at the picture's foot.
    view.resize(kWidth, kHeight);
    view.layout()->activate();
    DoubleYPlot* plot = view.getGraph();
    plot->resize(kWidth, kHeight);
    voltrace::PixelCurves::draw(plot, result, hues, secondary);
    return PlotExport::save(plot, path, PlotExport::Existing::KeepAndNumber);
}
