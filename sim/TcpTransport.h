// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The instrument's TCP port (8888): accepts any number of connections and
// takes every chunk that arrives on one as one command, since the program
// sends each command in one write without a terminator.

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

namespace sim {

class Instrument;

class TcpTransport : public QObject {
    Q_OBJECT
public:
    explicit TcpTransport(Instrument& instrument, QObject* parent = nullptr);
    ~TcpTransport() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    // Stops listening and drops every open connection.
    void close();
    // The instrument's faults changed: every connection babbles, or stops,
    // as they now say.
    void faultsChanged();

private:
    void accept();

    Instrument& instrument;
    QTcpServer server;
};

} // namespace sim
