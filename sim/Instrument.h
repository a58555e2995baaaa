// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The simulated Quellin SMU itself, without any transport: two channels
// ("smu1", "smu2") with range, sampling rate, output state and voltage, the
// digital I/O port that drives the pixel switching board ("smartio"), the
// devices on the board and on the secondary channel, the measuring time and
// the faults. A transport hands it every received command and gets back the
// answer to send, when to send it and what to do afterwards.
//
// The channel whose BNC the board connects (pin 13: 0 for smu1, 1 for smu2)
// drives the pixels whose pins are on; several pixels on are in parallel,
// none is an open circuit (or the configured no-pixel load). The other
// channel drives the secondary load.
//
// A reading beyond 110 % of the selected full scale overloads: "oneshot"
// answers "[]\n", "measurei" the saturated reading (110 % of full scale, with
// the current's sign), and the channel's error flag reports the overload until
// a reading of that channel is within range again.
//
// Thread-safe: transports call it on the simulator's thread, tests read it
// from theirs.

#include <array>
#include <random>

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include "sim/SimConfig.h"

namespace sim {

class Transcript;

enum class Transport { Tcp, Udp, Serial };

QString transportName(Transport transport);

// What a transport does with one command.
struct Reply {
    enum class After { Nothing, CloseConnection, VanishSerial };
    QByteArray bytes;             // empty: nothing is sent
    double delay = 0.0;           // seconds before the first byte
    double split_gap = 0.0;       // > 0: the second half follows this much later
    double drip_interval = 0.0;   // > 0: byte by byte, this far apart
    double late_terminator = 0.0; // > 0: a closing line feed or NUL this much after the rest
    After after = After::Nothing; // once the answer is out
    QByteArray command;           // the command answered
};

// What the discovery port sends back to one datagram.
struct DiscoveryReply {
    QByteArray bytes;
    int count = 1;    // that many datagrams
    double gap = 0.0; // seconds apart
};

struct ChannelState {
    int range = 1; // 0..5 as received; 0 measures as range 1
    int osr = 1;   // 1..9: 2^(osr+6) samples per reading
    bool enabled = false;
    double voltage = 0.0;
    bool error = false; // the last reading overloaded
};

class Instrument {
public:
    static constexpr int kPins = 16;
    static constexpr int kSmuSwitchPin = 13;
    static constexpr int kRiserPin = 15;

    Instrument(const SimConfig& config, Transcript& transcript);

    // Records the command in the transcript and carries it out.
    Reply handle(const QByteArray& command, Transport transport);
    // Records the datagram and gives the discovery reply.
    DiscoveryReply discoveryReply(const QByteArray& datagram);
    // Records a connection being opened or closed.
    void recordConnection(Transport transport, bool opened);
    // Records an answer that has gone out whole, when the configuration asks
    // for answers in the transcript.
    void recordAnswer(Transport transport, const QByteArray& command, const QByteArray& answer);

    void setFaults(const Faults& faults);
    Faults faults() const;
    void setRiser(bool present, int id);
    void setPixelModel(int pixel, const DeviceModel& model);

    // Noiseless current of pixel 1..12 (0: the no-pixel load) at `volts`.
    double modelCurrent(int pixel, double volts) const;
    double secondaryCurrent(double volts) const;

    ChannelState channel(int index) const;
    bool pin(int pin) const;
    int direction(int port) const;
    QList<int> connectedPixels() const;

    // Full scale in amperes of range index 1..5; 0 is the 200 mA range.
    static double fullScale(int range);
    // Shortest text that reads back as the same double, with an exponent
    // such as "e-06" but never "e+": the instrument's plain number form.
    static QByteArray formatNumber(double value);
    // Cuts a serial read into commands where several ran together: a new
    // command begins wherever a command word starts inside the text.
    static QList<QByteArray> splitCommands(const QByteArray& bytes);

    const QString& address() const { return config.address; }

private:
    QByteArray execute(const QList<QByteArray>& words, double& busy);
    QByteArray executeChannel(int ch, const QList<QByteArray>& words, double& busy);
    QByteArray executeBoard(const QList<QByteArray>& words);
    // One reading of channel ch: measured voltage and current; false on overload.
    bool measure(int ch, double& volts, double& amps, double& busy);
    double loadCurrent(int ch, double volts) const;
    bool pinDriven(int pin) const;
    double readingTime(int ch) const;

    mutable QMutex mutex;
    SimConfig config;
    Transcript& transcript;
    std::array<ChannelState, 2> channels;
    std::array<bool, kPins> pins{};
    std::array<int, 2> directions{}; // 0: output, 1: input
    std::mt19937_64 rng;
    double busy_until = 0.0; // transcript time when the current reading ends
    int commands_seen = 0;
    int tcp_commands = 0;
    int serial_commands = 0;
    bool close_done = false;
    bool vanish_done = false;
};

} // namespace sim
