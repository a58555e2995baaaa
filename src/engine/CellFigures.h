// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The figures of a solar cell worked out from its measured I-V curve: the
// open-circuit voltage, the short-circuit current (and its density), the
// maximum power point, fill factor, power conversion efficiency and the slope
// resistances at open circuit and at short circuit. Pure functions of the
// points: nothing here touches a widget, a file or the instrument.
//
// The instrument measures the current into the device, so a lit cell gives
// power where V*I < 0. The figures are taken in whichever quadrant the curve
// generates power; P = |V*I| there and Voc keeps its sign. Points whose
// current was not measured (a whole-number zero) are left out. A figure that
// cannot be had stays empty and the leg's note says why ("no power
// generated", "Voc beyond the sweep"); it is never made up.

#include <optional>

#include <QString>
#include <QVector>

namespace voltrace {

class PixelRecord;

// The cell's illuminated area and the light on it.
struct CellConditions {
    double area_cm2 = 0.0;            // 0: not given (no Jsc, no PCE)
    double irradiance_mw_cm2 = 100.0; // must be > 0
};

enum class SweepDirection {
    Forward, // voltage rising
    Reverse, // voltage falling
};

// The figures of one sweep leg. Currents in amperes, voltages in volts,
// power in watts, Jsc in mA/cm2, PCE in percent, resistances in ohms, HI a
// fraction. Isc and Imp are magnitudes; Voc and Vmp keep the voltage's sign.
struct LegFigures {
    SweepDirection direction = SweepDirection::Forward;
    std::optional<double> voc;
    std::optional<double> isc;
    std::optional<double> jsc;
    std::optional<double> vmp;
    std::optional<double> imp;
    std::optional<double> pmax;
    std::optional<double> ff;
    std::optional<double> pce;
    std::optional<double> rs;
    std::optional<double> rsh;
    std::optional<double> hi; // the hysteresis index, on the reverse leg of a hysteresis sweep
    QString note;             // why figures are missing; empty when all could be had

    // Whether any figure could be had.
    bool hasAny() const;
};

// The figures of one pixel: one leg for a single sweep, two (forward first,
// then reverse) for a hysteresis sweep.
struct PixelFigures {
    int pixel = 0;
    QVector<LegFigures> legs;
};

namespace CellFigures {

// The figures of one leg: voltages in measuring order with their primary
// currents, both of one length. `unmeasured[i]` marks a point whose current
// was not measured; an empty list marks none.
LegFigures forLeg(const QVector<double>& voltages, const QVector<double>& currents,
                  const QVector<bool>& unmeasured, const CellConditions& conditions);

// The figures of a pixel's record: its primary current against voltage.
// A sweep that turns (the point farthest from the first voltage has points
// after it) is a hysteresis sweep: its rising and falling legs get figures
// separately, the turning point belonging to both, and the reverse leg gets
// the hysteresis index. A single sweep is forward when its voltage rises,
// reverse when it falls.
QVector<LegFigures> forPixel(const PixelRecord& record, const CellConditions& conditions);

// The figures of every pixel of a run, in the record's order.
QVector<PixelFigures> forPixels(const QVector<std::pair<int, PixelRecord>>& pixels,
                                const CellConditions& conditions);

} // namespace CellFigures

} // namespace voltrace
