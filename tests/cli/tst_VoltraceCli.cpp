// voltrace-cli end to end: the real executable against quellin-sim over TCP
// on 127.0.0.61..69 (and a pseudo-terminal for discovery). Runs, stops by
// signal, manual switching on standard input, unreachable instruments (also
// one whose connection never completes, on 127.0.0.98), and arguments and
// profiles that are refused. The progress line on a terminal runs against
// 127.0.0.130, with standard error on a pseudo-terminal of the test's own.

#include <csignal>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pty.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "PictureFile.h"
#include "util/SettingsRecord.h"
#include "views/PixelCurves.h"
#include "quellin/NumberText.h"
#include "util/FileFunctions.h"
#include "SimProcess.h"
#include "StalledInstrument.h"
#include "TestFiles.h"

using testutil::filesUnder;
using testutil::readAll;
using testutil::writeBytes;
using voltrace::FileFunctions;
using voltrace::SettingsRecord;

namespace {

struct CliRun {
    int exit_code = -1;
    bool crashed = false;
    QStringList out; // standard output lines without the time prefix
    QStringList err; // standard error lines, as written
    QString raw_out;
};

const QRegularExpression kPrefix(QStringLiteral("^\\d\\d:\\d\\d: "));

QStringList lines(const QByteArray& bytes) {
    QStringList out = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

QStringList withoutPrefix(const QStringList& in) {
    QStringList out;
    for (QString l : in)
        out.append(l.remove(kPrefix));
    return out;
}

// The commands of a transcript, in order.
QStringList commands(const QString& transcript) {
    QStringList out;
    for (const QString& line : lines(readAll(transcript))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() >= 5 && f.at(3) == QLatin1String("command"))
            out.append(f.at(4));
    }
    return out;
}

// A quick automated sweep: three points per pixel at the fastest rate.
SettingsRecord quickRecord(const QString& address, const QString& save_dir) {
    SettingsRecord r = SettingsRecord::initial();
    r.address = address;
    r.osr = 0;
    r.start_v = 0.0;
    r.end_v = 0.5;
    r.inc_v = 0.25;
    r.pixel_list = {1, 3};
    r.save_directory = save_dir;
    r.device_name = QStringLiteral("Dev");
    return r;
}

// The last thing sent was a switch-off: both channels disabled and set to
// 0 V, followed only by the board releasing its pixels.
bool endsWithSwitchOff(const QStringList& sent) {
    const QStringList switch_off{"smu1 set enabled False", "smu2 set enabled False",
                                 "smu1 set voltage 0", "smu2 set voltage 0"};
    const int at = sent.lastIndexOf(switch_off.first());
    if (at < 0 || sent.mid(at, 4) != switch_off)
        return false;
    for (const QString& rest : sent.mid(at + 4))
        if (!rest.startsWith(QLatin1String("smartio ")))
            return false;
    return true;
}

bool writeProfile(const QString& path, const SettingsRecord& r) {
    return writeBytes(path,
                      FileFunctions::profileText(r.toProfile(), QStringLiteral("\n")).toUtf8());
}

} // namespace

class TestVoltraceCli : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* tmp = nullptr;
    QString path(const QString& name) const { return tmp->filePath(name); }
    QProcessEnvironment environment() const;
    CliRun run(const QStringList& args, const QByteArray& input = QByteArray(),
               bool close_input = true, const QProcessEnvironment& env = QProcessEnvironment());
    // No display at all, and a platform that would need one: only a run
    // that draws a picture may make a GUI application, on the offscreen
    // platform it picks itself.
    QProcessEnvironment noDisplayEnvironment() const;

private slots:
    void init();
    void cleanup();

    void help();
    void refused_data();
    void refused();
    void unreadableProfile_data();
    void unreadableProfile();
    void roundsAsTheWindow_data();
    void roundsAsTheWindow();
    void failuresGoToStandardError_data();
    void failuresGoToStandardError();
    void settingsFileNotWritten();
    void runWritesFiles();
    void fastReadsGiveTheSameFiles();
    void progressOnTerminal_data();
    void progressOnTerminal();
    void stopBySignal_data();
    void stopBySignal();
    void manualSwitching_data();
    void manualSwitching();
    void unreachableAddress();
    void stalledAddressTimesOut();
    void discoverLeavesStalledAddressOut();
    void lostInstrumentKeepsData();
    void discover();
    void discoverReportsFailedPorts();
    void plotPicture_data();
    void plotPicture();
    void withoutDisplay_data();
    void withoutDisplay();
};

QProcessEnvironment TestVoltraceCli::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCALAPPDATA"), tmp->filePath(QStringLiteral("appdata")));
    // Discovery stays on this machine.
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.64"));
    return env;
}

QProcessEnvironment TestVoltraceCli::noDisplayEnvironment() const {
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

CliRun TestVoltraceCli::run(const QStringList& args, const QByteArray& input, bool close_input,
                            const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env.isEmpty() ? environment() : env);
    p.setProgram(QStringLiteral(VOLTRACE_CLI_PATH));
    p.setArguments(args);
    p.start();
    CliRun r;
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    if (close_input)
        p.closeWriteChannel();
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.exit_code = p.exitCode();
    const QByteArray out = p.readAllStandardOutput();
    r.raw_out = QString::fromUtf8(out);
    r.out = withoutPrefix(lines(out));
    r.err = lines(p.readAllStandardError());
    return r;
}

void TestVoltraceCli::init() {
    tmp = new QTemporaryDir;
    QVERIFY(tmp->isValid());
    QVERIFY(QDir().mkpath(path("out")));
    qputenv("LOCALAPPDATA", QFile::encodeName(path("appdata")));
}

