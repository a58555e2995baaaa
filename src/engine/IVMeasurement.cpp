// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/IVMeasurement.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "devices/PixelBoard.h"
#include "numbers/NumberText.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/ResponseValue.h"
#include "quellin/SessionFactory.h"
#include "quellin/SessionOptions.h"

namespace voltrace {

namespace {

const char* const kCommunicationError = "Error communicating with system.";
const char* const kNoDeviceHolder = "No device holder detected.";
const char* const kCompliance = "Current compliance reached.";
const char* const kMeasuringPixel = "Measuring pixel ";

// The instrument needs this long to take a setting before the next command.
constexpr double kSetPause = 0.05;
// Lets the outputs and the board's relays settle before the first reading.
constexpr double kInitialisePause = 1.0;
constexpr double kSettleStep = 0.001;
constexpr int kLowestRange = 5;

// The (voltage, current) pair of a "oneshot" answer, or no value when the
// answer holds none: in current compliance the instrument sends no pair (an
// empty bracket pair, a bare line feed or nothing, which read as empty
// text). Any other answer is not a reading: garbage, a pair cut in two, or
// one run together with a late line end would otherwise pass for 0 A.
std::optional<std::pair<double, double>> oneshotPair(const quellin::ResponseValue& answer,
                                                     const QString& command) {
    // The bracket pair whose line feed is missing is the overload all the same.
    if (answer.isText() && answer.text() == QLatin1String("[]"))
        return std::nullopt;
    quellin::ResponseValue row;
    try {
        row = answer.element0();
    } catch (const quellin::IndexError&) {
        return std::nullopt;
    }
    if (!row.isArray() || row.array().size() < 2)
        throw quellin::InstrumentError(
            QStringLiteral("The instrument's answer to \"%1\" is not a reading: %2")
                .arg(command, answer.debugText()));
    const quellin::Array& pair = row.array();
    return std::make_pair(pair[0], pair[1]);
}

QString oneshotCommand(const QString& channel, double set_voltage) {
    return channel + QStringLiteral(" oneshot ") + numbers::formatDouble(set_voltage);
}

} // namespace

IVMeasurement::IVMeasurement(QObject* parent)
    : IVMeasurement(quellin::SessionFactory::system(), parent) {}

IVMeasurement::IVMeasurement(quellin::SessionFactory& session_factory, QObject* parent)
    : QObject(parent), factory(session_factory), control(std::make_shared<RunControl>()) {
    WorkerSignals::registerTypes();
}

IVMeasurement::~IVMeasurement() = default;

void IVMeasurement::usePlan(const SweepPlan& plan, std::shared_ptr<RunControl> run_control) {
    run_plan = plan;
    i_range = plan.i_range;
    second_i_range = plan.second_i_range;
    control = std::move(run_control);
}

Worker::Outcome IVMeasurement::measureRunner(const SweepPlan& plan,
                                             std::shared_ptr<RunControl> run_control,
                                             const Worker::Callbacks& callbacks) {
    // Stopped before the run began: nothing is sent at all.
    if (run_control->stopRequested())
        return {ResultRecord(), false};
    usePlan(plan, std::move(run_control));
    outputs_on = false;

    const auto message = [&callbacks](const QString& text) {
        if (callbacks.message_callback)
            callbacks.message_callback(text);
    };

    ResultRecord result;
    bool sweep_begun = false;
    std::optional<int> sweeping_pixel;
    try {
        for (const int pixel : run_plan.pixel_list) {
            if (stopped()) {
                switchOff();
                return {result, false};
            }
            if (callbacks.next_callback)
                callbacks.next_callback(numbers::formatInteger(pixel));

            if (run_plan.switching == 1 && run_plan.pixel_list.size() > 1) {
                control->clearSwitchClicked();
                if (callbacks.switch_callback)
                    callbacks.switch_callback(pixel);
                // Closing the window sets stop and then waits for the pool:
                // a pending request must not keep the run waiting forever.
                if (!control->waitForSwitch()) {
                    switchOff();
                    return {result, false};
                }
            }

            try {
                initialiseDevice(pixel);
            } catch (const quellin::StopRequested&) {
                // The set-up ends after the exchange in hand; the sweep below
                // sees the stop before its first point.
            } catch (const quellin::SerialPortError&) {
                message(QString::fromUtf8(kCommunicationError));
                // The port failed with an output already on: it may still
                // take the switch-off.
                if (outputs_on)
                    trySwitchOff();
                return {result, false};
            } catch (const quellin::ConnectionError& failure) {
                message(failure.text());
                switchOff();
                return {result, false};
            }

            bool compliance = false;
            bool secondary_compliance = false;
            try {
                if (run_plan.auto_range && !stopped())
                    compliance = resetRange();
                if (run_plan.plot_secondary && run_plan.second_auto_range && !stopped())
                    secondary_compliance = resetRangeSecondary();
            } catch (const quellin::StopRequested&) {
                // As above: the search ends, the sweep returns at once.
            }
            if (compliance || secondary_compliance)
                message(QString::fromUtf8(kCompliance));

            // A stop during the set-up means no sweep: the user who pressed
            // Abort is not told that one begins.
            if (!stopped())
                message(QString::fromUtf8(kMeasuringPixel) + numbers::formatInteger(pixel));

            sweep_begun = true;
            sweeping_pixel = pixel;
            if (point_sink)
                point_sink->beginPixel(pixel, run_plan.plot_secondary);
            const SweepResult sweep = sweepVoltage(callbacks.data_callback);
            if (point_sink)
                point_sink->endPixel();
            result.insert(pixel, sweep.record);
            sweeping_pixel.reset();

            if (sweep.compliance || sweep.secondary_compliance)
                message(QString::fromUtf8(kCompliance));
        }
        switchOff();
        return {result, true};
    } catch (const std::exception& failure) {
        // Keep what was measured, including the pixel cut short, and leave
        // the outputs off if the instrument still listens.
        if (sweeping_pixel) {
            if (point_sink)
                point_sink->endPixel();
            result.insert(*sweeping_pixel, sweep_record);
        }
        if (sweep_begun || outputs_on)
            trySwitchOff();
        // Nothing measured yet: the failure alone tells the story.
        if (!sweep_begun)
            throw;
        throw Worker::PartialResult(Worker::failureText(failure), result);
    }
}

void IVMeasurement::initialiseDevice(int pixel) {
    const auto session = openSession();
    quellin::Device& dev = *session;
    const auto noAnswer = quellin::CallOptions::noAnswer();

    dev[run_plan.primary_smu_no]["set"]["range"].call({i_range}, noAnswer);
    pause(kSetPause);
    dev[run_plan.primary_smu_no]["set"]["osr"].call({run_plan.osr}, noAnswer);
    pause(kSetPause);
    dev[run_plan.secondary_smu_no]["set"]["range"].call({second_i_range}, noAnswer);
    pause(kSetPause);
    dev[run_plan.secondary_smu_no]["set"]["osr"].call({run_plan.second_osr}, noAnswer);
    pause(kSetPause);
    if (run_plan.use_secondary)
        dev[run_plan.secondary_smu_no]["set"]["voltage"].call({run_plan.second_v}, noAnswer);

    if (run_plan.switching == 0) {
        const quellin::ResponseValue riser = PixelBoard::getRiserConnected(dev);
        if (PixelBoard::riserAbsent(riser))
            throw quellin::ConnectionError(QString::fromUtf8(kNoDeviceHolder));
        PixelBoard::Initialise(dev);
        PixelBoard::Pixel(dev, pixel, true);
    }

    // From here on every way out of the run switches the outputs off.
    outputs_on = true;
    dev[run_plan.primary_smu_no]["set"]["enabled"].call({1}, noAnswer);
    pause(kSetPause);
    if (run_plan.use_secondary)
        dev[run_plan.secondary_smu_no]["set"]["enabled"].call({1}, noAnswer);
    if (!factory.clock().sleepUnless(kInitialisePause, control->stopFlag()))
        throw quellin::StopRequested();
}

IVMeasurement::SweepResult
IVMeasurement::sweepVoltage(const std::function<void(const PixelRecord&)>& data_callback) {
    SweepResult out;
    sweep_record = PixelRecord(run_plan.plot_secondary, run_plan.expectedPoints());

    // One point of either leg; false when a stop request ends the sweep.
    // A stop that ends an exchange of the point leaves the point out (it was
    // not measured) or, when it came after the reading, skips the point's
    // range steps; either way the sweep ends there.
    const auto step = [&](double v) {
        if (stopped())
            return false;
        try {
            const Point point = measureIV(v);
            sweep_record.append(point);
            if (point_sink)
                point_sink->append(point);
            if (data_callback)
                data_callback(sweep_record.snapshot());
            if (run_plan.auto_range)
                out.compliance = autoRange(point.primary_current.value);
            if (run_plan.plot_secondary && run_plan.second_auto_range)
                out.secondary_compliance = autoRangeSecondary(point.secondary_current.value);
        } catch (const quellin::StopRequested&) {
            return false;
        }
        return !stopped();
    };

    bool complete = true;
    for (int k = 0; complete && k < run_plan.volt_list.size(); ++k)
        complete = step(run_plan.volt_list[k]);
    // The way back measures the turning point only once.
    if (run_plan.hysteresis)
        for (int k = run_plan.volt_list.size() - 2; complete && k >= 0; --k)
            complete = step(run_plan.volt_list[k]);

    if (complete)
        switchOff();
    out.record = sweep_record;
    return out;
}

Point IVMeasurement::measureIV(double set_voltage) {
    Point point = Point::defaultFor(set_voltage);
    const auto session = openSession();
    quellin::Device& dev = *session;

    const auto [current, set_compliance] = setVoltage(dev, set_voltage);
    if (set_compliance)
        return point;
    const bool compliance = checkCompliance(dev, set_voltage, current);

    quellin::Clock& clock = factory.clock();
    const double begin = clock.monotonic();
    double elapsed = 0.0;
    while (elapsed < run_plan.settle_time) {
        clock.sleep(kSettleStep);
        elapsed = clock.monotonic() - begin;
        if (stopped() || compliance)
            return point;
    }

    if (const auto pair = oneshotPair(dev[run_plan.primary_smu_no]["oneshot"].call({set_voltage}),
                                      oneshotCommand(run_plan.primary_smu_no, set_voltage))) {
        point.voltage = Reading::measured(pair->first);
        point.primary_current = Reading::measured(pair->second);
    }
    if (run_plan.plot_secondary)
        point.secondary_current = Reading::measured(measureSecondary(dev));
    return point;
}

void IVMeasurement::switchOff() {
    // Goes out after a stop too.
    const auto session = openSession(false);
    quellin::Device& dev = *session;
    const auto noAnswer = quellin::CallOptions::noAnswer();

    dev[run_plan.primary_smu_no]["set"]["enabled"].call({false}, noAnswer);
    pause(kSetPause);
    dev[run_plan.secondary_smu_no]["set"]["enabled"].call({false}, noAnswer);
    pause(kSetPause);
    dev[run_plan.primary_smu_no]["set"]["voltage"].call({0}, noAnswer);
    pause(kSetPause);
    dev[run_plan.secondary_smu_no]["set"]["voltage"].call({0}, noAnswer);
    pause(kSetPause);
    if (run_plan.switching == 0)
        PixelBoard::Initialise(dev);
    outputs_on = false;
}

void IVMeasurement::trySwitchOff() {
    // A second session gets a link that failed in the middle of the first
    // one's commands another chance.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            switchOff();
            return;
        } catch (...) {
        }
    }
}

