// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel switching board: exact command sequences and pauses, the success
// flags after serial-port errors, the riser reads and the riser query's
// choice of transport.

#include <functional>
#include <memory>

#include <QtTest>

#include "FakeInstrument.h"
#include "devices/PixelBoard.h"
#include "quellin/Errors.h"

using quellin::ResponseValue;
namespace Board = voltrace::PixelBoard;

using BoardOp = std::function<bool(quellin::Device&)>;
using FailureKind = std::function<void(const QString&)>;
// The declarations let these types travel through addColumn and QFETCH. They must stand outside
// any namespace and before the first use of the types in a data function.
Q_DECLARE_METATYPE(BoardOp)
Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(ResponseValue)

namespace {

// Must match the text that the fake session records for a pause, since whole transcripts are
// compared as strings.
const QString kPause = QStringLiteral("pause 0.05");

// Gives the transcript form of a command, with the leading "> ": pin(4, "True") is "> smartio set
// value pin 4 True". The value is text because some pins take True and False and pin 13 takes 1
// and 0.
QString pin(int number, const QString& value) {
    return QStringLiteral("> smartio set value pin %1 %2").arg(number).arg(value);
}

QString direction(int port, int value) {
    return QStringLiteral("> smartio set direction ppins %1 %2").arg(port).arg(value);
}

// Each command followed by the board's 50 ms pause.
QStringList paused(const QStringList& commands) {
    // Fits sequences that succeed throughout. A command that fails has no pause after it, so the
    // error tests append that one by hand.
    QStringList out;
    for (const QString& c : commands)
        out << c << kPause;
    return out;
}

// The order matters to the error tests, which slice this list by index: 0 and 1 are the
// directions, 2 to 13 are pins 0 to 11, and 14 is pin 13, which makes 15 commands. Pins 12 and 14
// are left alone.
QStringList initialiseCommands() {
    QStringList c{direction(0, 0), direction(1, 0)};
    for (int p = 0; p < 12; ++p)
        c << pin(p, QStringLiteral("False"));
    c << pin(13, QStringLiteral("0"));
    return c;
}

// Both ports are switched to 1 for the read and back to 0 afterwards. The read itself has no pause
// after it, so there are nine events, and the error test takes its expected transcripts as
// prefixes of this list.
QStringList riserConnectedEvents() {
    return QStringList{direction(0, 1),
                       kPause,
                       direction(1, 1),
                       kPause,
                       QStringLiteral("> smartio get value pin 15"),
                       direction(0, 0),
                       kPause,
                       direction(1, 0),
                       kPause};
}

// A session on a fake serial port; the transcript starts after its opening.
struct Bench {
    // Declared before the device so that it is destroyed after it: the session records into this
    // factory's transcript.
    fake::FakeSessionFactory factory;
    std::unique_ptr<quellin::Device> device;

