// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The serial ports an instrument may sit on. The candidates are the real
// serial devices the platform knows (on Windows in the order of their COM
// numbers), followed by the device paths named in the environment variable
// VOLTRACE_SERIAL_PORTS (separated by the platform's path-list separator), for
// ports the platform list cannot show such as pseudo-terminals. Consoles and
// terminals are never candidates: discovery writes its probe into every port
// it lists.

#include <QString>
#include <QStringList>

namespace quellin {

// Read time-out given when a port is opened only to see whether it opens.
constexpr double kEnumerationOpenTimeout = 0.01;

// The platform's serial devices, then the paths from VOLTRACE_SERIAL_PORTS,
// each name once, consoles left out. Nothing is opened.
QStringList serialPortCandidates();

// The paths named in VOLTRACE_SERIAL_PORTS, in their order.
QStringList serialPortsFromEnvironment();

// The ports among the candidates that open now, in candidate order. Each is
// opened and closed again at once; one that fails to open is left out
// without a report.
QStringList openablePorts(const QStringList& candidates);

// The serial port names that can be opened now.
QStringList serial_ports();

// True for a console or terminal device (the kernel's active consoles, the
// virtual consoles, /dev/tty and /dev/console, the terminal of the program's
// own standard streams), which must never be probed.
bool isConsoleDevice(const QString& name);

} // namespace quellin
