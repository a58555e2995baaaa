// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CellFigures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "records/MeasurementRecords.h"

namespace voltrace {

bool LegFigures::hasAny() const {
    return voc || isc || jsc || vmp || imp || pmax || ff || pce || rs || rsh || hi;
}

namespace {

const QString kFewerThanThree = QStringLiteral("fewer than three points");
const QString kNoPower = QStringLiteral("no power generated");
const QString kVocBeyond = QStringLiteral("Voc beyond the sweep");
const QString kIscBeyond = QStringLiteral("Isc beyond the sweep");
const QString kMaximumBeyond = QStringLiteral("maximum power beyond the sweep");

// A point in the generating quadrant: x is the voltage and y the current,
// both turned so that the cell gives power where x > 0 and y > 0 (y the
// current the cell delivers, the photocurrent's direction positive).
struct CellPoint {
    double x;
    double y;
};

// The quadratic c0 + c1 t + c2 t^2 in t = (x - centre) / scale.
struct Quadratic {
    double centre = 0.0;
    double scale = 1.0;
    std::array<double, 3> c{};

    double at(double x) const {
        const double t = (x - centre) / scale;
        return c[0] + t * (c[1] + t * c[2]);
    }
    double slope(double x) const {
        const double t = (x - centre) / scale;
        return (c[1] + 2.0 * t * c[2]) / scale;
    }
};

// Least-squares quadratic through the points (three points: the one through
// them; two: the straight line). False when the points do not determine it.
bool fitQuadratic(const std::vector<CellPoint>& pts, double centre, double scale, Quadratic& q) {
    q.centre = centre;
    q.scale = scale;
    q.c = {0.0, 0.0, 0.0};
    const int order = std::min<int>(3, static_cast<int>(pts.size()));
    if (order < 2)
        return false;
    // Normal equations, solved by Gaussian elimination with pivoting; the
    // centred, scaled abscissa keeps them well conditioned.
    double a[3][4] = {};
    for (const CellPoint& p : pts) {
        const double t = (p.x - centre) / scale;
        const double powers[3] = {1.0, t, t * t};
        for (int r = 0; r < order; ++r) {
            for (int c = 0; c < order; ++c)
                a[r][c] += powers[r] * powers[c];
            a[r][3] += powers[r] * p.y;
        }
    }
    for (int col = 0; col < order; ++col) {
        int pivot = col;
        for (int r = col + 1; r < order; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        if (!(std::abs(a[pivot][col]) > 1e-12 * std::abs(a[0][0])))
            return false;
        if (pivot != col)
            for (int c = 0; c < 4; ++c)
                std::swap(a[col][c], a[pivot][c]);
        for (int r = 0; r < order; ++r) {
            if (r == col)
                continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < 4; ++c)
                a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < order; ++r)
        q.c[static_cast<size_t>(r)] = a[r][3] / a[r][r];
    return std::isfinite(q.c[0]) && std::isfinite(q.c[1]) && std::isfinite(q.c[2]);
}

// The points of the sorted list nearest `x`, at most `count` of them.
std::vector<CellPoint> nearest(const std::vector<CellPoint>& pts, double x, int count) {
    // The nearest points of a sorted list form one run around x.
    auto hi = std::lower_bound(pts.begin(), pts.end(), x,
                               [](const CellPoint& p, double v) { return p.x < v; });
    size_t right = static_cast<size_t>(hi - pts.begin());
    size_t left = right; // [left, right) taken so far
    const size_t want = std::min(pts.size(), static_cast<size_t>(count));
    while (right - left < want) {
        if (left == 0)
            ++right;
        else if (right == pts.size())
            --left;
        else if (x - pts[left - 1].x <= pts[right].x - x)
            --left;
        else
            ++right;
    }
    return std::vector<CellPoint>(pts.begin() + static_cast<long>(left),
                                  pts.begin() + static_cast<long>(right));
}

// The root of the fitted quadratic nearest `guess`, within [lo, hi].
bool rootNear(const Quadratic& q, double guess, double lo, double hi, double& root) {
    const double a = q.c[2], b = q.c[1], c = q.c[0];
    std::array<double, 2> roots{};
    int n = 0;
    if (std::abs(a) <= 1e-12 * (std::abs(b) + std::abs(c))) {
        if (b == 0.0)
            return false;
        roots[n++] = -c / b;
    } else {
        const double disc = b * b - 4.0 * a * c;
        if (disc < 0.0)
            return false;
        // The stable pair of formulas: no cancellation in either root.
        const double s = -0.5 * (b + std::copysign(std::sqrt(disc), b));
        if (s != 0.0) {
            roots[n++] = c / s;
            roots[n++] = s / a;
        } else {
            roots[n++] = 0.0;
        }
    }
    bool found = false;
    for (int i = 0; i < n; ++i) {
        const double x = q.centre + q.scale * roots[static_cast<size_t>(i)];
        if (!std::isfinite(x) || x < lo || x > hi)
            continue;
        if (!found || std::abs(x - guess) < std::abs(root - guess))
            root = x;
        found = true;
    }
    return found;
}

// The typical spacing of the measured voltages: the median of the gaps
// between neighbours, so a few unmeasured points do not widen it.
double typicalStep(const std::vector<CellPoint>& pts) {
    std::vector<double> gaps;
    gaps.reserve(pts.size());
    for (size_t i = 1; i < pts.size(); ++i) {
        const double d = pts[i].x - pts[i - 1].x;
        if (d > 0.0)
            gaps.push_back(d);
    }
    if (gaps.empty())
        return 0.0;
    auto mid = gaps.begin() + static_cast<long>(gaps.size() / 2);
    std::nth_element(gaps.begin(), mid, gaps.end());
    return *mid;
}

// The scatter of the readings about a smooth curve, from how far each point
// lies off the straight line through its neighbours (robustly: the median
// of those distances, scaled to a Gaussian's deviation). Points [from, to).
double readingScatter(const std::vector<CellPoint>& pts, size_t from, size_t to) {
    std::vector<double> offsets;
    for (size_t i = from + 1; i + 1 < to; ++i) {
        const CellPoint& a = pts[i - 1];
        const CellPoint& m = pts[i];
        const CellPoint& b = pts[i + 1];
        if (!(b.x > a.x))
            continue;
        offsets.push_back(std::abs(m.y - (a.y + (b.y - a.y) * (m.x - a.x) / (b.x - a.x))));
    }
    if (offsets.empty())
        return 0.0;
    auto mid = offsets.begin() + static_cast<long>(offsets.size() / 2);
    std::nth_element(offsets.begin(), mid, offsets.end());
    // For evenly spaced points the offset carries 1.5 times the variance of
    // one reading; 1.4826 turns a median deviation into a Gaussian one.
    return 1.4826 * *mid / std::sqrt(1.5);
}

struct PowerPoint {
    double x = 0.0;
    double y = 0.0;
    double p = 0.0;
};

// The curve y = y1 + b (e^(k (x - x1)) - 1) through three points, the form
// of a diode's current: between measured points it follows a cell's curve
// where a polynomial cannot, at any step.
struct ExponentialCurve {
    double x1 = 0.0;
    double y1 = 0.0;
    double b = 0.0;
    double k = 0.0;
    bool straight = false; // k too small to tell: the straight line y1 + b u

    double at(double x) const {
        const double u = x - x1;
        return straight ? y1 + b * u : y1 + b * std::expm1(k * u);
    }
    double slope(double x) const { return straight ? b : b * k * std::exp(k * (x - x1)); }
};

// False when no such curve passes through the points: they do not fall or
// rise steadily, or only a step (hundreds of e-folds between them) would.
bool fitExponential(const CellPoint& p0, const CellPoint& p1, const CellPoint& p2,
                    ExponentialCurve& out) {
    const double d1 = p1.y - p0.y, d2 = p2.y - p1.y;
    if (d1 == 0.0 || d2 == 0.0 || (d1 > 0.0) != (d2 > 0.0))
        return false;
    const double ratio = d2 / d1;
    // In u = x - x1 the ratio (e^(k u2) - 1) / (1 - e^(k u0)) rises with k
    // from 0 towards infinity; its value at k = 0 is u2 / -u0.
    const double u0 = p0.x - p1.x, u2 = p2.x - p1.x;
    if (!(u0 < 0.0 && u2 > 0.0))
        return false;
    auto ratioAt = [&](double k) {
        if (std::abs(k * u2) < 1e-8 && std::abs(k * u0) < 1e-8)
            return u2 / -u0;
        return std::expm1(k * u2) / -std::expm1(k * u0);
    };
    const double span = u2 - u0;
    double lo = -400.0 / span, hi = 400.0 / span;
    if (!(ratio > ratioAt(lo) && ratio < ratioAt(hi)))
        return false;
    for (int i = 0; i < 200 && hi - lo > 1e-14 * (std::abs(lo) + std::abs(hi) + 1.0); ++i) {
        const double mid = 0.5 * (lo + hi);
        if (ratioAt(mid) < ratio)
            lo = mid;
        else
            hi = mid;
    }
    out.x1 = p1.x;
    out.y1 = p1.y;
    out.k = 0.5 * (lo + hi);
    out.straight = std::abs(out.k * span) < 1e-9;
    out.b = out.straight ? d1 / -u0 : d1 / -std::expm1(out.k * u0);
    return std::isfinite(out.b) && std::isfinite(out.k);
}

// Where the curve crosses y = 0, within [lo, hi].
bool exponentialRoot(const ExponentialCurve& curve, double lo, double hi, double& root) {
    double u = 0.0;
    if (curve.straight) {
        if (curve.b == 0.0)
            return false;
        u = -curve.y1 / curve.b;
    } else {
        const double arg = -curve.y1 / curve.b;
        if (!(arg > -1.0))
            return false;
        u = std::log1p(arg) / curve.k;
    }
    root = curve.x1 + u;
    return std::isfinite(root) && root >= lo && root <= hi;
}

// The maximum of P = x y on [x0, x2] for the exponential curve through the
// three points; false when there is no such curve or its maximum is not
// inside the interval.
bool exponentialMaximum(const CellPoint& p0, const CellPoint& p1, const CellPoint& p2,
                        PowerPoint& out) {
    ExponentialCurve curve;
    if (!fitExponential(p0, p1, p2, curve))
        return false;
    // dP/dx = y + x y'; P is unimodal on the interval for a falling curve,
    // so its maximum is where the derivative changes sign.
    auto dp = [&](double x) { return curve.at(x) + x * curve.slope(x); };
    double a = p0.x, c = p2.x;
    if (!(dp(a) > 0.0 && dp(c) < 0.0))
        return false;
    for (int i = 0; i < 200 && c - a > 1e-15 * (std::abs(a) + std::abs(c)); ++i) {
        const double mid = 0.5 * (a + c);
        if (dp(mid) > 0.0)
            a = mid;
        else
            c = mid;
    }
    const double x = 0.5 * (a + c);
    out.x = x;
    out.y = curve.at(x);
    out.p = x * out.y;
    return std::isfinite(out.p) && out.y > 0.0;
}

// The maximum of the parabola through the three powers, when it lies
// between the outer points.
bool parabolaMaximum(const CellPoint& p0, const CellPoint& p1, const CellPoint& p2,
                     PowerPoint& out) {
    const std::vector<CellPoint> power = {
        {p0.x, p0.x * p0.y}, {p1.x, p1.x * p1.y}, {p2.x, p2.x * p2.y}};
    Quadratic q;
    if (!fitQuadratic(power, p1.x, p2.x - p0.x, q) || !(q.c[2] < 0.0))
        return false;
    const double x = q.centre - q.scale * q.c[1] / (2.0 * q.c[2]);
    if (!(x >= p0.x && x <= p2.x))
        return false;
    // The current at the maximum from the straight lines between the points.
    const CellPoint& a = x <= p1.x ? p0 : p1;
    const CellPoint& b = x <= p1.x ? p1 : p2;
    const double y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    out.x = x;
    out.y = y;
    out.p = x * y;
    return y > 0.0 && std::isfinite(out.p);
}

void addNote(QString& note, const QString& reason) {
    if (note.contains(reason))
        return;
    if (!note.isEmpty())
        note += QStringLiteral("; ");
    note += reason;
}

// The slope resistance |dV/dI| from a fitted slope dI/dV; none for a flat fit.
std::optional<double> slopeResistance(double slope) {
    if (!(std::abs(slope) > 0.0) || !std::isfinite(1.0 / slope))
        return std::nullopt;
    return 1.0 / std::abs(slope);
}

// The points a local fit uses: five near a crossing, so that one noisy point
// does not decide the figure.
constexpr int kFitPoints = 5;
// How many times the readings' scatter a cell's current stands clear of it.
constexpr double kSignificance = 6.0;

} // namespace

namespace CellFigures {

LegFigures forLeg(const QVector<double>& voltages, const QVector<double>& currents,
                  const QVector<bool>& unmeasured, const CellConditions& conditions) {
    LegFigures out;
    const int n = std::min(voltages.size(), currents.size());
    if (n >= 2 && voltages[n - 1] < voltages[0])
        out.direction = SweepDirection::Reverse;

    std::vector<CellPoint> measured;
    measured.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (i < unmeasured.size() && unmeasured[i])
            continue;
        if (!std::isfinite(voltages[i]) || !std::isfinite(currents[i]))
            continue;
        measured.push_back({voltages[i], currents[i]});
    }
    if (measured.size() < 3) {
        out.note = kFewerThanThree;
        return out;
    }
    std::stable_sort(measured.begin(), measured.end(),
                     [](const CellPoint& a, const CellPoint& b) { return a.x < b.x; });
    const double step = typicalStep(measured);
    if (!(step > 0.0)) {
        out.note = kFewerThanThree;
        return out;
    }

