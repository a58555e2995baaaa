// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Instrument.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "sim/Transcript.h"

namespace sim {

namespace {

// A reading overloads beyond 110 % of the selected full scale.
constexpr double kOverloadFactor = 1.1;
// Current noise at 128 samples, relative to full scale; more samples
// average it down by their square root.
constexpr double kCurrentNoise = 1e-4;
// In volts, not relative to a full scale; it averages down with more samples just as the current
// noise does.
constexpr double kVoltageNoise = 20e-6;
constexpr double kVoltageSteps = 1e5; // per volt: 10 uV resolution
// One discovery reply: short enough for the program's 4-byte read.
const QByteArray kDiscoveryReply = QByteArrayLiteral("Q740");
// Ends in a newline like a real answer, so the late terminator fault can act on it too.
const QByteArray kGarbage = QByteArrayLiteral("#?!garbage!?#\n");

// The whole text must be a number: "1.5V", " 1" and "+1" are refused. from_chars reads "inf" and
// "nan", hence the finite check. It also ignores the locale, so the decimal point is always a dot.
std::optional<double> toDouble(const QByteArray& text) {
    double value = 0.0;
    const char* end = text.constData() + text.size();
    const auto result = std::from_chars(text.constData(), end, value);
    if (text.isEmpty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A number too large for int is refused like any other bad text, not wrapped.
std::optional<int> toInt(const QByteArray& text) {
    int value = 0;
    const char* end = text.constData() + text.size();
    const auto result = std::from_chars(text.constData(), end, value);
    if (text.isEmpty() || result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

std::optional<bool> toFlag(const QByteArray& text) {
    if (text == "1" || text == "True" || text == "true")
        return true;
    if (text == "0" || text == "False" || text == "false")
        return false;
    return std::nullopt;
}

QByteArray bracketed(const QByteArray& inner) {
    return '[' + inner + "]\n";
}

// Each step doubles the count: 1 gives 128 samples, 5 gives 2048 and 9 gives 32768.
int samples(int osr) {
    return 1 << (std::clamp(osr, 1, 9) + 6);
}

} // namespace

QString transportName(Transport transport) {
    switch (transport) {
    case Transport::Tcp:
        return QStringLiteral("tcp");
    case Transport::Udp:
        return QStringLiteral("udp");
    case Transport::Serial:
        return QStringLiteral("serial");
    }
    return QString();
}

// The noise comes from the configured seed, so the same commands in the same order repeat the same
// readings.
Instrument::Instrument(const SimConfig& cfg, Transcript& t)
    : config(cfg), transcript(t), rng(cfg.seed) {}

Reply Instrument::handle(const QByteArray& command, Transport transport) {
    // Held for the whole command. execute() and the helpers under it take no lock themselves and
    // rely on this one.
    QMutexLocker lock(&mutex);
    transcript.add(config.address, transportName(transport), TranscriptEntry::Kind::Command,
                   command);
    // Counts unknown commands as well; the fault thresholds below compare with these counters.
    ++commands_seen;
    if (transport == Transport::Tcp)
        ++tcp_commands;
    if (transport == Transport::Serial)
        ++serial_commands;

    // The instrument does one thing at a time: a command that comes while a
    // reading is still running waits for it.
    const double now = transcript.now();
    double busy = 0.0;
    // Two spaces in a row yield an empty word, so "smu1  get osr" matches no command and gets no
    // answer.
    const QList<QByteArray> words = command.trimmed().split(' ');
    // Runs before the faults touch the answer, so a command whose answer is dropped still changes
    // the state.
    QByteArray answer = execute(words, busy);
    const Faults& f = config.faults;
    // A set command normally has no answer; this fault gives it one, sent as configured with no
    // newline added.
    if (!f.set_answer.isEmpty() && words.size() >= 2 && words[1] == "set")
        answer = f.set_answer.toUtf8();
    // Readings queue up: at 10.0 s, busy until 10.3 s, a reading of 0.2 s ends at 10.5 s, and its
    // reply is delayed by 0.5 s plus the latency.
    busy_until = std::max(now, busy_until) + busy;

    Reply reply;
    // With drop_answers_after at 3, commands 1 to 3 are answered and the fourth is the first to
    // get silence.
    if (f.no_answer || (f.drop_answers_after > 0 && commands_seen > f.drop_answers_after))
        answer.clear();
    // These faults spoil existing answers only; a command without an answer stays silent.
    if (!answer.isEmpty() && f.garbage)
        answer = kGarbage;
    // The byte 0xFF occurs nowhere in valid UTF-8, so the answer cannot decode. Applied after the
    // garbage, it can spoil that as well.
    if (!answer.isEmpty() && f.invalid_utf8)
        answer.prepend('\xff');
    reply.bytes = answer;
    reply.command = command;
    reply.delay = busy_until - now + config.latency;
    reply.split_gap = f.split_gap;
    reply.drip_interval = f.drip_interval;
    reply.late_terminator = f.late_terminator;
    // Fires once, after the answer has gone out; close_done blocks it until setFaults() clears it.
    // A command without an answer can trigger it too, since the queue accepts a reply that holds
    // just an action.
    if (transport == Transport::Tcp && f.close_after > 0 && !close_done &&
        tcp_commands >= f.close_after) {
        close_done = true;
        reply.after = Reply::After::CloseConnection;
    }
    if (transport == Transport::Serial && f.vanish_after > 0 && !vanish_done &&
        serial_commands >= f.vanish_after) {
        vanish_done = true;
        reply.after = Reply::After::VanishSerial;
    }
    return reply;
}

// Picks the handler by the first word. An empty result means that nothing is sent, and `busy`
// grows only when a reading is taken.
QByteArray Instrument::execute(const QList<QByteArray>& words, double& busy) {
    if (words.isEmpty())
        return QByteArray();
    if (words.size() == 2 && words[0] == "product" && words[1] == "id")
        return (config.faults.identity.isEmpty() ? QByteArray(SimConfig::kIdentity)
                                                 : config.faults.identity.toUtf8()) +
               '\n';
    if (words.size() == 1 && words[0] == "serial")
        return config.serial_number.toUtf8() + '\n';
    if (words[0] == "smu1")
        return executeChannel(0, words, busy);
    if (words[0] == "smu2")
        return executeChannel(1, words, busy);
    if (words[0] == "smartio")
        return executeBoard(words);
    return QByteArray(); // not a command of this instrument: no answer
}

// `ch` is 0 for smu1 and 1 for smu2. Setters ignore a bad argument silently: the old value stays,
// and the sender gets no answer either way.
QByteArray Instrument::executeChannel(int ch, const QList<QByteArray>& words, double& busy) {
    ChannelState& c = channels[ch];
    const QByteArray verb = words.value(1);
    if (verb == "set" && words.size() == 4) {
        const QByteArray& key = words[2];
        const QByteArray& arg = words[3];
        if (key == "range") {
            if (const auto n = toInt(arg); n && *n >= 0 && *n <= 5)
                c.range = *n;
        } else if (key == "osr") {
            if (const auto n = toInt(arg); n && *n >= 1 && *n <= 9)
                c.osr = *n;
        } else if (key == "voltage") {
            if (const auto v = toDouble(arg))
                c.voltage = *v;
        } else if (key == "enabled") {
            if (const auto on = toFlag(arg))
                c.enabled = *on;
        }
        return QByteArray();
    }
    if (verb == "oneshot" && words.size() <= 3) {
        if (words.size() == 3) {
            const auto v = toDouble(words[2]);
            if (!v)
                return QByteArray();
            // The voltage stays set after the reading, so a later measurei uses it. A bad number
            // returns earlier, with no reading and no time spent.
            c.voltage = *v;
        }
        double volts = 0.0;
        double amps = 0.0;
        // An overloaded reading holds no pair.
        if (!measure(ch, volts, amps, busy))
            return bracketed(QByteArray());
        return bracketed(formatNumber(volts) + ',' + formatNumber(amps));
    }
    if (verb == "measurei" && words.size() == 2) {
        double volts = 0.0;
        double amps = 0.0;
        // The converter saturates: an overload reads as 110 % of full scale.
        if (!measure(ch, volts, amps, busy))
            amps = std::copysign(kOverloadFactor * fullScale(c.range), amps);
        // Even on overload measure() fills in the exact current, which supplies the sign: -50 mA
        // in range 2 reads as about -22 mA.
        return bracketed(formatNumber(amps));
    }
    if (verb == "get" && words.size() == 3) {
        const QByteArray& key = words[2];
        if (key == "error") {
            const bool set = c.error || config.faults.error_flag;
            // The explicit sizes take in the closing zero byte, which ends this answer instead of
            // a newline. Without them the text would stop before it.
            return set ? QByteArray("true\0", 5) : QByteArray("false\0", 6);
        }
        if (key == "range")
            return bracketed(QByteArray::number(c.range));
        if (key == "osr")
            return bracketed(QByteArray::number(c.osr));
        if (key == "voltage")
            return bracketed(formatNumber(c.voltage));
        if (key == "enabled")
            return bracketed(c.enabled ? "1" : "0");
    }
    return QByteArray();
}

// Commands are matched by word count and position, so one word too many falls through to the end
// and gets no answer.
QByteArray Instrument::executeBoard(const QList<QByteArray>& words) {
    // smartio set direction ppins <port> <dir>
    if (words.size() == 6 && words[1] == "set" && words[2] == "direction" && words[3] == "ppins") {
        const auto port = toInt(words[4]);
        const auto dir = toInt(words[5]);
        // Both numbers are checked before the write, since `port` indexes the array. Direction 0
        // is output, the one pinDriven() asks for.
        if (port && dir && *port >= 0 && *port <= 1 && *dir >= 0 && *dir <= 1)
            directions[*port] = *dir;
        return QByteArray();
    }
    // smartio set value pin <pin> <value>
    if (words.size() == 6 && words[1] == "set" && words[2] == "value" && words[3] == "pin") {
        const auto p = toInt(words[4]);
        const auto on = toFlag(words[5]);
        // The level is kept even while the port is an input, and takes effect once the port turns
        // to output.
        if (p && on && *p >= 0 && *p < kPins)
            pins[*p] = *on;
        return QByteArray();
    }
    // smartio get value pin <pin>; pin 15 tells whether a riser is present
    if (words.size() == 5 && words[1] == "get" && words[2] == "value" && words[3] == "pin") {
        const auto p = toInt(words[4]);
        if (!p || *p < 0 || *p >= kPins)
            return QByteArray();
        // The riser pin shows the configured presence, whatever level was set on it.
        const bool level = *p == kRiserPin ? config.riser_present : pins[*p];
        return bracketed(level ? "1" : "0");
    }
    if (words.size() == 5 && words[1] == "get" && words[2] == "direction" && words[3] == "ppins") {
        const auto port = toInt(words[4]);
        if (!port || *port < 0 || *port > 1)
            return QByteArray();
        return bracketed(QByteArray::number(directions[*port]));
    }
    // Without a riser the id reads as 0, even if one is configured.
    if (words.size() == 3 && words[1] == "get" && words[2] == "rbid")
        return bracketed(QByteArray::number(config.riser_present ? config.riser_id : 0));
    return QByteArray();
}

// Takes one reading. False means overload: `amps` then holds the exact current, `volts` is left as
// it was, and no noise is drawn.
bool Instrument::measure(int ch, double& volts, double& amps, double& busy) {
    ChannelState& c = channels[ch];
    // Added before the overload test, so an overloaded reading takes just as long.
    busy += readingTime(ch);
    const double fs = fullScale(c.range);
    const double exact = c.enabled ? loadCurrent(ch, c.voltage) : 0.0;
    // In range 2, with 20 mA full scale, a current beyond 22 mA overloads. The fault forces this
    // even with the output disabled.
    const bool overload = config.faults.always_overload || std::abs(exact) > kOverloadFactor * fs;
    // Describes the latest reading alone: the next good one clears it, while changing the range
    // does not.
    c.error = overload;
    amps = exact;
    if (overload)
        return false;
    // A disabled output is not at the terminals: it measures 0 V and no
    // current, noise included.
    volts = c.enabled ? c.voltage : 0.0;
    if (config.noise && c.enabled) {
        // At osr 5 there are 2048 samples, 16 times 128, so the noise falls to a quarter.
        const double averaging = std::sqrt(samples(c.osr) / 128.0);
        std::normal_distribution<double> current_noise(0.0, kCurrentNoise * fs / averaging);
        std::normal_distribution<double> voltage_noise(0.0, kVoltageNoise / averaging);
        // Resolution: five decimal digits of the full scale, six from 2048
        // samples on; dividing by the exact step count keeps the text short.
        const double steps =
            5.0 * std::pow(10.0, std::max(c.range, 1) + 4) * (c.osr >= 5 ? 10.0 : 1.0);
        // In range 2 below osr 5 there are 5e6 steps per ampere, 0.2 uA each. Current noise is
        // drawn before voltage noise; swapping them would change the readings a seed gives.
        amps = std::round((amps + current_noise(rng)) * steps) / steps;
        volts = std::round((volts + voltage_noise(rng)) * kVoltageSteps) / kVoltageSteps;
    }
    return true;
}

// The switch pin decides which channel reaches the board: smu2 when driven, else smu1. The other
// channel sees the secondary load.
double Instrument::loadCurrent(int ch, double volts) const {
    const int board_channel = pinDriven(kSmuSwitchPin) ? 1 : 0;
    if (ch != board_channel)
        return config.secondary_load.current(volts);
    double sum = 0.0;
    bool any = false;
    if (config.riser_present) {
        for (int p = 0; p < SimConfig::kPixels; ++p) {
            if (pinDriven(p)) {
                // Connected pixels sit in parallel at the same voltage, so their currents add up.
                sum += config.pixels[p].current(volts);
                any = true;
            }
        }
    }
    // With no pixel selected or no riser, the channel sees its own configurable load, which need
    // not be open.
    return any ? sum : config.no_pixel_load.current(volts);
}

bool Instrument::pinDriven(int pin) const {
    // Pins 0..7 belong to port 0, 8..15 to port 1; an input port drives nothing.
    return pins[pin] && directions[pin / 8] == 0;
}

// Grows with the sample count, so osr 9 takes 256 times as long as osr 1.
double Instrument::readingTime(int ch) const {
    return config.sample_time * samples(channels[ch].osr);
}

// Discovery is recorded but not counted as a command, so it cannot bring on the faults that wait
// for a number of commands.
DiscoveryReply Instrument::discoveryReply(const QByteArray& datagram) {
    QMutexLocker lock(&mutex);
    transcript.add(config.address, transportName(Transport::Udp), TranscriptEntry::Kind::Command,
                   datagram);
    DiscoveryReply reply;
    reply.count = config.faults.discovery_replies;
    reply.gap = config.faults.discovery_reply_gap;
    reply.bytes = kDiscoveryReply;
    if (config.faults.long_discovery_reply) {
        reply.bytes.clear();
        // 167 rounds of six bytes make 1002, which the truncation then cuts to exactly 1000.
        while (reply.bytes.size() < 1000)
            reply.bytes += "Q-740 ";
        reply.bytes.truncate(1000);
    }
    return reply;
}

void Instrument::recordConnection(Transport transport, bool opened) {
    transcript.add(config.address, transportName(transport),
                   opened ? TranscriptEntry::Kind::Open : TranscriptEntry::Kind::Close);
}

void Instrument::recordAnswer(Transport transport, const QByteArray& command,
                              const QByteArray& answer) {
    QMutexLocker lock(&mutex);
    if (config.transcript_answers)
        transcript.addAnswer(config.address, transportName(transport), command, answer);
}

// Counting starts afresh, so a close_after of 3 means the third TCP command from now. Channel
// settings, pins and the busy time carry on.
void Instrument::setFaults(const Faults& faults) {
    QMutexLocker lock(&mutex);
    config.faults = faults;
    commands_seen = 0;
    tcp_commands = 0;
    serial_commands = 0;
    close_done = false;
    vanish_done = false;
}

// Returns a copy made under the lock, so the caller can read it while another thread changes the
// faults.
Faults Instrument::faults() const {
    QMutexLocker lock(&mutex);
    return config.faults;
}

void Instrument::setRiser(bool present, int id) {
    QMutexLocker lock(&mutex);
    config.riser_present = present;
    config.riser_id = id;
}

void Instrument::setPixelModel(int pixel, const DeviceModel& model) {
    QMutexLocker lock(&mutex);
    if (pixel == 0)
        config.no_pixel_load = model;
    else if (pixel >= 1 && pixel <= SimConfig::kPixels)
        config.pixels[pixel - 1] = model;
}

// The current from the model alone, without noise, range or switch state. A number outside the
// pixels falls back to the no-pixel load.
double Instrument::modelCurrent(int pixel, double volts) const {
    QMutexLocker lock(&mutex);
    if (pixel >= 1 && pixel <= SimConfig::kPixels)
        return config.pixels[pixel - 1].current(volts);
    return config.no_pixel_load.current(volts);
}

double Instrument::secondaryCurrent(double volts) const {
    QMutexLocker lock(&mutex);
    return config.secondary_load.current(volts);
}

ChannelState Instrument::channel(int index) const {
    QMutexLocker lock(&mutex);
    return channels[std::clamp(index, 0, 1)];
}

// Gives the stored level, whatever the port's direction, and false for a pin that does not exist.
bool Instrument::pin(int p) const {
    QMutexLocker lock(&mutex);
    return p >= 0 && p < kPins && pins[p];
}

int Instrument::direction(int port) const {
    QMutexLocker lock(&mutex);
    return directions[std::clamp(port, 0, 1)];
}

// Lists pixels from 1 while pins count from 0, so driven pin 0 appears as pixel 1. Without a riser
// the list is empty.
QList<int> Instrument::connectedPixels() const {
    QMutexLocker lock(&mutex);
    QList<int> out;
    if (config.riser_present) {
        for (int p = 0; p < SimConfig::kPixels; ++p)
            if (pinDriven(p))
                out.append(p + 1);
    }
    return out;
}

// Ranges 0 and 1 share 200 mA; each further range is ten times smaller, down to 20 uA at 5.
double Instrument::fullScale(int range) {
    static const double scales[] = {0.2, 0.2, 0.02, 0.002, 0.0002, 0.00002};
    return scales[std::clamp(range, 0, 5)];
}

// to_chars writes the shortest text that reads back as the same double, well within 64 bytes. A
// value that is not finite becomes 0, as the grammar has no word for it.
QByteArray Instrument::formatNumber(double value) {
    if (!std::isfinite(value))
        value = 0.0;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QByteArray text(buffer, static_cast<int>(result.ptr - buffer));
    // The answer grammar takes "e" with an optional "-" only.
    return text.replace("e+", "e");
}

// Separates commands that arrived run together: "smu1 set osr 5smu2 get osr" is cut at 14, where
// "smu2 " begins. The search starts at 1, so a command at the very front makes no cut. No byte is
// lost.
QList<QByteArray> Instrument::splitCommands(const QByteArray& bytes) {
    static const QByteArray starts[] = {"smu1 ", "smu2 ", "smartio ", "serial", "product id"};
    QList<int> cuts;
    for (const QByteArray& word : starts) {
        for (int at = bytes.indexOf(word, 1); at > 0; at = bytes.indexOf(word, at + 1))
            cuts.append(at);
    }
    // The cuts were gathered word by word, not by position, and slicing needs them in ascending
    // order.
    std::sort(cuts.begin(), cuts.end());
    QList<QByteArray> out;
    int from = 0;
    for (int cut : cuts) {
        if (cut > from) {
            out.append(bytes.mid(from, cut - from));
            from = cut;
        }
    }
    if (from < bytes.size())
        out.append(bytes.mid(from));
    return out;
}

} // namespace sim
