// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <qcustomplot.h>

namespace voltrace {

// Tick labels in a scaled SI unit: an axis whose visible currents reach a few
// microamperes reads "2.5" under "Primary Current (μA)" rather than "2.5e-06"
// under "(A)". The plot chooses the scale from the visible range and hands it
// to the ticker; the tick positions themselves stay in the base unit, since a
// power of a thousand keeps round steps round.
class SiAxisTicker : public QCPAxisTicker {
public:
    // The factor a value is divided by and the prefix that names it.
    struct Scale {
        double factor = 1.0;
        QString prefix;
    };

    // The scale for an axis whose largest visible magnitude is
    // `largest_magnitude`: the power of a thousand at or below it, from yocto
    // to yotta; no prefix for zero or a value that is not finite.
    static Scale scaleFor(double largest_magnitude);

    void setScale(const Scale& scale) { current = scale; }
    Scale scale() const { return current; }

protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override;

private:
    Scale current;
};

} // namespace voltrace