void TestVoltraceCli::cleanup() {
    delete tmp;
    tmp = nullptr;
}

void TestVoltraceCli::help() {
    const CliRun r = run({"--help"});
    QCOMPARE(r.exit_code, 0);
    for (const char* word :
         {"measure", "discover", "--profile", "--address", "--save-dir", "--label", "--fast-reads",
          "terminator", "SIGINT", "Connect to pixel", "Exit status"})
        QVERIFY2(r.raw_out.contains(QLatin1String(word)), word);
    QVERIFY(r.err.isEmpty());
}

void TestVoltraceCli::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("profile"); // written to profile.ini unless empty
    QTest::addColumn<QString>("error");   // expected in standard error

    const QString good = FileFunctions::profileText(
        quickRecord("127.0.0.68", QStringLiteral("@out")).toProfile(), "\n");
    QString no_pixels = good;
    no_pixels.remove(QRegularExpression(QStringLiteral("pixel_list = [^\n]*\n")));
    QString bad_number = good;
    bad_number.replace(QStringLiteral("osr = 0"), QStringLiteral("osr = fast"));

    QTest::newRow("no command") << QStringList{} << ""
                                << "no command given";
    QTest::newRow("unknown command") << QStringList{"sweep"} << ""
                                     << "unknown command: sweep";
    QTest::newRow("unknown option") << QStringList{"measure", "--speed", "2"} << ""
                                    << "Unknown option 'speed'";
    QTest::newRow("option without value") << QStringList{"measure", "--profile"} << ""
                                          << "Missing value after '--profile'";
    QTest::newRow("measure without profile") << QStringList{"measure"} << ""
                                             << "measure needs --profile FILE";
    QTest::newRow("extra argument") << QStringList{"measure", "now", "--profile", "@profile"}
                                    << good << "unexpected argument: now";
    QTest::newRow("discover with measure options")
        << QStringList{"discover", "--address", "127.0.0.68"} << ""
        << "discover takes no --address";
    QTest::newRow("discover with fast reads") << QStringList{"discover", "--fast-reads"} << ""
                                              << "discover takes no --fast-reads";
    QTest::newRow("profile given twice")
        << QStringList{"measure", "--profile", "@profile", "--profile", "@profile"} << good
        << "--profile given more than once";
    QTest::newRow("empty address")
        << QStringList{"measure", "--profile", "@profile", "--address", ""} << good
        << "--address needs an address";
    QTest::newRow("profile missing") << QStringList{"measure", "--profile", "@nothing.ini"} << ""
                                     << "Settings profile not found.";
    QTest::newRow("profile of arbitrary text")
        << QStringList{"measure", "--profile", "@profile"} << "just some text\n"
        << "Error loading settings.";
    QTest::newRow("profile without pixel list") << QStringList{"measure", "--profile", "@profile"}
                                                << no_pixels << "Error loading settings.";
    QTest::newRow("profile value that does not convert")
        << QStringList{"measure", "--profile", "@profile"} << bad_number
        << "Error loading settings.";
    QString out_of_range = good;
    out_of_range.replace(QRegularExpression(QStringLiteral("start_v = [^\n]*\n")),
                         QStringLiteral("start_v = 20.0\n"));
    QTest::newRow("voltage the panels cannot hold")
        << QStringList{"measure", "--profile", "@profile"} << out_of_range
        << "The value of start_v is outside what the panels allow.";
    QTest::newRow("empty label") << QStringList{"measure", "--profile", "@profile", "--label", ""}
                                 << good << "No device label entered";
    QTest::newRow("empty save folder")
        << QStringList{"measure", "--profile", "@profile", "--save-dir", ""} << good
        << "No save directory entered";
    QTest::newRow("save folder missing")
        << QStringList{"measure", "--profile", "@profile", "--save-dir", "@nowhere"} << good
        << "Save directory does not exist";
    QTest::newRow("plot of another kind")
        << QStringList{"measure", "--profile", "@profile", "--plot", "@out/run.jpg"} << good
        << "Plot not saved: the file name must end in .png or .pdf";
    QTest::newRow("plot without extension")
        << QStringList{"measure", "--profile", "@profile", "--plot", "@out/run"} << good
        << "Plot not saved: the file name must end in .png or .pdf";
    QTest::newRow("plot folder missing")
        << QStringList{"measure", "--profile", "@profile", "--plot", "@nowhere/run.png"} << good
        << "Plot folder does not exist: ";
    QTest::newRow("empty plot name")
        << QStringList{"measure", "--profile", "@profile", "--plot", ""} << good
        << "--plot needs a file name";
    QTest::newRow("plot given twice")
        << QStringList{"measure",    "--profile", "@profile",  "--plot",
                       "@out/a.png", "--plot",    "@out/b.png"}
        << good << "--plot given more than once";
    QTest::newRow("discover with a plot") << QStringList{"discover", "--plot", "@out/a.png"} << ""
                                          << "discover takes no --plot";
    // Sweeps the engine refuses are refused before anything is sent, by the
    // engine's own rule and words.
    const auto profileOf = [](void (*change)(SettingsRecord&)) {
        SettingsRecord r = quickRecord("127.0.0.68", QStringLiteral("@out"));
        change(r);
        return FileFunctions::profileText(r.toProfile(), "\n");
    };
    const QStringList measure{"measure", "--profile", "@profile"};
    QTest::newRow("zero increment")
        << measure << profileOf([](SettingsRecord& r) { r.inc_v = 0.0; })
        << "Voltage increment cannot be zero.";
    QTest::newRow("increment the panel holds as zero")
        << measure << profileOf([](SettingsRecord& r) { r.inc_v = 0.0004; })
        << "Voltage increment cannot be zero.";
    QTest::newRow("zero increment and equal start and end")
        << measure << profileOf([](SettingsRecord& r) {
               r.inc_v = 0.0;
               r.end_v = r.start_v;
           })
        << "Voltage increment cannot be zero.";
    QTest::newRow("equal start and end")
        << measure << profileOf([](SettingsRecord& r) { r.start_v = r.end_v = 0.5; })
        << "Start and end voltage cannot be equal.";
    QTest::newRow("start and end equal as the panels hold them")
        << measure << profileOf([](SettingsRecord& r) {
               r.start_v = 0.501;
               r.end_v = 0.499;
           })
        << "Start and end voltage cannot be equal.";
    QTest::newRow("no pixel ticked")
        << measure << profileOf([](SettingsRecord& r) { r.pixel_list.clear(); })
        << "No pixel selected: the profile's pixel_list is empty; tick at least one pixel.";
    QTest::newRow("label with a slash")
        << QStringList{"measure", "--profile", "@profile", "--label", "a/b"} << good
        << "File name not valid, cannot contain \\ / : * ? \" < > |";
}

