// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Everything that describes one simulated instrument: where it listens, who
// it says it is, what the pixel board carries, how it measures and which
// faults it shows. The executable builds one from its options and a JSON
// file; tests fill one in directly.

#include <array>

#include <QJsonObject>
#include <QString>
#include <QVector>

#include "sim/DeviceModel.h"

namespace sim {

// Misbehaviour on demand. Counted faults ("after N") count the commands
// received since the faults were last set (at start, or by setFaults).
struct Faults {
    bool no_answer = false;            // never answers a command (discovery: see below)
    int drop_answers_after = 0;        // > 0: commands after the N-th get no answer
    double split_gap = 0.0;            // > 0: every answer in two halves, this many seconds apart
    double drip_interval = 0.0;        // > 0: every answer byte by byte, this many seconds apart
    bool garbage = false;              // every answer replaced by meaningless text
    bool invalid_utf8 = false;         // every answer starts with a byte that is not UTF-8
    int close_after = 0;               // > 0: the TCP connection of the N-th TCP command is
                                       // closed once that command is handled (once)
    int vanish_after = 0;              // > 0: the serial port disappears once the N-th serial
                                       // command is handled, as if the cable were pulled
    bool always_overload = false;      // every reading overloads
    bool error_flag = false;           // the error flag reads set, readings stay normal
    bool long_discovery_reply = false; // discovery replies with a datagram of 1000 bytes
    int discovery_replies = 1;         // replies to every discovery datagram
    double discovery_reply_gap = 0.0;  // seconds between those replies
    QString identity;                  // not empty: "product id" answers this instead of Q-740
    double late_terminator = 0.0;      // > 0: an answer's closing line feed or NUL follows
                                       // the rest this many seconds later
    QString set_answer;                // not empty: every setting command ("... set ...") is
                                       // answered with this text, unasked
    double babble_interval = 0.0;      // > 0: every open link gets one byte ("x") this many
                                       // seconds apart, unasked, forever

    bool operator==(const Faults& o) const;
    bool operator!=(const Faults& o) const { return !(*this == o); }
};

struct SimConfig {
    static constexpr int kPixels = 12;
    static constexpr const char* kIdentity = "Q-740";
    // product 1, model 1, year 24, week 12, board 4242
    static constexpr const char* kDefaultSerial = "40460C1092";

    QString address = QStringLiteral("127.0.0.1");
    bool allow_non_loopback = false;
    bool tcp = true;
    quint16 tcp_port = 8888;
    bool udp = true;
    quint16 udp_port = 8889;
    bool serial = true;
    QString pty_link; // not empty: a symlink to the pty is placed here

    QString serial_number = QString::fromLatin1(kDefaultSerial);
    bool riser_present = true;
    int riser_id = 70;

    std::array<DeviceModel, kPixels> pixels = defaultPixels();
    DeviceModel no_pixel_load = DeviceModel::open(); // on the board channel when no pixel is on
    DeviceModel secondary_load = DeviceModel::defaultSecondary();

    bool noise = true; // false: readings are the exact model currents
    quint64 seed = 1;
    double sample_time = 0.0; // seconds per sample; a reading takes 2^(osr+6) samples
    double latency = 0.0;     // seconds before every answer

    Faults faults;
    QString transcript_file;         // not empty: the transcript is also written here
    bool transcript_answers = false; // the transcript also records every answer sent

    static std::array<DeviceModel, kPixels> defaultPixels();
    // Demo timing: 20 us per sample (2.6 ms at 128 samples, 0.66 s at
    // 32768) and 3 ms answer latency.
    void useRealisticTiming();

    // Overrides the fields that the object names and leaves the others. Gives
    // false and a reason in `error` for unknown keys and malformed values.
    bool applyJson(const QJsonObject& object, QString* error);
    QJsonObject toJson() const;

    // A configuration file holds one instrument object, or {"instruments":
    // [...]} for several. Each instrument starts from `base` and overrides
    // what it names.
    static bool readFile(const QString& path, const SimConfig& base, QVector<SimConfig>& out,
                         QString* error);
};

} // namespace sim
