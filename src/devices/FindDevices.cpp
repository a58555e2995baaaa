// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/FindDevices.h"

#include <memory>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QUdpSocket>

#include "numbers/NumberText.h"
#include "quellin/Address.h"
#include "quellin/Clock.h"
#include "quellin/Connection.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SerialConnection.h"
#include "quellin/SerialNumber.h"
#include "quellin/SerialPorts.h"
#include "quellin/SessionFactory.h"
#include "quellin/SessionOptions.h"

namespace voltrace {

namespace {

const QByteArray kProbeRequest = QByteArrayLiteral("product id");
const QString kIdentity = QStringLiteral("Q-740");
const QByteArray kBroadcastRequest = QByteArrayLiteral("quel");

int milliseconds(double seconds) {
    return static_cast<int>(seconds * 1000.0 + 0.5);
}

enum class ProbeOutcome { Candidate, LeftOut, WriteTimedOut };

// The raw identity probe of one port: no session, only the request and the
// first five bytes of what comes back.
ProbeOutcome probePort(const QString& name) {
    QSerialPort port;
    port.setPortName(name);
    if (!port.open(QIODevice::ReadWrite) || !quellin::claimSerialPort(port))
        return ProbeOutcome::LeftOut;
    if (!port.setBaudRate(kProbeBaudRate) || !port.setDataBits(QSerialPort::Data8) ||
        !port.setParity(QSerialPort::NoParity) || !port.setStopBits(QSerialPort::OneStop) ||
        !port.setFlowControl(QSerialPort::NoFlowControl))
        return ProbeOutcome::LeftOut;

    // A port keeps what arrived while nobody had it open, such as the tail of
    // an answer a session did not wait for; read as the identity, it would
    // hide the instrument. As a session does, pause before the request and
    // drop what the port holds then.
    quellin::Clock::system().sleep(quellin::kCommandPause);
    port.clear(QSerialPort::Input);
    port.write(kProbeRequest);
    const QDeadlineTimer write_deadline(milliseconds(kProbeWriteTimeout));
    while (port.bytesToWrite() > 0) {
        if (!port.waitForBytesWritten(static_cast<int>(write_deadline.remainingTime()))) {
            // A port that takes no bytes (output held by flow control, a
            // driver that hangs) is reported; one that fails otherwise is not.
            return port.error() == QSerialPort::TimeoutError || write_deadline.hasExpired()
                       ? ProbeOutcome::WriteTimedOut
                       : ProbeOutcome::LeftOut;
        }
    }

    const QDeadlineTimer read_deadline(milliseconds(kProbeReadTimeout));
    while (port.bytesAvailable() < kProbeAnswerLength && !read_deadline.hasExpired()) {
        if (!port.waitForReadyRead(static_cast<int>(read_deadline.remainingTime())))
            break;
    }
    const QByteArray answer = port.read(kProbeAnswerLength);
    port.close();
    try {
        return quellin::decodeChunk(answer) == kIdentity ? ProbeOutcome::Candidate
                                                         : ProbeOutcome::LeftOut;
    } catch (const quellin::DecodeError&) {
        return ProbeOutcome::LeftOut;
    }
}

// Waits up to the receive time-out for a datagram to be there.
bool awaitDatagram(QUdpSocket& socket, double timeout) {
    const QDeadlineTimer deadline(milliseconds(timeout));
    while (!socket.hasPendingDatagrams()) {
        if (deadline.hasExpired())
            return false;
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
            !socket.hasPendingDatagrams())
            return false;
    }
    return true;
}

} // namespace

