// SPDX-License-Identifier: GPL-3.0-or-later
// quellin-sim: one or more simulated Quellin SMUs on loopback addresses, for
// trying the program without an instrument and for end-to-end tests. Prints
// one ready line per instrument once all of them listen; Ctrl+C or SIGTERM
// end it cleanly.

#include <csignal>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSocketNotifier>

#include "Version.h"
#include "sim/InstrumentHost.h"
#include "sim/SimConfig.h"
#include "sim/Transcript.h"

namespace {

// Turns the command line into one base configuration, lets a JSON file expand it into several, and
// checks them before anything is opened. Each configuration then gets an InstrumentHost, all of
// them recording into one Transcript, and the Qt event loop does the rest. Shutdown runs through
// the descriptor pair below: onSignal() writes a byte to end 1, and a notifier on end 0 asks the
// loop to quit. The hosts are then destroyed before the transcript file is closed.
int signal_pipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed. write() is one of them,
// while Qt calls, allocation and printf are not, so quitting is left to the notifier in main().
// The byte's value is not looked at there; its arrival is the message.
void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

// Shown by --help. The key names and the output formats are written out by hand here, so a new key
// or a changed line format has to be entered in this text too.
const char* const kDescription = R"(A simulated Quellin SMU (Q-740) with its pixel switching board.

Each instrument listens on ADDRESS: TCP port 8888 for commands (each received
chunk is one command), UDP port 8889 for discovery (every datagram gets a short
reply), and a pseudo-terminal that the program opens as a serial port. Only
loopback addresses (127.0.0.0/8) are used unless --allow-non-loopback is given.

Once every instrument listens, one line per instrument is printed on standard
output, in this form (a field is left out when its transport is off):
  quellin-sim ready tcp=127.0.0.5:8888 udp=127.0.0.5:8889 pty=/dev/pts/7

Pixels 1..12 of the board carry different resistors, diodes and solar cells by
default; the secondary channel drives a reference photodiode. Several
instruments and per-pixel device models are configured with a JSON file
(--config): either one instrument object or {"instruments": [{...}, {...}]}.
Every instrument starts from the command-line options and overrides the keys it
names. Keys (see --print-config for a complete example):
  address, allow_non_loopback, tcp, tcp_port, udp, udp_port, serial, pty_link,
  serial_number, riser_present, riser_id, noise, seed, sample_time, latency,
  pixels {"1": MODEL, ..., "12": MODEL}, no_pixel_load MODEL,
  secondary_load MODEL, faults {no_answer, drop_answers_after, split_gap,
  drip_interval, garbage, invalid_utf8, close_after, vanish_after,
  always_overload, error_flag, long_discovery_reply, discovery_replies,
  discovery_reply_gap, identity, late_terminator, set_answer,
  babble_interval}, transcript_answers
  MODEL: {"model": "open"} | {"model": "resistor", "ohms": R}
       | {"model": "diode", "is": A, "n": N, "rs": OHMS, "rsh": OHMS}
       | {"model": "solar", "iph": A, "is": A, "n": N, "rs": OHMS, "rsh": OHMS}

The transcript (--transcript) has one line per received command or connection
event: seconds on a monotonic clock, instrument address, transport (tcp, udp,
serial), kind (command, open, close) and the command text, separated by tabs.
With --transcript-answers every answer sent gets a line too, once its last
byte is out: kind "answer", the answer, and as a sixth field the command it
answers. An answer that a fault drops, or that a closed link never carried,
has no line.)";

} // namespace

