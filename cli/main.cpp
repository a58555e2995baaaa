// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace-cli: measurements without the window, for scripts and unattended
// runs, on the same engine and file layer as the windowed program.

#include <cmath>
#include <cstring>
#include <optional>
#include <memory>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "CliLog.h"
#include "Version.h"
#include "FiguresCommand.h"
#include "MeasureCommand.h"
#include "RecoverCommand.h"
#include "SignalRelay.h"
#include "devices/FindDevices.h"
#include "numbers/NumberText.h"

namespace {

// Turns the command line into one of four commands and its exit status. main first picks the
// application object, because that choice cannot wait for the parser, then parses and checks the
// options the commands share. It hands over to figures, discover, recover or measure, tested in
// that order, and each branch refuses the options its command does not take. Argument faults leave
// through usageError before a command starts. Only measure makes main enter the event loop; its
// status comes back through finished_signal, while the other commands return theirs directly.
const char* const kUsage =
    "Usage: voltrace-cli measure --profile FILE [--address ADDR] [--save-dir DIR] [--label TEXT]\n"
    "                            [--fast-reads] [--plot FILE] [--area CM2] [--irradiance MW_CM2]\n"
    "       voltrace-cli discover\n"
    "       voltrace-cli recover [--save-dir DIR]\n"
    "       voltrace-cli figures FILE.csv... [--area CM2] [--irradiance MW_CM2] [--summary "
    "OUT.csv]\n"
    "       voltrace-cli --help\n"
    "       voltrace-cli --version";

// The raw string needs its HELP delimiter: the text contains (2) followed by a quote, which would
// end a raw string without one. It also holds characters outside ASCII, such as the dots in the
// progress example, so it must be turned into a QString with fromUtf8.
const char* const kHelp =
    R"HELP(voltrace-cli: I-V measurements with a Quellin SMU, without the window.

Usage:
  voltrace-cli measure --profile FILE [--address ADDR] [--save-dir DIR] [--label TEXT]
                       [--fast-reads] [--plot FILE] [--area CM2] [--irradiance MW_CM2]
  voltrace-cli discover
  voltrace-cli recover [--save-dir DIR]
  voltrace-cli figures FILE.csv... [--area CM2] [--irradiance MW_CM2] [--summary OUT.csv]
  voltrace-cli --help
  voltrace-cli --version

measure
  Runs one measurement with the settings of a profile and saves the result.
  --profile FILE   a settings profile (an INI file as the windowed program
                   writes them, such as "Last Used.ini" in
                   %LOCALAPPDATA%\Corvane\Voltrace). Keys it lacks take their
                   usual defaults; a profile without hysteresis, switching or
                   pixel_list, or with a value that does not convert, gives
                   "Error loading settings.".
  --address ADDR   the instrument: a serial port (COM3, /dev/ttyACM0) or an
                   IPv4 address (TCP port 8888). Default: the profile's address.
  --save-dir DIR   folder for the data files. Default: the profile's
                   save_directory.
  --label TEXT     device label, the first part of every file name. Default:
                   the profile's device_name.
  --fast-reads     over TCP, end each answer at its terminator (a line feed,
                   or the NUL after the error flag) instead of after 70 ms of
                   silence, and send commands that await no answer without
                   waiting for silence: the same data, tens of times faster.
                   Only for instruments known to end every answer with its
                   terminator; an answer without one still ends after 70 ms
                   of silence. Serial reads are the same either way. The log
                   shows "Fast reads on" after "Starting measurement".
  --plot FILE      also write a picture of the run's plot, as the window
                   draws it (1200 x 800): PNG or PDF by the name's extension
                   (.png, .pdf). A taken name gets " (2)", " (3)", ...; no
                   file is replaced. Drawn off screen: no display is needed.
  --area CM2       the solar cell's illuminated area in cm2, for Jsc and PCE
                   (0: not given, no Jsc and no PCE). Default: the profile's
                   area_cm2 in [CELL], else 0.
  --irradiance MW_CM2
                   the light on the cell in mW/cm2, above 0, for PCE.
                   Default: the profile's irradiance_mw_cm2, else 100.

