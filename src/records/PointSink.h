// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a run's points go as they are measured, besides the live plot: the
// run's journal, which keeps them on disk until the run is saved. The engine
// calls these on its worker thread, point by point, so an implementation
// must be cheap and must never throw.

#include "records/MeasurementRecords.h"

namespace voltrace {

class PointSink {
public:
    virtual ~PointSink() = default;
    // A pixel's sweep begins; `with_secondary` says whether its points carry
    // the secondary current.
    virtual void beginPixel(int pixel, bool with_secondary) = 0;
    // One point of the pixel begun last, in measuring order.
    virtual void append(const Point& point) = 0;
    // The pixel's sweep has ended (completed, stopped or broken off).
    virtual void endPixel() = 0;
};

} // namespace voltrace