// Returns 2 when an option, the configuration or the start-up fails, 0 after --print-config, and
// otherwise the event loop's exit code.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quellin-sim"));
    QCoreApplication::setApplicationVersion(QLatin1String(voltrace::kProgramVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    // Registers an option and hands back a copy. The parser finds options by name, so the copy
    // serves as the key for isSet() and value() later. An option with an empty value name is a
    // plain flag and takes no argument.
    auto add = [&parser](const QString& name, const QString& text, const QString& value = {},
                         const QString& fallback = {}) {
        QCommandLineOption o(name, text, value, fallback);
        parser.addOption(o);
        return o;
    };
    const auto address = add(QStringLiteral("address"),
                             QStringLiteral("IPv4 address to listen on (default 127.0.0.1)."),
                             QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    const auto allow = add(QStringLiteral("allow-non-loopback"),
                           QStringLiteral("Allow an address outside 127.0.0.0/8."));
    // Unlike --address, the numeric options give the parser no fallback. When one is absent,
    // number() leaves the field alone and the default comes from SimConfig, so the default named
    // in the help text must be kept equal to it by hand.
    const auto tcp_port =
        add(QStringLiteral("tcp-port"), QStringLiteral("TCP command port (default 8888)."),
            QStringLiteral("port"));
    const auto udp_port =
        add(QStringLiteral("udp-port"), QStringLiteral("UDP discovery port (default 8889)."),
            QStringLiteral("port"));
    const auto no_tcp = add(QStringLiteral("no-tcp"), QStringLiteral("Do not listen on TCP."));
    const auto no_udp = add(QStringLiteral("no-udp"), QStringLiteral("Do not answer discovery."));
    const auto no_serial = add(QStringLiteral("no-serial"),
                               QStringLiteral("Do not create a serial port (pseudo-terminal)."));
    const auto pty_link = add(QStringLiteral("pty-link"),
                              QStringLiteral("Place a symlink to the serial port at this path "
                                             "(an existing symlink is replaced)."),
                              QStringLiteral("path"));
    const auto serial_number = add(QStringLiteral("serial-number"),
                                   QStringLiteral("Hexadecimal answer to \"serial\" (default "
                                                  "40460C1092, year 24)."),
                                   QStringLiteral("hex"));
    const auto riser_id =
        add(QStringLiteral("riser-id"),
            QStringLiteral("Riser board ID (default 70: pixels 1 to 12)."), QStringLiteral("n"));
    const auto no_riser = add(QStringLiteral("no-riser"),
                              QStringLiteral("No riser board: pin 15 reads [0], rbid [0]."));
    const auto no_noise = add(QStringLiteral("no-noise"),
                              QStringLiteral("Exact readings: no noise, no quantisation."));
    const auto seed =
        add(QStringLiteral("seed"), QStringLiteral("Seed of the noise generator (default 1)."),
            QStringLiteral("n"));
    const auto sample_time = add(QStringLiteral("sample-time"),
                                 QStringLiteral("Seconds per sample; a reading takes 2^(osr+6) "
                                                "samples (default 0: instant)."),
                                 QStringLiteral("s"));
    const auto latency =
        add(QStringLiteral("latency"), QStringLiteral("Seconds before every answer (default 0)."),
            QStringLiteral("s"));
    const auto realistic = add(QStringLiteral("realistic"),
                               QStringLiteral("Demo timing: 20 us per sample (2.6 ms at osr 1, "
                                              "0.66 s at osr 9) and 3 ms latency."));
    const auto transcript = add(QStringLiteral("transcript"),
                                QStringLiteral("Write the transcript of every instrument to "
                                               "this file."),
                                QStringLiteral("file"));
    const auto transcript_answers =
        add(QStringLiteral("transcript-answers"),
            QStringLiteral("Also write every answer sent into the transcript."));
    const auto config =
        add(QStringLiteral("config"), QStringLiteral("JSON file with one or several instruments."),
            QStringLiteral("file"));
    const auto print_config = add(QStringLiteral("print-config"),
                                  QStringLiteral("Print the effective configuration as JSON and "
                                                 "exit."));
    // From here to --babble-interval the options fill sim::Faults. A new one needs the option
    // here, an assignment through f below and its key in kDescription.
    const auto no_answer =
        add(QStringLiteral("no-answer"), QStringLiteral("Fault: never answer a command."));
    const auto drop_after =
        add(QStringLiteral("drop-answers-after"),
            QStringLiteral("Fault: no answers after the first N commands."), QStringLiteral("n"));
    const auto split_gap = add(QStringLiteral("split-gap"),
                               QStringLiteral("Fault: every answer in two halves, S seconds "
                                              "apart."),
                               QStringLiteral("s"));
    const auto drip =
        add(QStringLiteral("drip-interval"),
            QStringLiteral("Fault: answers byte by byte, S seconds apart."), QStringLiteral("s"));
    const auto garbage =
        add(QStringLiteral("garbage"), QStringLiteral("Fault: every answer is meaningless text."));
    const auto invalid_utf8 = add(QStringLiteral("invalid-utf8"),
                                  QStringLiteral("Fault: every answer starts with a byte that "
                                                 "is not UTF-8."));
    const auto close_after = add(QStringLiteral("close-after"),
                                 QStringLiteral("Fault: close the TCP connection once the N-th "
                                                "TCP command is handled (once)."),
                                 QStringLiteral("n"));
    const auto vanish_after = add(QStringLiteral("vanish-after"),
                                  QStringLiteral("Fault: the serial port disappears once the "
                                                 "N-th serial command is handled."),
                                  QStringLiteral("n"));
    const auto always_overload =
        add(QStringLiteral("always-overload"), QStringLiteral("Fault: every reading overloads."));
    const auto error_flag = add(QStringLiteral("error-flag"),
                                QStringLiteral("Fault: \"get error\" always reports an error."));
    const auto long_reply = add(QStringLiteral("long-discovery-reply"),
                                QStringLiteral("Fault: discovery replies with 1000 bytes."));
    const auto replies = add(QStringLiteral("discovery-replies"),
                             QStringLiteral("Fault: send N replies to every discovery datagram "
                                            "(default 1; 0: none)."),
                             QStringLiteral("n"));
    const auto reply_gap =
        add(QStringLiteral("discovery-reply-gap"),
            QStringLiteral("Seconds between those replies (default 0)."), QStringLiteral("s"));
    const auto identity = add(QStringLiteral("identity"),
                              QStringLiteral("Fault: answer \"product id\" with this text "
                                             "instead of Q-740."),
                              QStringLiteral("text"));
    const auto late_terminator =
        add(QStringLiteral("late-terminator"),
            QStringLiteral("Fault: send an answer's closing line feed or NUL S seconds after "
                           "the rest."),
            QStringLiteral("s"));
    const auto set_answer = add(QStringLiteral("set-answer"),
                                QStringLiteral("Fault: answer every setting command (\"... set "
                                               "...\") with this text, unasked."),
                                QStringLiteral("text"));
    const auto babble = add(QStringLiteral("babble-interval"),
                            QStringLiteral("Fault: send one byte (\"x\") every S seconds on "
                                           "every open link, unasked, forever."),
                            QStringLiteral("s"));
    // Handles --help, --version and unknown options by itself and ends the process for them, so
    // what follows runs only with a command line that parsed. Options have to be registered before
    // this call.
    parser.process(app);

    // Gives back the exit code so that main() can write "return fail(...)". The number checks
    // ignore that value and clear all_ok instead, which lets one run report several bad options.
    auto fail = [](const QString& text) {
        std::fprintf(stderr, "quellin-sim: %s\n", qPrintable(text));
        return 2;
    };
    bool all_ok = true;
    // Copies an option's value into the field, with both limits included. If the option is absent
    // or refused, the field keeps what it held, be it the SimConfig default or a value set earlier
    // in main().
    auto number = [&](const QCommandLineOption& o, double& field, double min, double max) {
        if (!parser.isSet(o))
            return;
        bool ok = false;
        const double v = parser.value(o).toDouble(&ok); // QString::toDouble ignores the locale
        if (!ok || v < min || v > max) {
            fail(QStringLiteral("--%1 takes a number from %2 to %3")
                     .arg(o.names().first())
                     .arg(min)
                     .arg(max));
            all_ok = false;
            return;
        }
        field = v;
    };
    // Reads through a double so that number() can do the parsing and the range check, then
    // converts to the field's own type. When number() refuses the value, v still holds the old
    // field value, which is whole, so no second message appears.
    auto integer = [&](const QCommandLineOption& o, auto& field, double min, double max) {
        double v = field;
        number(o, v, min, max);
        // The cast to long long cuts off the fraction: 8888.5 becomes 8888, differs from v and is
        // refused, while 8888.0 or 1e3 pass as whole numbers.
        if (v != static_cast<double>(static_cast<long long>(v))) {
            fail(QStringLiteral("--%1 takes a whole number").arg(o.names().first()));
            all_ok = false;
            return;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    };

    sim::SimConfig base;
    base.address = parser.value(address);
    base.allow_non_loopback = parser.isSet(allow);
    // Port 0 is left out because a socket takes it as "any free port", and the instrument would
    // then not be at the port asked for.
    integer(tcp_port, base.tcp_port, 1, 65535);
    integer(udp_port, base.udp_port, 1, 65535);
    // The --no-... flags are inverted, and the assignment is unconditional: without the flag the
    // transport is on, whatever SimConfig starts with.
    base.tcp = !parser.isSet(no_tcp);
    base.udp = !parser.isSet(no_udp);
    base.serial = !parser.isSet(no_serial);
    base.pty_link = parser.value(pty_link);
    // Needs the isSet() test, since value() of an absent option without a fallback is empty and
    // would wipe out the default serial number.
    if (parser.isSet(serial_number))
        base.serial_number = parser.value(serial_number);
    integer(riser_id, base.riser_id, 0, 2147483647.0);
    base.riser_present = !parser.isSet(no_riser);
    base.noise = !parser.isSet(no_noise);
    // The upper limit is 2^53. Up to there a double holds every whole number exactly, so the seed
    // survives the way through integer() unchanged.
    integer(seed, base.seed, 0, 9007199254740992.0);
    // Must come before the next two calls, so that an explicit option wins over the preset:
    // --realistic --latency 0.01 ends with a latency of 10 ms and keeps the preset's sample time.
    if (parser.isSet(realistic))
        base.useRealisticTiming();
    number(sample_time, base.sample_time, 0.0, 1.0);
    number(latency, base.latency, 0.0, 60.0);
    base.transcript_file = parser.value(transcript);
    base.transcript_answers = parser.isSet(transcript_answers);
    // A reference, so the faults land in base itself. They have to be complete before base is
    // copied into configs and passed to readFile().
    sim::Faults& f = base.faults;
    f.no_answer = parser.isSet(no_answer);
    // The limit of 1e9 lies below 2147483647, so an accepted count fits a 32-bit int.
    integer(drop_after, f.drop_answers_after, 0, 1e9);
    number(split_gap, f.split_gap, 0.0, 60.0);
    number(drip, f.drip_interval, 0.0, 60.0);
    f.garbage = parser.isSet(garbage);
    f.invalid_utf8 = parser.isSet(invalid_utf8);
    integer(close_after, f.close_after, 0, 1e9);
    integer(vanish_after, f.vanish_after, 0, 1e9);
    f.always_overload = parser.isSet(always_overload);
    f.error_flag = parser.isSet(error_flag);
    f.long_discovery_reply = parser.isSet(long_reply);
    integer(replies, f.discovery_replies, 0, 100);
    // Even at both limits, 100 replies 60 s apart, the last one would be due after 99 * 60000 =
    // 5940000 ms, which fits the int delay in UdpResponder::answer().
    number(reply_gap, f.discovery_reply_gap, 0.0, 60.0);
    f.identity = parser.value(identity);
    number(late_terminator, f.late_terminator, 0.0, 60.0);
    f.set_answer = parser.value(set_answer);
    number(babble, f.babble_interval, 0.0, 60.0);
    // Tested only after the last option, so that the messages for all refused values have been
    // printed by then.
    if (!all_ok)
        return 2;

    // Without --config the list keeps this single entry. With it, readFile() receives base as the
    // starting point and configs as the place for its result.
    QVector<sim::SimConfig> configs{base};
    QString error;
    if (parser.isSet(config) &&
        !sim::SimConfig::readFile(parser.value(config), base, configs, &error))
        return fail(error);
    QSet<QString> links;
    for (const sim::SimConfig& c : configs) {
        // Only base.transcript_file is ever opened. A different name in the JSON file would have
        // no effect, so it is refused rather than ignored.
        if (c.transcript_file != base.transcript_file)
            return fail(QStringLiteral("one transcript serves every instrument: use --transcript"));
        // With serial off or no link path given there is no link to collide, so several such
        // instruments may stand side by side.
        if (!c.serial || c.pty_link.isEmpty())
            continue;
        if (links.contains(c.pty_link))
            return fail(
                QStringLiteral("two instruments cannot share the pty link %1").arg(c.pty_link));
        links.insert(c.pty_link);
    }

    // Comes before the transcript and the hosts are created, so printing truncates no file and
    // takes no port. The array is written even for a single instrument, which is a form --config
    // accepts.
    if (parser.isSet(print_config)) {
        QJsonArray list;
        for (const sim::SimConfig& c : configs)
            list.append(c.toJson());
        const QJsonObject root{{QStringLiteral("instruments"), list}};
        std::fputs(QJsonDocument(root).toJson().constData(), stdout);
        return 0;
    }

    // Declared before hosts, so it is destroyed after them. That also holds on the early returns
    // below, where hosts already started still have a live record.
    sim::Transcript record;
    if (!base.transcript_file.isEmpty() && !record.openFile(base.transcript_file, &error))
        return fail(error);

    std::vector<std::unique_ptr<sim::InstrumentHost>> hosts;
    for (const sim::SimConfig& c : configs) {
        auto host = std::make_unique<sim::InstrumentHost>(c, record);
        // One failure ends the program: the return destroys this host and those already in the
        // vector. Ready lines wait until the loop is through, so a partly started set never
        // announces itself.
        if (!host->start(&error))
            return fail(error);
        hosts.push_back(std::move(host));
    }

    // Ctrl+C and SIGTERM reach the event loop through a pipe, so the loop
    // ends normally and the transcript is complete on disk.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0)
        return fail(QStringLiteral("cannot set up signal handling"));
    // A signal that arrives before app.exec() is not lost. Its byte waits in the socket and the
    // notifier fires once the loop runs, whereas a quit() called before exec() would have no
    // effect.
    QSocketNotifier signal_notifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        // Takes the byte out, because the notifier would go on firing for as long as the
        // descriptor stays readable.
        [[maybe_unused]] const ssize_t n = ::read(signal_pipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    // Installed only now that signal_pipe holds real descriptors; earlier, onSignal() would write
    // to -1. The same action serves SIGINT and SIGTERM. SIGPIPE is ignored so that writing to a
    // connection the peer has closed returns an error instead of killing the process.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls that can be restarted carry on, rather than fail with EINTR in
    // code that does not expect it.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    for (const auto& host : hosts)
        std::printf("quellin-sim ready %s\n", qPrintable(host->readyFields()));
    // Standard output is fully buffered when it goes to a pipe or a file. Without the flush, a
    // test waiting for the ready lines would not see them while the loop runs.
    std::fflush(stdout);

    const int code = app.exec();
    // The order matters: whatever a host records while it shuts down can still reach the file,
    // which is closed only afterwards.
    hosts.clear();
    record.closeFile();
    return code;
}
