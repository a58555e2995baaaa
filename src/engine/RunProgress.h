// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How far a measurement run has come and about how long it still takes:
// pixel and point counts from the sweep plan, time left from the pace this
// run has kept so far. The window's status bar and voltrace-cli show the same
// line, "Pixel 2 of 4 · point 37 of 151 · about 3 min left". Time spent
// waiting for the user (the pixel-change dialog) does not count toward the
// pace. A pixel's set-up (outputs on, relays settling, the starting-range
// search) costs about a second whatever the sweep, so it is paced apart from
// the points: counted into every point, it would make the first estimate of a
// long run hours too long.

#include <optional>

#include <QString>

namespace quellin {
class Clock;
}

namespace voltrace {

struct SweepPlan;

class RunProgress {
public:
    struct Plan {
        int pixels = 0;
        int points_per_pixel = 0; // a hysteresis sweep counts both legs
        int totalPoints() const { return pixels * points_per_pixel; }
    };

    // The counts of a run's sweep plan.
    static Plan planFor(const SweepPlan& sweep);

    // Points a run must have measured before its pace means anything.
    static constexpr int kPointsBeforeEstimate = 3;

    explicit RunProgress(quellin::Clock& clock);

    void start(const Plan& plan);
    // The engine announced the next pixel.
    void pixelStarted();
    // A point was measured; `points_in_pixel` is the pixel's count so far.
    void pointMeasured(int points_in_pixel);
    // The run waits for the user, and goes on again.
    void pause();
    void resume();
    bool paused() const { return paused_at.has_value(); }

    int pixel() const { return current_pixel; }     // 1-based; 0 before the first
    int point() const { return points_in_current; } // of the current pixel
    const Plan& plan() const { return run_plan; }
    int pointsDone() const;
    // 0..1 of the run's points.
    double fraction() const;
    // Nothing until kPointsBeforeEstimate points were measured.
    std::optional<double> secondsLeft() const;
    bool estimateReady() const { return secondsLeft().has_value(); }

    // "Pixel 2 of 4 · point 37 of 151 · about 3 min left"; without the last
    // part while no estimate exists.
    QString text() const;
    // "about 40 s left", "about 3 min left", "about 1 h 5 min left".
    static QString timeLeftText(double seconds);

private:
    double activeSeconds() const;

    quellin::Clock& clock;
    Plan run_plan;
    int current_pixel = 0;
    int points_in_current = 0;
    int points_before_current = 0;
    bool started = false;
    double started_at = 0.0;
    double paused_total = 0.0;
    std::optional<double> paused_at;
    double last_point_active = 0.0; // active time at the last measured point
    double pixel_started_active = 0.0;
    // Set-up: from a pixel's start to its first point, that point included.
    // From the second pixel on it starts at the previous pixel's last point,
    // so it holds that pixel's switch-off too; those set-ups pace the pixels
    // ahead once there is one.
    bool following_pixel = false; // the current pixel came after measured points
    bool have_setup = false;
    double first_setup_seconds = 0.0;
    double setup_seconds = 0.0;
    int setups = 0;
    // Points after the first of each pixel, and the time between them.
    double step_seconds = 0.0;
    int steps = 0;
};

} // namespace voltrace
