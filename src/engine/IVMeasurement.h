// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The measurement engine. Follows a run's sweep plan pixel by pixel on the
// worker thread (pixel connection, channel set-up, current auto-ranging, one
// point per voltage, switch-off) and returns the result record with its done
// flag. Every exchange with the instrument opens its own short-lived session
// through the session factory, and every pause goes through the factory's
// clock. The GUI thread reaches a running sweep
// only through the run's control (its stop request and the pixel-change
// acknowledgement).
//
// A stop is honoured after the exchange in hand wherever the run is (the
// run's sessions refuse their next command and end a waiting read), and
// once an output has been switched on, every way out of the run switches
// the outputs off as far as the link allows.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <QObject>
#include <QString>

#include "engine/RunControl.h"
#include "engine/SweepPlan.h"
#include "engine/Worker.h"
#include "records/MeasurementRecords.h"
#include "records/PointSink.h"

namespace quellin {
class Device;
class ResponseValue;
class SessionFactory;
} // namespace quellin

namespace voltrace {

class IVMeasurement : public QObject {
    Q_OBJECT
public:
    // What one pixel's sweep yields: its record and the compliance flags of
    // the last point's range steps.
    struct SweepResult {
        PixelRecord record;
        bool compliance = false;
        bool secondary_compliance = false;
    };

    explicit IVMeasurement(QObject* parent = nullptr);
    explicit IVMeasurement(quellin::SessionFactory& factory, QObject* parent = nullptr);
    ~IVMeasurement() override;

    // One whole run of the plan, on the worker thread: (result record, done).
    // `control` carries the run's stop request and pixel-change
    // acknowledgement; a run stopped before this begins sends nothing and
    // gives (empty record, false). Failures that the run does not handle
    // itself pass out; once a pixel's sweep has begun they pass out as
    // Worker::PartialResult carrying what was measured.
    Worker::Outcome measureRunner(const SweepPlan& plan, std::shared_ptr<RunControl> control,
                                  const Worker::Callbacks& callbacks);

    // Takes the plan and the control of a run without running it: the
    // operations below then work on them, the ranges at the plan's starting
    // values. measureRunner begins with this.
    void usePlan(const SweepPlan& plan, std::shared_ptr<RunControl> control);
    const SweepPlan& plan() const { return run_plan; }
    // The current range indexes, where the auto-ranging has taken them.
    int iRange() const { return i_range; }
    int secondIRange() const { return second_i_range; }

    void initialiseDevice(int pixel);
    SweepResult sweepVoltage(const std::function<void(const PixelRecord&)>& data_callback);
    Point measureIV(double set_voltage);
    void switchOff();

    // Where the points of the runs that start after this also go, as they
    // are measured (the run's journal); null for none. A MeasurementRun sets
    // it on the worker thread for its own run and takes it back after.
    void setPointSink(PointSink* sink) { point_sink = sink; }
    // Fast reads for the sessions of the runs that start after this (a
    // MeasurementRun sets its own on the worker thread); off unless asked for.
    void setFastReads(bool on) { fast_reads = on; }
    bool fastReads() const { return fast_reads.load(); }

    // Current auto-ranging and compliance.
    std::pair<double, bool> setVoltage(quellin::Device& device, double set_voltage);
    bool checkCompliance(quellin::Device& device, double set_voltage, double current);
    double measureSecondary(quellin::Device& device);
    bool resetRange();
    bool resetRangeSecondary();
    bool autoRange(double current);
    bool autoRangeSecondary(double current);
    bool changeRangeUp(quellin::Device& device);
    bool changeRangeUpSecondary(quellin::Device& device);
    bool setRange(quellin::Device& device, const QString& channel, int range);

    // True when a "get error" answer is the channel's error flag: exactly
    // "true" followed by one NUL.
    static bool errorFlagSet(const quellin::ResponseValue& answer);

    // Whether a message of the run reports a failure that ended it ("No
    // device holder detected.", "Error communicating with system."), as
    // opposed to progress; a headless runner sends those to its error stream.
    static bool isFailureMessage(const QString& text);

private:
    bool stopped() const { return control->stopRequested(); }
    // A session of the run: it carries the stop request unless `stoppable`
    // is false (the switch-off, which must go out after a stop).
    std::unique_ptr<quellin::Device> openSession(bool stoppable = true);
    void pause(double seconds);
    // The switch-off, its failure swallowed: for the ways out of a run that
    // already report a failure of their own.
    void trySwitchOff();
    // One auto-ranging step and one step up of either channel; `range` is
    // that channel's range index.
    bool autoRangeChannel(const QString& channel, int& range, double current);
    bool changeRangeUpChannel(quellin::Device& device, const QString& channel, int& range);

    quellin::SessionFactory& factory;
    // The run in hand: its plan, the range indexes its auto-ranging moves,
    // and its control. Worker thread only while a run is going.
    SweepPlan run_plan;
    int i_range = 1;
    int second_i_range = 1;
    std::shared_ptr<RunControl> control;
    std::atomic<bool> fast_reads{false};
    // The record of the sweep in progress, kept here so that a run that
    // fails mid-sweep can still hand over the points it measured.
    PixelRecord sweep_record;
    // Whether an output may be on: set when the run sends "set enabled 1",
    // cleared by a switch-off that went through. Worker thread only.
    bool outputs_on = false;
    PointSink* point_sink = nullptr;
};

} // namespace voltrace
