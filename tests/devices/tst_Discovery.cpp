// SPDX-License-Identifier: GPL-3.0-or-later
// Instrument discovery: the broadcast target setting, the serial port list,
// each of the four stages by itself, and whole runs against instruments on
// pseudo-terminals and loopback addresses. TCP instruments listen on
// 127.0.0.43 to 127.0.0.45 only, and nothing ever listens on 127.0.0.41 (the
// refused address): the simulator tests use 127.0.0.46 to 127.0.0.48 at the
// same time. The candidates that never complete a connection or never answer
// are on 127.0.0.81 to 127.0.0.84.

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QUdpSocket>
#include <QtTest>

#include "FakeInstrument.h"
#include "LoopbackInstruments.h"
#include "StalledInstrument.h"
#include "devices/FindDevices.h"
#include "quellin/Clock.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SerialPorts.h"
#include "quellin/SessionOptions.h"

using voltrace::BroadcastTarget;

// Qt Test keeps the values of a data table in QVariant, so this vector type has to be registered
// before addColumn and QFETCH can carry a reply plan. The macro must stand at global scope,
// outside the namespace below, and ahead of the first table that uses it.
Q_DECLARE_METATYPE(std::vector<loopback::UdpResponder::Reply>)

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvironmentGuard {
public:
    // The initialisers read the old state before the body overwrites it. Whether the variable was
    // set is kept apart from its value, because qgetenv returns an empty array both for an unset
    // variable and for an empty one, and the two have to be restored differently.
    EnvironmentGuard(const char* name, const QByteArray& value)
        : key(name), was_set(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {
        qputenv(name, value);
    }
    // Runs on every way out of a test, including the early return that a failed QCOMPARE or
    // QVERIFY makes, so a changed variable does not leak into the next test. Guards in one scope
    // are undone in reverse order.
    ~EnvironmentGuard() {
        if (was_set)
            qputenv(key, old);
        else
            qunsetenv(key);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard. The callers pass string
    // literals.
    const char* key;
    bool was_set;
    QByteArray old;
};

// The descriptors of this process that are sockets, and those open on a path.
int socketCount() {
    int n = 0;
    // The filter must include QDir::System: links to sockets and devices are not regular files,
    // and Qt leaves them out of a listing without it.
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System);
    for (const QString& e : entries) {
        const QByteArray target = QFile::encodeName(QStringLiteral("/proc/self/fd/") + e);
        char buf[256];
        // readlink adds no terminating zero, so the text is built from the returned length. It
        // returns -1 for a descriptor that was closed after the listing, and such an entry is
        // skipped.
        const ssize_t len = ::readlink(target.constData(), buf, sizeof buf - 1);
        if (len > 0 && QByteArray(buf, static_cast<int>(len)).startsWith("socket:"))
            ++n;
    }
    return n;
}

// Counts the descriptors whose link is exactly this path. PtyInstrument holds its own terminal
// side open for its whole life, so a path that nothing else has open gives 1, not 0; a leaked
// probe or session would give 2 or more.
int descriptorsOn(const QString& path) {
    int n = 0;
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System);
    for (const QString& e : entries) {
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + e);
        char buf[256];
        const ssize_t len = ::readlink(link.constData(), buf, sizeof buf - 1);
        if (len > 0 && QString::fromLocal8Bit(buf, static_cast<int>(len)) == path)
            ++n;
    }
    return n;
}

// A fake factory whose instrument answers per address.
struct FakeInstruments {
    // An address without an entry in the map gets a default object: an empty serial number, yet a
    // matching identity. A test therefore has to set `serial` for each address it wants accepted.
    struct Answers {
        QString serial;
        QString identity = QStringLiteral("Q-740\n");
    };
    fake::FakeSessionFactory factory;
    QMap<QString, Answers> by_address;
    QStringList refusing;
    // The address opened last. The responder is given only the command, so this is how it knows
    // whose answer to return. It works because the checks hold one session at a time; two open
    // sessions would both get the answers of the later one.
    QString current;

    // Both callbacks capture `this`, so the object must stay where it was built: a copy would
    // carry callbacks that still refer to the original.
    FakeInstruments() {
        // The refusal is thrown from inside the open, as a real connection failure would arrive,
        // so no session comes into being and the transcript has no "close" for that address.
        factory.on_open = [this](int, const QString& address, int) {
            current = address;
            if (refusing.contains(address))
                throw quellin::ConnectionError(111, QStringLiteral("Connection refused"));
        };
        factory.responder = [this](const QString& command) -> std::optional<QString> {
            // value() returns a default for an unknown address without inserting it, so asking
            // does not change the map.
            const Answers a = by_address.value(current);
            if (command == QLatin1String("serial"))
                return a.serial;
            if (command == QLatin1String("product id"))
                return a.identity;
            return std::nullopt;
        };
    }
};

// Notes the bounds each session was opened with; every instrument is good.
class BoundsFactory : public fake::FakeSessionFactory {
public:
    // Answers do not depend on the address: "serial" gets an acceptable number and any other
    // command the expected identity, so a candidate cannot be dropped for its answers and the test
    // can look at the bounds alone.
    BoundsFactory() {
        responder = [](const QString& command) -> std::optional<QString> {
            if (command == QLatin1String("serial"))
                return QStringLiteral("40456100AB\n");
            return QStringLiteral("Q-740\n");
        };
    }
    std::unique_ptr<quellin::Device> openWith(const QString& address, int port,
                                              const quellin::SessionOptions& options) override {
        // Recorded before the base class opens the session, so an attempt that failed to open
        // would be counted as well.
        asked.push_back(options);
        return fake::FakeSessionFactory::openWith(address, port, options);
    }
    std::vector<quellin::SessionOptions> asked;
};