    // With the default empty functions no answer is scripted and writing raises nothing.
    explicit Bench(fake::Responder responder = {},
                   std::function<void(const QString&)> on_write = {}) {
        factory.responder = std::move(responder);
        factory.on_write = std::move(on_write);
        device = factory.open(QStringLiteral("COM9"), 0);
        // Drops the "open" entry, so that expected lists hold just what the tested operation does.
        factory.transcript.events.clear();
    }
    QStringList events() const { return factory.transcript.events; }
};

// Raises a serial-port error when the given command is written, as a port
// whose instrument was unplugged does.
std::function<void(const QString&)> serialErrorOn(const QString& command) {
    // The hook receives the bare command, while the callers pass the transcript form, hence the
    // prefix before comparing. The command is captured by value because the returned function
    // outlives the argument. A failing command is still in the transcript, as the expected events
    // show.
    return [command](const QString& written) {
        if (QStringLiteral("> ") + written == command)
            throw quellin::SerialPortError(5, QStringLiteral("Input/output error"));
    };
}

// Takes the bare command without "> ", unlike serialErrorOn. Any other command gets nullopt, that
// is, no scripted answer.
fake::Responder answering(const QString& command, const QString& answer) {
    return [command, answer](const QString& c) -> std::optional<QString> {
        if (c == command)
            return answer;
        return std::nullopt;
    };
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data", and once if
// there is none. Every run builds its own fake, so no transcript carries over from row to row.
class TestPixelBoard : public QObject {
    Q_OBJECT

private slots:
    void pinOperations_data();
    void pinOperations();
    void serialPortErrors_data();
    void serialPortErrors();
    void otherFailuresPassToTheCaller();
    void riserConnected_data();
    void riserConnected();
    void riserConnectedAfterSerialPortError_data();
    void riserConnectedAfterSerialPortError();
    void riserAbsent_data();
    void riserAbsent();
    void riserType_data();
    void riserType();
    void riserTypeAfterSerialPortError();
    void queryTransport_data();
    void queryTransport();
    void queryFailuresGiveZero_data();
    void queryFailuresGiveZero();
    void queryOnUnreachableAddresses_data();
    void queryOnUnreachableAddresses();
};

void TestPixelBoard::pinOperations_data() {
    QTest::addColumn<BoardOp>("operation");
    QTest::addColumn<QStringList>("commands");

    // Pixels count from 1 and pins from 0, so pixel 5 is pin 4.
    QTest::newRow("Pixel 5 on") << BoardOp([](quellin::Device& d) {
        return Board::Pixel(d, 5, true);
    }) << QStringList{pin(4, "True")};
    QTest::newRow("Pixel 12 off") << BoardOp([](quellin::Device& d) {
        return Board::Pixel(d, 12, false);
    }) << QStringList{pin(11, "False")};
    // "x" is passed over without ending the loop or clearing the success flag: 3 gives pin 2 and 7
    // gives pin 6.
    QTest::newRow("PixelMultiple skips what is no integer") << BoardOp([](quellin::Device& d) {
        return Board::PixelMultiple(d, QVariantList{QStringLiteral("3"), QStringLiteral("x"), 7},
                                    true);
    }) << QStringList{pin(2, "True"), pin(6, "True")};
    // 2.9 becomes 2 and gives pin 1, and -0.5 becomes 0 and gives pin -1. The text " 10 " is
    // accepted despite its spaces and gives pin 9, while "4.0" and the invalid QVariant send
    // nothing.
    QTest::newRow("PixelMultiple truncates reals, refuses fractions in text")
        << BoardOp([](quellin::Device& d) {
               return Board::PixelMultiple(d,
                                           QVariantList{2.9, QStringLiteral("4.0"), -0.5,
                                                        QStringLiteral(" 10 "), QVariant()},
                                           false);
           })
        << QStringList{pin(1, "False"), pin(-1, "False"), pin(9, "False")};
    // Nothing to switch counts as success.
    QTest::newRow("PixelMultiple empty")
        << BoardOp([](quellin::Device& d) { return Board::PixelMultiple(d, QVariantList{}, true); })
        << QStringList{};
    QTest::newRow("ExternalBNC on")
        << BoardOp([](quellin::Device& d) { return Board::ExternalBNC(d, true); })
        << QStringList{pin(12, "True")};
    QTest::newRow("ExternalBNC off")
        << BoardOp([](quellin::Device& d) { return Board::ExternalBNC(d, false); })
        << QStringList{pin(12, "False")};
    // This pin is set with the digits 1 and 0, not with True and False as the others are.
    QTest::newRow("SwitchSMU 1") << BoardOp([](quellin::Device& d) {
        return Board::SwitchSMU(d, 1);
    }) << QStringList{pin(13, "1")};
    QTest::newRow("SwitchSMU 0") << BoardOp([](quellin::Device& d) {
        return Board::SwitchSMU(d, 0);
    }) << QStringList{pin(13, "0")};
    // The level is inverted: switching the sensor on drives its pin to False.
    QTest::newRow("LuxSensor on sends False")
        << BoardOp([](quellin::Device& d) { return Board::LuxSensor(d, true); })
        << QStringList{pin(14, "False")};
    QTest::newRow("LuxSensor off sends True")
        << BoardOp([](quellin::Device& d) { return Board::LuxSensor(d, false); })
        << QStringList{pin(14, "True")};
    QTest::newRow("Initialise sends its 15 commands")
        << BoardOp([](quellin::Device& d) { return Board::Initialise(d); }) << initialiseCommands();
}

void TestPixelBoard::pinOperations() {
    QFETCH(BoardOp, operation);
    QFETCH(QStringList, commands);
    Bench bench;
    // Success is expected of every row here, including those that skip entries or send nothing.
    QVERIFY(operation(*bench.device));
    QCOMPARE(bench.events(), paused(commands));
    // Every command waits its 1 ms before it is written.
    QCOMPARE(bench.factory.transcript.command_pauses, commands.size());
    // The operations work on the device as a whole and leave no selection behind for the next user
    // of it.
    QVERIFY(bench.device->currentSelection().isEmpty());
}

// The failing command is given in transcript form. The events end with it when the operation gives
// up, and it has no pause, because the pause follows a successful write.
void TestPixelBoard::serialPortErrors_data() {
    QTest::addColumn<BoardOp>("operation");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<QStringList>("events");

    const BoardOp initialise = [](quellin::Device& d) { return Board::Initialise(d); };
    const QStringList all = initialiseCommands();

    // Without the port directions Initialise stops at once and returns false. Later failures, in
    // the rows below, do not change its result.
    QTest::newRow("Initialise, first direction")
        << initialise << direction(0, 0) << false << QStringList{direction(0, 0)};
    QTest::newRow("Initialise, second direction")
        << initialise << direction(1, 0) << false
        << QStringList{direction(0, 0), kPause, direction(1, 0)};
    {
        // The pixels stop at the failing pin, the SMU switch is still set.
        QStringList events = paused(all.mid(0, 2 + 4));
        // The slice before this holds two directions and pins 0 to 3, each with its pause. Pin 4
        // then fails and has none, pins 5 to 11 are not sent, and pin 13 follows as usual.
        events << pin(4, "False") << pin(13, "0") << kPause;
        QTest::newRow("Initialise, pixel 5") << initialise << pin(4, "False") << true << events;
    }
    {
        // 14 is two directions and twelve pixel pins, all commands but the last.
        QStringList events = paused(all.mid(0, 14));
        events << pin(13, "0");
        // The flag is true although the last command failed.
        QTest::newRow("Initialise, SMU switch") << initialise << pin(13, "0") << true << events;
    }
    // Pixel 1 is switched, pixel 2 fails and pixel 3 is not tried. Pixels already switched are not
    // switched back.
    QTest::newRow("PixelMultiple ends its loop") << BoardOp([](quellin::Device& d) {
        return Board::PixelMultiple(d, QVariantList{1, 2, 3}, true);
    }) << pin(1, "True") << false << QStringList{pin(0, "True"), kPause, pin(1, "True")};
    QTest::newRow("Pixel") << BoardOp([](quellin::Device& d) { return Board::Pixel(d, 3, true); })
                           << pin(2, "True") << false << QStringList{pin(2, "True")};
    QTest::newRow("ExternalBNC") << BoardOp([](quellin::Device& d) {
        return Board::ExternalBNC(d, true);
    }) << pin(12, "True") << false
                                 << QStringList{pin(12, "True")};
    QTest::newRow("SwitchSMU") << BoardOp([](quellin::Device& d) { return Board::SwitchSMU(d, 1); })
                               << pin(13, "1") << false << QStringList{pin(13, "1")};
    QTest::newRow("LuxSensor") << BoardOp(
                                      [](quellin::Device& d) { return Board::LuxSensor(d, true); })
                               << pin(14, "False") << false << QStringList{pin(14, "False")};
}

void TestPixelBoard::serialPortErrors() {
    QFETCH(BoardOp, operation);
    QFETCH(QString, failing);
    QFETCH(bool, flag);
    QFETCH(QStringList, events);
    Bench bench({}, serialErrorOn(failing));
    // The operation has to turn the exception into its return value; one that escaped would fail
    // the test.
    QCOMPARE(operation(*bench.device), flag);
    QCOMPARE(bench.events(), events);
    QVERIFY(bench.device->currentSelection().isEmpty());
}

void TestPixelBoard::otherFailuresPassToTheCaller() {
    // The hook throws on every write, so each function below fails at its first command and the
    // four calls can share one bench.
    Bench bench({}, [](const QString&) {
        throw quellin::ConnectionError(104, QStringLiteral("Connection reset by peer"));
    });
    QVERIFY_EXCEPTION_THROWN(Board::Pixel(*bench.device, 1, true), quellin::ConnectionError);
    // Initialise returns false for a serial-port error on this same command, but lets a connection
    // error through.
    QVERIFY_EXCEPTION_THROWN(Board::Initialise(*bench.device), quellin::ConnectionError);
    QVERIFY_EXCEPTION_THROWN(Board::getRiserConnected(*bench.device), quellin::ConnectionError);
    QVERIFY_EXCEPTION_THROWN(Board::getRiserType(*bench.device), quellin::ConnectionError);
}

// The answer keeps its form: "[1]" comes back as an array and "1" as a number. Callers are
// therefore expected to ask riserAbsent instead of comparing with 0 themselves.
void TestPixelBoard::riserConnected_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<ResponseValue>("expected");
    QTest::addColumn<bool>("absent");

    QTest::newRow("array one") << "[1]\n" << ResponseValue(quellin::Array{1.0}) << false;
    QTest::newRow("array zero") << "[0]\n" << ResponseValue(quellin::Array{0.0}) << true;
    QTest::newRow("number zero") << "0\n" << ResponseValue(0.0) << true;
    QTest::newRow("number one") << "1\n" << ResponseValue(1.0) << false;
}

void TestPixelBoard::riserConnected() {
    QFETCH(QString, answer);
    QFETCH(ResponseValue, expected);
    QFETCH(bool, absent);
    Bench bench(answering(QStringLiteral("smartio get value pin 15"), answer));
    const ResponseValue got = Board::getRiserConnected(*bench.device);
    QVERIFY2(got == expected, qPrintable(got.debugText()));
    QCOMPARE(Board::riserAbsent(got), absent);
    // The same sequence is required whatever the answer, so the ports are set back to 0 even when
    // no riser is there.
    QCOMPARE(bench.events(), riserConnectedEvents());
}

void TestPixelBoard::riserConnectedAfterSerialPortError_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("sent");

