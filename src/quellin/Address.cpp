// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/Address.h"

namespace quellin {

// Picks the port by case-sensitive text tests: a match gives 0 for serial, and whatever is left,
// even an empty address, gives 8888.
int addressPort(const QString& address, AddressRule rule) {
    if (address.contains(QLatin1String("COM")))
        return kSerialPort;
    if (rule == AddressRule::RiserQuery && address.contains(QLatin1String("com")))
        return kSerialPort;
#ifndef Q_OS_WIN
    if (address.startsWith(QLatin1String("/dev/")))
        return kSerialPort;
#endif
    return kInstrumentTcpPort;
}

} // namespace quellin
