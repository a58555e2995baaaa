// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finds the instruments the program can use: on the serial ports (identity
// probe, then the serial-number check) and on the local network (UDP
// broadcast, then a TCP check of every replying address).

#include <optional>

#include <QString>
#include <QStringList>

namespace quellin {
class Clock;
class SessionFactory;
} // namespace quellin

namespace voltrace {

struct DiscoveryResult {
    QStringList devices; // serial ports first, in port order; then network addresses
    QStringList failed;  // serial ports whose probe could not be written in time
};

// Runs the four stages with the default candidates and broadcast target.
DiscoveryResult findDevices();

// The report of ports that did not answer in time:
// "Error communicating with: ['COM3', 'COM4']".
QString communicationErrorText(const QStringList& failed);

// The stages one by one, with their inputs as parameters. A failure that the
// stages have no rule for (a port that no longer opens, a serial number that
// is not hexadecimal, a refused TCP connection, a taken local UDP port, a
// broadcast that cannot be sent) leaves the port or address out without a
// report and the run goes on; the failed list holds only ports whose probe
// could not be written in time.

constexpr int kProbeBaudRate = 9600;
constexpr double kProbeReadTimeout = 0.1;
constexpr double kProbeWriteTimeout = 1.0;
constexpr int kProbeAnswerLength = 5;
constexpr unsigned kExcludedSerialYear = 67;
constexpr int kDiscoveryUdpPort = 8889;
constexpr int kLocalUdpPortFirst = 6000;
constexpr int kLocalUdpPortEnd = 50000; // not included
constexpr int kReplyReadSize = 4;
constexpr double kReplyWindow = 0.1;

// Where the broadcast goes: 255.255.255.255:8889 unless the environment
// variable VOLTRACE_DISCOVERY_ADDRESS names an IPv4 address, optionally with
// ":port".
struct BroadcastTarget {
    QString host = QStringLiteral("255.255.255.255");
    int port = kDiscoveryUdpPort;
};

// Reads "a.b.c.d" or "a.b.c.d:port"; no value for anything else.
std::optional<BroadcastTarget> parseBroadcastTarget(const QString& text);
// The default target, or the one VOLTRACE_DISCOVERY_ADDRESS names. No value
// when that variable is set but names no IPv4 address: then nothing is sent,
// rather than a broadcast nobody asked for.
std::optional<BroadcastTarget> broadcastTargetFromEnvironment();

struct SerialProbeResult {
    QStringList candidates; // ports that answered "Q-740" in time
    QStringList failed;     // ports whose probe could not be written within 1 s
};

// Stage 1: writes "product id" to each port and reads up to 5 bytes of answer.
SerialProbeResult probeSerialPorts(const QStringList& ports);
// Stage 2: reads each candidate's serial number through a session; year 67 is
// left out. The checks of stages 2 and 4 run on the window's thread, so their
// sessions have the quick bounds (SessionOptions::quick()): a candidate that
// never completes a connection or never answers costs about a second.
QStringList checkSerialCandidates(const QStringList& candidates, quellin::SessionFactory& factory);
// Stage 3: sends "quel" from a local UDP port (random in [6000, 50000) when
// local_port is 0) and collects the senders of the replies, in arrival order
// with duplicates, until 0.1 s pass without one.
QStringList collectBroadcastReplies(const BroadcastTarget& target, quellin::Clock& clock,
                                    int local_port = 0);
// Stage 4: checks each replying address over TCP port 8888 (serial number,
// then "product id"); each accepted address is listed once.
QStringList checkNetworkReplies(const QStringList& replies, quellin::SessionFactory& factory);

struct DiscoveryOptions {
    QStringList ports;                     // candidate serial ports, in order
    std::optional<BroadcastTarget> target; // no value: no broadcast
    quellin::SessionFactory* factory = nullptr;
    quellin::Clock* clock = nullptr;
    int local_port = 0; // 0: chosen at random
};

// serial_ports(), the target from the environment, the system session
// factory and clock.
DiscoveryOptions defaultDiscoveryOptions();
DiscoveryResult findDevices(const DiscoveryOptions& options);

} // namespace voltrace
