// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The single-diode solar cell worked out exactly, for judging the cell
// figures against: the current at each voltage from the implicit diode
// equation, the open-circuit voltage, the short-circuit current, the maximum
// power point and the slope resistances at open and short circuit. The cell
// is the simulator's: a junction I = Is (e^(Vd / n Vt) - 1) + Vd / Rsh - Iph
// behind a series resistance, Vd = V - I Rs, current into the device
// positive. Also the readings quellin-sim makes of it with its noise on, and
// the table of cells the figures' test and benchmark both use.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <QString>
#include <QVector>

namespace testutil {

// Thermal voltage kT/q at 300 K, as the simulator takes it.
constexpr double kThermalVoltage = 0.025852;

struct DiodeCell {
    double photocurrent = 0.0; // A
    double saturation = 1e-12; // A
    double ideality = 1.5;
    double series = 0.0; // ohm, 0: none
    double shunt = 0.0;  // ohm, 0: no shunt path
};

// The exact answers for one cell (Isc and Imp as magnitudes).
struct ExactFigures {
    double voc = 0.0;
    double isc = 0.0;
    double vmp = 0.0;
    double imp = 0.0;
    double pmax = 0.0;
    double ff = 0.0;
    double rs = 0.0;  // |dV/dI| at Voc
    double rsh = 0.0; // |dV/dI| at 0 V
};

class ExactDiode {
public:
    explicit ExactDiode(const DiodeCell& cell) : c(cell) {}

    // Current through the junction and the shunt at junction voltage vd.
    double junction(double vd) const {
        const double i = c.saturation * std::expm1(vd / thermal()) - c.photocurrent;
        return c.shunt > 0.0 ? i + vd / c.shunt : i;
    }
    // Its derivative dI/dVd.
    double junctionSlope(double vd) const {
        const double g = c.saturation / thermal() * std::exp(vd / thermal());
        return c.shunt > 0.0 ? g + 1.0 / c.shunt : g;
    }

    // The junction voltage at terminal voltage v: the root of
    // junction(vd) - (v - vd) / Rs, which rises with vd, by bisection to the
    // last bit.
    double junctionVoltage(double v) const {
        if (c.series <= 0.0)
            return v;
        double lo = -std::abs(v) - c.photocurrent * c.series - 1.0;
        double hi = std::abs(v) + c.photocurrent * c.series + 1.0;
        for (int i = 0; i < 400; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (mid <= lo || mid >= hi)
                break;
            if (junction(mid) - (v - mid) / c.series > 0.0)
                hi = mid;
            else
                lo = mid;
        }
        return 0.5 * (lo + hi);
    }

    // The current into the device at terminal voltage v.
    double current(double v) const {
        const double vd = junctionVoltage(v);
        return c.series > 0.0 ? (v - vd) / c.series : junction(vd);
    }

    // dV/dI of the terminal curve at junction voltage vd: V = Vd + I(Vd) Rs.
    double slopeResistance(double vd) const { return c.series + 1.0 / junctionSlope(vd); }

    ExactFigures figures() const {
        ExactFigures f;
        // Voc: no current, so no drop on Rs; the junction's own root.
        double lo = 0.0, hi = 10.0;
        for (int i = 0; i < 400; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (mid <= lo || mid >= hi)
                break;
            (junction(mid) > 0.0 ? hi : lo) = mid;
        }
        f.voc = 0.5 * (lo + hi);
        const double vd0 = junctionVoltage(0.0);
        f.isc = -current(0.0);
        f.rs = slopeResistance(f.voc);
        f.rsh = slopeResistance(vd0);
        // P = -V I along the curve, as a function of the junction voltage
        // between short and open circuit: dP/dVd falls through zero once.
        auto terminal = [&](double vd) { return vd + junction(vd) * c.series; };
        auto dp = [&](double vd) {
            const double i = junction(vd);
            const double g = junctionSlope(vd);
            return -((1.0 + g * c.series) * i + terminal(vd) * g);
        };
        lo = vd0;
        hi = f.voc;
        for (int i = 0; i < 400; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (mid <= lo || mid >= hi)
                break;
            (dp(mid) > 0.0 ? lo : hi) = mid;
        }
        const double vd = 0.5 * (lo + hi);
        f.vmp = terminal(vd);
        f.imp = -junction(vd);
        f.pmax = f.vmp * f.imp;
        f.ff = f.pmax / (f.voc * f.isc);
        return f;
    }

private:
    double thermal() const { return c.ideality * kThermalVoltage; }
    DiodeCell c;
};

// The readings quellin-sim makes with its noise on, at the engine's default
// sampling (4096 samples) and on the current range the engine's
// auto-ranging settles on: the current gets Gaussian noise of 1e-4 of the
// range's full scale at 128 samples, averaged down by the square root of the
// sample count, and is rounded to the range's resolution; the voltage gets
// 20 uV at 128 samples the same way and is rounded to 10 uV.
class SimulatorNoise {
public:
    explicit SimulatorNoise(unsigned seed) : rng(seed) {}

