// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The instrument's discovery port (8889): every datagram that arrives gets a
// short reply sent from the instrument's own address, which is all the
// program looks at (or, as a fault, several replies, or none).

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

namespace sim {

class Instrument;

class UdpResponder : public QObject {
    Q_OBJECT
public:
    explicit UdpResponder(Instrument& instrument, QObject* parent = nullptr);

    bool bind(const QHostAddress& address, quint16 port, QString* error);
    void close();

private:
    void answer();

    Instrument& instrument;
    QUdpSocket socket;
};

} // namespace sim