    // The ports keep the direction they last received.
    QTest::newRow("first direction, no pin read") << direction(0, 1) << 1;
    // Three events are the first direction, its pause and the failing second direction. The other
    // counts are read off riserConnectedEvents in the same way.
    QTest::newRow("second direction") << direction(1, 1) << 3;
    // After a failed read no attempt is made to set the ports back.
    QTest::newRow("pin read") << QStringLiteral("> smartio get value pin 15") << 5;
    // The pin has already answered by now, but the failure still replaces that answer with 0.
    QTest::newRow("restoring port 0") << direction(0, 0) << 6;
    QTest::newRow("restoring port 1") << direction(1, 0) << 8;
}

void TestPixelBoard::riserConnectedAfterSerialPortError() {
    QFETCH(QString, failing);
    QFETCH(int, sent);
    // The scripted answer says that a riser is connected, so a result of 0 can come from the error
    // alone.
    Bench bench(answering(QStringLiteral("smartio get value pin 15"), QStringLiteral("[1]\n")),
                serialErrorOn(failing));
    const ResponseValue got = Board::getRiserConnected(*bench.device);
    QVERIFY2(got == ResponseValue(0.0), qPrintable(got.debugText()));
    QVERIFY(Board::riserAbsent(got));
    QCOMPARE(bench.events(), riserConnectedEvents().mid(0, sent));
}

