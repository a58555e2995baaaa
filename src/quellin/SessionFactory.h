// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Everything that opens an instrument session does it through a session
// factory, so that tests can hand in sessions on fake connections. The system
// factory opens real sessions: a serial port for port 0, else TCP.

#include <memory>

#include <QString>

#include "quellin/Device.h"
#include "quellin/SessionOptions.h"

namespace quellin {

class SessionFactory {
public:
    virtual ~SessionFactory() = default;
    // Opens a session on the address: port 0 for a serial port, otherwise a
    // TCP connection to that port. Opening failures pass to the caller.
    virtual std::unique_ptr<Device> open(const QString& address, int port) = 0;
    // The same with the session's waits bounded by `options` (the quick
    // bounds of the exchanges on the GUI thread, say). A factory whose
    // sessions never connect anywhere only needs to apply the answer bound
    // and the fast reads, which this default does.
    virtual std::unique_ptr<Device> openWith(const QString& address, int port,
                                             const SessionOptions& options);
    virtual Clock& clock() = 0;

    static SessionFactory& system();
};

class SystemSessionFactory : public SessionFactory {
public:
    explicit SystemSessionFactory(Clock& clock = Clock::system()) : clock_ref(clock) {}
    std::unique_ptr<Device> open(const QString& address, int port) override;
    std::unique_ptr<Device> openWith(const QString& address, int port,
                                     const SessionOptions& options) override;
    Clock& clock() override { return clock_ref; }

private:
    Clock& clock_ref;
};

} // namespace quellin