std::optional<BroadcastTarget> parseBroadcastTarget(const QString& text) {
    const QString trimmed = text.trimmed();
    const int colon = trimmed.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? trimmed : trimmed.left(colon);
    BroadcastTarget target;
    QHostAddress address;
    if (host.count(QLatin1Char('.')) != 3 || !address.setAddress(host) ||
        address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    target.host = address.toString();
    if (colon >= 0) {
        const QString port_text = trimmed.mid(colon + 1);
        const std::optional<long long> port = numbers::parseInteger(port_text);
        if (port_text.trimmed() != port_text || !port || port_text.startsWith(QLatin1Char('+')) ||
            port_text.startsWith(QLatin1Char('-')) || *port < 1 || *port > 65535)
            return std::nullopt;
        target.port = static_cast<int>(*port);
    }
    return target;
}

std::optional<BroadcastTarget> broadcastTargetFromEnvironment() {
    if (!qEnvironmentVariableIsSet("VOLTRACE_DISCOVERY_ADDRESS"))
        return BroadcastTarget{};
    return parseBroadcastTarget(qEnvironmentVariable("VOLTRACE_DISCOVERY_ADDRESS"));
}

SerialProbeResult probeSerialPorts(const QStringList& ports) {
    SerialProbeResult result;
    for (const QString& port : ports) {
        switch (probePort(port)) {
        case ProbeOutcome::Candidate:
            result.candidates.append(port);
            break;
        case ProbeOutcome::WriteTimedOut:
            result.failed.append(port);
            break;
        case ProbeOutcome::LeftOut:
            break;
        }
    }
    return result;
}

QStringList checkSerialCandidates(const QStringList& candidates, quellin::SessionFactory& factory) {
    QStringList accepted;
    for (const QString& port : candidates) {
        try {
            std::unique_ptr<quellin::Device> device =
                factory.openWith(port, quellin::kSerialPort, quellin::SessionOptions::quick());
            if (device->serial().year != kExcludedSerialYear)
                accepted.append(port);
        } catch (const quellin::QuellinError&) {
            // The port vanished, or its answer was no serial number.
        }
    }
    return accepted;
}

QStringList collectBroadcastReplies(const BroadcastTarget& target, quellin::Clock& clock,
                                    int local_port) {
    QStringList replies;
    const quint16 port = static_cast<quint16>(
        local_port != 0
            ? local_port
            : QRandomGenerator::global()->bounded(kLocalUdpPortFirst, kLocalUdpPortEnd));
    QUdpSocket socket;
    // Not shared: a port that another program holds gives no replies rather
    // than replies that belong to someone else. Broadcasts are allowed on
    // every UDP socket Qt opens.
    if (!socket.bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress))
        return replies;
    if (socket.writeDatagram(kBroadcastRequest, QHostAddress(target.host),
                             static_cast<quint16>(target.port)) != kBroadcastRequest.size()) {
        socket.close();
        return replies;
    }
    double window_start = clock.monotonic();
    while (clock.monotonic() - window_start <= kReplyWindow) {
        if (!awaitDatagram(socket, kReplyWindow))
            break;
        // The content of a reply is not looked at; the rest of a longer
        // datagram is dropped.
        char content[kReplyReadSize];
        QHostAddress sender;
        if (socket.readDatagram(content, kReplyReadSize, &sender) < 0)
            continue;
        replies.append(QHostAddress(sender.toIPv4Address()).toString());
        window_start = clock.monotonic();
    }
    socket.close();
    return replies;
}

QStringList checkNetworkReplies(const QStringList& replies, quellin::SessionFactory& factory) {
    QStringList accepted;
    for (const QString& address : replies) {
        try {
            std::unique_ptr<quellin::Device> device = factory.openWith(
                address, quellin::kInstrumentTcpPort, quellin::SessionOptions::quick());
            const quellin::SerialNumber serial = device->serial();
            const quellin::ResponseValue identity = (*device)["product"]["id"].call();
            device.reset();
            if (identity.isText() && identity.text() == kIdentity &&
                serial.year != kExcludedSerialYear && !accepted.contains(address))
                accepted.append(address);
        } catch (const quellin::QuellinError&) {
            // Refused, never connected, silent, or an answer that does not
            // read: not an instrument the program can use.
        }
    }
    return accepted;
}

DiscoveryOptions defaultDiscoveryOptions() {
    DiscoveryOptions options;
    options.ports = quellin::serial_ports();
    options.target = broadcastTargetFromEnvironment();
    options.factory = &quellin::SessionFactory::system();
    options.clock = &quellin::Clock::system();
    return options;
}

DiscoveryResult findDevices(const DiscoveryOptions& options) {
    quellin::SessionFactory& factory =
        options.factory ? *options.factory : quellin::SessionFactory::system();
    quellin::Clock& clock = options.clock ? *options.clock : quellin::Clock::system();

    DiscoveryResult result;
    const SerialProbeResult probed = probeSerialPorts(options.ports);
    result.failed = probed.failed;
    result.devices = checkSerialCandidates(probed.candidates, factory);
    if (options.target) {
        const QStringList replies =
            collectBroadcastReplies(*options.target, clock, options.local_port);
        result.devices += checkNetworkReplies(replies, factory);
    }
    return result;
}

DiscoveryResult findDevices() {
    return findDevices(defaultDiscoveryOptions());
}

QString communicationErrorText(const QStringList& failed) {
    QStringList quoted;
    for (const QString& address : failed)
        quoted.append(QLatin1Char('\'') + address + QLatin1Char('\''));
    return QStringLiteral("Error communicating with: [") + quoted.join(QStringLiteral(", ")) +
           QLatin1Char(']');
}

} // namespace voltrace
