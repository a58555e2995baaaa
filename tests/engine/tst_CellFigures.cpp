// SPDX-License-Identifier: GPL-3.0-or-later
// The solar-cell figures against single-diode cells worked out exactly:
// sampled at 10 mV and 100 mV steps, with and without the simulator's noise,
// in both sign conventions and in both sweep directions; hysteresis sweeps
// and their index; curves that are not cells; unmeasured points.

#include <algorithm>
#include <cmath>

#include <QtTest>

#include "ExactDiode.h"
#include "engine/CellFigures.h"
#include "records/MeasurementRecords.h"

using testutil::DiodeCell;
using testutil::ExactDiode;
using testutil::ExactFigures;
using voltrace::CellConditions;
using voltrace::LegFigures;
using voltrace::PixelRecord;
using voltrace::Reading;
using voltrace::SweepDirection;

// QTest::addColumn and QFETCH pass row values through QVariant, which takes a custom type only
// once it is declared as a metatype. The macro has to be expanded at global scope, so these lines
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(DiodeCell)
Q_DECLARE_METATYPE(voltrace::SweepDirection)

namespace {

// The accuracy asked of the figures: 10 mV steps with the noise off give
// Voc within 0.5 mV, Isc and Pmax within 0.1 %, FF within 0.002 and the slope
// resistances within 10 %; 100 mV steps Pmax within 2 % and FF within 0.02.
struct Tolerances {
    // singleDiode_data fills these fields by position, so inserting or reordering one shifts the
    // limits without a compile error. In {0.5e-3, 1e-3, 1e-3, 2e-3, 0.002, 0.10, 0.10, false} the
    // fourth number allows Vmp an error of 2 mV.
    double voc = 0.0;  // V
    double isc = 0.0;  // relative
    double pmax = 0.0; // relative
    double vmp = 0.0;  // V; 0: judged by the exact power at Vmp, within the Pmax tolerance
    double ff = 0.0;
    double rs = 0.0;  // relative; 0: not judged
    double rsh = 0.0; // relative; 0: not judged
    // Rsh judged by its conductance, the slope the noise scatters evenly.
    bool rsh_by_slope = false;
};

// Builds a record from parallel arrays. currents must be at least as long as voltages, since the
// loop runs over the voltages. An index listed in unmeasured gets a not-measured current whatever
// number currents holds there, which keeps a gap distinct from a measured zero. The third reading
// of each point is left unmeasured.
PixelRecord recordOf(const QVector<double>& voltages, const QVector<double>& currents,
                     const QVector<int>& unmeasured = {}) {
    PixelRecord record(false, voltages.size());
    for (int i = 0; i < voltages.size(); ++i) {
        const Reading current =
            unmeasured.contains(i) ? Reading::notMeasured() : Reading::measured(currents[i]);
        record.append({Reading::measured(voltages[i]), current, Reading::notMeasured()});
    }
    return record;
}

// Works on a by-value copy, so the caller's vector keeps its order and the result can be chained,
// as in reversed(leg).mid(1).
template <typename T> QVector<T> reversed(QVector<T> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

// Prints ten significant digits and a dash for an absent figure. Direction, Jsc, PCE and HI are
// left out on purpose of the comparison in singleDiode: two legs that differ only in those give
// equal strings. The many-argument form of arg replaces all places in one pass, so a percent sign
// in the note is not taken for a placeholder.
QString describe(const LegFigures& f) {
    auto t = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'g', 10) : QStringLiteral("-");
    };
    return QStringLiteral("Voc %1 Isc %2 Vmp %3 Imp %4 Pmax %5 FF %6 Rs %7 Rsh %8 note \"%9\"")
        .arg(t(f.voc), t(f.isc), t(f.vmp), t(f.imp), t(f.pmax), t(f.ff), t(f.rs), t(f.rsh), f.note);
}

// An absent figure fails, and so does a NaN, because its comparison is false. A relative tolerance
// scales with the exact value: 1e-3 on 0.02 A allows 20 µA, and an exact value of zero would
// demand an exact match.
bool within(const std::optional<double>& got, double exact, double tolerance, bool relative) {
    if (!got)
        return false;
    const double error = *got - exact;
    return std::abs(error) <= (relative ? tolerance * std::abs(exact) : tolerance);
}

// Which figures a leg has, by name.
QStringList present(const LegFigures& f) {
    QStringList out;
    // The order of this table is the order of the names returned. notACell compares whole lists,
    // so the expected lists in notACell_data have to name their figures in this same order.
    const std::pair<const char*, const std::optional<double>*> figures[] = {
        {"voc", &f.voc}, {"isc", &f.isc},   {"jsc", &f.jsc}, {"vmp", &f.vmp},
        {"imp", &f.imp}, {"pmax", &f.pmax}, {"ff", &f.ff},   {"pce", &f.pce},
        {"rs", &f.rs},   {"rsh", &f.rsh},   {"hi", &f.hi}};
    for (const auto& [name, value] : figures)
        if (value->has_value())
            out << QLatin1String(name);
    return out;
}

