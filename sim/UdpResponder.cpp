// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/UdpResponder.h"

#include <cmath>

#include <QNetworkDatagram>
#include <QTimer>

#include "sim/Instrument.h"

namespace sim {

// Sends each valid datagram's sender the replies that the instrument's discoveryReply() describes.
// The event loop drives it: after bind(), readyRead calls answer(), which empties the queue and
// leaves later replies to timers.
UdpResponder::UdpResponder(Instrument& inst, QObject* parent) : QObject(parent), instrument(inst) {
    connect(&socket, &QUdpSocket::readyRead, this, &UdpResponder::answer);
}

bool UdpResponder::bind(const QHostAddress& address, quint16 port, QString* error) {
    if (!socket.bind(address, port)) {
        if (error)
            *error = QStringLiteral("cannot bind UDP %1:%2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(socket.errorString());
        return false;
    }
    return true;
}

void UdpResponder::close() {
    socket.close();
}

void UdpResponder::answer() {
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            continue;
        const DiscoveryReply reply = instrument.discoveryReply(datagram.data());
        const QHostAddress to = datagram.senderAddress();
        const auto port = static_cast<quint16>(datagram.senderPort());
        for (int i = 0; i < reply.count; ++i) {
            // Delays count from now, not from the previous reply: a count of 3 with a gap of 0.25
            // s gives 0, 250 and 500 ms. A result that rounds to 0 is sent at once.
            const int after_ms = static_cast<int>(std::lround(i * reply.gap * 1000.0));
            if (after_ms == 0) {
                socket.writeDatagram(reply.bytes, to, port);
            } else {
                // The lambda keeps copies because the locals are gone when it fires. With this as
                // context, Qt drops the call if the responder is destroyed first.
                QTimer::singleShot(after_ms, Qt::PreciseTimer, this, [this, reply, to, port] {
                    socket.writeDatagram(reply.bytes, to, port);
                });
            }
        }
    }
}

} // namespace sim
