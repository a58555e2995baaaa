// SPDX-License-Identifier: GPL-3.0-or-later
// The solar-cell figures: what they cost and how close they come.
//
// Cost: the figures of one 2,000-point leg (a cell swept from -0.2 V past
// Voc, with the simulator's noise), median over many runs, against the goal
// of 1 ms; and a 4,001-point hysteresis pixel record, both legs.
//
// Accuracy: for each cell of the figures' test table, swept from -0.2 V at
// 10 mV and at 100 mV steps, the errors against the exact single-diode
// figures: Voc (mV), Isc, Pmax (%), FF (absolute), Rs and Rsh (% of the
// exact slope resistances), then the worst case of each, against the goals
// (10 mV, noise off: 0.5 mV, 0.1 %, 0.1 %, 0.002, 10 %, 10 %; 100 mV: Pmax
// 2 %, FF 0.02, the resistances not judged). Once with the noise off and
// once with the simulator's noise (seeded).
//
// Prints its figures; fails no build on them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <QElapsedTimer>
#include <QVector>

#include "ExactDiode.h"
#include "engine/CellFigures.h"
#include "records/MeasurementRecords.h"

using testutil::DiodeCell;
using testutil::ExactDiode;
using testutil::ExactFigures;
using voltrace::CellConditions;
using voltrace::LegFigures;

