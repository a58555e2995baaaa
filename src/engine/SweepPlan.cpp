// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/SweepPlan.h"

#include <algorithm>
#include <cmath>

#include "quellin/Address.h"
#include "quellin/Errors.h"
#include "records/SettingsRecord.h"

namespace voltrace {

namespace {

const char* const kIncrementZero = "Voltage increment cannot be zero.";
const char* const kStartEqualsEnd = "Start and end voltage cannot be equal.";
const char* const kNotFinite = "Voltages must be finite numbers.";
const char* const kTooManyPoints = "Too many voltage points.";

// Far above the 21001 points of the panels' finest sweep.
constexpr double kMostPoints = 1e7;

} // namespace

SweepPlan SweepPlan::fromSettings(const SettingsRecord& settings) {
    SweepPlan plan;
    plan.address = settings.address;
    plan.port = quellin::addressPort(plan.address);

    plan.primary_smu_no =
        settings.primary_smu_no == 0 ? QStringLiteral("smu1") : QStringLiteral("smu2");
    plan.secondary_smu_no =
        settings.primary_smu_no == 0 ? QStringLiteral("smu2") : QStringLiteral("smu1");

    // Down-limits are half of each range's full scale; up-limits three
    // quarters, except 0.22 A for the 200 mA range. Entry 0 repeats entry 1.
    plan.limit_i_up = {0.22, 0.22, 0.015, 0.0015, 0.00015, 1.5e-05};
    plan.limit_i_down = {0.1, 0.1, 0.01, 0.001, 0.0001, 1e-05};

    plan.auto_range = settings.i_range == 0;
    plan.i_range = plan.auto_range ? 1 : settings.i_range;
    plan.osr = settings.osr + 1;

    plan.start_v = settings.start_v;
    plan.end_v = settings.end_v;
    plan.inc_v = settings.inc_v;
    plan.settle_time = settings.settle_time;
    plan.hysteresis = settings.hysteresis;
    plan.switching = settings.switching;
    plan.pixel_list = settings.pixel_list;

    plan.use_secondary = settings.secondary_smu;
    plan.second_v = settings.second_v;
    plan.plot_secondary = settings.second_i;
    plan.second_auto_range = settings.second_i_range == 0;
    plan.second_i_range = plan.second_auto_range ? 1 : settings.second_i_range;
    plan.second_osr = settings.second_osr + 1;

    if (plan.inc_v == 0.0)
        throw quellin::ValueError(QString::fromUtf8(kIncrementZero));
    if (plan.start_v == plan.end_v)
        throw quellin::ValueError(QString::fromUtf8(kStartEqualsEnd));

    // The magnitude the user entered stays; its sign follows the sweep.
    if ((plan.start_v < plan.end_v && plan.inc_v < 0.0) ||
        (plan.start_v > plan.end_v && plan.inc_v > 0.0))
        plan.inc_v = -plan.inc_v;

    // The panels cannot produce these, but a hand-written profile can: a
    // sweep without end or beyond any memory is refused before it starts.
    if (!std::isfinite(plan.start_v) || !std::isfinite(plan.end_v) || !std::isfinite(plan.inc_v))
        throw quellin::ValueError(QString::fromUtf8(kNotFinite));

    const double stop_v = plan.end_v + plan.inc_v;
    const double count = std::ceil((stop_v - plan.start_v) / plan.inc_v);
    if (!(count <= kMostPoints))
        throw quellin::ValueError(QString::fromUtf8(kTooManyPoints));
    const long long n = static_cast<long long>(count);
    plan.volt_list.reserve(static_cast<int>(std::max(0LL, n)));
    for (long long k = 0; k < n; ++k)
        plan.volt_list.append(plan.start_v + static_cast<double>(k) * plan.inc_v);
    return plan;
}

int SweepPlan::expectedPoints() const {
    const int forward = volt_list.size();
    return hysteresis && forward > 0 ? 2 * forward - 1 : forward;
}

} // namespace voltrace
