// SPDX-License-Identifier: GPL-3.0-or-later
// The worker on a real thread pool: signal order as the GUI thread receives
// it, argument copies that later work cannot change, failure texts and the
// partial result of a run that failed half-way.

#include <stdexcept>

#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include "WorkerRecorder.h"
#include "engine/Worker.h"
#include "engine/WorkerSignals.h"
#include "quellin/Errors.h"
#include "records/MeasurementRecords.h"

using testutil::WorkerRecorder;
using voltrace::PixelRecord;
using voltrace::Point;
using voltrace::Reading;
using voltrace::ResultRecord;
using voltrace::Worker;
using voltrace::WorkerSignals;

namespace {

// Builds a point from one number: the second reading is a thousandth of it and the third stays
// unmeasured, so 0.5 gives 0.5, 0.0005 and nothing.
Point pointAt(double v) {
    return Point{Reading::measured(v), Reading::measured(v / 1000.0), Reading::notMeasured()};
}

} // namespace

// Tests that run a job share one pattern: create the worker on the heap, attach a WorkerRecorder
// before starting it so that no early signal is missed, then wait until the expected number of
// notices has arrived before checking them.
class WorkerTest : public QObject {
    Q_OBJECT

private slots:
    // One thread makes jobs run one after another.
    void initTestCase() { pool.setMaxThreadCount(1); }
    // Runs after each test function and data row, so a job still busy when a check failed does not
    // run on into the next test.
    void cleanup() { QVERIFY(pool.waitForDone(30000)); }

