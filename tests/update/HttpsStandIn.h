// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small HTTPS server on a loopback address for the update check: each path
// has an answer (status, body, redirect target), or stays silent after the
// TLS handshake. Its certificate is the test one in certs/, which only the
// test process trusts.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>

namespace testutil {

class HttpsStandIn : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location; // sent as Location when not empty
        bool silent = false; // accept, shake hands, never answer
        // After the header, a body without a length that goes on while the
        // client reads, up to kEndlessLimit bytes: a server gone wrong.
        bool endless = false;
    };

    // Where an endless body stops all the same, so the stand-in ends by
    // itself whatever the client does.
    static constexpr qint64 kEndlessLimit = 32 * 1024 * 1024;
    static constexpr int kEndlessChunk = 16 * 1024;

    HttpsStandIn(const QString& cert_dir) {
        QFile cert(cert_dir + "/server.pem");
        QFile key(cert_dir + "/server.key");
        if (cert.open(QIODevice::ReadOnly))
            certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
        if (key.open(QIODevice::ReadOnly))
            private_key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    }

    QHash<QByteArray, Answer> answers; // by request path
    QList<QByteArray> requested;       // paths in the order asked
    qint64 endless_sent = 0;           // body bytes written by endless answers

    QString urlFor(const QByteArray& path) const {
        return QStringLiteral("https://%1:%2%3")
            .arg(serverAddress().toString())
            .arg(serverPort())
            .arg(QString::fromLatin1(path));
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(private_key);
        auto* request = new QByteArray;
        connect(socket, &QObject::destroyed, [request] { delete request; });
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> first = request->left(request->indexOf("\r\n")).split(' ');
            const QByteArray path = first.size() > 1 ? first.at(1) : QByteArray();
            requested.append(path);
            const Answer answer = answers.value(path, Answer{404, "not here", {}, false});
            if (answer.silent)
                return;
            if (answer.endless) {
                startEndless(socket, answer.status);
                return;
            }
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
            reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            if (!answer.location.isEmpty())
                reply += "Location: " + answer.location + "\r\n";
            reply += "Connection: close\r\n\r\n" + answer.body;
            socket->write(reply);
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    // Keeps a few chunks in flight: the next goes out as the client takes
    // the last, until the client goes away or the limit is reached.
    void startEndless(QSslSocket* socket, int status) {
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " Answer\r\nConnection: close\r\n\r\n");
        const QByteArray chunk(kEndlessChunk, '7');
        auto feed = [this, socket, chunk] {
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * kEndlessChunk &&
                   endless_sent < kEndlessLimit) {
                socket->write(chunk);
                endless_sent += chunk.size();
            }
            if (endless_sent >= kEndlessLimit)
                socket->disconnectFromHost();
        };
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, feed);
        feed();
    }

    QSslCertificate certificate;
    QSslKey private_key;
};

} // namespace testutil