// Just the number 0 and an array whose single element is 0 mean absent. Longer arrays, a missing
// value and text do not, even if the text reads "0".
void TestPixelBoard::riserAbsent_data() {
    QTest::addColumn<ResponseValue>("answer");
    QTest::addColumn<bool>("absent");

    QTest::newRow("number 0") << ResponseValue(0.0) << true;
    QTest::newRow("array [0]") << ResponseValue(quellin::Array{0.0}) << true;
    QTest::newRow("number 1") << ResponseValue(1.0) << false;
    QTest::newRow("array [1]") << ResponseValue(quellin::Array{1.0}) << false;
    QTest::newRow("array [0, 0]") << ResponseValue(quellin::Array{0.0, 0.0}) << false;
    QTest::newRow("no value") << ResponseValue() << false;
    QTest::newRow("text 0") << ResponseValue(QStringLiteral("0")) << false;
    QTest::newRow("empty text") << ResponseValue(QString()) << false;
}

void TestPixelBoard::riserAbsent() {
    QFETCH(ResponseValue, answer);
    QFETCH(bool, absent);
    QCOMPARE(Board::riserAbsent(answer), absent);
}

// The result is an int in which 0 stands both for an ID of 0 and for an answer without a usable
// number, so a caller cannot tell the two apart.
void TestPixelBoard::riserType_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("id");

    QTest::newRow("one-element array") << "[69]\n" << 69;
    QTest::newRow("array zero") << "[0]\n" << 0;
    QTest::newRow("empty brackets") << "[]\n" << 0;
    QTest::newRow("text ok") << "ok" << 0;
    QTest::newRow("nothing") << "" << 0;
    // Answers of other forms: a plain number is the ID itself, several
    // elements give the first, a real is truncated.
    QTest::newRow("plain number") << "69\n" << 69;
    QTest::newRow("plain zero") << "0\n" << 0;
    // The semicolon separates rows and the comma in "[3,4]" separates columns; in both forms the
    // first element is taken.
    QTest::newRow("several elements") << "[12;5]\n" << 12;
    QTest::newRow("real element") << "[7.9]\n" << 7;
    QTest::newRow("matrix row") << "[3,4]\n" << 3;
    // Text is read as far as its leading number goes, whereas "ok" has none and gives 0.
    QTest::newRow("text starting with a digit") << "7 and more" << 7;
    QTest::newRow("list of texts") << "a\nb\n" << 0;
    // The value does not fit an int, so it gives 0 instead of being converted.
    QTest::newRow("huge number") << "1e300\n" << 0;
}

