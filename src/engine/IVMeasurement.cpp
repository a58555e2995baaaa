#include "engine/IVMeasurement.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "devices/PixelBoard.h"
#include "numbers/NumberText.h"
#include "quellin/Address.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/ResponseValue.h"
#include "quellin/SessionFactory.h"
#include "quellin/SessionOptions.h"
#include "records/SettingsRecord.h"

namespace voltrace {

namespace {

const char* const kIncrementZero = "Voltage increment cannot be zero.";
const char* const kStartEqualsEnd = "Start and end voltage cannot be equal.";
const char* const kNotFinite = "Voltages must be finite numbers.";
const char* const kTooManyPoints = "Too many voltage points.";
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
// Far above the 21001 points of the panels' finest sweep.
constexpr double kMostPoints = 1e7;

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
    : QObject(parent), factory(session_factory) {
    WorkerSignals::registerTypes();
}

IVMeasurement::~IVMeasurement() = default;

void IVMeasurement::updateSettings(const SettingsRecord& settings) {
    address = settings.address;
    port = quellin::addressPort(address);

    primary_smu_no = settings.primary_smu_no == 0 ? QStringLiteral("smu1") : QStringLiteral("smu2");
    secondary_smu_no =
        settings.primary_smu_no == 0 ? QStringLiteral("smu2") : QStringLiteral("smu1");

    // Down-limits are half of each range's full scale; up-limits three
    // quarters, except 0.22 A for the 200 mA range. Entry 0 repeats entry 1.
    limit_i_up = {0.22, 0.22, 0.015, 0.0015, 0.00015, 1.5e-05};
    limit_i_down = {0.1, 0.1, 0.01, 0.001, 0.0001, 1e-05};

    if (settings.i_range == 0) {
        auto_range = true;
        i_range = 1;
    } else {
        auto_range = false;
        i_range = settings.i_range;
    }
    osr = settings.osr + 1;

    start_v = settings.start_v;
    end_v = settings.end_v;
    inc_v = settings.inc_v;
    settle_time = settings.settle_time;
    hysteresis = settings.hysteresis;
    switching = settings.switching;
    pixel_list = settings.pixel_list;

    use_secondary = settings.secondary_smu;
    second_v = settings.second_v;
    plot_secondary = settings.second_i;
    if (settings.second_i_range == 0) {
        second_auto_range = true;
        second_i_range = 1;
    } else {
        second_auto_range = false;
        second_i_range = settings.second_i_range;
    }
    second_osr = settings.second_osr + 1;

    if (inc_v == 0.0)
        throw quellin::ValueError(QString::fromUtf8(kIncrementZero));
    if (start_v == end_v)
        throw quellin::ValueError(QString::fromUtf8(kStartEqualsEnd));

    // The magnitude the user entered stays; its sign follows the sweep.
    if ((start_v < end_v && inc_v < 0.0) || (start_v > end_v && inc_v > 0.0))
        inc_v = -inc_v;

    // The panels cannot produce these, but a hand-written profile can: a
    // sweep without end or beyond any memory is refused before it starts.
    if (!std::isfinite(start_v) || !std::isfinite(end_v) || !std::isfinite(inc_v))
        throw quellin::ValueError(QString::fromUtf8(kNotFinite));

    const double stop_v = end_v + inc_v;
    const double count = std::ceil((stop_v - start_v) / inc_v);
    if (!(count <= kMostPoints))
        throw quellin::ValueError(QString::fromUtf8(kTooManyPoints));
    const long long n = static_cast<long long>(count);
    volt_list.clear();
    volt_list.reserve(static_cast<int>(std::max(0LL, n)));
    for (long long k = 0; k < n; ++k)
        volt_list.append(start_v + static_cast<double>(k) * inc_v);
}

Worker::Outcome IVMeasurement::measureRunner(const SettingsRecord& settings,
                                             const Worker::Callbacks& callbacks) {
    // Stopped before the run began: nothing is sent at all.
    if (stop)
        return {ResultRecord(), false};
    updateSettings(settings);
    outputs_on = false;

    const auto message = [&callbacks](const QString& text) {
        if (callbacks.message_callback)
            callbacks.message_callback(text);
    };

    ResultRecord result;
    bool sweep_begun = false;
    std::optional<int> sweeping_pixel;
    try {
        for (const int pixel : pixel_list) {
            if (stop) {
                switchOff();
                return {result, false};
            }
            if (callbacks.next_callback)
                callbacks.next_callback(numbers::formatInteger(pixel));

            if (switching == 1 && pixel_list.size() > 1) {
                switch_clicked = false;
                if (callbacks.switch_callback)
                    callbacks.switch_callback(pixel);
                // Closing the window sets stop and then waits for the pool:
                // a pending request must not keep the run waiting forever.
                if (!waitForSwitch()) {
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
                if (auto_range && !stop)
                    compliance = resetRange();
                if (plot_secondary && second_auto_range && !stop)
                    secondary_compliance = resetRangeSecondary();
            } catch (const quellin::StopRequested&) {
                // As above: the search ends, the sweep returns at once.
            }
            if (compliance || secondary_compliance)
                message(QString::fromUtf8(kCompliance));

            // A stop during the set-up means no sweep: the user who pressed
            // Abort is not told that one begins.
            if (!stop)
                message(QString::fromUtf8(kMeasuringPixel) + numbers::formatInteger(pixel));

            sweep_begun = true;
            sweeping_pixel = pixel;
            if (point_sink)
                point_sink->beginPixel(pixel, plot_secondary);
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

    dev[primary_smu_no]["set"]["range"].call({i_range}, noAnswer);
    pause(kSetPause);
    dev[primary_smu_no]["set"]["osr"].call({osr}, noAnswer);
    pause(kSetPause);
    dev[secondary_smu_no]["set"]["range"].call({second_i_range}, noAnswer);
    pause(kSetPause);
    dev[secondary_smu_no]["set"]["osr"].call({second_osr}, noAnswer);
    pause(kSetPause);
    if (use_secondary)
        dev[secondary_smu_no]["set"]["voltage"].call({second_v}, noAnswer);

    if (switching == 0) {
        const quellin::ResponseValue riser = PixelBoard::getRiserConnected(dev);
        if (PixelBoard::riserAbsent(riser))
            throw quellin::ConnectionError(QString::fromUtf8(kNoDeviceHolder));
        PixelBoard::Initialise(dev);
        PixelBoard::Pixel(dev, pixel, true);
    }

    // From here on every way out of the run switches the outputs off.
    outputs_on = true;
    dev[primary_smu_no]["set"]["enabled"].call({1}, noAnswer);
    pause(kSetPause);
    if (use_secondary)
        dev[secondary_smu_no]["set"]["enabled"].call({1}, noAnswer);
    if (!factory.clock().sleepUnless(kInitialisePause, stop))
        throw quellin::StopRequested();
}

IVMeasurement::SweepResult
IVMeasurement::sweepVoltage(const std::function<void(const PixelRecord&)>& data_callback) {
    SweepResult out;
    sweep_record = PixelRecord(plot_secondary, expectedPoints());

    // One point of either leg; false when a stop request ends the sweep.
    // A stop that ends an exchange of the point leaves the point out (it was
    // not measured) or, when it came after the reading, skips the point's
    // range steps; either way the sweep ends there.
    const auto step = [&](double v) {
        if (stop)
            return false;
        try {
            const Point point = measureIV(v);
            sweep_record.append(point);
            if (point_sink)
                point_sink->append(point);
            if (data_callback)
                data_callback(sweep_record.snapshot());
            if (auto_range)
                out.compliance = autoRange(point.primary_current.value);
            if (plot_secondary && second_auto_range)
                out.secondary_compliance = autoRangeSecondary(point.secondary_current.value);
        } catch (const quellin::StopRequested&) {
            return false;
        }
        return !stop;
    };

    bool complete = true;
    for (int k = 0; complete && k < volt_list.size(); ++k)
        complete = step(volt_list[k]);
    // The way back measures the turning point only once.
    if (hysteresis)
        for (int k = volt_list.size() - 2; complete && k >= 0; --k)
            complete = step(volt_list[k]);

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
    while (elapsed < settle_time) {
        clock.sleep(kSettleStep);
        elapsed = clock.monotonic() - begin;
        if (stop || compliance)
            return point;
    }

    if (const auto pair = oneshotPair(dev[primary_smu_no]["oneshot"].call({set_voltage}),
                                      oneshotCommand(primary_smu_no, set_voltage))) {
        point.voltage = Reading::measured(pair->first);
        point.primary_current = Reading::measured(pair->second);
    }
    if (plot_secondary)
        point.secondary_current = Reading::measured(measureSecondary(dev));
    return point;
}

void IVMeasurement::switchOff() {
    // Goes out after a stop too.
    const auto session = openSession(false);
    quellin::Device& dev = *session;
    const auto noAnswer = quellin::CallOptions::noAnswer();

    dev[primary_smu_no]["set"]["enabled"].call({false}, noAnswer);
    pause(kSetPause);
    dev[secondary_smu_no]["set"]["enabled"].call({false}, noAnswer);
    pause(kSetPause);
    dev[primary_smu_no]["set"]["voltage"].call({0}, noAnswer);
    pause(kSetPause);
    dev[secondary_smu_no]["set"]["voltage"].call({0}, noAnswer);
    pause(kSetPause);
    if (switching == 0)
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

void IVMeasurement::setStop() {
    stop = true;
    {
        // Taking the lock orders this with a waiter's check of the flags.
        std::lock_guard<std::mutex> lock(switch_mutex);
    }
    switch_changed.notify_all();
}

void IVMeasurement::setSwitchClicked() {
    switch_clicked = true;
    { std::lock_guard<std::mutex> lock(switch_mutex); }
    switch_changed.notify_all();
}

bool IVMeasurement::waitForSwitch() {
    std::unique_lock<std::mutex> lock(switch_mutex);
    switch_changed.wait(lock, [this] { return switch_clicked.load() || stop.load(); });
    return switch_clicked.load();
}

std::pair<double, bool> IVMeasurement::setVoltage(quellin::Device& dev, double set_voltage) {
    bool compliance = false;
    while (!compliance) {
        if (const auto pair = oneshotPair(dev[primary_smu_no]["oneshot"].call({set_voltage}),
                                          oneshotCommand(primary_smu_no, set_voltage)))
            return {pair->second, false};
        compliance = true;
        if (auto_range)
            compliance = changeRangeUp(dev);
    }
    return {0.0, true};
}

bool IVMeasurement::checkCompliance(quellin::Device& dev, double set_voltage, double current) {
    bool compliance = false;
    while (auto_range && current >= limit_i_up[static_cast<size_t>(i_range)]) {
        compliance = changeRangeUp(dev);
        if (compliance || stop)
            break;
        const auto pair = oneshotPair(dev[primary_smu_no]["oneshot"].call({set_voltage}),
                                      oneshotCommand(primary_smu_no, set_voltage));
        // Overloading on the range just stepped to, the top one included.
        if (!pair)
            return true;
        current = pair->second;
    }
    return compliance;
}

double IVMeasurement::measureSecondary(quellin::Device& dev) {
    double current = dev[secondary_smu_no]["measurei"].call().firstNumber();
    while (second_auto_range && current >= limit_i_down[static_cast<size_t>(second_i_range)]) {
        const bool compliance = changeRangeUpSecondary(dev);
        if (compliance || stop)
            break;
        current = dev[secondary_smu_no]["measurei"].call().firstNumber();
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
        setRange(dev, primary_smu_no, 1);
        const auto pair = oneshotPair(dev[primary_smu_no]["oneshot"].call({start_v}),
                                      oneshotCommand(primary_smu_no, start_v));
        // Overloading on the highest range (a shorted pixel, say): no range
        // holds the starting current, which is compliance.
        if (!pair)
            return true;
        start_current = pair->second;
        if (errorFlagSet(dev[primary_smu_no]["get"]["error"].call()))
            return true;
    }
    while (i_range != kLowestRange &&
           std::fabs(start_current) < limit_i_down[static_cast<size_t>(i_range + 1)]) {
        const bool at_top = i_range == 0;
        compliance = autoRange(start_current);
        // A step up asked for above the 200 mA range has nowhere to go.
        if (compliance && at_top)
            break;
        const auto session = openSession();
        const auto pair = oneshotPair((*session)[primary_smu_no]["oneshot"].call({start_v}),
                                      oneshotCommand(primary_smu_no, start_v));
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
        setRange(dev, secondary_smu_no, 1);
        dev[secondary_smu_no]["measurei"].call().firstNumber();
        if (errorFlagSet(dev[secondary_smu_no]["get"]["error"].call()))
            return true;
        start_current = dev[secondary_smu_no]["measurei"].call().firstNumber();
    }
    while (second_i_range != kLowestRange &&
           std::fabs(start_current) < limit_i_down[static_cast<size_t>(second_i_range + 1)]) {
        const bool at_top = second_i_range == 0;
        compliance = autoRangeSecondary(start_current);
        if (compliance && at_top)
            break;
        const auto session = openSession();
        start_current = (*session)[secondary_smu_no]["measurei"].call().firstNumber();
    }
    return compliance;
}

bool IVMeasurement::autoRange(double current) {
    return autoRangeChannel(primary_smu_no, i_range, current);
}

bool IVMeasurement::autoRangeSecondary(double current) {
    return autoRangeChannel(secondary_smu_no, second_i_range, current);
}

bool IVMeasurement::changeRangeUp(quellin::Device& dev) {
    return changeRangeUpChannel(dev, primary_smu_no, i_range);
}

bool IVMeasurement::changeRangeUpSecondary(quellin::Device& dev) {
    return changeRangeUpChannel(dev, secondary_smu_no, second_i_range);
}

bool IVMeasurement::autoRangeChannel(const QString& channel, int& range, double current) {
    bool compliance = false;
    const auto session = openSession();
    quellin::Device& dev = *session;
    const bool error_flag = errorFlagSet(dev[channel]["get"]["error"].call());
    if (std::fabs(current) > limit_i_up[static_cast<size_t>(range)] || error_flag) {
        compliance = changeRangeUpChannel(dev, channel, range);
    } else if (range != kLowestRange &&
               std::fabs(current) < limit_i_down[static_cast<size_t>(range + 1)]) {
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
    if (stoppable && stop)
        throw quellin::StopRequested();
    quellin::SessionOptions options =
        fast_reads ? quellin::SessionOptions::withFastReads() : quellin::SessionOptions();
    options.stop = stoppable ? &stop : nullptr;
    return factory.openWith(address, port, options);
}

void IVMeasurement::pause(double seconds) {
    factory.clock().sleep(seconds);
}

int IVMeasurement::expectedPoints() const {
    const int forward = volt_list.size();
    return hysteresis && forward > 0 ? 2 * forward - 1 : forward;
}

} // namespace voltrace