const QString kYear21 = QStringLiteral("40456100AB\n");
const QString kYear67 = QStringLiteral("C090D40123\n");

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT

private slots:
    void broadcastTarget_data();
    void broadcastTarget();
    void broadcastTargetFromEnvironment_data();
    void broadcastTargetFromEnvironment();

    void consoleDevices_data();
    void consoleDevices();
    void ownTerminalIsAConsole();
    void candidatesNeverHoldConsoles();
    void portsFromEnvironment();

    void identityProbe_data();
    void identityProbe();
    void probeKeepsPortOrder();
    void portHeldBySessionIsLeftAlone();

    void serialCheck();
    void networkCheck();

    void replyCollection_data();
    void replyCollection();
    void broadcastRequest();
    void takenLocalPort();
    void unsendableBroadcast();

    void wholeRun_data();
    void wholeRun();
    void serialInstrumentOfYear67();
    void heldSerialPortIsReported();
    void checksAskForQuickBounds();
    void unresponsiveCandidateCostsItsBound_data();
    void unresponsiveCandidateCostsItsBound();
    void findDevicesWithDefaults();
};

// A text without a port gets 8889. In the rows that are not valid, host and port are only fillers,
// since the test does not compare them.
void TestDiscovery::broadcastTarget_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("address alone") << "127.0.0.41" << true << "127.0.0.41" << 8889;
    QTest::newRow("address and port") << "127.0.0.41:9000" << true << "127.0.0.41" << 9000;
    QTest::newRow("blanks around") << " 127.0.0.42:9001 " << true << "127.0.0.42" << 9001;
    // Parsed only: nothing is sent to it.
    QTest::newRow("broadcast address") << "255.255.255.255" << true << "255.255.255.255" << 8889;
    QTest::newRow("host name") << "localhost" << false << "" << 0;
    // Some address parsers read this short form as 127.0.0.1. The row demands all four parts, so
    // that a mistyped setting is refused and not turned into another address.
    QTest::newRow("short address") << "127.1" << false << "" << 0;
    QTest::newRow("IPv6") << "::1" << false << "" << 0;
    QTest::newRow("empty port") << "127.0.0.41:" << false << "" << 0;
    QTest::newRow("port 0") << "127.0.0.41:0" << false << "" << 0;
    // One more than 65535, the largest 16-bit port. Cut down to 16 bits it would become 0, so the
    // range has to be checked before the number is narrowed.
    QTest::newRow("port too big") << "127.0.0.41:65536" << false << "" << 0;
    QTest::newRow("port not a number") << "127.0.0.41:http" << false << "" << 0;
    // A general number conversion may take the plus sign and return 9000; the row demands digits
    // alone.
    QTest::newRow("signed port") << "127.0.0.41:+9000" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void TestDiscovery::broadcastTarget() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<BroadcastTarget> target = voltrace::parseBroadcastTarget(text);
    QCOMPARE(target.has_value(), valid);
    // The target may be read only when it holds a value. A mismatch between the two has already
    // ended the test at the comparison above.
    if (valid) {
        QCOMPARE(target->host, host);
        QCOMPARE(target->port, port);
    }
}

// Two cases without a usable address must stay apart: an unset variable means the general
// broadcast, while a value that cannot be parsed means no target at all. Falling back to the
// broadcast on a typing error would send requests to the whole local network.
void TestDiscovery::broadcastTargetFromEnvironment_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("sends");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    // Only the reading is tested here: nothing is sent.
    QTest::newRow("unset: the broadcast")
        << false << QByteArray() << true << "255.255.255.255" << 8889;
    QTest::newRow("loopback with port")
        << true << QByteArray("127.0.0.43:7000") << true << "127.0.0.43" << 7000;
    QTest::newRow("loopback without port")
        << true << QByteArray("127.0.0.43") << true << "127.0.0.43" << 8889;
    QTest::newRow("not an address: nothing sent")
        << true << QByteArray("nowhere") << false << "" << 0;
}

void TestDiscovery::broadcastTargetFromEnvironment() {
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(bool, sends);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Built for the unset row too, although the variable is removed again just below: the guard
    // has then already noted the original state and puts it back at the end.
    EnvironmentGuard guard("VOLTRACE_DISCOVERY_ADDRESS", value);
    if (!set)
        qunsetenv("VOLTRACE_DISCOVERY_ADDRESS");
    const std::optional<BroadcastTarget> target = voltrace::broadcastTargetFromEnvironment();
    QCOMPARE(target.has_value(), sends);
    if (sends) {
        QCOMPARE(target->host, host);
        QCOMPARE(target->port, port);
    }
}

