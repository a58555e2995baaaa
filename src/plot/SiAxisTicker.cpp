// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/SiAxisTicker.h"

#include <cmath>

namespace voltrace {

namespace {

// From 10^-24 to 10^24 in steps of a thousand; the micro sign is U+03BC, as in
// the current range choices.
const char16_t* const kPrefixes[] = {u"y", u"z", u"a", u"f", u"p", u"n", u"\u03BC", u"m", u"",
                                     u"k", u"M", u"G", u"T", u"P", u"E", u"Z",      u"Y"};
constexpr int kUnitIndex = 8;
constexpr int kLastIndex = 16;

} // namespace

SiAxisTicker::Scale SiAxisTicker::scaleFor(double largest_magnitude) {
    const double m = std::fabs(largest_magnitude);
    if (!(m > 0.0) || !std::isfinite(m)) {
        return Scale{};
    }
    // The small allowance keeps an exact power of a thousand, whose logarithm
    // may come out a hair low, on its own prefix (1e-6 is 1 μ, not 1000 n).
    int power = static_cast<int>(std::floor(std::log10(m) / 3.0 + 1e-9));
    int index = power + kUnitIndex;
    if (index < 0) {
        index = 0;
    } else if (index > kLastIndex) {
        index = kLastIndex;
    }
    power = index - kUnitIndex;
    return Scale{std::pow(10.0, 3 * power), QString::fromUtf16(kPrefixes[index])};
}

QString SiAxisTicker::getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                                   int precision) {
    double scaled = tick / current.factor;
    // A tick at zero computed as a sum of steps can land a rounding error away
    // from it; "0" reads better than "1.2e-16".
    if (std::fabs(scaled) < 1e-9) {
        scaled = 0.0;
    }
    return QCPAxisTicker::getTickLabel(scaled, locale, formatChar, precision);
}

} // namespace voltrace