    // The quadrant where the curve gives most power: V > 0 with I < 0, or
    // its mirror. Points within a quarter step of 0 V do not count: there a
    // reading a few microvolts off zero times a noisy current tells nothing.
    double best_positive = 0.0, best_negative = 0.0;
    for (const CellPoint& p : measured) {
        if (std::abs(p.x) <= 0.25 * step || !(p.x * p.y < 0.0))
            continue;
        double& best = p.x > 0.0 ? best_positive : best_negative;
        best = std::max(best, std::abs(p.x * p.y));
    }
    if (best_positive == 0.0 && best_negative == 0.0) {
        out.note = kNoPower;
        return out;
    }
    const double sign = best_positive >= best_negative ? 1.0 : -1.0;
    std::vector<CellPoint> pts;
    pts.reserve(measured.size());
    for (const CellPoint& p : measured)
        pts.push_back({sign * p.x, -sign * p.y});
    if (sign < 0.0)
        std::reverse(pts.begin(), pts.end());

    size_t best = 0;
    double best_power = -1.0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const CellPoint& p = pts[i];
        if (p.x > 0.25 * step && p.y > 0.0 && p.x * p.y > best_power) {
            best_power = p.x * p.y;
            best = i;
        }
    }
    // A current that is a few noise steps off zero near 0 V is no power:
    // the best point's current must stand well clear of the readings'
    // scatter, judged where a cell's curve is smooth (below its best point)
    // or, with too few points there, over the whole sweep.
    const double scatter =
        best >= 6 ? readingScatter(pts, 0, best + 1) : readingScatter(pts, 0, pts.size());
    if (!(pts[best].y > kSignificance * scatter)) {
        out.note = kNoPower;
        return out;
    }
    const double half = 0.5 * step;
    const double first_x = pts.front().x, last_x = pts.back().x;

