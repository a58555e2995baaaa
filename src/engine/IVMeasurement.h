#pragma once

// The measurement engine. Turns a settings record into a sweep plan, runs the
// sweep pixel by pixel on the worker thread (pixel connection, channel set-up,
// current auto-ranging, one point per voltage, switch-off) and returns the
// result record with its done flag. Every exchange with the instrument opens
// its own short-lived session through the session factory, and every pause
// goes through the factory's clock. The GUI thread reaches a running sweep
// only through the two flags set by setStop and setSwitchClicked.
//
// A stop is honoured after the exchange in hand wherever the run is (the
// run's sessions refuse their next command and end a waiting read), and
// once an output has been switched on, every way out of the run switches
// the outputs off as far as the link allows.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <QObject>
#include <QString>
#include <QVector>

#include "engine/Worker.h"
#include "records/MeasurementRecords.h"
#include "records/PointSink.h"

namespace quellin {
class Device;
class ResponseValue;
class SessionFactory;
} // namespace quellin

namespace voltrace {

struct SettingsRecord;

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

    // Rebuilds the sweep plan from the record; raises quellin::ValueError for
    // a zero increment or equal start and end voltages.
    void updateSettings(const SettingsRecord& settings);

    // One whole run: (result record, done). Failures that the run does not
    // handle itself pass out; once a pixel's sweep has begun they pass out as
    // Worker::PartialResult carrying what was measured.
    Worker::Outcome measureRunner(const SettingsRecord& settings,
                                  const Worker::Callbacks& callbacks);

    void initialiseDevice(int pixel);
    SweepResult sweepVoltage(const std::function<void(const PixelRecord&)>& data_callback);
    Point measureIV(double set_voltage);
    void switchOff();

    // Called on the GUI thread.
    void setStop();
    // Readies the stop request for a new run (GUI thread, before the run is
    // posted). The run itself never clears it: a stop that comes between
    // Start and the worker's first step ends the run before anything is sent.
    void clearStop() { stop = false; }
    void setSwitchClicked();
    // Where the points of the runs that start after this also go, as they
    // are measured (the run's journal); null for none. Set on the GUI thread
    // before a run is posted; called on the worker thread.
    void setPointSink(PointSink* sink) { point_sink = sink; }
    bool stopRequested() const { return stop.load(); }
    // Fast reads for the sessions of the runs that start after this (set on
    // the GUI thread before a run is posted); off unless asked for.
    void setFastReads(bool on) { fast_reads = on; }
    bool fastReads() const { return fast_reads.load(); }
    bool switchClicked() const { return switch_clicked.load(); }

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

    // Points of one pixel's sweep in the current plan; a hysteresis sweep
    // counts both legs, the turning point once.
    int expectedPoints() const;

    // The sweep plan, rebuilt by every updateSettings.
    QString address;
    int port = 0;
    QString primary_smu_no = QStringLiteral("smu1");
    QString secondary_smu_no = QStringLiteral("smu2");
    std::array<double, 6> limit_i_up{};
    std::array<double, 6> limit_i_down{};
    bool auto_range = true;
    int i_range = 1;
    int osr = 6;
    double start_v = 0.0;
    double end_v = 1.0;
    double inc_v = 0.1;
    double settle_time = 0.0;
    int hysteresis = 0;
    int switching = 0;
    QVector<int> pixel_list;
    bool use_secondary = false;
    double second_v = 0.0;
    bool plot_secondary = false;
    bool second_auto_range = true;
    int second_i_range = 1;
    int second_osr = 6;
    QVector<double> volt_list;

private:
    // A session of the run: it carries the stop request unless `stoppable`
    // is false (the switch-off, which must go out after a stop).
    std::unique_ptr<quellin::Device> openSession(bool stoppable = true);
    void pause(double seconds);
    // The switch-off, its failure swallowed: for the ways out of a run that
    // already report a failure of their own.
    void trySwitchOff();
    // Waits for the pixel-change acknowledgement; false when a stop request
    // ended the wait instead.
    bool waitForSwitch();
    // One auto-ranging step and one step up of either channel; `range` is
    // that channel's range index.
    bool autoRangeChannel(const QString& channel, int& range, double current);
    bool changeRangeUpChannel(quellin::Device& device, const QString& channel, int& range);

    quellin::SessionFactory& factory;
    std::atomic<bool> stop{false};
    std::atomic<bool> switch_clicked{false};
    std::atomic<bool> fast_reads{false};
    std::mutex switch_mutex;
    std::condition_variable switch_changed;
    // The record of the sweep in progress, kept here so that a run that
    // fails mid-sweep can still hand over the points it measured.
    PixelRecord sweep_record;
    // Whether an output may be on: set when the run sends "set enabled 1",
    // cleared by a switch-off that went through. Worker thread only.
    bool outputs_on = false;
    PointSink* point_sink = nullptr;
};

} // namespace voltrace