void TestVoltraceCli::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, profile);
    QFETCH(QString, error);
    const QString root = tmp->path() + QLatin1Char('/');
    if (!profile.isEmpty())
        QVERIFY(writeBytes(path("profile.ini"), profile.replace(QLatin1Char('@'), root).toUtf8()));
    for (QString& a : args) {
        a.replace(QStringLiteral("@profile"), path("profile.ini"));
        a.replace(QLatin1Char('@'), root);
    }
    const CliRun r = run(args);
    QCOMPARE(r.exit_code, 2);
    QVERIFY2(r.err.join(QLatin1Char('\n')).contains(error), qPrintable(r.err.join('\n')));
    QVERIFY2(!r.out.contains(QStringLiteral("Starting measurement")), qPrintable(r.raw_out));
    QCOMPARE(filesUnder(path("out")), QStringList{});
}

// A profile file that cannot be taken at all: the designed "Error loading
// settings." and, on the next line, what was wrong with the file.
void TestVoltraceCli::unreadableProfile_data() {
    QTest::addColumn<QByteArray>("bytes"); // the profile's content; empty: a folder
    QTest::newRow("arbitrary text") << QByteArray("just some text\n");
    QTest::newRow("key before any section") << QByteArray("osr = 1\n[SYSTEM]\n");
    QTest::newRow("repeated key") << QByteArray("[SYSTEM]\nosr = 1\nOSR = 2\n");
    QTest::newRow("bytes that are no text") << QByteArray("[SYSTEM]\nosr = \xff\xfe\xc3\n");
    QTest::newRow("a folder") << QByteArray();
}

void TestVoltraceCli::unreadableProfile() {
    QFETCH(QByteArray, bytes);
    const QString profile = path("profile.ini");
    if (bytes.isEmpty())
        QVERIFY(QDir().mkpath(profile));
    else
        QVERIFY(writeBytes(profile, bytes));
    const FileFunctions::ReadOutcome read = FileFunctions::readProfileFile(profile);
    QVERIFY(read.status != FileFunctions::ReadStatus::Read &&
            read.status != FileFunctions::ReadStatus::NotFound);
    QVERIFY2(!read.error.isEmpty(), "the file layer says what is wrong");
    const CliRun r = run({"measure", "--profile", profile, "--address", "127.0.0.68"});
    QCOMPARE(r.exit_code, 2);
    QCOMPARE(withoutPrefix(r.err), (QStringList{"Error loading settings.", read.error}));
    for (const QString& l : r.err)
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));
    QCOMPARE(r.out, QStringList{});
}

// The window's spin boxes round a profile's values to their decimals and it
// sweeps what they hold; so does the runner, and it says what it rounded.
void TestVoltraceCli::roundsAsTheWindow_data() {
    QTest::addColumn<double>("end_v");
    QTest::addColumn<double>("inc_v");
    QTest::addColumn<QStringList>("rounded"); // the log lines before the run
    QTest::addColumn<QVector<double>>("voltages");

    // Unrounded, 1.004 V by 0.25 V would also measure at 1.25 V.
    QTest::newRow("end just beyond a step")
        << 1.004 << 0.25 << QStringList{"end_v 1.004 rounded to 1.00 as the window would"}
        << QVector<double>{0.0, 0.25, 0.5, 0.75, 1.0};
    // Unrounded: 0.0, 0.2504, 0.5008.
    QTest::newRow("increment finer than the panel")
        << 0.5 << 0.2504 << QStringList{"inc_v 0.2504 rounded to 0.250 as the window would"}
        << QVector<double>{0.0, 0.25, 0.5};
    QTest::newRow("at panel precision: nothing rounded")
        << 0.5 << 0.25 << QStringList{} << QVector<double>{0.0, 0.25, 0.5};
}

