// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The notices of one background job, emitted on the pool thread and
// delivered to receivers on the GUI thread through queued connections, in the
// order they were emitted. finished_signal is always the last one.

#include <QObject>
#include <QString>

#include "records/MeasurementRecords.h"

namespace voltrace {

class WorkerSignals : public QObject {
    Q_OBJECT
public:
    explicit WorkerSignals(QObject* parent = nullptr);

    // Makes the argument types known to queued connections; safe to call
    // more than once.
    static void registerTypes();

signals:
    void finished_signal();
    void error_signal(const QString& text);
    void result_signal(const voltrace::ResultRecord& result, bool done);
    void meas_data_signal(const voltrace::PixelRecord& data);
    void message_signal(const QString& text);
    void switch_signal(int pixel);
    void next_signal(const QString& pixel);
};

} // namespace voltrace