// The reference cell of the tests after singleDiode. Several of their rows depend on its Voc near
// 0.73 V and its maximum power point near 0.6 V, for instance the sweep stopped at 0.4 V and the
// masked sample indices, so changing a parameter here shifts what those rows exercise.
const DiodeCell kPixel8{0.02, 1e-10, 1.5, 2.0, 1e3};

} // namespace

// Placed after the unnamed namespace closes: the type must be known by now, and the macro cannot
// be used inside a namespace.
Q_DECLARE_METATYPE(Tolerances)

class CellFiguresTest : public QObject {
    Q_OBJECT

private slots:
    // Crosses each cell of the table with two step sizes, noise off and on, and both sign
    // conventions, which makes eight rows. Each noisy step adds one sweep from 0 V, so a cell
    // contributes ten rows in all.
    void singleDiode_data() {
        QTest::addColumn<DiodeCell>("cell");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("step");
        QTest::addColumn<bool>("noisy");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<Tolerances>("tolerances");

        // Counted up for each row, the quiet ones included, so that every row has its own
        // repeatable noise. Adding, removing or reordering rows therefore changes the noise of
        // those that follow.
        unsigned seed = 100;
        for (const testutil::NamedCell& named : testutil::solarCellTable()) {
            const ExactFigures exact = ExactDiode(named.cell).figures();
            for (const double step : {0.01, 0.1}) {
                for (const bool noisy : {false, true}) {
                    Tolerances tol;
                    if (step < 0.05) {
                        tol = {0.5e-3, 1e-3, 1e-3, 2e-3, 0.002, 0.10, 0.10, false};
                        if (noisy) {
                            // The slope at 0 V from five points carries the
                            // current noise over their span (on the range of
                            // the largest of them): judged where that scatter
                            // is small, with room for it.
                            const ExactDiode diode(named.cell);
                            // The outermost of the five points lie two steps from 0 V, at -20 mV
                            // and +20 mV. The larger of their two sigmas is taken for the whole
                            // group.
                            const double sigma = std::max(
                                testutil::SimulatorNoise::currentSigma(diode.current(-2 * step)),
                                testutil::SimulatorNoise::currentSigma(diode.current(2 * step)));
                            // Relative scatter of the fitted conductance. For five evenly spaced
                            // points the squared offsets sum to 4+1+0+1+4 = 10 steps squared, so a
                            // least-squares slope scatters by sigma / (step * sqrt(10)), about
                            // 0.32 sigma / step. Multiplying by Rsh divides by the exact slope.
                            // With sigma 1 µA, Rsh 1000 ohm and 10 mV steps this is 0.032.
                            const double scatter = 0.32 * sigma * exact.rsh / step;
                            // Four times the scatter is added to the 10 % of the quiet case: 0.032
                            // gives 0.228. At the limit of 0.15 the tolerance has grown to 0.70;
                            // beyond it the check would say little, and zero switches it off.
                            tol.rsh = scatter <= 0.15 ? 0.10 + 4.0 * scatter : 0.0;
                            tol.rsh_by_slope = true;
                            // The power is flat at its maximum: a little noise
                            // moves where it lies much more than its height.
                            // Vmp is then judged by the cell's power there.
                            tol.vmp = 0.0;
                        }
                    } else {
                        // Coarse steps: the resistances are not judged there.
                        tol = {10e-3, 1e-3, 0.02, 20e-3, 0.02, 0.0, 0.0, false};
                    }
                    for (const bool mirrored : {false, true}) {
                        const QString name = QStringLiteral("%1, %2 mV%3%4")
                                                 .arg(named.name)
                                                 .arg(step * 1000.0)
                                                 .arg(noisy ? ", noisy" : "")
                                                 .arg(mirrored ? ", mirrored" : "");
                        // Values are streamed in the order of the addColumn calls above. Starting
                        // at -0.2 V puts points on both sides of 0 V: twenty below it at 10 mV
                        // steps, but just two at 100 mV.
                        QTest::newRow(qPrintable(name)) << named.cell << -0.2 << named.end << step
                                                        << noisy << mirrored << seed++ << tol;
                    }
                    if (noisy) {
                        // A sweep from 0 V, whose first reading is a few
                        // microvolts either side of zero; the slope there
                        // comes from points on one side only, not judged.
                        // At 100 mV it runs on to 2 V, far past Voc.
                        Tolerances from_zero = tol;
                        from_zero.rsh = 0.0;
                        // Coarse steps from one side bend the fit at 0 V.
                        if (step > 0.05)
                            from_zero.isc = 5e-3;
                        const double far_end = step < 0.05 ? named.end : 2.0;
                        const QString name = QStringLiteral("%1, %2 mV, noisy, from 0 V to %3 V")
                                                 .arg(named.name)
                                                 .arg(step * 1000.0)
                                                 .arg(far_end);
                        QTest::newRow(qPrintable(name)) << named.cell << 0.0 << far_end << step
                                                        << noisy << false << seed++ << from_zero;
                    }
                }
            }
        }
    }