void TestVoltraceCli::roundsAsTheWindow() {
    QFETCH(double, end_v);
    QFETCH(double, inc_v);
    QFETCH(QStringList, rounded);
    QFETCH(QVector<double>, voltages);
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.163", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord r = quickRecord("127.0.0.163", path("out"));
    r.i_range = 1;   // one reading per point
    r.switching = 1; // one pixel by hand: no board, never asked
    r.pixel_list = {1};
    r.end_v = end_v;
    r.inc_v = inc_v;
    QVERIFY(writeProfile(path("quick.ini"), r));
    // Fast reads: the voltages are the point here, not the timing.
    const CliRun c = run({"measure", "--profile", path("quick.ini"), "--fast-reads"});
    QVERIFY2(c.err.isEmpty(), qPrintable(c.err.join('\n')));
    QCOMPARE(c.exit_code, 0);
    const QStringList log{"Starting measurement", "Fast reads on", "Measuring pixel 1",
                          QStringLiteral("Data saved to ") + path("out"), "Measurement finished"};
    QCOMPARE(c.out, rounded + log);
    sim.stop();
    QStringList expected;
    for (const double v : voltages)
        expected << QStringLiteral("smu1 oneshot ") + quellin::formatDouble(v);
    // The voltages set, in order; a point sets its voltage and then reads at
    // it, so each shows once however often it was sent in a row.
    QStringList measured;
    for (const QString& cmd : commands(path("transcript.txt")))
        if (cmd.contains(QLatin1String(" oneshot ")) &&
            (measured.isEmpty() || measured.last() != cmd))
            measured << cmd;
    QCOMPARE(measured, expected);
    QCOMPARE(readAll(path("out/Dev Pixel 1.csv")).count("\r\n"), voltages.size() + 1);
}

// Messages of the engine that report the failure which ended the run go to
// standard error with the other errors; progress stays on standard output.
void TestVoltraceCli::failuresGoToStandardError_data() {
    QTest::addColumn<QStringList>("sim"); // simulator options; empty: none runs
    QTest::addColumn<QString>("address"); // "@" stands for the test's folder
    QTest::addColumn<QString>("failure");
    QTest::newRow("no device holder")
        << QStringList{"--no-udp", "--no-serial", "--no-riser"} << "127.0.0.161"
        << "No device holder detected.";
    QTest::newRow("serial port that does not open") << QStringList{} << "@/COM9"
                                                    << "Error communicating with system.";
}

void TestVoltraceCli::failuresGoToStandardError() {
    QFETCH(QStringList, sim);
    QFETCH(QString, address);
    QFETCH(QString, failure);
    address.replace(QLatin1Char('@'), tmp->path());
    SimProcess instrument;
    if (!sim.isEmpty())
        QVERIFY(instrument.start(address, path("transcript.txt"), sim));
    QVERIFY(writeProfile(path("quick.ini"), quickRecord(address, path("out"))));
    const CliRun r = run({"measure", "--profile", path("quick.ini"), "--fast-reads"});
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(withoutPrefix(r.err).contains(failure), qPrintable(r.err.join('\n')));
    for (const QString& l : r.err)
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));
    QVERIFY2(!r.out.contains(failure), qPrintable(r.raw_out));
    QCOMPARE(r.out.first(), QStringLiteral("Starting measurement"));
    QCOMPARE(r.out.last(), QStringLiteral("Measurement finished"));
    QCOMPARE(filesUnder(path("out")), QStringList{});
}

// The data files are written but the settings they were measured with are
// not: the run is no success.
void TestVoltraceCli::settingsFileNotWritten() {
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.162", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    // A file where the settings folder belongs.
    QVERIFY(writeBytes(path("out/Settings"), "not a folder"));
    SettingsRecord r = quickRecord("127.0.0.162", path("out"));
    r.switching = 1; // one pixel by hand: no board, never asked
    r.pixel_list = {1};
    QVERIFY(writeProfile(path("quick.ini"), r));
    const CliRun c = run({"measure", "--profile", path("quick.ini"), "--fast-reads"});
    QCOMPARE(c.exit_code, 1);
    QCOMPARE(withoutPrefix(c.err), QStringList{"Error saving settings file."});
    QCOMPARE(c.out,
             (QStringList{"Starting measurement", "Fast reads on", "Measuring pixel 1",
                          QStringLiteral("Data saved to ") + path("out"), "Measurement finished"}));
    QCOMPARE(filesUnder(path("out")), (QStringList{"Dev Pixel 1.csv", "Settings"}));
    QCOMPARE(readAll(path("out/Settings")), QByteArray("not a folder"));
}

void TestVoltraceCli::runWritesFiles() {
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.61", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    // The profile names another address and folder; the options win.
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.68", path("elsewhere"))));
    const CliRun r = run({"measure", "--profile", path("quick.ini"), "--address", "127.0.0.61",
                          "--save-dir", path("out"), "--label", "Cell A"});
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err.join('\n')));
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(r.out,
             (QStringList{"Starting measurement", "Measuring pixel 1", "Measuring pixel 3",
                          QStringLiteral("Data saved to ") + path("out"), "Measurement finished"}));
    for (const QString& l : lines(r.raw_out.toUtf8()))
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));

    QCOMPARE(filesUnder(path("out")), (QStringList{"Cell A Pixel 1.csv", "Cell A Pixel 3.csv",
                                                   "Settings/Cell A Settings.csv"}));
    for (const QString& name :
         {QStringLiteral("Cell A Pixel 1.csv"), QStringLiteral("Cell A Pixel 3.csv")}) {
        const QStringList rows = QString::fromLatin1(readAll(path("out/") + name)).split("\r\n");
        QCOMPARE(rows.size(), 5); // heading, three points, nothing after the last CRLF
        QCOMPARE(rows.first(), QStringLiteral("V (V),I (A)"));
        QCOMPARE(rows.last(), QString());
        const double expected[] = {0.0, 0.25, 0.5};
        for (int i = 0; i < 3; ++i) {
            const QStringList cells = rows.at(i + 1).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 2);
            const auto v = quellin::parseDouble(cells.at(0));
            QVERIFY(v);
            QVERIFY2(qAbs(*v - expected[i]) < 0.01, qPrintable(rows.at(i + 1)));
            QVERIFY(quellin::parseDouble(cells.at(1)));
        }
    }
    const QByteArray settings = readAll(path("out/Settings/Cell A Settings.csv"));
    QCOMPARE(settings.count("\r\n"), 15);
    QVERIFY(
        settings.startsWith("Voltage Source,SMU 1\r\nCurrent Range,0\r\nSampling Rate,128\r\n"));
    QVERIFY(settings.contains("Pixel Switching,Automated\r\n"));
    QVERIFY(settings.endsWith("Pixels to Measure,\"[1, 3]\"\r\n"));

    // The board connected pixels 1 and 3 over TCP, and the run ended with the
    // outputs off.
    sim.stop();
    const QStringList sent = commands(path("transcript.txt"));
    QVERIFY(sent.contains(QStringLiteral("smu1 oneshot 0.25")));
    QVERIFY2(endsWithSwitchOff(sent), qPrintable(sent.join('\n')));
}