    // Isc and the slope at 0 V.
    std::optional<double> isc;
    if (first_x <= half) {
        Quadratic q;
        if (fitQuadratic(nearest(pts, 0.0, kFitPoints), 0.0, step, q)) {
            isc = std::abs(q.at(0.0));
            out.rsh = slopeResistance(q.slope(0.0));
        }
    } else {
        addNote(out.note, kIscBeyond);
    }

    // Voc: where the delivered current falls through zero above the best
    // point.
    std::optional<double> voc;
    {
        size_t j = best + 1;
        while (j < pts.size() && pts[j].y > 0.0)
            ++j;
        double guess = 0.0, lo = 0.0, hi = 0.0;
        bool candidate = false;
        if (j < pts.size()) {
            const CellPoint& a = pts[j - 1];
            const CellPoint& b = pts[j];
            guess = a.x + (b.x - a.x) * a.y / (a.y - b.y);
            lo = a.x - step;
            hi = b.x + step;
            candidate = true;
        } else if (pts.size() > best + 1) {
            // No zero crossing measured: one within half a step beyond the
            // last point still counts.
            guess = last_x;
            lo = last_x - half;
            hi = last_x + half;
            candidate = true;
        }
        Quadratic q;
        double root = 0.0;
        if (candidate && fitQuadratic(nearest(pts, guess, kFitPoints), guess, step, q) &&
            rootNear(q, guess, lo, hi, root) && root > 0.0) {
            voc = root;
            out.rs = slopeResistance(q.slope(root));
        } else {
            addNote(out.note, kVocBeyond);
        }
        // Steps wide against the diode's own scale (more than an e-fold of
        // current between neighbours) bend the curve more than a parabola
        // over five points follows; the diode's form through the two
        // points below the crossing and the one above it does.
        if (voc && j < pts.size()) {
            size_t first = j < 2 ? 0 : j - 2;
            ExponentialCurve curve;
            double eroot = 0.0;
            if (fitExponential(pts[first], pts[first + 1], pts[first + 2], curve) &&
                std::abs(curve.k) * step > 1.0 && exponentialRoot(curve, lo, hi, eroot) &&
                eroot > 0.0) {
                voc = eroot;
                out.rs = slopeResistance(curve.slope(eroot));
            }
        }
    }

