// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/PanelPrecision.h"

#include "numbers/NumberText.h"
#include "records/SettingsRecord.h"

namespace voltrace {

// Rounds a settings record's real values in place and reports those that changed. For each key,
// roundToPanels takes the places from decimals and passes the value through round; changeText then
// words a single reported change.
int PanelPrecision::decimals(const QString& key) {
    if (key == QLatin1String("start_v") || key == QLatin1String("end_v") ||
        key == QLatin1String("second_v"))
        return kVoltDecimals;
    if (key == QLatin1String("inc_v"))
        return kIncrementDecimals;
    if (key == QLatin1String("settle_time"))
        return kSettleDecimals;
    return -1;
}

double PanelPrecision::round(double value, int decimals) {
    // A spin box keeps the number its fixed-point text reads back as; the
    // same text here gives the same double, ties included.
    return QString::number(value, 'f', decimals).toDouble();
}

QVector<PanelPrecision::Change> PanelPrecision::roundToPanels(SettingsRecord& record) {
    QVector<Change> changes;
    const auto fit = [&changes](const char* key, double& member) {
        const QString name = QString::fromLatin1(key);
        const int places = decimals(name);
        const double rounded = round(member, places);
        // The exact comparison is enough because round reads its text back: 0.25 at two places
        // returns the same double and goes unreported, while 0.999 becomes "1.00" and is listed.
        if (rounded != member)
            changes.append({name, member, rounded, places});
        member = rounded;
    };
    fit("start_v", record.start_v);
    fit("end_v", record.end_v);
    fit("inc_v", record.inc_v);
    fit("settle_time", record.settle_time);
    fit("second_v", record.second_v);
    return changes;
}

// The loaded value is written in full and the rounded one with its fixed places, so 1.0 shows as
// "1.00".
QString PanelPrecision::changeText(const Change& change) {
    return QStringLiteral("%1 %2 rounded to %3 as the window would")
        .arg(change.key, numbers::formatDouble(change.loaded),
             QString::number(change.rounded, 'f', change.decimals));
}

} // namespace voltrace