  An instrument whose TCP connection does not complete within 3 s fails the
  run with "[Errno 110] could not connect to ADDRESS:8888 within 3.0 s"
  ("[WinError 10060] ..." on Windows).

  Log lines ("HH:MM: text") go to standard output: "Starting measurement",
  every message of the measurement, the save messages and "Measurement
  finished". Errors go to standard error. When standard error is a terminal,
  it also shows how far the run has come ("Pixel 2 of 4 · point 37 of 151 ·
  about 3 min left"), rewritten in place and cleared at the end; a pipe or a
  file gets the log lines only.

  Before the run, start_v, end_v and second_v are rounded to 2 decimals and
  inc_v and settle_time to 3, as the window's panels hold them, so a profile
  gives the same sweep here and in the window; each value changed is logged
  ("end_v 0.999 rounded to 1.00 as the window would").

  While the run measures, its points also go to a journal in the per-user
  data folder (Corvane/Voltrace/Journal), written out at least once a second
  and at the end of every pixel. A save that fails names the file and the
  reason, and the run is then saved into a fresh folder in the system
  temporary folder instead ("The run was saved to DIR instead."); the exit
  status is 1 either way. Should that fail too, or the program be killed,
  the journal stays: "recover" saves it.

  After the run the result is saved as the window's Save Data does, whenever
  it holds at least one pixel, also when the run was stopped or broken off:
  "<label> Pixel <n>.csv" per pixel in the save folder and
  "Settings/<label> Settings.csv", with " (2)", " (3)", ... added to names
  that are taken. Nothing is overwritten.

  Manual switching (switching = 1 with more than one pixel): before each
  pixel "Connect to pixel N" is printed; connect it and press Enter. Lines
  given in advance answer the requests in order; the end of standard input
  while a pixel is awaited stops the run.

  Ctrl+C (SIGINT), SIGTERM or SIGHUP stops the run: the current point ends, the
  outputs are switched off, and what was measured is saved. A second signal
  does not skip the switch-off. On Windows Ctrl+C and Ctrl+Break do the same;
  closing the console window, logging off or shutting down stops the run as
  well, but Windows ends the program about 5 s later, finished or not.

  With --plot, "Plot saved to FILE" follows the save messages; a picture
  that cannot be written is an error (exit status 1), the data files stay.

  Solar cells: with the data, "<label> Summary.csv" is written beside the
  pixel files (numbered like them, never overwriting): per pixel and sweep
  direction Voc, Isc, Jsc, Vmp, Imp, Pmax, FF, PCE, Rs, Rsh and, on the
  reverse row of a hysteresis sweep, the hysteresis index HI; an empty cell
  where a figure cannot be had, and the reason in its Note. After
  "Measurement finished" the same figures are printed as a table, with the
  mean and standard deviation over the pixels per direction. A run in which
  no pixel generates power (resistors, dark diodes) writes no summary and
  prints no table. A summary that cannot be written gives
  "Error saving summary file." (exit status 1).

discover
  Looks for instruments on the serial ports and the local network and prints
  each address found on its own line. Ports that did not answer are listed
  on standard error as "Error communicating with: ['COM3', 'COM4']". Each
  candidate gets 1 s to connect and 1 s per answer; one that does not make
  it is left out. The broadcast goes to 255.255.255.255:8889 unless
  VOLTRACE_DISCOVERY_ADDRESS names another address ("127.0.0.5" or
  "127.0.0.5:8889").

recover
  Lists the measurements that were interrupted (a crash, a kill, a power
  cut, a save that failed) and saves each as Save Data would, into the
  folder it was to be saved in or into --save-dir DIR. A journal is removed
  once its run is saved; exit status 1 when one could not be saved. The
  summary of the figures is written with the data, as measure writes it.

figures
  The solar-cell figures of curves measured earlier, printed as the table
  measure prints. Each FILE is a pixel data file ("V (V),I (A)" or
  "V (V),I 1 (A),I 2 (A)") or any CSV whose first two columns are voltage
  and current under a header row; a current written 0 was not measured.
  The pixel is the number in a name "... Pixel N.csv", else the file's place
  among those given. A file that cannot be read is named on standard error
  with the reason and the others are still done (exit status 1).
  --area CM2, --irradiance MW_CM2
                   as for measure (defaults 0 and 100).
  --summary OUT.csv
                   also write the summary file there; a taken name gets
                   " (2)", " (3)", ...; nothing is overwritten. "Summary
                   saved to FILE" names the file written.

Exit status
  0  the run completed and its data and settings files were written
     (measure) / at least one instrument found (discover)
  1  the run failed: the instrument could not be reached, had no device
     holder or answered wrongly, or the data files, the settings file, the
     summary or the picture could not be written / no instrument found
     (discover) / a file could not be read or the summary not written
     (figures)
  2  nothing was sent: bad arguments; a profile that is missing, cannot be
     read ("Error loading settings." and what is wrong with the file) or does
     not load; a sweep the engine refuses (zero increment, equal start and
     end, too many points); no pixel ticked; save settings that cannot work
     (no folder, no label, folder not writable)
  3  the run was stopped by a signal or by the end of standard input

Environment
  LOG                         log level of the instrument library: debug,
                              info, warn, error.
  VOLTRACE_DISCOVERY_ADDRESS  where discover sends its broadcast (default
                              255.255.255.255:8889).
  VOLTRACE_SERIAL_PORTS       further serial ports for discover to probe,
                              separated by ":" (";" on Windows).)HELP";

// Prints the problem first and the short usage after it, and hands back BadInput, so that a caller
// can report and leave in a single return statement.
int usageError(const QString& problem) {
    CliLog::plainError(QStringLiteral("voltrace-cli: ") + problem);
    CliLog::plainError(QString::fromUtf8(kUsage));
    return MeasureCommand::BadInput;
}

// A value of --area or --irradiance: a finite number, at least 0 for the
// area, above 0 for the irradiance.
std::optional<double> conditionValue(const QString& text, bool zero_allowed) {
    // The whole text has to be a number; an empty optional from the parser means it was not.
    const std::optional<double> value = numbers::parseDouble(text);
    // parseDouble also reads words such as inf and nan, so the finite check is needed: a NaN
    // compares false with everything and would pass both range tests. With "0" the area gives 0.0
    // and the irradiance gives nothing; "-1" gives nothing for either.
    if (!value || !std::isfinite(*value) || *value < 0.0 || (*value == 0.0 && !zero_allowed))
        return std::nullopt;
    return value;
}

// Prints the addresses on the plain channel and everything else on the error channel, so that a
// script can read the output as a list of addresses.
int discover() {
    // The value is an empty string both when the variable is unset and when it is set to nothing,
    // which is why the check below asks separately whether it is set.
    const QString target = qEnvironmentVariable("VOLTRACE_DISCOVERY_ADDRESS");
    if (qEnvironmentVariableIsSet("VOLTRACE_DISCOVERY_ADDRESS") &&
        !voltrace::parseBroadcastTarget(target))
        CliLog::error(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS is no IPv4 address (with an "
                                     "optional :port); the network is not searched: ") +
                      target);
    // The search runs even after the message above; a bad broadcast address does not end the
    // command.
    const voltrace::DiscoveryResult found = voltrace::findDevices();
    // Candidates that failed are reported but do not count against the result; the exit status
    // below depends on found.devices alone.
    if (!found.failed.isEmpty())
        CliLog::error(voltrace::communicationErrorText(found.failed));
    for (const QString& address : found.devices)
        CliLog::plain(address);
    if (found.devices.isEmpty())
        CliLog::error(QStringLiteral("No instrument found."));
    // One address is enough for Done, even if other candidates failed.
    return found.devices.isEmpty() ? MeasureCommand::Failed : MeasureCommand::Done;
}

// Whether the arguments ask for a picture. Looked at before the application
// object exists, since only a picture needs a GUI application (on the
// offscreen platform); everything else runs without a display.
bool wantsPlot(int argc, char* argv[]) {
    // Starts at 1, since argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Both spellings count because the parser is set to read a single dash before a word as a
        // long option. This scan only picks the kind of application object; whether a picture is
        // drawn is decided later by the parsed options.
        for (const char* form : {"--plot", "-plot"}) {
            const size_t n = std::strlen(form);
            // The name must end right after the match or be followed by its value: "--plot" and
            // "--plot=a.png" match, "--plots" does not. Reading a[n] stays inside the string,
            // since n equal characters mean that at least the terminator follows them.
            if (std::strncmp(a, form, n) == 0 && (a[n] == '\0' || a[n] == '='))
                return true;
        }
    }
    return false;
}

