// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One simulated instrument with its transports, living on the thread that
// starts it: the executable's main thread, or a Simulator's own thread.

#include <memory>

#include <QObject>
#include <QString>

#include "sim/SimConfig.h"

namespace sim {

class Instrument;
class PtyTransport;
class TcpTransport;
class Transcript;
class UdpResponder;

class InstrumentHost : public QObject {
    Q_OBJECT
public:
    InstrumentHost(const SimConfig& config, Transcript& transcript, QObject* parent = nullptr);
    ~InstrumentHost() override;

    // Opens the configured transports. Refuses an address outside 127.0.0.0/8
    // unless the configuration allows it explicitly.
    bool start(QString* error);
    void stop();

    // "tcp=127.0.0.5:8888 udp=127.0.0.5:8889 pty=/dev/pts/7", leaving out
    // the transports that are off.
    QString readyFields() const;
    QString ptyPath() const;
    bool serialPresent() const;
    // Pulls the serial cable: the pty and its symlink disappear.
    void unplugSerial();
    // Plugs it in again: a new pty (new path), the symlink placed again.
    bool replugSerial(QString* error);

    // The instrument's faults changed: the links follow them (babbling).
    void faultsChanged();

    // True while answers wait for their time to go out on the serial port.
    bool serialAnswersPending() const;

    Instrument& instrument() { return *inst; }
    const SimConfig& config() const { return cfg; }

signals:
    // The serial port vanished, or its last queued answer went out.
    void serialChanged();

private:
    PtyTransport* makePty();

    SimConfig cfg;
    std::unique_ptr<Instrument> inst;
    TcpTransport* tcp = nullptr;
    UdpResponder* udp = nullptr;
    PtyTransport* pty = nullptr;
};

} // namespace sim
