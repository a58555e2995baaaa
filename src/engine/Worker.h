// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs one call of a job on a QThreadPool thread and reports everything the
// job produces through its WorkerSignals: the job gets four callbacks that
// emit the message, data, switch and next notices; its returned pair becomes
// result_signal, any failure error_signal; finished_signal always comes last.
// The worker is posted once and deleted by the pool when run() returns.

#include <exception>
#include <functional>
#include <utility>

#include <QByteArray>
#include <QRunnable>
#include <QString>

#include "engine/WorkerSignals.h"
#include "records/MeasurementRecords.h"

namespace voltrace {

class Worker : public QRunnable {
public:
    // The emitters handed to the job. Each emits its signal on the calling
    // thread; receivers on another thread get a copy of the arguments.
    struct Callbacks {
        std::function<void(const QString&)> message_callback;
        std::function<void(const PixelRecord&)> data_callback;
        std::function<void(int)> switch_callback;
        std::function<void(const QString&)> next_callback;
    };

    using Outcome = std::pair<ResultRecord, bool>;
    using Job = std::function<Outcome(const Callbacks&)>;

    // A failure that ends a job after part of its result exists (an
    // instrument lost in the middle of a run). The worker reports the
    // failure's text as an error and then delivers the partial result as not
    // done, so that what was measured can still be saved.
    class PartialResult : public std::exception {
    public:
        PartialResult(const QString& text, ResultRecord partial);
        const char* what() const noexcept override { return utf8.constData(); }
        const QString& text() const { return message; }
        const ResultRecord& result() const { return partial_result; }

    private:
        QString message;
        QByteArray utf8;
        ResultRecord partial_result;
    };

    explicit Worker(Job job);

    // A job given as a callable and its leading arguments, which are copied
    // and passed before the callbacks: Worker(&IVMeasurement::measureRunner,
    // engine, settings) calls engine->measureRunner(settings, callbacks).
    template <typename Fn, typename First, typename... Rest>
    Worker(Fn fn, First first, Rest... rest)
        : Worker(Job([fn, first, rest...](const Callbacks& callbacks) {
              return std::invoke(fn, first, rest..., callbacks);
          })) {}

    ~Worker() override;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run() override;

    // The signal bundle; it belongs to the thread that created the worker.
    // Connect to it before posting the worker.
    WorkerSignals* workerSignals() const { return worker_signals; }
    const Callbacks& callbacks() const { return job_callbacks; }

    // The text a user sees for a failure: the instrument library's own text,
    // else what() of any other exception.
    static QString failureText(const std::exception& failure);

private:
    Job job;
    Callbacks job_callbacks;
    WorkerSignals* worker_signals;
};

} // namespace voltrace
