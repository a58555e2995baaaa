// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Worker.h"

#include "quellin/Errors.h"

namespace voltrace {

Worker::PartialResult::PartialResult(const QString& text, ResultRecord partial)
    : message(text), utf8(text.toUtf8()), partial_result(std::move(partial)) {}

Worker::Worker(Job job_function) : job(std::move(job_function)), worker_signals(new WorkerSignals) {
    setAutoDelete(true);
    WorkerSignals* out = worker_signals;
    job_callbacks.message_callback = [out](const QString& text) { emit out->message_signal(text); };
    job_callbacks.data_callback = [out](const PixelRecord& data) {
        // The queued signal stores its own copy of the record: a snapshot
        // that the job's later appends cannot change.
        emit out->meas_data_signal(data.snapshot());
    };
    job_callbacks.switch_callback = [out](int pixel) { emit out->switch_signal(pixel); };
    job_callbacks.next_callback = [out](const QString& pixel) { emit out->next_signal(pixel); };
}

Worker::~Worker() {
    // The bundle lives on the creator's thread while the pool deletes the
    // worker on its own; queued notices may still be on their way.
    worker_signals->deleteLater();
}

void Worker::run() {
    try {
        Outcome outcome = job(job_callbacks);
        emit worker_signals->result_signal(outcome.first, outcome.second);
    } catch (const PartialResult& partial) {
        emit worker_signals->error_signal(partial.text());
        emit worker_signals->result_signal(partial.result(), false);
    } catch (const std::exception& failure) {
        emit worker_signals->error_signal(failureText(failure));
    } catch (...) {
        emit worker_signals->error_signal(QStringLiteral("Unknown error"));
    }
    emit worker_signals->finished_signal();
}

QString Worker::failureText(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const quellin::QuellinError*>(&failure))
        return own->text();
    if (const auto* partial = dynamic_cast<const PartialResult*>(&failure))
        return partial->text();
    return QString::fromUtf8(failure.what());
}

} // namespace voltrace