// Rows for virtual and kernel consoles are added only where the device exists, because containers
// and small systems often lack them. The first two rows are added regardless, so they expect the
// answer even on a machine without those nodes.
void TestDiscovery::consoleDevices_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("console");

    QTest::newRow("controlling terminal") << "/dev/tty" << true;
    QTest::newRow("system console") << "/dev/console" << true;
    if (QFile::exists(QStringLiteral("/dev/tty0")))
        QTest::newRow("virtual console 0") << "/dev/tty0" << true;
    if (QFile::exists(QStringLiteral("/dev/tty63")))
        QTest::newRow("virtual console 63") << "/dev/tty63" << true;
    QFile active(QStringLiteral("/sys/class/tty/console/active"));
    // Where the kernel offers no such list, the file does not open and these rows are simply
    // absent.
    if (active.open(QIODevice::ReadOnly)) {
        for (const QString& name :
             QString::fromUtf8(active.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The list ends in a newline that stays on the last name. For example "tty0 ttyS0\n"
            // splits into "tty0" and "ttyS0\n"; without trimming, the second path would not exist
            // and its row would be lost without notice.
            const QString path = QStringLiteral("/dev/") + name.trimmed();
            if (QFile::exists(path))
                QTest::newRow(qPrintable(QStringLiteral("kernel console ") + path)) << path << true;
        }
    }
    // A character device that is not a terminal, so being a device under /dev must not be enough
    // to count as a console.
    QTest::newRow("null device") << "/dev/null" << false;
    QTest::newRow("missing path") << "/dev/voltrace-no-such-port" << false;
}

void TestDiscovery::consoleDevices() {
    QFETCH(QString, path);
    QFETCH(bool, console);
    QCOMPARE(quellin::isConsoleDevice(path), console);
}

