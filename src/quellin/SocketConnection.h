#pragma once

// The instrument's TCP link (port 8888). An answer ends at the first 70 ms of
// silence after data came; every exchange therefore costs at least 70 ms.

#include "quellin/Connection.h"

namespace quellin {

constexpr double kSocketTimeout = 0.07;
constexpr int kSocketReceiveSize = 576;

class SocketConnection : public Connection {
public:
    // Connects to host:port (IPv4 address text) with the operating system's
    // connect time-out; then every receive and send gets `timeout`.
    // Refused, reset or aborted: ConnectionError; other failures: OSError.
    SocketConnection(const QString& host, int port, double timeout = kSocketTimeout);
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

    QString host_text;
    int port_number;
    double timeout;
    int fd = -1;
};

} // namespace quellin