    // The maximum power point, refined between the measured points.
    std::optional<PowerPoint> mpp;
    if (best > 0 && best + 1 < pts.size()) {
        PowerPoint p;
        if (exponentialMaximum(pts[best - 1], pts[best], pts[best + 1], p) ||
            parabolaMaximum(pts[best - 1], pts[best], pts[best + 1], p))
            mpp = p;
        else
            mpp = PowerPoint{pts[best].x, pts[best].y, best_power};
    } else {
        addNote(out.note, kMaximumBeyond);
    }

    if (voc)
        out.voc = sign * *voc;
    out.isc = isc;
    if (mpp) {
        out.vmp = sign * mpp->x;
        out.imp = mpp->y;
        out.pmax = mpp->p;
    }
    if (out.pmax && out.voc && out.isc && *out.isc > 0.0)
        out.ff = *out.pmax / (std::abs(*out.voc) * *out.isc);
    if (conditions.area_cm2 > 0.0) {
        if (out.isc)
            out.jsc = 1000.0 * *out.isc / conditions.area_cm2;
        if (out.pmax && conditions.irradiance_mw_cm2 > 0.0)
            out.pce = 1e5 * *out.pmax / (conditions.area_cm2 * conditions.irradiance_mw_cm2);
    }
    return out;
}

QVector<LegFigures> forPixel(const PixelRecord& record, const CellConditions& conditions) {
    const int n = record.size();
    QVector<double> voltages(n), currents(n);
    QVector<bool> unmeasured(n);
    for (int i = 0; i < n; ++i) {
        voltages[i] = record.voltage(i).value;
        currents[i] = record.primaryCurrent(i).value;
        unmeasured[i] = record.primaryCurrent(i).whole_zero;
    }
    // The turning point: the first of the points farthest from the first
    // voltage. A sweep with points after it turned there.
    int turn = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs(voltages[i] - voltages[0]) > std::abs(voltages[turn] - voltages[0]))
            turn = i;
    if (n < 2 || turn == 0 || turn == n - 1)
        return {CellFigures::forLeg(voltages, currents, unmeasured, conditions)};