std::pair<double, bool> IVMeasurement::setVoltage(quellin::Device& dev, double set_voltage) {
    bool compliance = false;
    while (!compliance) {
        if (const auto pair =
                oneshotPair(dev[run_plan.primary_smu_no]["oneshot"].call({set_voltage}),
                            oneshotCommand(run_plan.primary_smu_no, set_voltage)))
            return {pair->second, false};
        compliance = true;
        if (run_plan.auto_range)
            compliance = changeRangeUp(dev);
    }
    return {0.0, true};
}

bool IVMeasurement::checkCompliance(quellin::Device& dev, double set_voltage, double current) {
    bool compliance = false;
    while (run_plan.auto_range && current >= run_plan.limit_i_up[static_cast<size_t>(i_range)]) {
        compliance = changeRangeUp(dev);
        if (compliance || stopped())
            break;
        const auto pair = oneshotPair(dev[run_plan.primary_smu_no]["oneshot"].call({set_voltage}),
                                      oneshotCommand(run_plan.primary_smu_no, set_voltage));
        // Overloading on the range just stepped to, the top one included.
        if (!pair)
            return true;
        current = pair->second;
    }
    return compliance;
}

double IVMeasurement::measureSecondary(quellin::Device& dev) {
    double current = dev[run_plan.secondary_smu_no]["measurei"].call().firstNumber();
    while (run_plan.second_auto_range &&
           current >= run_plan.limit_i_down[static_cast<size_t>(second_i_range)]) {
        const bool compliance = changeRangeUpSecondary(dev);
        if (compliance || stopped())
            break;
        current = dev[run_plan.secondary_smu_no]["measurei"].call().firstNumber();
    }
    return current;
}