    // Samples the cell, passes the points straight to forLeg and holds the result against the
    // exact solution. It then checks that the figures agree among themselves, and finally repeats
    // the calculation with the points reversed and without an area.
    void singleDiode() {
        QFETCH(DiodeCell, cell);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, step);
        QFETCH(bool, noisy);
        QFETCH(bool, mirrored);
        QFETCH(unsigned, seed);
        QFETCH(Tolerances, tolerances);

        // Constructed in every row but handed over by pointer only in noisy ones; a null pointer
        // gives the exact currents.
        testutil::SimulatorNoise noise(seed);
        const testutil::SampledSweep s =
            testutil::sampleSweep(cell, start, end, step, mirrored, noisy ? &noise : nullptr);
        const ExactFigures exact = ExactDiode(cell).figures();
        // Mirroring flips the sign of Voc and Vmp only. Isc, Imp, Pmax and FF are expected
        // positive in both conventions, which is why the checks below apply this factor to the
        // voltages alone.
        const double sign = mirrored ? -1.0 : 1.0;
        // Neither number is 1 or 100, so a calculation that dropped the area or the light
        // intensity would not pass the Jsc and PCE checks by chance.
        const CellConditions conditions{0.25, 80.0};

        const LegFigures f = voltrace::CellFigures::forLeg(s.voltages, s.currents, {}, conditions);
        const QString got = describe(f);
        // The direction follows the voltage as applied, not its magnitude. A mirrored sweep starts
        // at +0.2 V and falls to negative values, so it counts as Reverse although it runs from
        // short circuit towards open circuit.
        QCOMPARE(f.direction, mirrored ? SweepDirection::Reverse : SweepDirection::Forward);
        QVERIFY2(f.note.isEmpty(), qPrintable(got));
        QVERIFY2(within(f.voc, sign * exact.voc, tolerances.voc, false), qPrintable(got));
        QVERIFY2(within(f.isc, exact.isc, tolerances.isc, true), qPrintable(got));
        QVERIFY2(within(f.pmax, exact.pmax, tolerances.pmax, true), qPrintable(got));
        if (tolerances.vmp > 0.0) {
            QVERIFY2(within(f.vmp, sign * exact.vmp, tolerances.vmp, false), qPrintable(got));
        } else {
            // QVERIFY leaves the function on failure, so the dereference on the next line is
            // reached only when Vmp exists. The sign is checked here because the power test works
            // on the magnitude.
            QVERIFY(f.vmp && *f.vmp * sign > 0.0);
            const double v = std::abs(*f.vmp);
            // The exact cell is evaluated in its unmirrored convention, where a generating cell
            // has a negative current at positive voltage; the minus sign makes the generated power
            // positive. Any Vmp whose true power is within the Pmax tolerance of the maximum
            // passes, however far along the flat top it lies.
            const double power = -v * ExactDiode(cell).current(v);
            QVERIFY2(power >= (1.0 - tolerances.pmax) * exact.pmax, qPrintable(got));
        }
        QVERIFY2(within(f.ff, exact.ff, tolerances.ff, false), qPrintable(got));
        if (tolerances.rs > 0.0)
            QVERIFY2(within(f.rs, exact.rs, tolerances.rs, true), qPrintable(got));
        // Limits on the conductance are lopsided in Rsh. For 1000 ohm and a tolerance of 0.20 the
        // conductance may run from 0.8 to 1.2 mS, which is 1250 down to 833 ohm. The presence test
        // comes first so that an absent Rsh fails instead of being dereferenced.
        if (tolerances.rsh > 0.0 && tolerances.rsh_by_slope)
            QVERIFY2(f.rsh && within(1.0 / *f.rsh, 1.0 / exact.rsh, tolerances.rsh, true),
                     qPrintable(got));
        else if (tolerances.rsh > 0.0)
            QVERIFY2(within(f.rsh, exact.rsh, tolerances.rsh, true), qPrintable(got));
        // The maximum power point is one point of the curve.
        QVERIFY(f.imp && f.vmp);
        // qFuzzyCompare allows only rounding differences, so Pmax has to be the product of the
        // reported Vmp and Imp and not a value found separately. The sign of Vmp is dropped
        // because it is negative on a mirrored device.
        QVERIFY(qFuzzyCompare(*f.pmax, std::abs(*f.vmp) * *f.imp));
        QVERIFY(qFuzzyCompare(*f.ff, *f.pmax / (std::abs(*f.voc) * *f.isc)));
        QVERIFY(f.jsc && f.pce);
        // The factor 1000 turns A into mA: an Isc of 0.02 A over an area of 0.25 gives 80.
        QVERIFY(qFuzzyCompare(*f.jsc, 1000.0 * *f.isc / 0.25));
        // The 1e5 is 1000 for W to mW times 100 for percent. A Pmax of 0.01 W gives 1e5 * 0.01 /
        // 20 = 50.
        QVERIFY(qFuzzyCompare(*f.pce, 1e5 * *f.pmax / (0.25 * 80.0)));
        // The index compares two legs, so a single leg has none.
        QVERIFY(!f.hi);