// The offscreen platform asks Qt for the per-user runtime folder, and Qt
// warns on standard error when XDG_RUNTIME_DIR names none (a cron job, su, a
// service). The picture puts nothing there, so a private empty folder (0700,
// removed at exit) is all it needs; a folder the environment names is used
// as it is. Windows has no such folder.
std::unique_ptr<QTemporaryDir> privateRuntimeFolder() {
#ifdef Q_OS_WIN
    return nullptr;
#else
    // True for an unset variable as well as for an empty one, so in both cases a folder is made.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    // QTemporaryDir replaces the six X with characters that make the name unique, so runs side by
    // side get folders of their own.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/voltrace-cli-runtime-XXXXXX"));
    // Without one Qt falls back to a folder of its own and says so.
    if (!folder->isValid())
        return nullptr;
    // Set only once the folder exists, and encoded as the file system expects names. Qt reads the
    // variable while the application object starts, so this has to happen before that object is
    // made.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path()));
    // The folder lives as long as the returned object. The caller has to hold it until the
    // application object is gone, or the variable would name a folder that no longer exists.
    return folder;
#endif
}

} // namespace

int main(int argc, char* argv[]) {
    SignalRelay::ignoreBrokenPipes();

    // Made before the application object and removed after it.
    std::unique_ptr<QTemporaryDir> runtime_folder;
    // Held through the base class, so the code below is the same for both kinds. Locals are
    // destroyed in reverse order of declaration; declared after runtime_folder, the application
    // goes first and the folder after it. Swapping the two declarations would break that.
    std::unique_ptr<QCoreApplication> app_object;
    if (wantsPlot(argc, argv)) {
        // The platform plugin is chosen in the QApplication constructor, so the variable must be
        // set before it. A value from the environment is replaced, which keeps the picture
        // independent of a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        runtime_folder = privateRuntimeFolder();
        app_object = std::make_unique<QApplication>(argc, argv);
    } else {
        // Without a picture no platform plugin is loaded, so neither a display nor a runtime
        // folder comes into play.
        app_object = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication& app = *app_object;
    QCoreApplication::setApplicationName(QStringLiteral("voltrace-cli"));
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));

    QCommandLineParser parser;
    // Makes "-plot" mean "--plot" instead of the bundled short options p, l, o and t. wantsPlot
    // accepts the single-dash form for this reason; the two have to change together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show the help."));
    const QCommandLineOption profile(QStringLiteral("profile"), QStringLiteral("Profile file."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("Instrument address."), QStringLiteral("ADDR"));
    const QCommandLineOption save_dir(QStringLiteral("save-dir"), QStringLiteral("Save folder."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption label(QStringLiteral("label"), QStringLiteral("Device label."),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption fast_reads(QStringLiteral("fast-reads"),
                                        QStringLiteral("End TCP answers at their terminator."));
    const QCommandLineOption plot(QStringLiteral("plot"), QStringLiteral("Picture of the plot."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption area(QStringLiteral("area"), QStringLiteral("Cell area in cm2."),
                                  QStringLiteral("CM2"));
    const QCommandLineOption irradiance(QStringLiteral("irradiance"),
                                        QStringLiteral("Irradiance in mW/cm2."),
                                        QStringLiteral("MW_CM2"));
    const QCommandLineOption summary(QStringLiteral("summary"), QStringLiteral("Summary file."),
                                     QStringLiteral("OUT.csv"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    // An option must be registered here to be known at all: parse() fails on a name that is not in
    // the list. A new option also needs a place in the refusal lists of the commands that do not
    // take it.
    parser.addOptions({help, version, profile, address, save_dir, label, fast_reads, plot, area,
                       irradiance, summary});
    // This only describes the argument to the parser and enforces nothing; the presence and the
    // name of the command are checked by hand below.
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("measure, discover, recover or figures"));

    // parse() neither prints nor exits, unlike process(), so faults such as an unknown option or a
    // missing value come back as errorText() and get this program's own report and status. It runs
    // before the help check, so "--help --bogus" is an error and not a request for help.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    // Answered before the command is looked at, so "measure --help" works without a profile. Help
    // wins when --version is given too.
    if (parser.isSet(help)) {
        // arg() fills in the heading only. The help text is appended afterwards and is therefore
        // not searched for place markers.
        CliLog::plain(
            QStringLiteral("voltrace-cli %1\n\n").arg(QLatin1String(voltrace::kProgramVersion)) +
            QString::fromUtf8(kHelp));
        return MeasureCommand::Done;
    }
    // Also answered before the command, so "--version" needs none.
    if (parser.isSet(version)) {
        CliLog::plain(
            QStringLiteral("voltrace-cli %1").arg(QLatin1String(voltrace::kProgramVersion)));
        return MeasureCommand::Done;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given"));
    // The command is the first argument that is neither an option nor an option's value, so
    // options may stand before it.
    const QString command = positional.first();
    // Only figures takes files after the command.
    if (positional.size() > 1 && command != QLatin1String("figures"))
        return usageError(QStringLiteral("unexpected argument: ") + positional.at(1));
    // fast_reads is left out because it takes no value and repeating it changes nothing.
    for (const QCommandLineOption* o :
         {&profile, &address, &save_dir, &label, &plot, &area, &irradiance, &summary}) {
        // value() returns the last of several values, so without this check "--label A --label B"
        // would quietly use B.
        if (parser.values(*o).size() > 1)
            return usageError(QStringLiteral("--") + o->names().first() +
                              QStringLiteral(" given more than once"));
    }
    // Stays empty when the option is not given, so that each command can apply its own default.
    std::optional<double> area_cm2;
    // Assigns and tests in one step. The test asks whether there is a value and not whether it
    // differs from zero, so "--area 0" passes with 0.0. It runs before the command is chosen, so a
    // malformed number is reported whatever the command is.
    if (parser.isSet(area) && !(area_cm2 = conditionValue(parser.value(area), true)))
        return usageError(QStringLiteral("--area needs an area in cm2, 0 or more: ") +
                          parser.value(area));
    std::optional<double> irradiance_mw_cm2;
    // The same pattern with zero refused: "--irradiance 0" ends here.
    if (parser.isSet(irradiance) &&
        !(irradiance_mw_cm2 = conditionValue(parser.value(irradiance), false)))
        return usageError(QStringLiteral("--irradiance needs an irradiance in mW/cm2 above 0: ") +
                          parser.value(irradiance));

    // Handled first, as the one command that takes files and --summary. All branches for the other
    // commands can then treat --summary as a fault.
    if (command == QLatin1String("figures")) {
        // Options without a meaning here are refused instead of ignored, so that nobody takes them
        // to have had an effect. Those missing from the list, --area, --irradiance and --summary,
        // are the ones figures accepts.
        for (const QCommandLineOption* o :
             {&profile, &address, &save_dir, &label, &fast_reads, &plot}) {
            if (parser.isSet(*o))
                return usageError(QStringLiteral("figures takes no --") + o->names().first());
        }
        FiguresOptions figures;
        // Everything after the command word; "figures a.csv b.csv" leaves two files.
        figures.files = positional.mid(1);
        if (figures.files.isEmpty())
            return usageError(QStringLiteral("figures needs at least one FILE.csv"));
        // There is no profile to fall back on here, so the defaults are filled in at once: 0 for
        // the area and 100 for the irradiance.
        figures.conditions.area_cm2 = area_cm2.value_or(0.0);
        figures.conditions.irradiance_mw_cm2 = irradiance_mw_cm2.value_or(100.0);
        figures.summary = parser.value(summary);
        // An empty name reads the same as an option that was not given, so only isSet can tell
        // "--summary=" from no summary wanted.
        if (parser.isSet(summary) && figures.summary.isEmpty())
            return usageError(QStringLiteral("--summary needs a file name"));
        // An empty string means no objection. A problem is reported without the usage text, since
        // the command line itself was well formed by now.
        const QString problem = checkFiguresOptions(figures);
        if (!problem.isEmpty()) {
            CliLog::error(problem);
            return MeasureCommand::BadInput;
        }
        return figuresOfFiles(figures);
    }
    // Names the three commands instead of refusing outright, so that an unknown command with
    // --summary still reaches the "unknown command" message below.
    if (parser.isSet(summary) &&
        (command == QLatin1String("measure") || command == QLatin1String("discover") ||
         command == QLatin1String("recover")))
        return usageError(command + QStringLiteral(" takes no --summary"));
    if (command == QLatin1String("discover")) {
        // Every option that belongs to another command is listed; --summary has already been
        // refused above.
        for (const QCommandLineOption* o :
             {&profile, &address, &save_dir, &label, &fast_reads, &plot, &area, &irradiance}) {
            if (parser.isSet(*o))
                return usageError(QStringLiteral("discover takes no --") + o->names().first());
        }
        return discover();
    }
    if (command == QLatin1String("recover")) {
        // save_dir is missing from this list because it is the one option recover takes.
        for (const QCommandLineOption* o :
             {&profile, &address, &label, &fast_reads, &plot, &area, &irradiance}) {
            if (parser.isSet(*o))
                return usageError(QStringLiteral("recover takes no --") + o->names().first());
        }
        // Without this check an empty folder name would reach recoverRuns looking exactly like an
        // option that was not given.
        if (parser.isSet(save_dir) && parser.value(save_dir).isEmpty())
            return usageError(QStringLiteral("--save-dir needs a folder"));
        // An empty string stands for no --save-dir.
        return recoverRuns(parser.value(save_dir));
    }
    // Comes after all the other names, so that everything below may assume measure.
    if (command != QLatin1String("measure"))
        return usageError(QStringLiteral("unknown command: ") + command);

    MeasureCommand::Options options;
    options.profile = parser.value(profile);
    // Catches both a missing --profile and one with an empty name, since value() is empty in
    // either case.
    if (options.profile.isEmpty())
        return usageError(QStringLiteral("measure needs --profile FILE"));
    // The flags record that an option was given, which the text alone cannot show when it is
    // empty. An empty --save-dir or --label goes on to MeasureCommand with its flag set; an empty
    // --address is refused below.
    options.address_set = parser.isSet(address);
    options.address = parser.value(address);
    options.save_dir_set = parser.isSet(save_dir);
    options.save_dir = parser.value(save_dir);
    options.label_set = parser.isSet(label);
    options.label = parser.value(label);
    options.fast_reads = parser.isSet(fast_reads);
    options.plot = parser.value(plot);
    // Passed on as optionals, unlike in figures: an empty one leaves room for the profile's value,
    // which main does not know.
    options.area_cm2 = area_cm2;
    options.irradiance_mw_cm2 = irradiance_mw_cm2;
    // Without this check "--plot=" would look like a run without a picture.
    if (parser.isSet(plot) && options.plot.isEmpty())
        return usageError(QStringLiteral("--plot needs a file name"));
    if (options.address_set && options.address.isEmpty())
        return usageError(QStringLiteral("--address needs an address"));

    // Declared after the application object, so it is destroyed while that object still exists.
    MeasureCommand measure(options);
    // A false return means the run did not get under way; the event loop is then not entered and
    // the status is asked for directly.
    if (!measure.start())
        return measure.exitStatus();
    int status = MeasureCommand::Done;
    // Connected once start() has returned and before the loop runs, so finished_signal has to be
    // emitted from the event loop to arrive here. The lambda holds a reference to status, which
    // stays valid because main does not leave its scope while exec() runs.
    QObject::connect(&measure, &MeasureCommand::finished_signal, &app, [&status](int s) {
        status = s;
        QCoreApplication::exit(s);
    });
    // Blocks until the lambda calls exit(). The return value is not needed, since the lambda has
    // stored the same number in status.
    app.exec();
    return status;
}