bool IVMeasurement::resetRange() {
    bool compliance = false;
    i_range = 1;
    double start_current = 0.0;
    {
        const auto session = openSession();
        quellin::Device& dev = *session;
        setRange(dev, run_plan.primary_smu_no, 1);
        const auto pair =
            oneshotPair(dev[run_plan.primary_smu_no]["oneshot"].call({run_plan.start_v}),
                        oneshotCommand(run_plan.primary_smu_no, run_plan.start_v));
        // Overloading on the highest range (a shorted pixel, say): no range
        // holds the starting current, which is compliance.
        if (!pair)
            return true;
        start_current = pair->second;
        if (errorFlagSet(dev[run_plan.primary_smu_no]["get"]["error"].call()))
            return true;
    }
    while (i_range != kLowestRange &&
           std::fabs(start_current) < run_plan.limit_i_down[static_cast<size_t>(i_range + 1)]) {
        const bool at_top = i_range == 0;
        compliance = autoRange(start_current);
        // A step up asked for above the 200 mA range has nowhere to go.
        if (compliance && at_top)
            break;
        const auto session = openSession();
        const auto pair =
            oneshotPair((*session)[run_plan.primary_smu_no]["oneshot"].call({run_plan.start_v}),
                        oneshotCommand(run_plan.primary_smu_no, run_plan.start_v));
        // The range just stepped down to overloads: the one above holds the
        // starting current.
        if (!pair) {
            compliance = changeRangeUp(*session);
            break;
        }
        start_current = pair->second;
    }
    return compliance;
}

