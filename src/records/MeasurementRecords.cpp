// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/MeasurementRecords.h"

#include "numbers/NumberText.h"

namespace voltrace {

// Grows pixel records in shared storage and collects them in a list by pixel number. Points are
// written only by append, which either extends the shared vector in place or first copies the
// record's own points to a fresh one; values and the comparison read just the first count points.
// ResultRecord searches its list front to back, so pixels keep the order of their first insertion.
QString Reading::text() const {
    return whole_zero ? QStringLiteral("0") : numbers::formatDouble(value);
}

// With no expected points nothing is reserved, and the first append moves to storage with room for
// 16.
PixelRecord::PixelRecord(bool secondary, int expected_points)
    : storage(std::make_shared<Storage>()), with_secondary(secondary) {
    if (expected_points > 0)
        storage->points.reserve(static_cast<size_t>(expected_points));
}

void PixelRecord::append(const Point& point) {
    if (!storage)
        storage = std::make_shared<Storage>();
    auto& points = storage->points;
    // Points past `count` belong to no snapshot (a snapshot only reads its
    // own first `count`), but a record that is itself an older copy must not
    // write into storage that a longer record fills.
    const bool exclusive = points.size() == static_cast<size_t>(count);
    // A copy with count 3 of a vector now holding 5 points takes its own 3 along instead of
    // writing after the fifth. A full vector is left as well, since push_back would reallocate it
    // under the snapshots.
    if (!exclusive || points.size() == points.capacity()) {
        // Move to new storage; every snapshot keeps the storage it shares.
        auto grown = std::make_shared<Storage>();
        grown->points.reserve(std::max<size_t>(16, static_cast<size_t>(count) * 2));
        grown->points.assign(points.begin(), points.begin() + count);
        storage = std::move(grown);
    }
    // Goes through storage, not the points reference, which after a move still names the old
    // vector, destroyed if no snapshot shares it.
    storage->points.push_back(point);
    ++count;
}

QVector<QString> PixelRecord::keys() const {
    QVector<QString> k{QStringLiteral("voltage"), QStringLiteral("primary_current")};
    if (with_secondary)
        k.append(QStringLiteral("secondary_current"));
    return k;
}

// An unknown key, or "secondary_current" on a record without it, gives an empty list.
QVector<double> PixelRecord::values(const QString& key) const {
    QVector<double> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Point& p = storage->points[static_cast<size_t>(i)];
        if (key == QLatin1String("voltage"))
            out.append(p.voltage.value);
        else if (key == QLatin1String("primary_current"))
            out.append(p.primary_current.value);
        else if (key == QLatin1String("secondary_current") && with_secondary)
            out.append(p.secondary_current.value);
    }
    return out;
}

bool PixelRecord::operator==(const PixelRecord& other) const {
    if (count != other.count || with_secondary != other.with_secondary)
        return false;
    for (int i = 0; i < count; ++i) {
        const Point& a = point(i);
        const Point& b = other.point(i);
        if (!(a.voltage == b.voltage && a.primary_current == b.primary_current))
            return false;
        if (with_secondary && !(a.secondary_current == b.secondary_current))
            return false;
    }
    return true;
}

// A pixel measured again keeps its place: inserting 3, 1, 3 leaves the order 3, 1 with the newer
// record under 3.
void ResultRecord::insert(int pixel, const PixelRecord& record) {
    for (auto& entry : entries) {
        if (entry.first == pixel) {
            entry.second = record;
            return;
        }
    }
    entries.append({pixel, record});
}

bool ResultRecord::contains(int pixel) const {
    for (const auto& entry : entries)
        if (entry.first == pixel)
            return true;
    return false;
}

// An unknown pixel gives one shared empty record. A reference to a found record holds only until
// the list changes.
const PixelRecord& ResultRecord::value(int pixel) const {
    for (const auto& entry : entries)
        if (entry.first == pixel)
            return entry.second;
    static const PixelRecord empty;
    return empty;
}

QVector<int> ResultRecord::pixels() const {
    QVector<int> out;
    for (const auto& entry : entries)
        out.append(entry.first);
    return out;
}

} // namespace voltrace
