// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How many decimals each real setting has in the window's panels, and the
// rounding a spin box applies when a profile's value is put into it. The
// window measures what its spin boxes hold, so a profile's 0.999 V end is
// swept as 1.00 V there; voltrace-cli applies the same rounding to a loaded
// profile, so one profile gives one sweep wherever it runs. The panels take
// their decimals from here.

#include <QString>
#include <QVector>

namespace voltrace {

struct SettingsRecord;

class PanelPrecision {
public:
    // Voltages (start_v, end_v, second_v): 10 mV steps.
    static constexpr int kVoltDecimals = 2;
    // The increment (inc_v): steps finer than 10 mV are common for the knee
    // of a diode.
    static constexpr int kIncrementDecimals = 3;
    // The settle time (settle_time), in seconds.
    static constexpr int kSettleDecimals = 3;

    // The decimals of a real key of the record ("start_v", "end_v", "inc_v",
    // "settle_time", "second_v"); -1 for any other key.
    static int decimals(const QString& key);

    // `value` as a spin box of `decimals` decimals holds it: rounded to the
    // nearest text of that many decimals, read back.
    static double round(double value, int decimals);

    // One real value that the panels would hold differently.
    struct Change {
        QString key;
        double loaded = 0.0;  // as the profile gave it
        double rounded = 0.0; // as the panel holds it
        int decimals = 0;
    };

    // Rounds the record's real values to the panels' decimals, in the
    // record's key order, and gives each value that changed.
    static QVector<Change> roundToPanels(SettingsRecord& record);

    // "end_v 0.999 rounded to 1.00 as the window would".
    static QString changeText(const Change& change);
};

} // namespace voltrace
