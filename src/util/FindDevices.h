#pragma once

// Finds the instruments the program can use: on the serial ports (identity
// probe, then the serial-number check) and on the local network (UDP
// broadcast, then a TCP check of every replying address).

#include <QString>
#include <QStringList>

namespace voltrace {

struct DiscoveryResult {
    QStringList devices; // serial ports first, in port order; then network addresses
    QStringList failed;  // serial ports whose probe could not be written in time
};

// Runs the four stages with the default candidates and broadcast target.
DiscoveryResult findDevices();

} // namespace voltrace
