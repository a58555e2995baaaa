// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One measurement run, made at Start from one settings record: its sweep plan
// (computed here, once), its stop request and the worker that carries it out
// on a thread pool. The window's presenter and voltrace-cli start every run
// through it. Connect to notices() before start(); they arrive on the thread
// that made the run, and a run is started once.
//
// A stop request belongs to the run from the moment it is made and is never
// cleared: an Abort between Start and the worker's first step ends the run
// before anything is sent, with an empty record, not done. A sweep the
// engine refuses still runs through the worker, which reports the refusal as
// its error; refusal() tells it beforehand.

#include <memory>
#include <optional>

#include <QString>

#include "engine/RunControl.h"
#include "engine/SweepPlan.h"
#include "records/SettingsRecord.h"

class QThreadPool;

namespace voltrace {

class IVMeasurement;
class PointSink;
class Worker;
class WorkerSignals;

class MeasurementRun {
public:
    // The engine must outlive the run's worker (the window's engine lives as
    // long as the program; wait for the pool before it goes).
    MeasurementRun(IVMeasurement& engine, const SettingsRecord& settings);
    ~MeasurementRun();
    MeasurementRun(const MeasurementRun&) = delete;
    MeasurementRun& operator=(const MeasurementRun&) = delete;

    const SettingsRecord& settings() const { return shared->settings; }
    // The plan, or null when the engine refuses the sweep.
    const SweepPlan* plan() const { return shared->plan ? &*shared->plan : nullptr; }
    // Why the engine refuses the sweep ("Voltage increment cannot be
    // zero."); empty when it does not.
    const QString& refusal() const { return shared->refusal; }

    // Before start: fast reads for the run's sessions; where its points also
    // go as they are measured (the run's journal), null for none.
    void setFastReads(bool on) { shared->fast_reads = on; }
    bool fastReads() const { return shared->fast_reads; }
    void setPointSink(PointSink* sink) { shared->sink = sink; }

    // The worker's seven notices.
    WorkerSignals* notices() const { return run_notices; }
    void start(QThreadPool& pool);
    bool started() const { return worker == nullptr; }

    // Any time, from any thread: before the start, during the run (it ends
    // after the exchange in hand) or after its end.
    void stop() { shared->control.setStop(); }
    bool stopRequested() const { return shared->control.stopRequested(); }
    // The manual pixel change asked for is made.
    void setSwitchClicked() { shared->control.setSwitchClicked(); }

private:
    // What the worker uses, kept alive by whichever of the run and its
    // worker goes last.
    struct Shared {
        SettingsRecord settings;
        std::optional<SweepPlan> plan;
        QString refusal;
        RunControl control;
        bool fast_reads = false;
        PointSink* sink = nullptr;
    };

    std::shared_ptr<Shared> shared;
    // Owned here until start() hands it to the pool.
    Worker* worker = nullptr;
    WorkerSignals* run_notices = nullptr;
};

} // namespace voltrace