void TestPixelBoard::riserType() {
    QFETCH(QString, answer);
    QFETCH(int, id);
    Bench bench(answering(QStringLiteral("smartio get rbid"), answer));
    QCOMPARE(Board::getRiserType(*bench.device), id);
    // One query is the whole exchange: no port direction is changed and no pause follows.
    QCOMPARE(bench.events(), QStringList{QStringLiteral("> smartio get rbid")});
}

void TestPixelBoard::riserTypeAfterSerialPortError() {
    Bench bench(answering(QStringLiteral("smartio get rbid"), QStringLiteral("[69]\n")),
                serialErrorOn(QStringLiteral("> smartio get rbid")));
    // An answer of 69 was ready, so the 0 shows that the error was caught and not passed on.
    QCOMPARE(Board::getRiserType(*bench.device), 0);
}

// The expected text is "open", the address and the port number. Serial names are opened with 0 and
// network addresses with 8888.
void TestPixelBoard::queryTransport_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");

    QTest::newRow("COM3") << "COM3"
                          << "open COM3 0";
    // COM names are recognised in either case, and the address is handed on as it was typed.
    QTest::newRow("com3") << "com3"
                          << "open com3 0";
    QTest::newRow("/dev/ttyUSB0") << "/dev/ttyUSB0"
                                  << "open /dev/ttyUSB0 0";
    QTest::newRow("IPv4 address") << "127.0.0.41"
                                  << "open 127.0.0.41 8888";
}

