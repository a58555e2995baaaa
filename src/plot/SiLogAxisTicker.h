// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <qcustomplot.h>

namespace voltrace {

// Ticks of a logarithmic current axis: one per decade, each labelled with its
// own SI prefix ("1 nA", "10 nA", "100 nA", "1 μA"), since no single prefix
// reads well across six or more decades. The axis label then carries the
// bare unit.
class SiLogAxisTicker : public QCPAxisTickerLog {
public:
    explicit SiLogAxisTicker(const QString& unit);

    // The label of a tick at `value` (in the base unit); also what the axis
    // shows for it.
    QString labelFor(double value, const QLocale& locale) const;

protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override;

private:
    QString unit;
};

} // namespace voltrace