void TestVoltraceCli::fastReadsGiveTheSameFiles() {
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.116", path("transcript.txt"),
                      {"--no-udp", "--no-serial", "--realistic", "--late-terminator", "0.02"}));
    // One pixel (1 kilohm) keeps the run with the designed reads short.
    SettingsRecord one_pixel = quickRecord("127.0.0.116", path("unused"));
    one_pixel.pixel_list = {3};
    QVERIFY(writeProfile(path("quick.ini"), one_pixel));
    QVERIFY(QDir().mkpath(path("designed")) && QDir().mkpath(path("fast")));
    const CliRun designed =
        run({"measure", "--profile", path("quick.ini"), "--save-dir", path("designed")});
    const CliRun fast = run(
        {"measure", "--profile", path("quick.ini"), "--save-dir", path("fast"), "--fast-reads"});
    QCOMPARE(designed.exit_code, 0);
    QVERIFY2(fast.err.isEmpty(), qPrintable(fast.err.join('\n')));
    QCOMPARE(fast.exit_code, 0);
    QCOMPARE(designed.out.first(), QStringLiteral("Starting measurement"));
    QVERIFY(!designed.out.contains(QStringLiteral("Fast reads on")));
    QCOMPARE(fast.out.mid(0, 2), (QStringList{"Starting measurement", "Fast reads on"}));

    const QStringList files = filesUnder(path("designed"));
    QCOMPARE(files, (QStringList{"Dev Pixel 3.csv", "Settings/Dev Settings.csv"}));
    // 0.5 mA at 0.5 V: the same files are not just the same zeros.
    QVERIFY(readAll(path("designed/Dev Pixel 3.csv")).contains("0.0005"));
    QCOMPARE(filesUnder(path("fast")), files);
    for (const QString& name : files)
        QCOMPARE(readAll(path("fast/") + name), readAll(path("designed/") + name));
}

// With standard error on a terminal, the run's progress is one line there,
// rewritten in place with a carriage return from the third point on and
// blanked at the end; standard output keeps its log lines. A pixel changed
// by hand blanks the line while the answer is awaited, and it comes back
// after. (A pipe gets no such line: runWritesFiles finds standard error
// empty.)
void TestVoltraceCli::progressOnTerminal_data() {
    QTest::addColumn<int>("switching");
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<QStringList>("out");
    QTest::newRow("automated pixels")
        << 0 << QVector<int>{1, 3}
        << QStringList{"Starting measurement", "Fast reads on",     "Measuring pixel 1",
                       "Measuring pixel 3",    "Data saved to OUT", "Measurement finished"};
    QTest::newRow("pixels by hand")
        << 1 << QVector<int>{1, 2}
        << QStringList{"Starting measurement", "Fast reads on",       "Connect to pixel 1",
                       "Measuring pixel 1",    "Connect to pixel 2",  "Measuring pixel 2",
                       "Data saved to OUT",    "Measurement finished"};
}

void TestVoltraceCli::progressOnTerminal() {
    QFETCH(int, switching);
    QFETCH(QVector<int>, pixels);
    QFETCH(QStringList, out);
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.130", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord record = quickRecord("127.0.0.130", path("out"));
    record.end_v = 1.0; // five points on each of the two pixels
    record.switching = switching;
    record.pixel_list = pixels;
    QVERIFY(writeProfile(path("quick.ini"), record));

    int master = -1;
    int slave = -1;
    QCOMPARE(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const QString slave_name = QString::fromLocal8Bit(ttyname(slave));
    // Exactly the bytes the program writes, without the terminal's line
    // translation.
    termios t{};
    QCOMPARE(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    QCOMPARE(tcsetattr(slave, TCSANOW, &t), 0);
    QCOMPARE(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    const std::shared_ptr<void> close_pty(nullptr, [master, slave](void*) {
        ::close(slave);
        ::close(master);
    });

    QProcess p;
    p.setProcessEnvironment(environment());
    p.setStandardErrorFile(slave_name);
    // Fast reads: the line follows the points however fast they come.
    p.start(QStringLiteral(VOLTRACE_CLI_PATH),
            {"measure", "--profile", path("quick.ini"), "--fast-reads"});
    QVERIFY(p.waitForStarted(10000));
    if (switching == 1)
        p.write("\n\n");
    p.closeWriteChannel();
    QByteArray screen;
    const auto drain = [&screen, master] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(master, chunk, sizeof chunk)) > 0)
            screen.append(chunk, static_cast<int>(n));
    };
    QDeadlineTimer deadline(120000);
    while (!p.waitForFinished(50)) {
        drain();
        QVERIFY(!deadline.hasExpired());
    }
    drain();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    const QByteArray log = p.readAllStandardOutput();
    QVERIFY(!log.contains('\r'));
    out.replaceInStrings(QStringLiteral("OUT"), path("out"));
    QCOMPARE(withoutPrefix(lines(log)), out);

    // Nothing but the status line: no line ends, no log line.
    const QString text = QString::fromUtf8(screen);
    QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
    // What the terminal shows after each carriage return; a log line blanks
    // the status and draws it again, so a line may show twice in a row.
    QStringList drawn;
    for (const QString& part : text.split(QLatin1Char('\r'))) {
        const QString shown = part.trimmed();
        if (!shown.isEmpty() && (drawn.isEmpty() || drawn.last() != shown))
            drawn << shown;
    }
    const QString dot(QChar(0x00B7));
    const QRegularExpression line(QStringLiteral("^Pixel (\\d) of 2 %1 point (\\d) of 5 %1 "
                                                 "about \\d+ (s|min) left$")
                                      .arg(dot));
    QStringList counts;
    for (const QString& d : drawn) {
        const QRegularExpressionMatch m = line.match(d);
        QVERIFY2(m.hasMatch(), qPrintable(d));
        counts << m.captured(1) + QLatin1Char('/') + m.captured(2);
    }
    QCOMPARE(counts, (QStringList{"1/3", "1/4", "1/5", "2/0", "2/1", "2/2", "2/3", "2/4", "2/5"}));
    // The last thing written blanks the line and returns to its start.
    QVERIFY(text.endsWith(QLatin1Char('\r')));
    const QString blanks = text.section(QLatin1Char('\r'), -2, -2);
    QVERIFY(blanks.trimmed().isEmpty());
    QVERIFY(blanks.size() >= drawn.last().size());
    QVERIFY(text.lastIndexOf(drawn.last()) < text.size() - blanks.size() - 1);
}