void TestPixelBoard::queryTransport() {
    QFETCH(QString, address);
    QFETCH(QString, opened);
    fake::FakeSessionFactory factory;
    factory.responder = answering(QStringLiteral("smartio get rbid"), QStringLiteral("[69]\n"));
    QCOMPARE(Board::queryRiserID(address, factory), 69);
    // The function owns its session: it opens one, sends a single query and has closed it again by
    // the time it returns.
    QCOMPARE(factory.transcript.events,
             (QStringList{opened, QStringLiteral("> smartio get rbid"), QStringLiteral("close")}));
}

// Here every kind of failure gives 0, including the connection errors that getRiserType passes on
// when it is called directly.
void TestPixelBoard::queryFailuresGiveZero_data() {
    QTest::addColumn<bool>("on_open");
    QTest::addColumn<FailureKind>("raise");

    // The signature is that of the write hook, so one function can raise the error either on
    // opening or in the exchange.
    const FailureKind serial = [](const QString&) {
        throw quellin::SerialPortError(2, QStringLiteral("No such file or directory"));
    };
    const FailureKind refused = [](const QString&) {
        throw quellin::ConnectionError(111, QStringLiteral("Connection refused"));
    };
    const FailureKind unreachable = [](const QString&) {
        throw quellin::OSError(113, QStringLiteral("No route to host"));
    };
    const FailureKind silent = [](const QString&) {
        throw quellin::TimeoutError(110, QStringLiteral("no answer"));
    };
    const FailureKind undecodable = [](const QString&) {
        throw quellin::DecodeError(QStringLiteral("invalid UTF-8"));
    };
    QTest::newRow("port cannot be opened") << true << serial;
    QTest::newRow("connection refused") << true << refused;
    QTest::newRow("host unreachable") << true << unreachable;
    QTest::newRow("serial-port error in the exchange") << false << serial;
    // The same ConnectionError serves for both rows; what differs is the moment at which it is
    // raised.
    QTest::newRow("connection reset in the exchange") << false << refused;
    QTest::newRow("no answer in time") << false << silent;
    QTest::newRow("undecodable answer") << false << undecodable;
}

void TestPixelBoard::queryFailuresGiveZero() {
    QFETCH(bool, on_open);
    QFETCH(FailureKind, raise);
    fake::FakeSessionFactory factory;
    // A valid ID is ready as the answer, so a failure that was not raised would show up as 69.
    factory.responder = answering(QStringLiteral("smartio get rbid"), QStringLiteral("[69]\n"));
    if (on_open)
        factory.on_open = [raise](int, const QString& address, int) { raise(address); };
    else
        factory.on_write = raise;
    // If the opening fails there is no session to close, which is why the check below is limited
    // to failures in the exchange.
    QCOMPARE(Board::queryRiserID(QStringLiteral("COM3"), factory), 0);
    // A session that was opened is closed again.
    if (!on_open)
        QCOMPARE(factory.transcript.events.last(), QStringLiteral("close"));
}

// These rows use no fake. The last one relies on nothing listening at that loopback address on the
// port that queryRiserID uses.
void TestPixelBoard::queryOnUnreachableAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("empty address") << "";
    QTest::newRow("missing serial port") << "/dev/voltrace-no-such-port";
    QTest::newRow("refused TCP connection") << "127.0.0.41";
}

void TestPixelBoard::queryOnUnreachableAddresses() {
    QFETCH(QString, address);
    // Called without a factory, the function tries real connections, and their failures must end
    // in 0 just as the simulated ones do.
    QCOMPARE(Board::queryRiserID(address), 0);
}

QTEST_GUILESS_MAIN(TestPixelBoard)
#include "tst_PixelBoard.moc"