        // The same points measured the other way round: the same figures.
        const LegFigures back = voltrace::CellFigures::forLeg(reversed(s.voltages),
                                                              reversed(s.currents), {}, conditions);
        QCOMPARE(back.direction, mirrored ? SweepDirection::Forward : SweepDirection::Reverse);
        // Equal to ten digits, not merely within the tolerances: the calculation may not depend on
        // the order in which the points arrive. Only the direction is allowed to change.
        QCOMPARE(describe(back), got);

        // Without an area: no density and no efficiency, the rest the same.
        const LegFigures bare =
            voltrace::CellFigures::forLeg(s.voltages, s.currents, {}, CellConditions{});
        QVERIFY(!bare.jsc && !bare.pce);
        QCOMPARE(describe(bare), got);
    }

    void hysteresis_data() {
        QTest::addColumn<DiodeCell>("forward_cell");
        QTest::addColumn<DiodeCell>("reverse_cell");
        QTest::addColumn<bool>("rising_first");
        QTest::addColumn<double>("area");

        // Gives less power than kPixel8. Which leg gets it decides the sign of the index: positive
        // when the reverse leg is better, negative when the forward leg is.
        const DiodeCell worse{0.019, 1e-10, 1.5, 6.0, 600.0};
        QTest::newRow("rising then falling, reverse better, area given")
            << worse << kPixel8 << true << 0.1;
        QTest::newRow("rising then falling, reverse better, no area")
            << worse << kPixel8 << true << 0.0;
        QTest::newRow("falling then rising, reverse better") << worse << kPixel8 << false << 0.1;
        QTest::newRow("falling then rising, forward better, no area")
            << kPixel8 << worse << false << 0.0;
        QTest::newRow("no hysteresis") << kPixel8 << kPixel8 << true << 0.1;
    }

    // Joins two single sweeps of different cells into one record with a turning point, lets
    // forPixel split it again, and expects each leg to show the figures of the cell it was made
    // from.
    void hysteresis() {
        QFETCH(DiodeCell, forward_cell);
        QFETCH(DiodeCell, reverse_cell);
        QFETCH(bool, rising_first);
        QFETCH(double, area);

        // -0.2 V up to 1.0 V and back (or the other way round), each leg
        // measuring its own cell; the turning point is measured once, far
        // beyond both Voc.
        const testutil::SampledSweep up =
            testutil::sampleSweep(forward_cell, -0.2, 1.0, 0.01, false, nullptr);
        // Sampled rising like the forward leg, so that both share one voltage grid, and reversed
        // below to become the falling leg.
        const testutil::SampledSweep down_rising =
            testutil::sampleSweep(reverse_cell, -0.2, 1.0, 0.01, false, nullptr);
        QVector<double> v, i;
        if (rising_first) {
            v = up.voltages;
            i = up.currents;
            // Both halves contain the point where they meet, so mid(1) drops it from the second:
            // 121 and 120 points make 241. The shared point carries the current of the first leg's
            // cell.
            const QVector<double> dv = reversed(down_rising.voltages);
            const QVector<double> di = reversed(down_rising.currents);
            v += dv.mid(1);
            i += di.mid(1);
        } else {
            // Here the sweep falls first, so the shared point is the one at -0.2 V, twenty steps
            // away from 0 V.
            v = reversed(down_rising.voltages);
            i = reversed(down_rising.currents);
            v += up.voltages.mid(1);
            i += up.currents.mid(1);
        }
        const CellConditions conditions{area, 100.0};
        const QVector<LegFigures> legs =
            voltrace::CellFigures::forPixel(recordOf(v, i), conditions);
        QCOMPARE(legs.size(), 2);
        // The forward leg comes first in the result even when the falling leg was measured first.
        // The comparisons below rely on it when they pair index 0 with the forward cell.
        QCOMPARE(legs[0].direction, SweepDirection::Forward);
        QCOMPARE(legs[1].direction, SweepDirection::Reverse);

        const ExactFigures fwd = ExactDiode(forward_cell).figures();
        const ExactFigures rev = ExactDiode(reverse_cell).figures();
        QVERIFY2(within(legs[0].pmax, fwd.pmax, 1e-3, true), qPrintable(describe(legs[0])));
        QVERIFY2(within(legs[1].pmax, rev.pmax, 1e-3, true), qPrintable(describe(legs[1])));
        QVERIFY2(within(legs[0].voc, fwd.voc, 0.5e-3, false), qPrintable(describe(legs[0])));
        QVERIFY2(within(legs[1].voc, rev.voc, 0.5e-3, false), qPrintable(describe(legs[1])));
        // An area of zero stands for no area given, and the efficiency is then absent.
        QCOMPARE(legs[0].pce.has_value(), area > 0.0);
        QCOMPARE(legs[1].pce.has_value(), area > 0.0);
        // The index belongs to the pair of legs but is reported on the reverse one alone.
        QVERIFY(!legs[0].hi);
        QVERIFY(legs[1].hi);
        // Relative to the reverse leg. With 10 mW in reverse and 8 mW forward it is 0.2; with the
        // two exchanged it is (8 - 10) / 8 = -0.25.
        const double exact_hi = (rev.pmax - fwd.pmax) / rev.pmax;
        QVERIFY2(std::abs(*legs[1].hi - exact_hi) <= 0.002,
                 qPrintable(QStringLiteral("HI %1, exact %2").arg(*legs[1].hi).arg(exact_hi)));
        // qFuzzyCompare is of no use when a value is zero, as in the row without hysteresis, so
        // 1.0 is added to both sides.
        QVERIFY(qFuzzyCompare(1.0 + *legs[1].hi,
                              1.0 + (*legs[1].pmax - *legs[0].pmax) / *legs[1].pmax));
    }

    void turningPointInBothLegs_data() {
        QTest::addColumn<bool>("at_voc");

        // Turning 3 mV past Voc, or 4 mV above 0 V: the only point of either
        // leg within half a step of the crossing is the turning point.
        QTest::newRow("rising, turning just past Voc") << true;
        QTest::newRow("falling, turning just above 0 V") << false;
    }

    void turningPointInBothLegs() {
        QFETCH(bool, at_voc);

        const ExactDiode diode(kPixel8);
        const ExactFigures exact = diode.figures();
        // Half a step is 5 mV. The turning point lies 3 mV or 4 mV from the crossing, while its
        // neighbour on either leg is 7 mV short of Voc in one case and 14 mV above 0 V in the
        // other.
        const double turn = at_voc ? exact.voc + 0.003 : 0.004;
        QVector<double> leg; // from the far end to the turning point
        for (int m = 100; m >= 0; --m)
            leg << turn + (at_voc ? -0.01 : 0.01) * m;
        QVector<double> v = leg;
        // The turning point enters the record once, between the two legs. If forPixel gave it to
        // one leg only, the other would stop more than half a step from the crossing and lose the
        // figure there.
        v += reversed(leg).mid(1);
        QVector<double> i;
        for (double x : v)
            i << diode.current(x);
        const QVector<LegFigures> legs =
            voltrace::CellFigures::forPixel(recordOf(v, i), CellConditions{});
        QCOMPARE(legs.size(), 2);
        // Only the figure at the turning point is judged; the opposite end of each leg is ordinary
        // and covered by other tests.
        for (const LegFigures& f : legs) {
            if (at_voc)
                QVERIFY2(within(f.voc, exact.voc, 0.5e-3, false), qPrintable(describe(f)));
            else
                QVERIFY2(within(f.isc, exact.isc, 1e-3, true), qPrintable(describe(f)));
        }
    }

    void singleSweepDirection_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<SweepDirection>("direction");

        QTest::newRow("rising") << -0.2 << 1.0 << false << SweepDirection::Forward;
        QTest::newRow("falling") << 1.0 << -0.2 << false << SweepDirection::Reverse;
        // Start and end are given before mirroring: -0.2 V to 1.0 V is applied as +0.2 V down to
        // -1.0 V, hence Reverse.
        QTest::newRow("mirrored device, voltage falling")
            << -0.2 << 1.0 << true << SweepDirection::Reverse;
        QTest::newRow("mirrored device, voltage rising")
            << 1.0 << -0.2 << true << SweepDirection::Forward;
    }

    void singleSweepDirection() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, mirrored);
        QFETCH(SweepDirection, direction);

        // The sweep is sampled from the lower to the higher voltage and turned round afterwards if
        // the row asks for the other order.
        testutil::SampledSweep s = testutil::sampleSweep(
            kPixel8, std::min(start, end), std::max(start, end), 0.01, mirrored, nullptr);
        if (start > end) {
            s.voltages = reversed(s.voltages);
            s.currents = reversed(s.currents);
        }
        const QVector<LegFigures> legs =
            voltrace::CellFigures::forPixel(recordOf(s.voltages, s.currents), CellConditions{});
        QCOMPARE(legs.size(), 1);
        QCOMPARE(legs[0].direction, direction);
        QVERIFY(legs[0].pmax);
        QVERIFY(!legs[0].hi);
    }

    void notACell_data() {
        QTest::addColumn<QVector<double>>("voltages");
        QTest::addColumn<QVector<double>>("currents");
        QTest::addColumn<QVector<int>>("unmeasured");
        QTest::addColumn<QStringList>("figures");
        QTest::addColumn<QString>("note");

        // The figures of a complete single leg. Jsc and PCE belong to it because notACell passes
        // an area; the hysteresis index does not, as there is no second leg.
        const QStringList all = {"voc",  "isc", "jsc", "vmp", "imp",
                                 "pmax", "ff",  "pce", "rs",  "rsh"};
        auto sweep = [](const DiodeCell& cell, double start, double end, double step) {
            return testutil::sampleSweep(cell, start, end, step, false, nullptr);
        };
        const ExactFigures px8 = ExactDiode(kPixel8).figures();

        // A 1000 ohm resistor from -1 V to 1 V in 21 points. Its current has the sign of its
        // voltage throughout, so no point delivers power.
        QVector<double> rv, ri;
        for (int k = 0; k <= 20; ++k) {
            rv << -1.0 + 0.1 * k;
            ri << rv.last() / 1000.0;
        }
        QTest::newRow("resistor") << rv << ri << QVector<int>{} << QStringList{}
                                  << "no power generated";
        const auto dark = sweep({0.0, 1e-12, 1.5, 5.0, 1e6}, -0.5, 1.0, 0.01);
        QTest::newRow("dark diode") << dark.voltages << dark.currents << QVector<int>{}
                                    << QStringList{} << "no power generated";
        // These zeros are real readings, so the curve is complete and simply generates nothing.
        // The same zeros marked unmeasured, in the last row, lead to a different note.
        QTest::newRow("open device: every current a measured zero")
            << rv << QVector<double>(rv.size(), 0.0) << QVector<int>{} << QStringList{}
            << "no power generated";

        // quellin-sim's pixels that are not cells, read with its noise: a
        // current a noise step off zero near 0 V is no power.
        const std::pair<const char*, DiodeCell> sim_devices[] = {
            {"sim pixel 1, 10 ohm", {0.0, 0.0, 1.0, 0.0, 10.0}},
            {"sim pixel 4, 10 kohm", {0.0, 0.0, 1.0, 0.0, 1e4}},
            {"sim pixel 12, 1 Mohm", {0.0, 0.0, 1.0, 0.0, 1e6}},
            {"sim pixel 6, diode", {0.0, 1e-12, 1.5, 5.0, 1e6}},
            {"sim pixel 7, diode", {0.0, 1e-10, 2.0, 20.0, 1e5}},
            {"sim pixel 11, diode", {0.0, 1e-14, 1.2, 100.0, 1e7}},
        };
        // A fixed seed for each row, 500 to 523 for six devices at four steps, keeps a failure
        // repeatable.
        unsigned seed = 500;
        for (const auto& [name, device] : sim_devices) {
            for (const double step : {0.001, 0.005, 0.01, 0.1}) {
                testutil::SimulatorNoise noise(seed++);
                const auto s = testutil::sampleSweep(device, -1.0, 1.0, step, false, &noise);
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, noisy, %2 mV").arg(name).arg(step * 1000)))
                    << s.voltages << s.currents << QVector<int>{} << QStringList{}
                    << "no power generated";
            }
        }

        // Ends before the maximum power point near 0.6 V, so the power figures are withheld along
        // with Voc. What is read around 0 V remains.
        const auto early = sweep(kPixel8, -0.2, 0.4, 0.01);
        QTest::newRow("stops well short of Voc")
            << early.voltages << early.currents << QVector<int>{}
            << QStringList{"isc", "jsc", "rsh"} << "Voc beyond the sweep";
        // The maximum lies inside the sweep this time, so Vmp, Imp and Pmax stand. FF needs Voc
        // and is absent with it, and so is Rs.
        const auto past_mpp = sweep(kPixel8, -0.2, px8.voc - 0.04, 0.01);
        QTest::newRow("stops between the maximum power point and Voc")
            << past_mpp.voltages << past_mpp.currents << QVector<int>{}
            << QStringList{"isc", "jsc", "vmp", "imp", "pmax", "pce", "rsh"}
            << "Voc beyond the sweep";
        // Sweeps of 91 points that end 4 mV and 6 mV short of Voc.
        const auto near_voc = sweep(kPixel8, px8.voc - 0.904, px8.voc - 0.004, 0.01);
        // The last point is 4 mV below Voc, so Voc has to be extrapolated; up to half a step, 5 mV
        // here, that is accepted and nothing is noted.
        QTest::newRow("stops within half a step of Voc")
            << near_voc.voltages << near_voc.currents << QVector<int>{} << all << "";
        const auto short_voc = sweep(kPixel8, px8.voc - 0.906, px8.voc - 0.006, 0.01);
        QTest::newRow("stops more than half a step short of Voc")
            << short_voc.voltages << short_voc.currents << QVector<int>{}
            << QStringList{"isc", "jsc", "vmp", "imp", "pmax", "pce", "rsh"}
            << "Voc beyond the sweep";

        // The counterpart at the other end: without Isc there is no Jsc and no FF, and Rsh, the
        // slope at 0 V, is missing as well.
        const auto late = sweep(kPixel8, 0.2, 1.0, 0.01);
        QTest::newRow("starts above 0 V")
            << late.voltages << late.currents << QVector<int>{}
            << QStringList{"voc", "vmp", "imp", "pmax", "pce", "rs"} << "Isc beyond the sweep";
        const auto close = sweep(kPixel8, 0.004, 1.0, 0.01);
        QTest::newRow("starts within half a step above 0 V")
            << close.voltages << close.currents << QVector<int>{} << all << "";
        // 6 mV is past the limit of half a step, so the outcome equals that of a sweep starting at
        // 0.2 V, while the 4 mV of the row before still gives all figures.
        const auto off = sweep(kPixel8, 0.006, 1.0, 0.01);
        QTest::newRow("starts more than half a step above 0 V")
            << off.voltages << off.currents << QVector<int>{}
            << QStringList{"voc", "vmp", "imp", "pmax", "pce", "rs"} << "Isc beyond the sweep";

        QTest::newRow("two points") << QVector<double>{0.0, 0.5} << QVector<double>{-0.02, -0.018}
                                    << QVector<int>{} << QStringList{} << "fewer than three points";
        QTest::newRow("no points") << QVector<double>{} << QVector<double>{} << QVector<int>{}
                                   << QStringList{} << "fewer than three points";
        // Points 0 and 2 are left, one too few. The zeros at the other places only fill the array;
        // recordOf ignores them.
        QTest::newRow("five points, three unmeasured")
            << QVector<double>{0.0, 0.2, 0.4, 0.6, 0.8}
            << QVector<double>{-0.02, 0.0, -0.019, 0.0, 0.0} << QVector<int>{1, 3, 4}
            << QStringList{} << "fewer than three points";
        QTest::newRow("every point unmeasured") << rv << QVector<double>(rv.size(), 0.0) << [&] {
            QVector<int> all_points;
            for (int k = 0; k < rv.size(); ++k)
                all_points << k;
            return all_points;
        }() << QStringList{} << "fewer than three points";
    }

    void notACell() {
        QFETCH(QVector<double>, voltages);
        QFETCH(QVector<double>, currents);
        QFETCH(QVector<int>, unmeasured);
        QFETCH(QStringList, figures);
        QFETCH(QString, note);

        const QVector<LegFigures> legs = voltrace::CellFigures::forPixel(
            recordOf(voltages, currents, unmeasured), CellConditions{0.1, 100.0});
        // Holds for the record without points too: forPixel returns one leg with a note rather
        // than an empty list.
        QCOMPARE(legs.size(), 1);
        const LegFigures& f = legs[0];
        QCOMPARE(present(f), figures);
        QCOMPARE(f.hasAny(), !figures.isEmpty());
        // Every text contains the empty string, so an expected empty note has to be compared for
        // equality; contains would accept any note.
        if (note.isEmpty())
            QCOMPARE(f.note, note);
        else
            QVERIFY2(f.note.contains(note), qPrintable(f.note));
    }

    void unmeasuredPoints_data() {
        QTest::addColumn<QVector<int>>("unmeasured");

        // Pixel 8 from -0.2 V at 10 mV: index 20 is 0 V, the maximum power
        // point lies near 0.6 V (index 80), Voc near 0.73 V (index 93).
        const ExactFigures px8 = ExactDiode(kPixel8).figures();
        // Rounded down to the last sample below Voc, so this index and the next one bracket it:
        // (0.73 + 0.2) / 0.01 gives 93 and 94. The maximum power point below is rounded to the
        // nearest sample instead.
        const int voc_index = static_cast<int>(std::floor((px8.voc + 0.2) / 0.01));
        const int mpp_index = static_cast<int>(std::round((px8.vmp + 0.2) / 0.01));
        QTest::newRow("at 0 V") << QVector<int>{19, 20, 21};
        QTest::newRow("at the maximum power point") << QVector<int>{mpp_index};
        QTest::newRow("either side of Voc") << QVector<int>{voc_index, voc_index + 1};
        // Indices 100 to 120 are the samples from 0.8 V to 1.0 V, all beyond Voc.
        QTest::newRow("a compliance run to the end") << [] {
            QVector<int> tail;
            for (int k = 100; k <= 120; ++k)
                tail << k;
            return tail;
        }();
        QTest::newRow("every fifth point") << [] {
            // Masks indices 2, 7, 12 and so on to 117, which is 24 of the 121 points.
            QVector<int> fifth;
            for (int k = 2; k <= 120; k += 5)
                fifth << k;
            return fifth;
        }();
    }

    void unmeasuredPoints() {
        QFETCH(QVector<int>, unmeasured);

        const testutil::SampledSweep s =
            testutil::sampleSweep(kPixel8, -0.2, 1.0, 0.01, false, nullptr);
        // A calculation that took these zeros for readings would show it: at the maximum power
        // point, for example, the power would drop to nothing in the middle of the curve.
        QVector<double> currents = s.currents;
        for (int k : unmeasured)
            currents[k] = 0.0; // as the record holds them
        const ExactFigures exact = ExactDiode(kPixel8).figures();
        const QVector<LegFigures> legs = voltrace::CellFigures::forPixel(
            recordOf(s.voltages, currents, unmeasured), CellConditions{});
        // A gap in the readings must not be mistaken for a turning point and split the sweep.
        QCOMPARE(legs.size(), 1);
        const LegFigures& f = legs[0];
        const QString got = describe(f);
        QVERIFY2(f.note.isEmpty(), qPrintable(got));
        // The limits are wider than for a complete curve at the same step, 1 mV against 0.5 mV for
        // Voc and 15 % against 10 % for the resistances, because the fits have to reach across the
        // gaps.
        QVERIFY2(within(f.voc, exact.voc, 1e-3, false), qPrintable(got));
        QVERIFY2(within(f.isc, exact.isc, 2e-3, true), qPrintable(got));
        QVERIFY2(within(f.pmax, exact.pmax, 2e-3, true), qPrintable(got));
        QVERIFY2(within(f.ff, exact.ff, 0.004, false), qPrintable(got));
        QVERIFY2(within(f.rs, exact.rs, 0.15, true), qPrintable(got));
        QVERIFY2(within(f.rsh, exact.rsh, 0.15, true), qPrintable(got));
    }

    void strayReading_data() {
        QTest::addColumn<bool>("at_voc");
        QTest::addColumn<double>("stray");
        QTest::addColumn<double>("voc_tolerance");
        QTest::addColumn<double>("isc_tolerance");

        // A reading off by 1 % of Isc moves the figure fitted through it by
        // about half as much, not by all of it: Isc within 0.6 %, Voc
        // within 0.5 mV (the reading alone would move it 0.8 mV).
        QTest::newRow("at 0 V, high") << false << 0.01 << 0.5e-3 << 0.006;
        QTest::newRow("at 0 V, low") << false << -0.01 << 0.5e-3 << 0.006;
        // With the stray at Voc, Isc keeps the ordinary 0.1 %: a bad reading at one end of the
        // curve may not disturb the figure at the other.
        QTest::newRow("nearest Voc, high") << true << 0.01 << 0.5e-3 << 1e-3;
        QTest::newRow("nearest Voc, low") << true << -0.01 << 0.5e-3 << 1e-3;
    }

    void strayReading() {
        QFETCH(bool, at_voc);
        QFETCH(double, stray);
        QFETCH(double, voc_tolerance);
        QFETCH(double, isc_tolerance);

        const ExactFigures exact = ExactDiode(kPixel8).figures();
        testutil::SampledSweep s = testutil::sampleSweep(kPixel8, -0.2, 1.0, 0.01, false, nullptr);
        // Index 20 is 0 V on this grid; for Voc the nearest sample is taken, on whichever side it
        // lies.
        const int k = at_voc ? static_cast<int>(std::round((exact.voc + 0.2) / 0.01)) : 20;
        // The current is negative at 0 V, so a high stray reading makes it smaller in magnitude:
        // near -20 mA, 1 % of Isc moves it to about -19.8 mA.
        s.currents[k] += stray * exact.isc;
        const LegFigures f =
            voltrace::CellFigures::forLeg(s.voltages, s.currents, {}, CellConditions{});
        const QString got = describe(f);
        QVERIFY2(within(f.voc, exact.voc, voc_tolerance, false), qPrintable(got));
        QVERIFY2(within(f.isc, exact.isc, isc_tolerance, true), qPrintable(got));
    }

    void forPixels_data() {
        QTest::addColumn<QVector<int>>("pixels");

        QTest::newRow("one pixel") << QVector<int>{4};
        // The numbers are out of order on purpose of the check: sorted output would fail.
        QTest::newRow("measuring order kept") << QVector<int>{12, 3, 7};
    }

    void forPixels() {
        QFETCH(QVector<int>, pixels);

        // Each pixel a cell of its own photocurrent, so its figures tell
        // which record they came from.
        QVector<std::pair<int, PixelRecord>> records;
        for (int pixel : pixels) {
            DiodeCell cell = kPixel8;
            // The pixel number in mA, so pixel 12 yields about 12 mA. A number of zero would not
            // work here, as the cell would generate nothing.
            cell.photocurrent = 1e-3 * pixel;
            const auto s = testutil::sampleSweep(cell, -0.2, 1.0, 0.01, false, nullptr);
            records.append({pixel, recordOf(s.voltages, s.currents)});
        }
        const QVector<voltrace::PixelFigures> out =
            voltrace::CellFigures::forPixels(records, CellConditions{});
        QCOMPARE(out.size(), pixels.size());
        for (int k = 0; k < pixels.size(); ++k) {
            // Results are matched by position as well as by number, which ties the output order to
            // the input order.
            QCOMPARE(out[k].pixel, pixels[k]);
            QCOMPARE(out[k].legs.size(), 1);
            // 5 % leaves room for Isc to differ from the photocurrent and is still far less than
            // the distance between the pixels 3, 7 and 12.
            QVERIFY(within(out[k].legs[0].isc, 1e-3 * pixels[k], 0.05, true));
        }
    }
};

// Supplies a main function without an application object, since nothing here needs an event loop.
// The moc output is included afterwards because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_APPLESS_MAIN(CellFiguresTest)
#include "tst_CellFigures.moc"