namespace {

constexpr int kRuns = 2000;

double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per call, median over kRuns calls.
template <typename F> double medianMicroseconds(F&& f) {
    QVector<double> times;
    times.reserve(kRuns);
    QElapsedTimer timer;
    for (int i = 0; i < kRuns; ++i) {
        timer.start();
        f();
        times.append(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    return median(times);
}

void cost() {
    const DiodeCell cell{0.02, 1e-10, 1.5, 2.0, 1e3};
    testutil::SimulatorNoise noise(7);
    const double step = 1.2 / 1999.0;
    const testutil::SampledSweep leg =
        testutil::sampleSweep(cell, -0.2, -0.2 + 1999.5 * step, step, false, &noise);
    const QVector<bool> none;
    const CellConditions conditions{0.1, 100.0};
    volatile double sink = 0.0;
    const double leg_us = medianMicroseconds([&] {
        const LegFigures f =
            voltrace::CellFigures::forLeg(leg.voltages, leg.currents, none, conditions);
        sink = sink + f.pmax.value_or(0.0);
    });

    // The same cell swept up and back down, the turning point once.
    voltrace::PixelRecord record(false, 2 * leg.voltages.size() - 1);
    for (int i = 0; i < leg.voltages.size(); ++i)
        record.append({voltrace::Reading::measured(leg.voltages[i]),
                       voltrace::Reading::measured(leg.currents[i]),
                       voltrace::Reading::notMeasured()});
    for (int i = leg.voltages.size() - 2; i >= 0; --i)
        record.append({voltrace::Reading::measured(leg.voltages[i]),
                       voltrace::Reading::measured(leg.currents[i]),
                       voltrace::Reading::notMeasured()});
    const double pixel_us = medianMicroseconds([&] {
        const auto legs = voltrace::CellFigures::forPixel(record, conditions);
        sink = sink + legs.size();
    });

    std::printf("Cost (median of %d runs)\n", kRuns);
    std::printf("  one leg, %d points:                     %8.1f us   (goal < 1000 us)\n",
                leg.voltages.size(), leg_us);
    std::printf("  hysteresis pixel record, %d points:     %8.1f us\n\n", record.size(), pixel_us);
}

struct Errors {
    std::optional<double> voc_mv, isc_pct, pmax_pct, ff, rs_pct, rsh_pct;
};

std::optional<double> relativePct(const std::optional<double>& got, double exact) {
    if (!got)
        return std::nullopt;
    return 100.0 * (*got - exact) / exact;
}

Errors errorsOf(const LegFigures& f, const ExactFigures& e) {
    Errors out;
    if (f.voc)
        out.voc_mv = 1000.0 * (*f.voc - e.voc);
    out.isc_pct = relativePct(f.isc, e.isc);
    out.pmax_pct = relativePct(f.pmax, e.pmax);
    if (f.ff)
        out.ff = *f.ff - e.ff;
    out.rs_pct = relativePct(f.rs, e.rs);
    out.rsh_pct = relativePct(f.rsh, e.rsh);
    return out;
}

void printCell(const std::optional<double>& v, const char* format) {
    if (v)
        std::printf(format, *v);
    else
        std::printf("%10s", "none");
}

// Keeps the largest magnitude; a missing figure is the worst of all.
void worsen(std::optional<double>& worst, bool& missing, const std::optional<double>& v) {
    if (!v) {
        missing = true;
        return;
    }
    if (!worst || std::abs(*v) > std::abs(*worst))
        worst = v;
}

void accuracy(bool noisy) {
    std::printf("Accuracy, %s: errors against the exact single-diode figures\n",
                noisy ? "with the simulator's noise (seeded)" : "noise off");
    for (const double step : {0.01, 0.1}) {
        std::printf("  %g mV steps\n", step * 1000.0);
        std::printf("  %-22s%10s%10s%10s%10s%10s%10s\n", "cell", "Voc mV", "Isc %", "Pmax %", "FF",
                    "Rs %", "Rsh %");
        Errors worst;
        bool missing[6] = {};
        unsigned seed = 11;
        for (const testutil::NamedCell& named : testutil::solarCellTable()) {
            testutil::SimulatorNoise noise(seed++);
            const testutil::SampledSweep s = testutil::sampleSweep(
                named.cell, -0.2, named.end, step, false, noisy ? &noise : nullptr);
            const LegFigures f =
                voltrace::CellFigures::forLeg(s.voltages, s.currents, {}, CellConditions{});
            const Errors e = errorsOf(f, ExactDiode(named.cell).figures());
            std::printf("  %-22s", qPrintable(named.name));
            printCell(e.voc_mv, "%10.3f");
            printCell(e.isc_pct, "%10.4f");
            printCell(e.pmax_pct, "%10.4f");
            printCell(e.ff, "%10.5f");
            printCell(e.rs_pct, "%10.2f");
            printCell(e.rsh_pct, "%10.2f");
            std::printf("\n");
            worsen(worst.voc_mv, missing[0], e.voc_mv);
            worsen(worst.isc_pct, missing[1], e.isc_pct);
            worsen(worst.pmax_pct, missing[2], e.pmax_pct);
            worsen(worst.ff, missing[3], e.ff);
            worsen(worst.rs_pct, missing[4], e.rs_pct);
            worsen(worst.rsh_pct, missing[5], e.rsh_pct);
        }
        std::printf("  %-22s", "worst case");
        printCell(missing[0] ? std::nullopt : worst.voc_mv, "%10.3f");
        printCell(missing[1] ? std::nullopt : worst.isc_pct, "%10.4f");
        printCell(missing[2] ? std::nullopt : worst.pmax_pct, "%10.4f");
        printCell(missing[3] ? std::nullopt : worst.ff, "%10.5f");
        printCell(missing[4] ? std::nullopt : worst.rs_pct, "%10.2f");
        printCell(missing[5] ? std::nullopt : worst.rsh_pct, "%10.2f");
        std::printf("\n");
        if (step < 0.05)
            std::printf("  %-22s%10s%10s%10s%10s%10s%10s\n\n", "goal (noise off)", "0.5", "0.1",
                        "0.1", "0.002", "10", "10");
        else
            std::printf("  %-22s%10s%10s%10s%10s%10s%10s\n\n", "goal (noise off)", "", "", "2",
                        "0.02", "", "");
    }
}

} // namespace

int main() {
    cost();
    accuracy(false);
    accuracy(true);
    return 0;
}
