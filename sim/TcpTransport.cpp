// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/TcpTransport.h"

#include <QTcpSocket>

#include "sim/AnswerQueue.h"
#include "sim/Babbler.h"
#include "sim/Instrument.h"

namespace sim {

TcpTransport::TcpTransport(Instrument& inst, QObject* parent) : QObject(parent), instrument(inst) {
    connect(&server, &QTcpServer::newConnection, this, &TcpTransport::accept);
}

TcpTransport::~TcpTransport() {
    close();
}

bool TcpTransport::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!server.listen(address, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on TCP %1:%2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(server.errorString());
        return false;
    }
    return true;
}

void TcpTransport::close() {
    server.close();
    const auto sockets = findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void TcpTransport::faultsChanged() {
    const auto babblers = findChildren<Babbler*>();
    for (Babbler* babbler : babblers)
        babbler->update();
}

void TcpTransport::accept() {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->setParent(this);
        // Answers go out as soon as they are written, also the pieces of a
        // split answer.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        instrument.recordConnection(Transport::Tcp, true);
        auto* queue = new AnswerQueue(
            [socket](const QByteArray& bytes) {
                // A connection the program has closed takes nothing more.
                return socket->state() == QAbstractSocket::ConnectedState &&
                       socket->write(bytes) == bytes.size();
            },
            [socket](Reply::After after) {
                if (after == Reply::After::CloseConnection)
                    socket->disconnectFromHost();
            },
            socket);
        queue->setOnDelivered([this](const QByteArray& command, const QByteArray& answer) {
            instrument.recordAnswer(Transport::Tcp, command, answer);
        });
        auto* babbler = new Babbler(
            instrument,
            [socket](const QByteArray& bytes) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(bytes);
            },
            socket);
        babbler->update();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, queue] {
            // The program's commands come at least 71 ms apart (1 ms with
            // fast reads), but a simulator held up that long finds several
            // in one chunk: they are told apart by their first words, as on
            // the serial port.
            const QByteArray chunk = socket->readAll();
            for (const QByteArray& command : Instrument::splitCommands(chunk)) {
                // A connection the instrument has closed takes no more.
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                queue->push(instrument.handle(command, Transport::Tcp));
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            instrument.recordConnection(Transport::Tcp, false);
            socket->deleteLater();
        });
    }
}

} // namespace sim
