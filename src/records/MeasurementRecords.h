// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The data a run produces: points, the pixel record (one list per quantity,
// one entry per point in measuring order) and the result record (pixel
// number to pixel record, in measuring order).
//
// A pixel record is a cheap snapshot: it shares append-only storage with the
// record the engine keeps growing and sees only the points it had when it was
// taken. The storage is reserved for the whole sweep up front, so appending
// never moves what a snapshot reads; should a sweep outgrow the reservation,
// the growing record moves to new storage and old snapshots keep the old.

#include <memory>
#include <utility>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QVector>

namespace voltrace {

// One value of a point. A whole-number zero stands for a current that was not
// measured (a point cut short, or a measuring answer that was empty); the data
// files write it "0", while a measured zero is written "0.0".
struct Reading {
    double value = 0.0;
    bool whole_zero = false;

    static Reading measured(double v) { return Reading{v, false}; }
    static Reading notMeasured() { return Reading{0.0, true}; }
    // "0" for the whole-number zero, else the shortest round-trip text.
    QString text() const;
    bool operator==(const Reading& o) const {
        return value == o.value && whole_zero == o.whole_zero;
    }
};

struct Point {
    Reading voltage;
    Reading primary_current;
    Reading secondary_current;

    // The point of set voltage v that was cut short: (v, 0, 0).
    static Point defaultFor(double set_voltage) {
        return Point{Reading::measured(set_voltage), Reading::notMeasured(),
                     Reading::notMeasured()};
    }
};

class PixelRecord {
public:
    PixelRecord() = default;
    // An empty record with or without the "secondary_current" list, with room
    // reserved for the expected number of points.
    explicit PixelRecord(bool with_secondary, int expected_points = 0);

    void append(const Point& point);
    // A copy that later appends to this record cannot change.
    PixelRecord snapshot() const { return *this; }

    int size() const { return count; }
    bool isEmpty() const { return count == 0; }
    bool hasSecondary() const { return with_secondary; }
    // "voltage", "primary_current" and, when measured, "secondary_current".
    QVector<QString> keys() const;

    Point point(int i) const { return storage->points[static_cast<size_t>(i)]; }
    const Reading& voltage(int i) const { return storage->points[static_cast<size_t>(i)].voltage; }
    const Reading& primaryCurrent(int i) const {
        return storage->points[static_cast<size_t>(i)].primary_current;
    }
    const Reading& secondaryCurrent(int i) const {
        return storage->points[static_cast<size_t>(i)].secondary_current;
    }
    // The list under a key, as doubles (the live plot reads them so).
    QVector<double> values(const QString& key) const;

    bool operator==(const PixelRecord& other) const;

private:
    struct Storage {
        std::vector<Point> points; // capacity reserved; never reallocated while shared
    };
    std::shared_ptr<Storage> storage;
    int count = 0;
    bool with_secondary = false;
};

// Pixel number to pixel record, in the order the pixels were measured.
class ResultRecord {
public:
    void insert(int pixel, const PixelRecord& record);
    bool isEmpty() const { return entries.isEmpty(); }
    int size() const { return entries.size(); }
    bool contains(int pixel) const;
    const PixelRecord& value(int pixel) const;
    const QVector<std::pair<int, PixelRecord>>& items() const { return entries; }
    QVector<int> pixels() const;
    void clear() { entries.clear(); }
    bool operator==(const ResultRecord& other) const { return entries == other.entries; }

private:
    QVector<std::pair<int, PixelRecord>> entries;
};

} // namespace voltrace

Q_DECLARE_METATYPE(voltrace::PixelRecord)
Q_DECLARE_METATYPE(voltrace::ResultRecord)
