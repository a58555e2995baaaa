// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunProgress.h"

#include <algorithm>
#include <cmath>

#include "engine/SweepPlan.h"
#include "quellin/Clock.h"

namespace voltrace {

RunProgress::Plan RunProgress::planFor(const SweepPlan& sweep) {
    Plan plan;
    plan.pixels = sweep.pixel_list.size();
    plan.points_per_pixel = sweep.expectedPoints();
    return plan;
}

RunProgress::RunProgress(quellin::Clock& c) : clock(c) {}

void RunProgress::start(const Plan& plan) {
    run_plan = plan;
    current_pixel = 0;
    points_in_current = 0;
    points_before_current = 0;
    started = true;
    started_at = clock.monotonic();
    paused_total = 0.0;
    paused_at.reset();
    following_pixel = false;
    have_setup = false;
    last_point_active = 0.0;
    pixel_started_active = 0.0;
    first_setup_seconds = 0.0;
    setup_seconds = 0.0;
    setups = 0;
    step_seconds = 0.0;
    steps = 0;
}

void RunProgress::pixelStarted() {
    // Between a pixel's last point and the next pixel's start the engine
    // switches the outputs off and the board back to its rest state: seconds
    // per pixel with the designed reads, which belong to the next pixel's
    // set-up.
    const bool after_points = current_pixel > 0 && points_in_current > 0;
    // A finished pixel counts as its planned points, also one cut short.
    if (current_pixel > 0)
        points_before_current += run_plan.points_per_pixel;
    ++current_pixel;
    points_in_current = 0;
    pixel_started_active = after_points ? last_point_active : activeSeconds();
    following_pixel = after_points;
}

void RunProgress::pointMeasured(int points_in_pixel) {
    const int count = std::clamp(points_in_pixel, 0, std::max(run_plan.points_per_pixel, 0));
    const int added = count - points_in_current;
    if (added <= 0)
        return;
    const double now = activeSeconds();
    if (points_in_current == 0) {
        if (following_pixel) {
            setup_seconds += now - pixel_started_active;
            ++setups;
        } else if (setups == 0) {
            first_setup_seconds = now - pixel_started_active;
        }
        have_setup = true;
    } else {
        step_seconds += now - last_point_active;
        steps += added;
    }
    points_in_current = count;
    last_point_active = now;
}

void RunProgress::pause() {
    if (!paused_at)
        paused_at = clock.monotonic();
}

void RunProgress::resume() {
    if (paused_at) {
        paused_total += clock.monotonic() - *paused_at;
        paused_at.reset();
    }
}

double RunProgress::activeSeconds() const {
    if (!started)
        return 0.0;
    const double now = paused_at ? *paused_at : clock.monotonic();
    return std::max(0.0, now - started_at - paused_total);
}

int RunProgress::pointsDone() const {
    return points_before_current + points_in_current;
}

double RunProgress::fraction() const {
    const int total = run_plan.totalPoints();
    if (total <= 0)
        return 0.0;
    return std::clamp(double(pointsDone()) / total, 0.0, 1.0);
}

std::optional<double> RunProgress::secondsLeft() const {
    const int done = pointsDone();
    if (!started || done < kPointsBeforeEstimate || !have_setup)
        return std::nullopt;
    const double setup = setups > 0 ? setup_seconds / setups : first_setup_seconds;
    // Without a second point yet, a point is paced like a whole set-up.
    const double step = steps > 0 ? step_seconds / steps : setup;
    // Pixels still ahead, and the current one while its set-up goes on.
    const int pixels_ahead =
        std::max(run_plan.pixels - current_pixel + (points_in_current == 0 ? 1 : 0), 0);
    const int left = std::max(run_plan.totalPoints() - done, 0);
    // Each of them costs a set-up with its first point, and one step for
    // every further point.
    const int setups_ahead = std::min(pixels_ahead, left);
    return setups_ahead * setup + (left - setups_ahead) * step;
}

QString RunProgress::timeLeftText(double seconds) {
    const double s = std::max(seconds, 0.0);
    if (s < 60.0) {
        // Up to the next 5 s, never "0 s" while points remain.
        const int rounded = std::max(5, int(std::ceil(s / 5.0)) * 5);
        return rounded >= 60 ? QStringLiteral("about 1 min left")
                             : QStringLiteral("about %1 s left").arg(rounded);
    }
    const int minutes = int(std::lround(s / 60.0));
    if (minutes < 60)
        return QStringLiteral("about %1 min left").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("about %1 h left").arg(minutes / 60);
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString RunProgress::text() const {
    const QChar dot(0x00B7);
    QString out = QStringLiteral("Pixel %1 of %2 %3 point %4 of %5")
                      .arg(std::max(current_pixel, 1))
                      .arg(run_plan.pixels)
                      .arg(dot)
                      .arg(points_in_current)
                      .arg(run_plan.points_per_pixel);
    if (const auto left = secondsLeft())
        out += QStringLiteral(" %1 ").arg(dot) + timeLeftText(*left);
    return out;
}

} // namespace voltrace