bool IVMeasurement::resetRangeSecondary() {
    bool compliance = false;
    second_i_range = 1;
    double start_current = 0.0;
    {
        const auto session = openSession();
        quellin::Device& dev = *session;
        setRange(dev, run_plan.secondary_smu_no, 1);
        dev[run_plan.secondary_smu_no]["measurei"].call().firstNumber();
        if (errorFlagSet(dev[run_plan.secondary_smu_no]["get"]["error"].call()))
            return true;
        start_current = dev[run_plan.secondary_smu_no]["measurei"].call().firstNumber();
    }
    while (second_i_range != kLowestRange &&
           std::fabs(start_current) <
               run_plan.limit_i_down[static_cast<size_t>(second_i_range + 1)]) {
        const bool at_top = second_i_range == 0;
        compliance = autoRangeSecondary(start_current);
        if (compliance && at_top)
            break;
        const auto session = openSession();
        start_current = (*session)[run_plan.secondary_smu_no]["measurei"].call().firstNumber();
    }
    return compliance;
}

bool IVMeasurement::autoRange(double current) {
    return autoRangeChannel(run_plan.primary_smu_no, i_range, current);
}

bool IVMeasurement::autoRangeSecondary(double current) {
    return autoRangeChannel(run_plan.secondary_smu_no, second_i_range, current);
}

bool IVMeasurement::changeRangeUp(quellin::Device& dev) {
    return changeRangeUpChannel(dev, run_plan.primary_smu_no, i_range);
}

bool IVMeasurement::changeRangeUpSecondary(quellin::Device& dev) {
    return changeRangeUpChannel(dev, run_plan.secondary_smu_no, second_i_range);
}

bool IVMeasurement::autoRangeChannel(const QString& channel, int& range, double current) {
    bool compliance = false;
    const auto session = openSession();
    quellin::Device& dev = *session;
    const bool error_flag = errorFlagSet(dev[channel]["get"]["error"].call());
    if (std::fabs(current) > run_plan.limit_i_up[static_cast<size_t>(range)] || error_flag) {
        compliance = changeRangeUpChannel(dev, channel, range);
    } else if (range != kLowestRange &&
               std::fabs(current) < run_plan.limit_i_down[static_cast<size_t>(range + 1)]) {
        range += 1;
        setRange(dev, channel, range);
    }
    return compliance;
}

bool IVMeasurement::changeRangeUpChannel(quellin::Device& dev, const QString& channel, int& range) {
    // Already past the 200 mA range: nothing higher exists, which is
    // compliance again; the index never goes below 0.
    if (range <= 0) {
        range = 0;
        return true;
    }
    range -= 1;
    if (range == 0)
        return true;
    setRange(dev, channel, range);
    return false;
}

bool IVMeasurement::setRange(quellin::Device& dev, const QString& channel, int range) {
    dev[channel]["set"]["range"].call({range}, quellin::CallOptions::noAnswer());
    pause(kSetPause);
    return false;
}

bool IVMeasurement::errorFlagSet(const quellin::ResponseValue& answer) {
    static const QString flag = QStringLiteral("true") + QChar(u'\0');
    return answer.isText() && answer.text() == flag;
}

bool IVMeasurement::isFailureMessage(const QString& text) {
    // A connection error met while a pixel is set up is reported by its own
    // text, which always begins with the system's error number.
    return text == QLatin1String(kCommunicationError) || text == QLatin1String(kNoDeviceHolder) ||
           text.startsWith(QLatin1String("[Errno ")) ||
           text.startsWith(QLatin1String("[WinError "));
}

std::unique_ptr<quellin::Device> IVMeasurement::openSession(bool stoppable) {
    // A stopped run opens nothing more (a TCP session costs a connection).
    if (stoppable && stopped())
        throw quellin::StopRequested();
    quellin::SessionOptions options =
        fast_reads ? quellin::SessionOptions::withFastReads() : quellin::SessionOptions();
    options.stop = stoppable ? &control->stopFlag() : nullptr;
    return factory.openWith(run_plan.address, run_plan.port, options);
}

void IVMeasurement::pause(double seconds) {
    factory.clock().sleep(seconds);
}

} // namespace voltrace