    // Three data notices while the job keeps appending to one record: the
    // receiver sees one, two and three points, then the result, then
    // finished, all on its own thread.
    void orderAndSnapshots() {
        // Written on the pool thread and read here only after the worker's notices have arrived.
        QThread* job_thread = nullptr;
        auto* worker = new Worker([&job_thread](const Worker::Callbacks& c) {
            job_thread = QThread::currentThread();
            c.next_callback(QStringLiteral("3"));
            c.switch_callback(3);
            c.message_callback(QStringLiteral("Measuring pixel 3"));
            PixelRecord record(false, 3);
            for (int i = 0; i < 3; ++i) {
                // The same record grows after each hand-over. A receiver that shared it could see
                // three points in every notice instead of one, two and three.
                record.append(pointAt(0.5 * i));
                c.data_callback(record);
            }
            ResultRecord result;
            result.insert(3, record);
            return Worker::Outcome{result, true};
        });
        // The pool deletes an auto-delete worker after its run, so the pointer is not used once
        // the worker has been started.
        QVERIFY(worker->autoDelete());
        WorkerRecorder receiver(worker->workerSignals());
        QSignalSpy finished(worker->workerSignals(), &WorkerSignals::finished_signal);
        pool.start(worker);
        // Eight is next, switch, message, three data notices, result and finished. The macro keeps
        // the event loop running while it waits, which delivery to this thread needs.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.order.size(), 8, 30000);

        // The number after "data" is the record's size. The two after "result" are the count of
        // pixels and the done flag, so "1 1" is one pixel, done.
        QCOMPARE(receiver.order,
                 (QStringList{"next 3", "switch 3", "message Measuring pixel 3", "data 1", "data 2",
                              "data 3", "result 1 1", "finished"}));
        QVERIFY(job_thread != nullptr);
        QVERIFY(job_thread != QThread::currentThread());
        // Eight notices arrived, yet the list must hold this one thread alone.
        QCOMPARE(receiver.receiver_threads, QVector<QThread*>{QThread::currentThread()});
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(receiver.data[i].size(), i + 1);
            QCOMPARE(receiver.data[i].voltage(i), Reading::measured(0.5 * i));
        }
        QCOMPARE(receiver.results[0].value(3).size(), 3);
        QCOMPARE(finished.count(), 1);
    }

    // A snapshot outlives a record that grows past its reservation.
    void snapshotsSurviveGrowth() {
        auto* worker = new Worker([](const Worker::Callbacks& c) {
            PixelRecord record(true, 1);
            for (int i = 0; i < 50; ++i) {
                record.append(pointAt(i));
                c.data_callback(record);
            }
            return Worker::Outcome{ResultRecord(), true};
        });
        WorkerRecorder receiver(worker->workerSignals());
        pool.start(worker);
        // Fifty data notices, the result and finished.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.order.size(), 52, 30000);
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(receiver.data[i].size(), i + 1);
            QCOMPARE(receiver.data[i].voltage(i), Reading::measured(i));
            // The first point is checked in every snapshot, since growth must not disturb points
            // already stored.
            QCOMPARE(receiver.data[i].voltage(0), Reading::measured(0));
        }
    }

    // A result without pixels is still signalled, as "result 0 1", and not skipped.
    void emptyResult() {
        auto* worker = new Worker([](const Worker::Callbacks&) {
            return Worker::Outcome{ResultRecord(), true};
        });
        WorkerRecorder receiver(worker->workerSignals());
        pool.start(worker);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.order.size(), 2, 30000);
        QCOMPARE(receiver.order, (QStringList{"result 0 1", "finished"}));
        QVERIFY(receiver.results[0].isEmpty());
    }

    // The kind picks the exception thrown in failureText; the text is what must follow "error ".
    // Kind 1 shows the number and message joined into one string.
    void failureText_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("value error from the settings")
            << 0 << "Start and end voltage cannot be equal.";
        QTest::newRow("connection error with its number") << 1 << "[Errno 111] Connection refused";
        QTest::newRow("index error") << 2 << "list index out of range";
        QTest::newRow("any other exception") << 3 << "something else went wrong";
    }
    void failureText() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The return type is spelled out because every path throws; it would otherwise be deduced
        // as void.
        auto* worker = new Worker([kind](const Worker::Callbacks& c) -> Worker::Outcome {
            // Sent before the throw, to show that earlier notices still arrive ahead of the error.
            c.message_callback(QStringLiteral("before"));
            switch (kind) {
            case 0:
                throw quellin::ValueError(QStringLiteral("Start and end voltage cannot be equal."));
            case 1:
                throw quellin::ConnectionError(111, QStringLiteral("Connection refused"));
            case 2:
                throw quellin::IndexError(QStringLiteral("list index out of range"));
            default:
                throw std::runtime_error("something else went wrong");
            }
        });
        WorkerRecorder receiver(worker->workerSignals());
        pool.start(worker);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.order.size(), 3, 30000);
        QCOMPARE(receiver.order,
                 (QStringList{"message before", QStringLiteral("error ") + text, "finished"}));
        // An ordinary exception yields no result signal at all, unlike PartialResult below.
        QVERIFY(receiver.results.isEmpty());
    }

    // A run that fails after measuring: the error first, then what was
    // measured as a result that is not done, then finished.
    void partialResult() {
        auto* worker = new Worker([](const Worker::Callbacks& c) -> Worker::Outcome {
            PixelRecord record(false, 4);
            record.append(pointAt(0.1));
            c.data_callback(record);
            ResultRecord partial;
            // The record is built with 4 but stored under 2, and the check on pixels() expects 2:
            // the key counts, not the record's own number.
            partial.insert(2, record);
            throw Worker::PartialResult(QStringLiteral("[Errno 104] Connection reset by peer"),
                                        partial);
        });
        WorkerRecorder receiver(worker->workerSignals());
        pool.start(worker);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.order.size(), 4, 30000);
        QCOMPARE(receiver.order,
                 (QStringList{"data 1", "error [Errno 104] Connection reset by peer", "result 1 0",
                              "finished"}));
        QCOMPARE(receiver.results[0].pixels(), QVector<int>{2});
        QCOMPARE(receiver.results[0].value(2).voltage(0), Reading::measured(0.1));
    }

    // Leading arguments are copied into the job and passed before the
    // callbacks.
    void leadingArguments() {
        struct Job {
            // The label and pixel come from the worker's constructor arguments; the callbacks are
            // added last when the job runs.
            Worker::Outcome run(const QString& label, int pixel, const Worker::Callbacks& c) {
                c.message_callback(label);
                ResultRecord result;
                result.insert(pixel, PixelRecord(false, 0));
                // The flag is passed on as returned, so a job that did not fail can also report
                // "result 1 0".
                return {result, false};
            }
        } job;
        QString label = QStringLiteral("copied");
        // The object is passed by pointer, so it must outlive the run. The label is changed before
        // the start, so a job holding a reference would report the later text.
        auto* worker = new Worker(&Job::run, &job, label, 7);
        label = QStringLiteral("changed later");
        WorkerRecorder receiver(worker->workerSignals());
        pool.start(worker);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.order.size(), 3, 30000);
        QCOMPARE(receiver.order, (QStringList{"message copied", "result 1 0", "finished"}));
        QCOMPARE(receiver.results[0].pixels(), QVector<int>{7});
    }

    void signalOrderIsDeclared() {
        const QMetaObject& meta = WorkerSignals::staticMetaObject;
        QStringList names;
        // Starting at methodOffset leaves out the signals inherited from QObject.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            if (meta.method(i).methodType() == QMetaMethod::Signal)
                names << QString::fromLatin1(meta.method(i).methodSignature());
        // This is declaration order, not emission order: finished_signal is listed first but
        // arrives last in a run. Reordering signals or changing a parameter type fails here.
        QCOMPARE(names,
                 (QStringList{"finished_signal()", "error_signal(QString)",
                              "result_signal(voltrace::ResultRecord,bool)",
                              "meas_data_signal(voltrace::PixelRecord)", "message_signal(QString)",
                              "switch_signal(int)", "next_signal(QString)"}));
    }

private:
    QThreadPool pool;
};

// No widgets are used, so a core application supplies the event loop and no display is needed.
QTEST_GUILESS_MAIN(WorkerTest)
#include "tst_Worker.moc"