    LegFigures first = CellFigures::forLeg(voltages.mid(0, turn + 1), currents.mid(0, turn + 1),
                                           unmeasured.mid(0, turn + 1), conditions);
    LegFigures second = CellFigures::forLeg(voltages.mid(turn), currents.mid(turn),
                                            unmeasured.mid(turn), conditions);
    const bool rising_first = voltages[turn] > voltages[0];
    first.direction = rising_first ? SweepDirection::Forward : SweepDirection::Reverse;
    second.direction = rising_first ? SweepDirection::Reverse : SweepDirection::Forward;
    LegFigures& forward = rising_first ? first : second;
    LegFigures& reverse = rising_first ? second : first;
    // PCE is Pmax over the same light and area in both legs: their ratio,
    // and so the index, is the same from either.
    const std::optional<double> fwd = forward.pce ? forward.pce : forward.pmax;
    const std::optional<double> rev = reverse.pce ? reverse.pce : reverse.pmax;
    if (fwd && rev && *rev > 0.0)
        reverse.hi = (*rev - *fwd) / *rev;
    return {forward, reverse};
}

QVector<PixelFigures> forPixels(const QVector<std::pair<int, PixelRecord>>& pixels,
                                const CellConditions& conditions) {
    QVector<PixelFigures> out;
    out.reserve(pixels.size());
    for (const auto& [pixel, record] : pixels)
        out.append(PixelFigures{pixel, forPixel(record, conditions)});
    return out;
}

} // namespace CellFigures

} // namespace voltrace
