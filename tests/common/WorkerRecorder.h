// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Receives a worker's signals on the test thread (queued, as the GUI does)
// and keeps them in arrival order, one line per signal:
//
//     next 3
//     switch 3
//     message Measuring pixel 3
//     data 1                      (points in the record)
//     error [Errno 104] Connection reset by peer
//     result 1 1                  (pixels in the result, done)
//     finished
//
// The arguments are kept as well, so a test can look into the snapshots.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include "engine/WorkerSignals.h"
#include "records/MeasurementRecords.h"

namespace testutil {

class WorkerRecorder : public QObject {
public:
    explicit WorkerRecorder(voltrace::WorkerSignals* source) {
        using voltrace::PixelRecord;
        using voltrace::ResultRecord;
        using voltrace::WorkerSignals;
        connect(source, &WorkerSignals::finished_signal, this, [this] {
            order << QStringLiteral("finished");
            receiver_threads << QThread::currentThread();
        });
        connect(source, &WorkerSignals::error_signal, this, [this](const QString& text) {
            order << QStringLiteral("error ") + text;
            errors << text;
        });
        connect(source, &WorkerSignals::result_signal, this, [this](const ResultRecord& r, bool d) {
            order << QStringLiteral("result %1 %2").arg(r.size()).arg(d);
            results << r;
            done = d;
        });
        connect(source, &WorkerSignals::meas_data_signal, this, [this](const PixelRecord& d) {
            order << QStringLiteral("data %1").arg(d.size());
            data << d;
        });
        connect(source, &WorkerSignals::message_signal, this, [this](const QString& text) {
            order << QStringLiteral("message ") + text;
            messages << text;
        });
        connect(source, &WorkerSignals::switch_signal, this,
                [this](int pixel) { order << QStringLiteral("switch %1").arg(pixel); });
        connect(source, &WorkerSignals::next_signal, this, [this](const QString& pixel) {
            order << QStringLiteral("next ") + pixel;
            nexts << pixel;
        });
    }

    // The run's ending only: the kinds of the error, result and finished
    // signals in arrival order, without their arguments.
    QStringList outcomes() const {
        QStringList out;
        for (const QString& line : order) {
            const QString kind = line.section(QLatin1Char(' '), 0, 0);
            if (kind == QLatin1String("error") || kind == QLatin1String("result") ||
                kind == QLatin1String("finished"))
                out << kind;
        }
        return out;
    }

    QStringList order;
    QStringList errors;
    QStringList messages;
    QStringList nexts;
    QVector<voltrace::ResultRecord> results;
    QVector<voltrace::PixelRecord> data;
    // The done flag of the last result.
    bool done = false;
    // The thread each finished signal arrived on.
    QVector<QThread*> receiver_threads;
};

} // namespace testutil
