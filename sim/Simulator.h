// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A simulated Quellin SMU that runs in a background thread of its own, for
// tests that talk to it through blocking instrument sessions on their main
// thread:
//
//     sim::SimConfig config;
//     config.address = QStringLiteral("127.0.0.31");
//     config.noise = false;
//     sim::Simulator simulator(config);
//     QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
//     quellin::Device dev = quellin::Device::Network(simulator.address());
//     ...
//     QCOMPARE(simulator.commands(), expected);
//
// Every accessor is safe to call from any thread while the simulator runs.
// The destructor stops it.

#include <functional>
#include <memory>

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWaitCondition>

#include "sim/Instrument.h"
#include "sim/SimConfig.h"
#include "sim/Transcript.h"

class QThread;

namespace sim {

class InstrumentHost;

class Simulator {
public:
    explicit Simulator(const SimConfig& config = SimConfig());
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the transports on the simulator's thread; false with a reason in
    // errorString() when one cannot be opened.
    bool start();
    void stop();
    bool isRunning() const { return host != nullptr; }
    QString errorString() const { return error_text; }

    const SimConfig& config() const { return cfg; }
    QString address() const { return cfg.address; }
    // The serial port's path (the pty slave), empty when serial is off or gone.
    QString ptyPath() const;
    // The fields of the ready line: "tcp=... udp=... pty=...".
    QString readyFields() const;

    QVector<TranscriptEntry> transcript() const { return record.entries(); }
    // Commands received, in order; all transports or only "tcp", "udp" or "serial".
    QStringList commands(const QString& transport = QString()) const {
        return record.commands(transport);
    }
    void clearTranscript() { record.clear(); }
    Transcript& transcriptLog() { return record; }

    // Noiseless current of pixel 1..12 (0: the no-pixel load) at `volts`.
    double modelCurrent(int pixel, double volts) const;
    double secondaryCurrent(double volts) const;
    ChannelState channel(int index) const; // 0: smu1, 1: smu2
    bool pin(int pin) const;
    QList<int> connectedPixels() const;

    // Run-time changes. Setting faults restarts their command counts.
    void setFaults(const Faults& faults);
    Faults faults() const;
    void setRiser(bool present, int id);
    void setPixelModel(int pixel, const DeviceModel& model);
    // The serial port disappears now, as if the instrument were unplugged.
    void unplugSerial();
    // A new serial port appears (new path; the symlink is placed again).
    bool replugSerial();

    // Notices: each blocks the calling thread until the simulator has got
    // there, and gives false when it has not within `timeout_ms`. Tests wait
    // for the state they need rather than for time to pass; the bound only
    // ends a wait for what will never happen, and is generous so that a
    // loaded machine is not taken for a fault.
    static constexpr int kNoticeTimeoutMs = 30000;
    // At least `count` commands have been received (all transports).
    bool waitForCommands(int count, int timeout_ms = kNoticeTimeoutMs) const;
    // At least `count` connections have closed (all transports). A
    // connection's commands are all handled before its close is recorded.
    bool waitForClosed(int count, int timeout_ms = kNoticeTimeoutMs) const;
    // The serial port is gone: vanished by a fault, or unplugged.
    bool waitForSerialGone(int timeout_ms = kNoticeTimeoutMs) const;
    // Every answer queued for the serial port has been written into it,
    // late pieces included.
    bool waitForSerialAnswersSent(int timeout_ms = kNoticeTimeoutMs) const;
    // Waits until `reached` is true, looking again after every change of
    // the simulator's state.
    bool waitUntil(const std::function<bool()>& reached, int timeout_ms = kNoticeTimeoutMs) const;

private:
    void noticeChange();

    SimConfig cfg;
    Transcript record;
    std::unique_ptr<QThread> thread;
    InstrumentHost* host = nullptr;
    QString error_text;
    mutable QMutex notice_mutex;
    mutable QWaitCondition notice_changed;
    quint64 changes = 0;
};

} // namespace sim
