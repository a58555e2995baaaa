// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/SiLogAxisTicker.h"

#include "plot/SiAxisTicker.h"

namespace voltrace {

namespace {

// Up to this many decades get a tick each; a wider range ticks every second
// or third decade, so the labels never crowd.
constexpr int kDecadeTicks = 12;
// Eight sub-ticks mark 2x .. 9x within each decade.
constexpr int kSubTicks = 8;

} // namespace

SiLogAxisTicker::SiLogAxisTicker(const QString& unit) : unit(unit) {
    setLogBase(10.0);
    setSubTickCount(kSubTicks);
    setTickCount(kDecadeTicks);
}

QString SiLogAxisTicker::labelFor(double value, const QLocale& locale) const {
    const SiAxisTicker::Scale scale = SiAxisTicker::scaleFor(value);
    // A decade tick is built by repeated multiplication and lands a rounding
    // error off its power of ten; three significant digits hide that
    // (0.99999999 reads "1").
    return locale.toString(value / scale.factor, 'g', 3) + QLatin1Char(' ') + scale.prefix + unit;
}

QString SiLogAxisTicker::getTickLabel(double tick, const QLocale& locale, QChar, int) {
    return labelFor(tick, locale);
}

} // namespace voltrace