void TestVoltraceCli::stopBySignal_data() {
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGHUP of a closed terminal") << int(SIGHUP) << 1;
    QTest::newRow("second SIGINT keeps the switch-off") << int(SIGINT) << 2;
}

void TestVoltraceCli::stopBySignal() {
    QFETCH(int, signal_number);
    QFETCH(int, count);
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.62", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord r = quickRecord("127.0.0.62", path("out"));
    r.pixel_list = {1, 2, 3};
    r.end_v = 1.5;       // seven points
    r.settle_time = 0.3; // slow enough to be caught in the middle of pixel 2
    QVERIFY(writeProfile(path("slow.ini"), r));

    QProcess p;
    p.setProcessEnvironment(environment());
    // Fast reads: the settle time alone keeps pixel 2 going long enough.
    p.start(QStringLiteral(VOLTRACE_CLI_PATH),
            {"measure", "--profile", path("slow.ini"), "--fast-reads"});
    QVERIFY(p.waitForStarted(10000));
    p.closeWriteChannel();
    QByteArray out;
    QDeadlineTimer deadline(120000);
    while (!out.contains("Measuring pixel 2")) {
        QVERIFY2(!deadline.hasExpired() && p.state() == QProcess::Running, out.constData());
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    for (int i = 0; i < count; ++i)
        QCOMPARE(::kill(static_cast<pid_t>(p.processId()), signal_number), 0);
    QVERIFY(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 3);
    QVERIFY2(err.isEmpty(), err.constData());

    const QStringList said = withoutPrefix(lines(out));
    QVERIFY(!said.contains(QStringLiteral("Measuring pixel 3")));
    QCOMPARE(said.mid(said.size() - 2),
             (QStringList{QStringLiteral("Data saved to ") + path("out"), "Measurement finished"}));

    // Pixel 1 complete, pixel 2 cut short, pixel 3 never begun.
    QCOMPARE(filesUnder(path("out")),
             (QStringList{"Dev Pixel 1.csv", "Dev Pixel 2.csv", "Settings/Dev Settings.csv"}));
    QCOMPARE(readAll(path("out/Dev Pixel 1.csv")).count("\r\n"), 8);
    const int rows2 = readAll(path("out/Dev Pixel 2.csv")).count("\r\n");
    QVERIFY2(rows2 >= 1 && rows2 < 8, QByteArray::number(rows2).constData());

    // After the last measurement the outputs were switched off: both channels
    // disabled and set to 0 V, then the board's pixels released.
    sim.stop();
    const QStringList sent = commands(path("transcript.txt"));
    int last_measure = -1;
    for (int i = 0; i < sent.size(); ++i)
        if (sent.at(i).contains(QLatin1String("oneshot")))
            last_measure = i;
    QVERIFY(last_measure >= 0);
    QVERIFY2(endsWithSwitchOff(sent.mid(last_measure + 1)), qPrintable(sent.join('\n')));
    QVERIFY2(sent.last().startsWith(QLatin1String("smartio set value pin")),
             qPrintable(sent.last()));
}

void TestVoltraceCli::manualSwitching_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("prompts");

    QTest::newRow("two lines answer both")
        << QByteArray("\n\n") << 0
        << QStringList{"Dev Pixel 1.csv", "Dev Pixel 2.csv", "Settings/Dev Settings.csv"} << 2;
    QTest::newRow("last line without line end")
        << QByteArray("\nok") << 0
        << QStringList{"Dev Pixel 1.csv", "Dev Pixel 2.csv", "Settings/Dev Settings.csv"} << 2;
    QTest::newRow("end of input stops before pixel 2")
        << QByteArray("\n") << 3 << QStringList{"Dev Pixel 1.csv", "Settings/Dev Settings.csv"}
        << 2;
    QTest::newRow("no input: nothing measured") << QByteArray() << 3 << QStringList{} << 1;
}

