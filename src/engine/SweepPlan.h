// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a run will do, derived from one settings record before anything is
// sent: how to reach the instrument, which channel sweeps, the current-range
// thresholds and starting ranges, the sampling rates as the instrument takes
// them, the voltage list and the pixel list. A value, computed once per run;
// the engine follows it, and the run's progress counts its points.

#include <array>

#include <QString>
#include <QVector>

namespace voltrace {

struct SettingsRecord;

struct SweepPlan {
    QString address;
    int port = 0; // 0: a serial port; otherwise the TCP port
    QString primary_smu_no = QStringLiteral("smu1");
    QString secondary_smu_no = QStringLiteral("smu2");
    // Step-up and step-down thresholds by range index, in amperes.
    std::array<double, 6> limit_i_up{};
    std::array<double, 6> limit_i_down{};
    bool auto_range = true;
    int i_range = 1; // the starting range
    int osr = 6;
    double start_v = 0.0;
    double end_v = 1.0;
    double inc_v = 0.1; // its sign points from start to end
    double settle_time = 0.0;
    int hysteresis = 0;
    int switching = 0;
    QVector<int> pixel_list;
    bool use_secondary = false;
    double second_v = 0.0;
    bool plot_secondary = false;
    bool second_auto_range = true;
    int second_i_range = 1;
    int second_osr = 6;
    QVector<double> volt_list; // the forward leg

    // The plan for these settings; raises quellin::ValueError with the text
    // the user sees for a sweep that cannot run ("Voltage increment cannot
    // be zero.", "Start and end voltage cannot be equal.", "Too many voltage
    // points."). Reads no SAVING key and opens nothing.
    static SweepPlan fromSettings(const SettingsRecord& settings);

    // Points of one pixel's sweep; a hysteresis sweep counts both legs, the
    // turning point once.
    int expectedPoints() const;
};

} // namespace voltrace
