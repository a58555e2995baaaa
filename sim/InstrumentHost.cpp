// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/InstrumentHost.h"

#include <QHostAddress>

#include "sim/Instrument.h"
#include "sim/PtyTransport.h"
#include "sim/TcpTransport.h"
#include "sim/UdpResponder.h"

namespace sim {

// Owns one simulated instrument and opens the configured links to it: TCP, UDP and a
// pseudo-terminal. start() checks the address before it opens anything, and a link that fails
// takes down those opened before it, so a failed start leaves none behind. A null link pointer
// means that the link does not exist, which the queries and faultsChanged() test first. The serial
// link can also go and come back by itself through unplugSerial() and replugSerial().
InstrumentHost::InstrumentHost(const SimConfig& config, Transcript& transcript, QObject* parent)
    : QObject(parent), cfg(config), inst(std::make_unique<Instrument>(config, transcript)) {}

// QObject deletes its children only after the members here, inst included, are gone. Deleting the
// links first keeps the instrument alive while they shut down.
InstrumentHost::~InstrumentHost() {
    stop();
}

bool InstrumentHost::start(QString* error) {
    QHostAddress address;
    // setAddress() also accepts IPv6, so "::1" parses and is refused by the protocol test.
    if (!address.setAddress(cfg.address) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        if (error)
            *error = QStringLiteral("\"%1\" is not an IPv4 address").arg(cfg.address);
        return false;
    }
    if (!address.isLoopback() && !cfg.allow_non_loopback) {
        if (error)
            *error = QStringLiteral("%1 is not a loopback address (127.0.0.0/8); allow other "
                                    "addresses explicitly to use it")
                         .arg(cfg.address);
        return false;
    }
    if (cfg.tcp) {
        tcp = new TcpTransport(*inst, this);
        if (!tcp->listen(address, cfg.tcp_port, error)) {
            stop();
            return false;
        }
    }
    if (cfg.udp) {
        udp = new UdpResponder(*inst, this);
        if (!udp->bind(address, cfg.udp_port, error)) {
            stop();
            return false;
        }
    }
    if (cfg.serial) {
        pty = makePty();
        if (!pty->open(cfg.pty_link, error)) {
            stop();
            return false;
        }
    }
    return true;
}

// Runs again in the destructor after a failed start(), so each pointer must return to null.
void InstrumentHost::stop() {
    delete tcp;
    tcp = nullptr;
    delete udp;
    udp = nullptr;
    delete pty;
    pty = nullptr;
}

QString InstrumentHost::readyFields() const {
    QStringList fields;
    if (tcp)
        fields << QStringLiteral("tcp=%1:%2").arg(cfg.address).arg(cfg.tcp_port);
    if (udp)
        fields << QStringLiteral("udp=%1:%2").arg(cfg.address).arg(cfg.udp_port);
    // After an unplug the object remains but is closed, hence the second test.
    if (pty && pty->isOpen())
        fields << QStringLiteral("pty=%1").arg(pty->path());
    return fields.join(QLatin1Char(' '));
}

QString InstrumentHost::ptyPath() const {
    return pty && pty->isOpen() ? pty->path() : QString();
}

bool InstrumentHost::serialPresent() const {
    return pty && pty->isOpen();
}

bool InstrumentHost::serialAnswersPending() const {
    return pty && pty->answersPending();
}

void InstrumentHost::faultsChanged() {
    if (tcp)
        tcp->faultsChanged();
    if (pty)
        pty->faultsChanged();
}

PtyTransport* InstrumentHost::makePty() {
    auto* created = new PtyTransport(*inst, this);
    connect(created, &PtyTransport::changed, this, &InstrumentHost::serialChanged);
    return created;
}

void InstrumentHost::unplugSerial() {
    if (pty)
        pty->vanish();
}

bool InstrumentHost::replugSerial(QString* error) {
    if (!cfg.serial) {
        if (error)
            *error = QStringLiteral("the serial port is switched off");
        return false;
    }
    if (!pty)
        pty = makePty();
    // Closes a port that is still open, since open() would overwrite its descriptors.
    pty->vanish();
    return pty->open(cfg.pty_link, error);
}

} // namespace sim
