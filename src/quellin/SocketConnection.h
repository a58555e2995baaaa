// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The instrument's TCP link (port 8888). An answer ends at the first 70 ms of
// silence after data came; every exchange therefore costs at least 70 ms.
// The connection attempt has a bound of its own, so that an instrument that
// is switched off behind a dead link costs seconds, not the minutes of the
// system's own connect time-out.
//
// With fast reads an awaited answer ends as soon as it ends with its
// terminator (a line feed, or the NUL after the error flag) and still at the
// first 70 ms of silence otherwise; a read that awaits nothing returns at
// once, and whatever the instrument sent unasked is taken off the link
// before the next command goes out, so that it cannot pass for that
// command's answer.

#include <memory>

#include "quellin/Connection.h"
#include "quellin/Errors.h"
#include "quellin/TcpSocket.h"

namespace quellin {

constexpr double kSocketTimeout = 0.07;
constexpr int kSocketReceiveSize = 576;

class SocketConnection : public Connection {
public:
    // Connects to host:port (IPv4 address text) within connect_timeout; then
    // every receive and send gets `timeout`. Refused, reset or aborted:
    // ConnectionError; no connection within connect_timeout: TimeoutError
    // naming the address; other failures: OSError.
    SocketConnection(const QString& host, int port, double timeout = kSocketTimeout,
                     double connect_timeout = kConnectTimeout);
    ~SocketConnection() override;

    QString read(bool wait = true) override;
    void write(const QByteArray& bytes) override;
    using Connection::write;
    void close() override;

    QString host() const { return host_text; }
    int port() const { return port_number; }

private:
    // One receive of at most 576 bytes. Empty when `timeout` passed in silence.
    QByteArray receive(double timeout_seconds);
    // Takes what has arrived unasked; logged at debug level.
    void drainUnasked(const QByteArray& next_command);

    QString host_text;
    int port_number;
    double timeout;
    TcpSocket socket;
    // Set when a read ended because the instrument closed the link; every
    // later write raises it again.
    std::unique_ptr<ConnectionError> peer_gone;
};

} // namespace quellin
