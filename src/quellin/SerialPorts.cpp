// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/SerialPorts.h"

#include "quellin/SerialConnection.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>

#include "numbers/NumberText.h"
#include "quellin/SerialConnection.h"

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace quellin {

namespace {

// The platform's name for a port: "COM3" on Windows, the device path
// ("/dev/ttyUSB0") elsewhere, so that the address rule sees a serial port.
QString platformName(const QSerialPortInfo& info) {
#ifdef Q_OS_WIN
    return info.portName();
#else
    return info.systemLocation();
#endif
}

// Splits "COM12" into ("COM", 12) so that COM2 comes before COM10.
std::pair<QString, long long> orderKey(const QString& name) {
    // Walks back over the trailing digits only, so digits earlier in a name stay in the text part.
    // The pair compares text first, then number.
    int digits = name.size();
    while (digits > 0 && name.at(digits - 1).isDigit())
        --digits;
    const QString number = name.mid(digits);
    // A name without a number gets -1 and so sorts ahead of the numbered names with the same text.
    return {name.left(digits), number.isEmpty() ? -1 : numbers::parseInteger(number).value_or(-1)};
}

#ifdef Q_OS_LINUX
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kVirtualConsoleCount = 64;
constexpr unsigned kTtyAuxMajor = 5; // /dev/tty (0), /dev/console (1)

// The device numbers of the kernel's active consoles (console=ttyS0 and the like).
QList<dev_t> activeConsoles() {
    QList<dev_t> out;
    QFile active(QStringLiteral("/sys/class/tty/console/active"));
    // Without this list the caller still has its fixed device numbers and the standard streams to
    // go by.
    if (!active.open(QIODevice::ReadOnly))
        return out;
    const QStringList names =
        QString::fromUtf8(active.readAll())
            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        // Names are turned into device numbers because a port may be reached through another path,
        // which a comparison of names would miss.
        QFile dev(QStringLiteral("/sys/class/tty/%1/dev").arg(name));
        if (!dev.open(QIODevice::ReadOnly))
            continue;
        // The file holds major and minor as text: "4:64" becomes 4 and 64. An entry that does not
        // parse is passed over and the rest still count.
        const QStringList parts =
            QString::fromUtf8(dev.readAll()).trimmed().split(QLatin1Char(':'));
        if (parts.size() != 2)
            continue;
        const auto major_number = numbers::parseInteger(parts.at(0));
        const auto minor_number = numbers::parseInteger(parts.at(1));
        if (major_number && minor_number)
            out.append(makedev(static_cast<unsigned>(*major_number),
                               static_cast<unsigned>(*minor_number)));
    }
    return out;
}
#endif

} // namespace

bool isConsoleDevice(const QString& name) {
#ifdef Q_OS_LINUX
    struct stat info {};
    // stat() follows symbolic links, so a link to a console is judged by its target. A missing
    // path or one that is no character device is not a console here; whether it opens is found out
    // later.
    if (::stat(QFile::encodeName(name).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned major_number = major(info.st_rdev);
    const unsigned minor_number = minor(info.st_rdev);
    // The bound on the minor number matters: serial ports share this major from minor 64 on, so
    // ttyS0 (4:64) must pass while tty63 (4:63) is caught.
    if (major_number == kVirtualConsoleMajor && minor_number < kVirtualConsoleCount)
        return true;
    if (major_number == kTtyAuxMajor && (minor_number == 0 || minor_number == 1))
        return true;
    if (activeConsoles().contains(info.st_rdev))
        return true;
    // The terminal this program's own standard streams are on.
    for (int stream = 0; stream <= 2; ++stream) {
        // st_rdev names the terminal device itself, whereas st_dev would name the file system its
        // node lies on. A stream redirected to a file or pipe fails isatty() and is skipped.
        struct stat own {};
        if (::isatty(stream) && ::fstat(stream, &own) == 0 && own.st_rdev == info.st_rdev)
            return true;
    }
    return false;
#elif defined(Q_OS_WIN)
    Q_UNUSED(name);
    return false;
#else
    // Links are resolved first; a path that does not exist gives an empty string and matches
    // neither name.
    const QString path = QFileInfo(name).canonicalFilePath();
    return path == QLatin1String("/dev/console") || path == QLatin1String("/dev/tty");
#endif
}

QStringList serialPortsFromEnvironment() {
    const QString value = qEnvironmentVariable("VOLTRACE_SERIAL_PORTS");
    return value.split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

QStringList serialPortCandidates() {
    QStringList platform;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        platform.append(platformName(info));
    // Sorted before the environment's paths are added, so those keep the order the user gave them.
    std::sort(platform.begin(), platform.end(),
              [](const QString& a, const QString& b) { return orderKey(a) < orderKey(b); });
    QStringList out = platform + serialPortsFromEnvironment();
    // The first occurrence stays, so a port named in both lists keeps its platform position. Only
    // equal text counts as a duplicate.
    out.removeDuplicates();
    // Runs on the joined list so that paths from the environment are checked for consoles too.
    out.erase(std::remove_if(out.begin(), out.end(), isConsoleDevice), out.end());
    return out;
}

QStringList openablePorts(const QStringList& candidates) {
    QStringList out;
    for (const QString& name : candidates) {
        QSerialPort port;
        port.setPortName(name);
        if (port.open(QIODevice::ReadWrite)) {
            // A port that a session holds is as busy as one held elsewhere.
            const bool free = claimSerialPort(port);
            // The claim needs the open handle, so it comes before this. Closing also gives up the
            // lock just taken, which leaves the port free for a session.
            port.close();
            if (free)
                out.append(name);
        }
    }
    return out;
}

QStringList serial_ports() {
    return openablePorts(serialPortCandidates());
}

} // namespace quellin