    void read(double& volts, double& amps) {
        const double a = std::abs(amps);
        // Ranges 1..5 (200 mA .. 20 uA full scale); the engine steps down
        // while the current stays under the next range's step-down threshold.
        const int range = a >= 1e-2 ? 1 : a >= 1e-3 ? 2 : a >= 1e-4 ? 3 : a >= 1e-5 ? 4 : 5;
        const double full_scale = 0.2 * std::pow(10.0, -(range - 1));
        const double averaging = std::sqrt(4096.0 / 128.0);
        std::normal_distribution<double> current_noise(0.0, 1e-4 * full_scale / averaging);
        std::normal_distribution<double> voltage_noise(0.0, 20e-6 / averaging);
        const double steps = 5.0 * std::pow(10.0, range + 4) * 10.0;
        amps = std::round((amps + current_noise(rng)) * steps) / steps;
        volts = std::round((volts + voltage_noise(rng)) * 1e5) / 1e5;
    }

    // The current noise's standard deviation at current `amps`.
    static double currentSigma(double amps) {
        const double a = std::abs(amps);
        const int range = a >= 1e-2 ? 1 : a >= 1e-3 ? 2 : a >= 1e-4 ? 3 : a >= 1e-5 ? 4 : 5;
        return 1e-4 * 0.2 * std::pow(10.0, -(range - 1)) / std::sqrt(4096.0 / 128.0);
    }

private:
    std::mt19937_64 rng;
};

// One sweep of a cell: voltages start + k step up to end, with the currents
// into the device; `mirrored` turns the device round (both signs flip), a
// noise source makes them readings.
struct SampledSweep {
    QVector<double> voltages;
    QVector<double> currents;
};

inline SampledSweep sampleSweep(const DiodeCell& cell, double start, double end, double step,
                                bool mirrored, SimulatorNoise* noise) {
    const ExactDiode diode(cell);
    SampledSweep s;
    const int count = static_cast<int>(std::floor((end - start) / step + 1e-9)) + 1;
    for (int k = 0; k < count; ++k) {
        double v = start + k * step;
        double i = diode.current(v);
        if (noise)
            noise->read(v, i);
        s.voltages.append(mirrored ? -v : v);
        s.currents.append(mirrored ? -i : i);
    }
    return s;
}

// The cells the figures are judged on: quellin-sim's three solar pixels and
// its reference photodiode, a cell with a low shunt resistance and others
// spanning ideality, series resistance and voltage. `end` is a sweep end
// comfortably beyond Voc.
struct NamedCell {
    QString name;
    DiodeCell cell;
    double end = 1.0;
};

inline std::vector<NamedCell> solarCellTable() {
    return {
        {QStringLiteral("sim pixel 8"), {0.02, 1e-10, 1.5, 2.0, 1e3}, 1.0},
        {QStringLiteral("sim pixel 9"), {2e-3, 1e-11, 1.8, 10.0, 1e4}, 1.2},
        {QStringLiteral("sim pixel 10"), {2e-4, 1e-12, 1.6, 50.0, 1e5}, 1.0},
        {QStringLiteral("sim photodiode"), {1e-4, 1e-12, 1.5, 10.0, 1e6}, 1.0},
        {QStringLiteral("low shunt"), {0.02, 1e-10, 1.5, 2.0, 50.0}, 1.0},
        {QStringLiteral("silicon, ideal diode"), {0.035, 1e-12, 1.0, 0.5, 500.0}, 0.9},
        {QStringLiteral("high voltage"), {0.022, 1e-14, 1.8, 5.0, 2000.0}, 1.6},
        {QStringLiteral("high series"), {0.01, 1e-10, 1.5, 20.0, 1e4}, 1.1},
        {QStringLiteral("no shunt path"), {5e-3, 1e-11, 1.3, 1.0, 0.0}, 0.9},
    };
}

} // namespace testutil
