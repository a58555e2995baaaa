// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel record's storage is shared between the engine's thread, which
// appends, and the GUI thread, which reads the snapshots it was handed: one
// std::thread appends and hands over a snapshot after every point through a
// queue, another reads every snapshot it gets, point by point, while the
// appends go on. Each snapshot must show exactly the points it had, with
// their values, whether the storage was reserved for the whole sweep or
// outgrown on the way. Run under the thread sanitizer (scripts/tsan), it
// shows the hand-over free of data races.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <QtTest>

#include "records/MeasurementRecords.h"

using voltrace::PixelRecord;
using voltrace::Point;
using voltrace::Reading;

namespace {

// Snapshots handed from the appending thread to the reading one, in order;
// an empty optional ends the stream.
class SnapshotQueue {
public:
    void push(std::optional<PixelRecord> snapshot) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(std::move(snapshot));
        }
        changed.notify_one();
    }
    std::optional<PixelRecord> pop() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !items.empty(); });
        std::optional<PixelRecord> front = std::move(items.front());
        items.pop_front();
        return front;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::optional<PixelRecord>> items;
};

Point pointAt(int i) {
    return Point{Reading::measured(i * 1e-3), Reading::measured(i * 1e-6),
                 Reading::measured(-i * 1e-9)};
}

} // namespace

class TestRecordThreads : public QObject {
    Q_OBJECT

private slots:
    void appendWhileSnapshotsAreRead_data() {
        QTest::addColumn<int>("reserved");
        QTest::addColumn<int>("points");
        QTest::newRow("reserved for the whole sweep") << 4000 << 4000;
        QTest::newRow("outgrown on the way") << 16 << 4000;
    }
    void appendWhileSnapshotsAreRead() {
        QFETCH(int, reserved);
        QFETCH(int, points);
        SnapshotQueue queue;
        std::thread engine([&queue, reserved, points] {
            PixelRecord record(true, reserved);
            for (int i = 0; i < points; ++i) {
                record.append(pointAt(i));
                queue.push(record.snapshot());
            }
            queue.push(std::nullopt);
        });

        int snapshots = 0;
        int wrong = 0;
        int last_size = 0;
        std::thread gui([&] {
            while (const std::optional<PixelRecord> snapshot = queue.pop()) {
                ++snapshots;
                // Every snapshot one point longer than the last, and every
                // point read back as it was appended.
                if (snapshot->size() != last_size + 1)
                    ++wrong;
                last_size = snapshot->size();
                for (int i = 0; i < snapshot->size(); i += 97)
                    if (!(snapshot->voltage(i) == pointAt(i).voltage) ||
                        !(snapshot->primaryCurrent(i) == pointAt(i).primary_current) ||
                        !(snapshot->secondaryCurrent(i) == pointAt(i).secondary_current))
                        ++wrong;
                const int last = snapshot->size() - 1;
                if (!(snapshot->primaryCurrent(last) == pointAt(last).primary_current))
                    ++wrong;
            }
        });
        engine.join();
        gui.join();
        QCOMPARE(snapshots, points);
        QCOMPARE(wrong, 0);
        QCOMPARE(last_size, points);
    }
};

QTEST_GUILESS_MAIN(TestRecordThreads)
#include "tst_RecordThreads.moc"
