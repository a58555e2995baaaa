// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one rule that decides how an instrument address is reached: as a serial
// port (port 0) or as a TCP host on port 8888.

#include <QString>

namespace quellin {

constexpr int kInstrumentTcpPort = 8888;
constexpr int kSerialPort = 0;

enum class AddressRule {
    // The engine: an address that contains "COM" is a serial port.
    Engine,
    // The riser query also takes "com" in lower case.
    RiserQuery,
};

// 0 for a serial port, 8888 for a TCP host. Serial port names on Linux and
// macOS hold no "COM", so there an address that begins with "/dev/" is a
// serial port as well.
int addressPort(const QString& address, AddressRule rule = AddressRule::Engine);

} // namespace quellin
