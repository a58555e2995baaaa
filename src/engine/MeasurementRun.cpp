// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MeasurementRun.h"

#include <QThreadPool>

#include "engine/IVMeasurement.h"
#include "engine/Worker.h"
#include "engine/WorkerSignals.h"
#include "quellin/Errors.h"

namespace voltrace {

MeasurementRun::MeasurementRun(IVMeasurement& engine, const SettingsRecord& settings)
    : shared(std::make_shared<Shared>()) {
    shared->settings = settings;
    try {
        shared->plan = SweepPlan::fromSettings(settings);
    } catch (const quellin::ValueError& refused) {
        shared->refusal = refused.text();
    }

    IVMeasurement* runner = &engine;
    std::shared_ptr<Shared> state = shared;
    worker = new Worker([runner, state](const Worker::Callbacks& callbacks) -> Worker::Outcome {
        if (!state->plan) {
            // A stop that came first ends the run as it ends any other
            // before its first step: nothing to report.
            if (state->control.stopRequested())
                return {ResultRecord(), false};
            throw quellin::ValueError(state->refusal);
        }
        // The run's options go to the engine on its own thread, and the
        // run's sink leaves it with the run, whichever way the run ends.
        runner->setFastReads(state->fast_reads);
        runner->setPointSink(state->sink);
        struct SinkRelease {
            IVMeasurement* engine;
            ~SinkRelease() { engine->setPointSink(nullptr); }
        } release{runner};
        return runner->measureRunner(
            *state->plan, std::shared_ptr<RunControl>(state, &state->control), callbacks);
    });
    run_notices = worker->workerSignals();
}

MeasurementRun::~MeasurementRun() {
    // Never started: the worker was never the pool's.
    delete worker;
}

void MeasurementRun::start(QThreadPool& pool) {
    if (!worker)
        return;
    Worker* posted = worker;
    worker = nullptr;
    pool.start(posted);
}

} // namespace voltrace