void TestVoltraceCli::manualSwitching() {
    QFETCH(QByteArray, input);
    QFETCH(int, exit_code);
    QFETCH(QStringList, files);
    QFETCH(int, prompts);
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.63", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    SettingsRecord r = quickRecord("127.0.0.63", path("out"));
    r.switching = 1;
    r.pixel_list = {1, 2};
    QVERIFY(writeProfile(path("manual.ini"), r));
    const CliRun c = run({"measure", "--profile", path("manual.ini"), "--fast-reads"}, input);
    QCOMPARE(c.exit_code, exit_code);
    QCOMPARE(c.out.count(QStringLiteral("Connect to pixel 1")), 1);
    QCOMPARE(c.out.count(QStringLiteral("Connect to pixel 2")), prompts - 1);
    QCOMPARE(filesUnder(path("out")), files);
    if (!files.isEmpty())
        QVERIFY(c.out.contains(QStringLiteral("Data saved to ") + path("out")));
    QCOMPARE(c.out.last(), QStringLiteral("Measurement finished"));
    // Manual switching leaves the board alone.
    sim.stop();
    for (const QString& cmd : commands(path("transcript.txt")))
        QVERIFY2(!cmd.startsWith(QLatin1String("smartio")), qPrintable(cmd));
}

void TestVoltraceCli::unreachableAddress() {
    // Nothing listens on 127.0.0.69.
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.69", path("out"))));
    const CliRun r = run({"measure", "--profile", path("quick.ini")});
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.join('\n').contains(QLatin1String("Connection refused")),
             qPrintable(r.err.join('\n')));
    for (const QString& l : r.err)
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));
    QCOMPARE(r.out.first(), QStringLiteral("Starting measurement"));
    QCOMPARE(r.out.last(), QStringLiteral("Measurement finished"));
    QCOMPARE(filesUnder(path("out")), QStringList{});
}

void TestVoltraceCli::stalledAddressTimesOut() {
    // The instrument's connection never completes: the run ends as it would
    // after the system's own connect time-out, only after 3 s instead of
    // over two minutes.
    testutil::StalledInstrument stalled("127.0.0.98");
    QVERIFY2(stalled.valid(), "the stand-in's listen queue could not be filled");
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.98", path("out"))));
    QElapsedTimer timer;
    timer.start();
    const CliRun r = run({"measure", "--profile", path("quick.ini")});
    const qint64 ms = timer.elapsed();
    QCOMPARE(r.exit_code, 1);
    QCOMPARE(
        withoutPrefix(r.err),
        QStringList{QStringLiteral("[Errno %1] could not connect to 127.0.0.98:8888 within 3.0 s")
                        .arg(ETIMEDOUT)});
    QCOMPARE(r.out, (QStringList{"Starting measurement", "Measurement finished"}));
    QCOMPARE(filesUnder(path("out")), QStringList{});
    // One attempt of 3 s and no second one (two would take 6 s); the rest
    // is the program's start, with room for a loaded machine.
    QVERIFY2(ms >= 3000 && ms < 5900, qPrintable(QString::number(ms)));
}

void TestVoltraceCli::discoverLeavesStalledAddressOut() {
    // The stalled instrument answers the broadcast but its connection never
    // completes: discovery gives up on it after its quick 1 s bound.
    testutil::StalledInstrument stalled("127.0.0.98");
    QVERIFY2(stalled.valid(), "the stand-in's listen queue could not be filled");
    QProcess p;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.98"));
    p.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral(VOLTRACE_CLI_PATH), {"discover"});
    QVERIFY(p.waitForFinished(120000));
    const qint64 ms = timer.elapsed();
    QCOMPARE(stalled.datagrams.load(), 1);
    QCOMPARE(p.exitCode(), 1);
    const QStringList found = lines(p.readAllStandardOutput());
    QVERIFY2(!found.contains(QStringLiteral("127.0.0.98")), qPrintable(found.join('\n')));
    QCOMPARE(withoutPrefix(lines(p.readAllStandardError())),
             QStringList{QStringLiteral("No instrument found.")});
    // The 0.1 s reply window and the 1 s bound, plus the program's start and
    // the probes of this machine's own serial ports (0.1 s each that stays
    // silent): about 1.2 s. The upper limit leaves room for a loaded machine
    // and still tells the quick bound from the measurement's 3 s.
    QVERIFY2(ms >= 1000 && ms < 2900, qPrintable(QString::number(ms)));
}

void TestVoltraceCli::discover() {
    SimProcess sim;
    const QString link = path("sim-port");
    QVERIFY(sim.start("127.0.0.64", path("transcript.txt"), {"--pty-link", link}));
    QProcess p;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VOLTRACE_SERIAL_PORTS"), link);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VOLTRACE_CLI_PATH), {"discover"});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList found = lines(p.readAllStandardOutput());
    // The pseudo-terminal first (serial ports come first), then the network
    // address; plain lines without a time prefix.
    QVERIFY2(found.contains(link) && found.contains(QStringLiteral("127.0.0.64")),
             qPrintable(found.join('\n')));
    QVERIFY(found.indexOf(link) < found.indexOf(QStringLiteral("127.0.0.64")));
}

void TestVoltraceCli::lostInstrumentKeepsData() {
    // The instrument stops answering in the middle of the sweep: the run
    // fails, and the points measured before are saved all the same.
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.65", path("transcript.txt"),
                      {"--no-udp", "--no-serial", "--drop-answers-after", "30"}));
    SettingsRecord r = quickRecord("127.0.0.65", path("out"));
    r.switching = 1; // one pixel by hand: no board, never asked
    r.pixel_list = {1};
    r.end_v = 2.5; // eleven points
    QVERIFY(writeProfile(path("lost.ini"), r));
    const CliRun c = run({"measure", "--profile", path("lost.ini"), "--fast-reads"});
    QCOMPARE(c.exit_code, 1);
    QVERIFY2(c.err.join('\n').contains(QLatin1String("no answer")), qPrintable(c.err.join('\n')));
    QCOMPARE(filesUnder(path("out")),
             (QStringList{"Dev Pixel 1.csv", "Settings/Dev Settings.csv"}));
    const int rows = readAll(path("out/Dev Pixel 1.csv")).count("\r\n");
    QVERIFY2(rows >= 1 && rows < 12, QByteArray::number(rows).constData());
    QCOMPARE(c.out.mid(c.out.size() - 2),
             (QStringList{QStringLiteral("Data saved to ") + path("out"), "Measurement finished"}));
}

