// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Babbler.h"

#include <algorithm>
#include <cmath>

#include "sim/Instrument.h"

namespace sim {

Babbler::Babbler(Instrument& inst, Writer writer, QObject* parent)
    : QObject(parent), instrument(inst), write(std::move(writer)) {
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this] { write(QByteArray(1, kByte)); });
}

void Babbler::update() {
    const double interval = instrument.faults().babble_interval;
    if (interval <= 0.0) {
        timer.stop();
        return;
    }
    // QTimer counts whole milliseconds, and 0 would fire without pause, so 0.0002 s becomes 1 ms.
    const int ms = static_cast<int>(std::max(1.0, std::round(interval * 1000.0)));
    // Starting a running timer begins its period anew, so an unchanged interval is left alone and
    // the rhythm survives unrelated fault changes.
    if (!timer.isActive() || timer.interval() != ms)
        timer.start(ms);
}

} // namespace sim