void TestDiscovery::ownTerminalIsAConsole() {
    loopback::PtyInstrument pty;
    QVERIFY(pty.valid());
    // The starting point: the same path is no console yet. Only the change of descriptor 2 below
    // can then explain the different answer.
    QVERIFY(!quellin::isConsoleDevice(pty.path()));
    // The terminal becomes this program's standard error for a moment.
    const int saved = ::dup(2);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process, which
    // would outlast this test and could make the path a console for another reason.
    const int terminal = ::open(QFile::encodeName(pty.path()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(saved >= 0 && terminal >= 0);
    ::dup2(terminal, 2);
    // The answer is stored and checked only after standard error is back. A failing QVERIFY
    // returns at once, and here it would leave descriptor 2 on a terminal that is about to
    // disappear.
    const bool console = quellin::isConsoleDevice(pty.path());
    ::dup2(saved, 2);
    ::close(saved);
    ::close(terminal);
    QVERIFY(console);
}

void TestDiscovery::candidatesNeverHoldConsoles() {
    loopback::PtyInstrument pty;
    QVERIFY(pty.valid());
    QVERIFY(!quellin::isConsoleDevice(pty.path()));
    const QString sep = QDir::listSeparator();
    // The pseudo-terminal stands between two consoles, so the test sees that consoles named by the
    // user are dropped and that dropping them does not take the neighbour along.
    EnvironmentGuard guard(
        "VOLTRACE_SERIAL_PORTS",
        QStringList{QStringLiteral("/dev/tty1"), pty.path(), QStringLiteral("/dev/console")}
            .join(sep)
            .toLocal8Bit());
    const QStringList candidates = quellin::serialPortCandidates();
    // Without this the loop below would also pass on an empty list.
    QVERIFY(candidates.contains(pty.path()));
    for (const QString& c : candidates) {
        QVERIFY2(!quellin::isConsoleDevice(c), qPrintable(c));
        // A second check that does not rely on isConsoleDevice: it matches numbered virtual
        // consoles such as /dev/tty1 but not serial ports such as /dev/ttyS0 or /dev/ttyUSB0.
        QVERIFY2(!QRegularExpression(QStringLiteral("^/dev/tty[0-9]+$")).match(c).hasMatch(),
                 qPrintable(c));
    }
}

void TestDiscovery::portsFromEnvironment() {
    loopback::PtyInstrument first;
    loopback::PtyInstrument second;
    QVERIFY(first.valid() && second.valid());
    const QString missing = QStringLiteral("/dev/voltrace-no-such-port");
    const QString sep = QDir::listSeparator();
    // The value reads second, missing, an empty entry, first, second. It covers a path that does
    // not exist, a doubled separator and a repeated path in one go.
    EnvironmentGuard guard("VOLTRACE_SERIAL_PORTS", (second.path() + sep + missing + sep + sep +
                                                     first.path() + sep + second.path())
                                                        .toLocal8Bit());
    // Reading the variable drops only the empty entry; the repeated path and the missing one are
    // still there. Removing repeats is left to serialPortCandidates, and finding out what opens is
    // left to openablePorts.
    QCOMPARE(quellin::serialPortsFromEnvironment(),
             (QStringList{second.path(), missing, first.path(), second.path()}));
    const QStringList candidates = quellin::serialPortCandidates();
    // The named paths follow the platform's ports, once each, in their order.
    QCOMPARE(candidates.mid(candidates.size() - 3),
             (QStringList{second.path(), missing, first.path()}));
    // Only the ports are opened here, never the platform's own ones.
    QCOMPARE(quellin::openablePorts(QStringList{second.path(), missing, first.path()}),
             (QStringList{second.path(), first.path()}));
    // Opened and closed again: only the stand-ins hold the terminals.
    QCOMPARE(descriptorsOn(first.path()), 1);
    QCOMPARE(descriptorsOn(second.path()), 1);
}

// `candidate` and `failed` are separate outcomes and may both be false: a port that stays silent
// or gives another identity is just not an instrument. Only a port to which the probe could not be
// written is reported as failed. A `split_at` of -1 sends the answer in one piece.
void TestDiscovery::identityProbe_data() {
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<int>("split_at");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("candidate");
    QTest::addColumn<bool>("failed");

    QTest::newRow("full answer") << QByteArray("Q-740") << -1 << false << false << true << false;
    QTest::newRow("answer in two pieces in time")
        << QByteArray("Q-740") << 2 << false << false << true << false;
    // Six bytes are sent and the first five decide, so the line end does not spoil the match.
    QTest::newRow("longer answer, first five bytes")
        << QByteArray("Q-740\n") << -1 << false << false << true << false;
    QTest::newRow("only Q-7 in time")
        << QByteArray("Q-740") << 3 << false << false << false << false;
    QTest::newRow("another identity")
        << QByteArray("Q-741") << -1 << false << false << false << false;
    QTest::newRow("no answer") << QByteArray("Q-740") << -1 << true << false << false << false;
    // The two bytes after "Q-" cannot occur in valid UTF-8. The port must be passed over like any
    // other wrong identity, without an error ending the probe.
    QTest::newRow("not UTF-8") << QByteArray("Q-\xff\xfe") << -1 << false << false << false
                               << false;
    QTest::newRow("probe cannot be written")
        << QByteArray("Q-740") << -1 << false << true << false << true;
}

void TestDiscovery::identityProbe() {
    QFETCH(QByteArray, identity);
    QFETCH(int, split_at);
    QFETCH(bool, silent);
    QFETCH(bool, held);
    QFETCH(bool, candidate);
    QFETCH(bool, failed);

    loopback::PtyInstrument pty;
    QVERIFY(pty.valid());
    pty.identity = identity;
    pty.split_at = split_at;
    // Two pieces in time come 20 ms apart; "Q-7" alone is followed by the
    // rest only after 0.3 s, long after the 0.1 s read.
    pty.tail_delay_ms = split_at == 2 ? 20 : 300;
    pty.silent = silent;
    if (held)
        pty.holdOutput();
    // The settings above are plain members that the thread reads without a lock, so they have to
    // be complete before it starts.
    pty.start();

    QElapsedTimer timer;
    timer.start();
    const voltrace::SerialProbeResult result = voltrace::probeSerialPorts({pty.path()});
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(result.candidates, candidate ? QStringList{pty.path()} : QStringList{});
    QCOMPARE(result.failed, failed ? QStringList{pty.path()} : QStringList{});
    if (held) {
        // The write was given its whole second.
        QVERIFY2(elapsed >= 950, qPrintable(QString::number(elapsed)));
        QCOMPARE(pty.probes.load(), 0);
    } else {
        QTRY_COMPARE(pty.probes.load(), 1);
    }
    // A silent port takes up the whole 0.1 s read. The limit is 5 ms lower to allow for the
    // rounding of the timers.
    if (silent)
        QVERIFY2(elapsed >= 95, qPrintable(QString::number(elapsed)));
    QCOMPARE(descriptorsOn(pty.path()), 1);
}

void TestDiscovery::probeKeepsPortOrder() {
    loopback::PtyInstrument a, held, silent, b;
    for (auto* p : {&a, &held, &silent, &b})
        QVERIFY(p->valid());
    held.holdOutput();
    silent.silent = true;
    for (auto* p : {&a, &held, &silent, &b})
        p->start();
    const QString missing = QStringLiteral("/dev/voltrace-no-such-port");
    // The ports go in with b before a, the reverse of how they were made, and with one port of
    // each bad kind between them. This shows that the result follows the given order and that no
    // bad port ends the probing of those after it.
    const voltrace::SerialProbeResult result =
        voltrace::probeSerialPorts({b.path(), held.path(), missing, silent.path(), a.path()});
    // A port that no longer opens is left out without a report.
    QCOMPARE(result.candidates, (QStringList{b.path(), a.path()}));
    QCOMPARE(result.failed, QStringList{held.path()});
}

void TestDiscovery::serialCheck() {
    FakeInstruments instruments;
    instruments.by_address[QStringLiteral("COM3")].serial = kYear21;
    instruments.by_address[QStringLiteral("COM4")].serial = kYear67;
    instruments.by_address[QStringLiteral("COM5")].serial = QStringLiteral("not hex\n");
    instruments.refusing << QStringLiteral("COM6");
    // The digits of the accepted number with two leading zeros, small letters and no line end. It
    // has to be accepted, so the number is judged by its value and not by its exact text.
    instruments.by_address[QStringLiteral("COM7")].serial = QStringLiteral("0040456100ab");

    const QStringList accepted = voltrace::checkSerialCandidates(
        {QStringLiteral("COM3"), QStringLiteral("COM4"), QStringLiteral("COM5"),
         QStringLiteral("COM6"), QStringLiteral("COM7")},
        instruments.factory);
    QCOMPARE(accepted, (QStringList{QStringLiteral("COM3"), QStringLiteral("COM7")}));

    // The transcript shows strictly one session after another: a port is opened, asked and closed
    // before the next is opened, and the rejected ones COM4 and COM5 are closed just as the
    // accepted ones are.
    QStringList expected;
    for (const char* port : {"COM3", "COM4", "COM5"})
        expected << QStringLiteral("open %1 0").arg(port) << QStringLiteral("> serial")
                 << QStringLiteral("close");
    // COM6 has an "open" alone, since the refusal leaves no session to ask or close, and COM7
    // still gets its turn after it.
    expected << QStringLiteral("open COM6 0") << QStringLiteral("open COM7 0")
             << QStringLiteral("> serial") << QStringLiteral("close");
    QCOMPARE(instruments.factory.transcript.events, expected);
}

// The replies are passed in with repeats and with bad ones first. The test follows both the result
// and the exact exchange, since a change in the order of questions would be invisible in the
// result alone.
void TestDiscovery::networkCheck() {
    FakeInstruments instruments;
    const QString good = QStringLiteral("127.0.0.43");
    const QString old = QStringLiteral("127.0.0.44");
    const QString other = QStringLiteral("127.0.0.45");
    const QString refused = QStringLiteral("127.0.0.46");
    const QString garbled = QStringLiteral("127.0.0.47");
    const QString late = QStringLiteral("127.0.0.48");
    instruments.by_address[good].serial = kYear21;
    instruments.by_address[old].serial = kYear67;
    instruments.by_address[other] = {kYear21, QStringLiteral("Q-741\n")};
    instruments.refusing << refused;
    instruments.by_address[garbled].serial = QStringLiteral("x\n");
    // The identity without its line end is accepted like the one with it.
    instruments.by_address[late] = {kYear21, QStringLiteral("Q-740")};

    const QStringList accepted = voltrace::checkNetworkReplies(
        {refused, old, good, other, garbled, good, late, good}, instruments.factory);
    // Listed once, at its first acceptance.
    QCOMPARE(accepted, (QStringList{good, late}));

    // Every reply is checked, the repeated ones too, each in its own session.
    QCOMPARE(instruments.factory.transcript.count(QStringLiteral("open 127.0.0.43 8888")), 3);
    // The refused address takes event 0, so the three full checks start at event 1 and cover 3 x 4
    // = 12 events. The instrument of year 67 is asked for its identity too: a number that reads
    // but is excluded does not shorten the exchange.
    QStringList checks;
    for (const QString& address : {old, good, other})
        checks << QStringLiteral("open %1 8888").arg(address) << QStringLiteral("> serial")
               << QStringLiteral("> product id") << QStringLiteral("close");
    QCOMPARE(instruments.factory.transcript.events.mid(1, checks.size()), checks);
    QCOMPARE(instruments.factory.transcript.events.first(), QStringLiteral("open 127.0.0.46 8888"));
    // A serial number that does not read ends that check before the identity.
    const int garbled_at =
        instruments.factory.transcript.events.indexOf(QStringLiteral("open 127.0.0.47 8888"));
    QCOMPARE(instruments.factory.transcript.events.mid(garbled_at, 3),
             (QStringList{QStringLiteral("open 127.0.0.47 8888"), QStringLiteral("> serial"),
                          QStringLiteral("close")}));
}

// `min_ms` is a lower limit for the whole collection: the delays of the replies taken, plus the
// 0.1 s window after the last one, less a small allowance for timers. With no reply at all it is
// 100 - 5 = 95 ms.
void TestDiscovery::replyCollection_data() {
    using Reply = loopback::UdpResponder::Reply;
    QTest::addColumn<std::vector<Reply>>("plan");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("min_ms");

    QTest::newRow("nothing answers") << std::vector<Reply>{} << QStringList{} << 95;
    QTest::newRow("one reply") << std::vector<Reply>{{"127.0.0.43", 0, "quel"}}
                               << QStringList{"127.0.0.43"} << 95;
    // The second reply comes at about 10 ms and the window then runs to about 110 ms. Both entries
    // are expected, as repeats are only merged later, by the network check.
    QTest::newRow("two replies from one address")
        << std::vector<Reply>{{"127.0.0.43", 0, "quel"}, {"127.0.0.43", 10, "quel"}}
        << QStringList{"127.0.0.43", "127.0.0.43"} << 100;
    // Each reply restarts the window: 4 replies 40 ms apart are all taken,
    // although the last comes 120 ms after the first.
    QTest::newRow("replies keep the window open")
        << std::vector<Reply>{{"127.0.0.44", 0, "a"},
                              {"127.0.0.45", 40, "b"},
                              {"127.0.0.46", 40, "c"},
                              {"127.0.0.44", 40, "d"}}
        << QStringList{"127.0.0.44", "127.0.0.45", "127.0.0.46", "127.0.0.44"} << 215;
    // The window after the first reply closes at about 100 ms, long before the second is sent. The
    // responder still works through its plan, so its destructor waits for the rest of the 400 ms.
    QTest::newRow("a reply after the window")
        << std::vector<Reply>{{"127.0.0.43", 0, "quel"}, {"127.0.0.44", 400, "late"}}
        << QStringList{"127.0.0.43"} << 95;
    // The sender's address is what counts and the content is ignored. An empty datagram is
    // received with length 0, which must not be taken for "nothing there" or for the end of the
    // replies.
    QTest::newRow("long and empty replies count")
        << std::vector<Reply>{{"127.0.0.47", 0, "a reply far longer than four bytes"},
                              {"127.0.0.48", 0, ""}}
        << QStringList{"127.0.0.47", "127.0.0.48"} << 95;
}

void TestDiscovery::replyCollection() {
    using Reply = loopback::UdpResponder::Reply;
    QFETCH(std::vector<Reply>, plan);
    QFETCH(QStringList, expected);
    QFETCH(int, min_ms);

    loopback::UdpResponder responder("127.0.0.42");
    QVERIFY(responder.valid());
    // The plan is read by the thread without a lock, so it has to be set before the start.
    responder.plan(plan);
    responder.start();

    QElapsedTimer timer;
    timer.start();
    const QStringList replies = voltrace::collectBroadcastReplies(
        BroadcastTarget{responder.host(), responder.port()}, quellin::Clock::system());
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(replies, expected);
    // One request serves the whole collection; a reply that restarts the window does not cause
    // another one.
    QCOMPARE(responder.requests.load(), 1);
    // Collection ends 0.1 s after the last reply.
    QVERIFY2(elapsed >= min_ms, qPrintable(QString::number(elapsed)));
}

// No plan is set, so nothing replies and each run waits out its window. Repeating the run shows
// that the local port can be had again each time and that no socket is left behind.
void TestDiscovery::broadcastRequest() {
    loopback::UdpResponder responder("127.0.0.42");
    QVERIFY(responder.valid());
    responder.start();
    // Taken once the responder is up, so that its own socket belongs to the starting count.
    const int sockets = socketCount();
    for (int run = 0; run < 3; ++run) {
        voltrace::collectBroadcastReplies(BroadcastTarget{responder.host(), responder.port()},
                                          quellin::Clock::system());
        QTRY_COMPARE(responder.requests.load(), run + 1);
        // The responder stores the bytes before it counts the request, so after the wait above
        // they belong to this run and not to the one before.
        QCOMPARE(responder.lastRequest(), QByteArray("quel"));
        QVERIFY2(responder.requester_port >= 6000 && responder.requester_port < 50000,
                 qPrintable(QString::number(responder.requester_port)));
    }
    QCOMPARE(socketCount(), sockets);
}

void TestDiscovery::takenLocalPort() {
    loopback::UdpResponder responder("127.0.0.42");
    QVERIFY(responder.valid());
    responder.plan({{"127.0.0.43", 0, "quel"}});
    responder.start();
    QUdpSocket holder;
    // Port 0 lets the system choose a free port, which is then held and handed to the collection
    // as its local port. Binding it a second time must fail, and the failure has to come back as
    // an empty list, not as an exception.
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    const QStringList replies =
        voltrace::collectBroadcastReplies(BroadcastTarget{responder.host(), responder.port()},
                                          quellin::Clock::system(), holder.localPort());
    // No request goes out, and the holder's traffic is not taken for replies.
    QCOMPARE(replies, QStringList{});
    QCOMPARE(responder.requests.load(), 0);
}

// Port 0 is no possible destination, so the send itself fails. The limit of 90 ms lies below the
// 100 ms window, which tells an immediate return from one that waited first.
void TestDiscovery::unsendableBroadcast() {
    QElapsedTimer timer;
    timer.start();
    const QStringList replies = voltrace::collectBroadcastReplies(
        BroadcastTarget{QStringLiteral("127.0.0.42"), 0}, quellin::Clock::system());
    QCOMPARE(replies, QStringList{});
    // Nothing was sent, so nothing is waited for.
    QVERIFY2(timer.elapsed() < 90, qPrintable(QString::number(timer.elapsed())));
}

void TestDiscovery::wholeRun_data() {
    using Reply = loopback::UdpResponder::Reply;
    QTest::addColumn<bool>("with_serial");
    QTest::addColumn<std::vector<Reply>>("plan");
    QTest::addColumn<QStringList>("network");
    QTest::addColumn<int>("checks_of_43");

    QTest::newRow("USB before network")
        << true << std::vector<Reply>{{"127.0.0.43", 0, "quel"}} << QStringList{"127.0.0.43"} << 1;
    QTest::newRow("nothing on the network") << true << std::vector<Reply>{} << QStringList{} << 0;
    QTest::newRow("two replies, two checks, one entry")
        << false << std::vector<Reply>{{"127.0.0.43", 0, "quel"}, {"127.0.0.43", 20, "quel"}}
        << QStringList{"127.0.0.43"} << 2;
    // 127.0.0.44 is of year 67, 127.0.0.45 another product, nothing listens
    // on 127.0.0.41.
    QTest::newRow("excluded and refused addresses") << false
                                                    << std::vector<Reply>{{"127.0.0.41", 0, "quel"},
                                                                          {"127.0.0.44", 0, "quel"},
                                                                          {"127.0.0.45", 0, "quel"},
                                                                          {"127.0.0.43", 0, "quel"}}
                                                    << QStringList{"127.0.0.43"} << 1;
}

void TestDiscovery::wholeRun() {
    using Reply = loopback::UdpResponder::Reply;
    QFETCH(bool, with_serial);
    QFETCH(std::vector<Reply>, plan);
    QFETCH(QStringList, network);
    QFETCH(int, checks_of_43);

    loopback::PtyInstrument pty;
    QVERIFY(pty.valid());
    pty.start();
    loopback::TcpInstrument good("127.0.0.43");
    loopback::TcpInstrument old("127.0.0.44");
    loopback::TcpInstrument other("127.0.0.45");
    QVERIFY(good.valid() && old.valid() && other.valid());
    // Changed before the threads start, because they read these answers without a lock.
    old.serial_answer = loopback::serialOfYear67();
    other.identity = "Q-741\n";
    for (auto* t : {&good, &old, &other})
        t->start();
    loopback::UdpResponder responder("127.0.0.42");
    QVERIFY(responder.valid());
    responder.plan(plan);
    responder.start();

    // The listening sockets and the responder's socket are open by now, so they are part of the
    // count the run has to return to.
    const int sockets = socketCount();
    voltrace::DiscoveryOptions options;
    if (with_serial)
        options.ports = QStringList{pty.path()};
    options.target = BroadcastTarget{responder.host(), responder.port()};
    const voltrace::DiscoveryResult result = voltrace::findDevices(options);

    // Serial ports come first in the result, then the network addresses, whichever answered
    // sooner.
    QCOMPARE(result.devices, (with_serial ? QStringList{pty.path()} : QStringList{}) + network);
    QCOMPARE(result.failed, QStringList{});
    QCOMPARE(good.connections.load(), checks_of_43);
    if (with_serial) {
        // One probe and one serial request: the later check of a serial candidate asks only for
        // the serial number and does not repeat the identity question.
        QCOMPARE(pty.probes.load(), 1);
        QCOMPARE(pty.serial_requests.load(), 1);
    }
    // Every port and socket of the run is closed.
    QCOMPARE(descriptorsOn(pty.path()), 1);
    QTRY_COMPARE(good.open_connections.load() + old.open_connections.load() +
                     other.open_connections.load(),
                 0);
    QTRY_COMPARE(socketCount(), sockets);
}

void TestDiscovery::serialInstrumentOfYear67() {
    loopback::PtyInstrument pty;
    QVERIFY(pty.valid());
    pty.serial_answer = loopback::serialOfYear67();
    pty.start();
    voltrace::DiscoveryOptions options;
    options.ports = QStringList{pty.path()};
    const voltrace::DiscoveryResult result = voltrace::findDevices(options);
    QCOMPARE(result.devices, QStringList{});
    QCOMPARE(result.failed, QStringList{});
    // Shows that the port passed the identity probe and was dropped for its serial number. It is
    // not listed as failed, because the exchange itself worked.
    QCOMPARE(pty.serial_requests.load(), 1);
}

void TestDiscovery::heldSerialPortIsReported() {
    loopback::PtyInstrument held, fine;
    QVERIFY(held.valid() && fine.valid());
    held.holdOutput();
    held.start();
    fine.start();
    voltrace::DiscoveryOptions options;
    options.ports = QStringList{held.path(), fine.path()};
    const voltrace::DiscoveryResult result = voltrace::findDevices(options);
    QCOMPARE(result.devices, QStringList{fine.path()});
    QCOMPARE(result.failed, QStringList{held.path()});
    // A port whose probe failed takes no part in the later check, so its bound is not paid a
    // second time.
    QCOMPARE(held.serial_requests.load(), 0);
}

void TestDiscovery::checksAskForQuickBounds() {
    BoundsFactory factory;
    QCOMPARE(voltrace::checkSerialCandidates({QStringLiteral("COM3")}, factory),
             QStringList{QStringLiteral("COM3")});
    QCOMPARE(voltrace::checkNetworkReplies({QStringLiteral("127.0.0.83")}, factory),
             QStringList{QStringLiteral("127.0.0.83")});
    // One session for each of the two stages. This also keeps the loop below from passing without
    // having looked at anything.
    QCOMPARE(factory.asked.size(), std::size_t(2));
    for (const quellin::SessionOptions& options : factory.asked) {
        QCOMPARE(options.connect_timeout, quellin::kQuickExchangeTimeout);
        QCOMPARE(options.answer_timeout, quellin::kQuickExchangeTimeout);
    }
    // The timeouts are in seconds. The time limits of the next test rest on this value, so a
    // longer quick bound has to fail here first, where the cause is plain.
    QVERIFY(quellin::kQuickExchangeTimeout <= 1.0);
}

// Declared at global scope, because the registration below needs it there and the data table has
// to store its values.
enum class Unresponsive { NeverConnects, ConnectsNeverAnswers, SerialNeverAnswers };
Q_DECLARE_METATYPE(Unresponsive)

void TestDiscovery::unresponsiveCandidateCostsItsBound_data() {
    QTest::addColumn<Unresponsive>("candidate");
    QTest::newRow("network: never completes a connection") << Unresponsive::NeverConnects;
    QTest::newRow("network: connects, never answers") << Unresponsive::ConnectsNeverAnswers;
    QTest::newRow("serial: answers the probe, never its serial number")
        << Unresponsive::SerialNeverAnswers;
}

void TestDiscovery::unresponsiveCandidateCostsItsBound() {
    using Reply = loopback::UdpResponder::Reply;
    QFETCH(Unresponsive, candidate);

    // The unresponsive candidate replies to the broadcast first, a good
    // instrument after it: the run must go on to find the good one.
    testutil::StalledInstrument stalled("127.0.0.81", 8888, -1);
    loopback::TcpInstrument silent("127.0.0.82");
    loopback::TcpInstrument good("127.0.0.83");
    loopback::PtyInstrument pty;
    QVERIFY(good.valid() && silent.valid() && pty.valid());
    silent.serial_answer.clear();
    pty.serial_answer.clear();
    good.start();
    silent.start();
    pty.start();
    loopback::UdpResponder responder("127.0.0.84");
    QVERIFY(responder.valid());
    // Starts with the good instrument alone. The two network rows put their candidate in front of
    // it, so that the delay comes before the good one is reached; the serial row leaves the plan
    // as it is.
    std::vector<Reply> plan{{"127.0.0.83", 0, "quel"}};
    voltrace::DiscoveryOptions options;
    switch (candidate) {
    case Unresponsive::NeverConnects:
        QVERIFY2(stalled.valid(), "the stand-in's listen queue could not be filled");
        plan.insert(plan.begin(), Reply{"127.0.0.81", 0, "quel"});
        break;
    case Unresponsive::ConnectsNeverAnswers:
        plan.insert(plan.begin(), Reply{"127.0.0.82", 0, "quel"});
        break;
    case Unresponsive::SerialNeverAnswers:
        options.ports = QStringList{pty.path()};
        break;
    }
    // Set only after the switch has completed the plan, and before the thread that reads it
    // starts.
    responder.plan(plan);
    responder.start();
    options.target = BroadcastTarget{responder.host(), responder.port()};

    QElapsedTimer timer;
    timer.start();
    const voltrace::DiscoveryResult result = voltrace::findDevices(options);
    const qint64 ms = timer.elapsed();

    // A candidate that runs out of time is left out of both lists. `failed` is for ports whose
    // probe could not be written, and the serial candidate here did take its probe.
    QCOMPARE(result.devices, QStringList{QStringLiteral("127.0.0.83")});
    QCOMPARE(result.failed, QStringList{});
    // Makes sure the time was spent on the intended wait: the connection was made, and made just
    // once. The serial row below checks its single request for the same reason.
    if (candidate == Unresponsive::ConnectsNeverAnswers)
        QCOMPARE(silent.connections.load(), 1);
    if (candidate == Unresponsive::SerialNeverAnswers)
        QCOMPARE(pty.serial_requests.load(), 1);
    // The 0.1 s reply window, the candidate's 1 s bound and the good
    // instrument's two 70 ms exchanges: about 1.3 s. The upper limit leaves
    // room for a loaded machine and still tells the quick bound from the
    // measurement's (3 s to connect, 10 s to answer).
    QVERIFY2(ms >= 1000 && ms < 2800, qPrintable(QString::number(ms)));
}

void TestDiscovery::findDevicesWithDefaults() {
    // The run with no arguments probes every serial port the platform lists;
    // it is only run where that list is empty, so that no probe is written to
    // a real device of the machine.
    {
        // Lives only in this block, so the user's own setting is back before the guard further
        // down saves it again.
        EnvironmentGuard none("VOLTRACE_SERIAL_PORTS", QByteArray());
        if (!quellin::serialPortCandidates().isEmpty())
            QSKIP("this machine has serial ports; the default run would write to them");
    }
    loopback::PtyInstrument pty;
    QVERIFY(pty.valid());
    pty.start();
    loopback::TcpInstrument tcp("127.0.0.43");
    QVERIFY(tcp.valid());
    tcp.start();
    loopback::UdpResponder responder("127.0.0.42");
    QVERIFY(responder.valid());
    responder.plan({{"127.0.0.43", 0, "quel"}});
    responder.start();

    EnvironmentGuard ports("VOLTRACE_SERIAL_PORTS", pty.path().toLocal8Bit());
    EnvironmentGuard target(
        "VOLTRACE_DISCOVERY_ADDRESS",
        QStringLiteral("%1:%2").arg(responder.host()).arg(responder.port()).toLatin1());
    // Called without options, so ports and target both come from the environment. This is the one
    // test that joins the reading of the two variables to a complete run.
    const voltrace::DiscoveryResult result = voltrace::findDevices();
    QCOMPARE(result.devices, (QStringList{pty.path(), QStringLiteral("127.0.0.43")}));
    QCOMPARE(result.failed, QStringList{});
    // The single request arrived at the loopback responder, which shows that the setting took the
    // place of the general broadcast.
    QCOMPARE(responder.requests.load(), 1);
}

// A port that a measurement's session holds is busy: discovery neither lists
// it nor writes its probe into the measurement's exchange.
void TestDiscovery::portHeldBySessionIsLeftAlone() {
    loopback::PtyInstrument pty;
    QVERIFY(pty.valid());
    pty.start();
    {
        quellin::Device session = quellin::Device::USB(pty.path());
        QCOMPARE(quellin::openablePorts({pty.path()}), QStringList{});
        const voltrace::SerialProbeResult held = voltrace::probeSerialPorts({pty.path()});
        QCOMPARE(held.candidates, QStringList{});
        // A busy port is no failure: it is dropped at the opening, before any write is tried, in
        // the same way as a path that does not exist.
        QCOMPARE(held.failed, QStringList{});
        QCOMPARE(pty.probes.load(), 0);
        // A second session is refused as well.
        QVERIFY_EXCEPTION_THROWN(quellin::Device::USB(pty.path()), quellin::SerialPortError);
    }
    // Once the session has closed, the port is found again.
    QCOMPARE(quellin::openablePorts({pty.path()}), QStringList{pty.path()});
    // A full probe and not just an opening, which shows that the instrument still answers and that
    // no remains of the session disturb the exchange.
    QCOMPARE(voltrace::probeSerialPorts({pty.path()}).candidates, QStringList{pty.path()});
}

// Creates a QCoreApplication and no graphical one, so the tests run without a display. The include
// after it is needed because the class with Q_OBJECT is defined in a source file: its generated
// code has to be compiled here, where the class is visible.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_Discovery.moc"