namespace {

// A pseudo-terminal whose output nobody reads, filled up: the discovery probe
// cannot write into it in time. Only ever a terminal this test created.
struct StuckPort {
    int master = -1;
    int slave = -1;
    QString name;

    bool open() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        name = QString::fromLocal8Bit(ptsname(master));
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave < 0)
            return false;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        const QByteArray chunk(1024, 'x');
        for (;;) {
            const ssize_t n = ::write(slave, chunk.constData(), static_cast<size_t>(chunk.size()));
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    ~StuckPort() {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

} // namespace

void TestVoltraceCli::discoverReportsFailedPorts() {
    StuckPort a;
    StuckPort b;
    QVERIFY(a.open());
    QVERIFY(b.open());
    QProcess p;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VOLTRACE_SERIAL_PORTS"), a.name + QLatin1Char(':') + b.name);
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.66"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VOLTRACE_CLI_PATH), {"discover"});
    QVERIFY(p.waitForFinished(120000));
    const QStringList err = lines(p.readAllStandardError());
    const QStringList found = lines(p.readAllStandardOutput());
    QStringList expected{QStringLiteral("Error communicating with: ['") + a.name +
                         QStringLiteral("', '") + b.name + QStringLiteral("']")};
    if (found.isEmpty())
        expected.append(QStringLiteral("No instrument found."));
    QCOMPARE(withoutPrefix(err), expected);
    QVERIFY(kPrefix.match(err.first()).hasMatch());
    QVERIFY2(!found.contains(a.name) && !found.contains(b.name), qPrintable(found.join('\n')));
    if (found.isEmpty())
        QCOMPARE(p.exitCode(), 1); // nothing found
}

// measure --plot: the run's data files as before, and a picture of the plot
// at 1200 x 800 in the format of its name, with both pixels' curves in their
// window colours; a taken name gets a number and the old file stays.
void TestVoltraceCli::plotPicture_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("format");
    QTest::newRow("png") << "run.png" << QStringList{} << "run.png"
                         << "png";
    QTest::newRow("pdf, taken name numbered")
        << "run.pdf" << QStringList{"run.pdf"} << "run (2).pdf"
        << "pdf";
}

void TestVoltraceCli::plotPicture() {
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    QFETCH(QString, format);
    QVERIFY(QDir().mkpath(path("pictures")));
    const QByteArray old("an earlier picture");
    for (const QString& t : taken)
        QVERIFY(writeBytes(path("pictures/") + t, old));
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.120", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.120", path("out"))));
    const CliRun r = run({"measure", "--profile", path("quick.ini"), "--fast-reads", "--plot",
                          path("pictures/") + name},
                         QByteArray(), true, noDisplayEnvironment());
    QVERIFY2(r.exit_code == 0, qPrintable(r.err.join('\n')));
    QCOMPARE(r.out,
             (QStringList{"Starting measurement", "Fast reads on", "Measuring pixel 1",
                          "Measuring pixel 3", QStringLiteral("Data saved to ") + path("out"),
                          QStringLiteral("Plot saved to ") + path("pictures/") + written,
                          "Measurement finished"}));
    QCOMPARE(filesUnder(path("out")),
             (QStringList{"Dev Pixel 1.csv", "Dev Pixel 3.csv", "Settings/Dev Settings.csv"}));
    QStringList pictures = taken;
    if (!pictures.contains(written))
        pictures.append(written);
    pictures.sort();
    QCOMPARE(filesUnder(path("pictures")), pictures);
    for (const QString& t : taken) {
        if (t != written)
            QCOMPARE(readAll(path("pictures/") + t), old);
    }

    const testutil::Picture picture = testutil::readPicture(path("pictures/") + written);
    QVERIFY2(!picture.image.isNull(), qPrintable(picture.problem));
    QCOMPARE(picture.format, format);
    QCOMPARE(picture.image.size(), QSize(1200, 800));
    for (int k = 0; k < 2; ++k) {
        const QColor colour = voltrace::PixelCurves::colour(k, 2);
        const int count = testutil::pixelsNear(picture.image, colour);
        QVERIFY2(count > 100, qPrintable(QStringLiteral("%1 pixels of %2 (pixel %3's curve)")
                                             .arg(count)
                                             .arg(colour.name())
                                             .arg(k == 0 ? 1 : 3)));
    }
}

// Without --plot nothing needs a display: help, a refused run and discovery
// run where a GUI application would fail to start.
void TestVoltraceCli::withoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("measure refused") << QStringList{"measure"} << 2;
    QTest::newRow("discover, nothing found") << QStringList{"discover"} << 1;
}

void TestVoltraceCli::withoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QProcessEnvironment env = noDisplayEnvironment();
    // Nothing answers there.
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.121"));
    env.insert(QStringLiteral("VOLTRACE_SERIAL_PORTS"), QString());
    const CliRun r = run(args, QByteArray(), true, env);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exit_code, exit_code);
    for (const QString& line : r.err)
        QVERIFY2(!line.contains(QLatin1String("platform plugin")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestVoltraceCli)
#include "tst_VoltraceCli.moc"
