// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace-cli end to end: the real executable against quellin-sim over TCP
// on 127.0.0.61, 127.0.0.116 and 127.0.0.163 (and a pseudo-terminal for
// discovery on 127.0.0.64). Runs and their files, fast reads, the panels'
// rounding, discovery, and arguments, profiles and sweeps that are refused. The other programs of
// this folder run beside it: pictures of the plot (tst_VoltraceCliPlot.cpp), the progress line and
// manual switching (tst_VoltraceCliRuns.cpp), stops by signal
// (tst_VoltraceCliStops.cpp) and runs that fail (tst_VoltraceCliFailures.cpp).

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "numbers/NumberText.h"
#include "records/FileFunctions.h"
#include "records/SettingsRecord.h"
#include "CliTestSupport.h"
#include "SimProcess.h"
#include "TestFiles.h"

using clitest::CliRun;
using clitest::commands;
using clitest::endsWithSwitchOff;
using clitest::kPrefix;
using clitest::lines;
using clitest::quickRecord;
using clitest::withoutPrefix;
using clitest::writeProfile;
using testutil::filesUnder;
using testutil::readAll;
using testutil::writeBytes;
using voltrace::FileFunctions;
using voltrace::SettingsRecord;

// Starts the command-line program as a child process and judges it from outside: by exit status,
// output lines, the files it leaves and the commands a simulator wrote to its transcript. Most
// slots work in a folder that init makes and cleanup removes around each test row, so rows cannot
// see each other's files. The rounding rows share one simulator, started before the first test,
// and each reads only its own part of that transcript. The other slots that need an instrument
// start their own simulator on a separate loopback address.
class TestVoltraceCli : public clitest::CliTestCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void help();
    void refused_data();
    void refused();
    void unreadableProfile_data();
    void unreadableProfile();
    void roundsAsTheWindow_data();
    void roundsAsTheWindow();
    void runWritesFiles();
    void fastReadsGiveTheSameFiles();
    void discover();
    void discoverReportsFailedPorts();

private:
    // One simulator for the rows of roundsAsTheWindow: every run sets up
    // what it uses and ends with the outputs off.
    QTemporaryDir sim_folder;
    // Declared after the folder on purpose to keep: members are destroyed in reverse order, so the
    // simulator goes before the folder its transcript lies in.
    SimProcess rounding_sim;
};

// Qt Test calls this once before the other slots. If the simulator does not start, the check fails
// here and the tests are not run, instead of each rounding row failing by itself.
void TestVoltraceCli::initTestCase() {
    QVERIFY(sim_folder.isValid());
    QVERIFY(rounding_sim.start("127.0.0.163", sim_folder.filePath("rounding.txt"),
                               {"--no-udp", "--no-serial"}));
}

// Called before every row of a data-driven test as well as before every plain test.
void TestVoltraceCli::init() {
    makeFolder();
}

// Called after a failed test too, so a failing row leaves no folder for the next one.
void TestVoltraceCli::cleanup() {
    removeFolder();
}

void TestVoltraceCli::help() {
    const CliRun r = run({"--help"});
    QCOMPARE(r.exit_code, 0);
    // The word looked for is also the failure message, so a failure names the entry that is absent
    // from the help text.
    for (const char* word :
         {"measure", "discover", "--profile", "--address", "--save-dir", "--label", "--fast-reads",
          "terminator", "SIGINT", "Connect to pixel", "Exit status", "figures FILE.csv...",
          "--area CM2", "--irradiance MW_CM2", "--summary OUT.csv", "<label> Summary.csv",
          "Error saving summary file."})
        QVERIFY2(r.raw_out.contains(QLatin1String(word)), word);
    QVERIFY(r.err.isEmpty());
}

// An @ in the arguments or the profile stands for the test folder, which does not exist yet when
// the rows are built. refused() fills it in: @out/a.png becomes a path below that folder, and
// @profile becomes the path of profile.ini.
void TestVoltraceCli::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("profile"); // written to profile.ini unless empty
    QTest::addColumn<QString>("error");   // expected in standard error

    // The valid profile the broken ones are made from. Lines end in a plain \n, which the patterns
    // below rely on to take out or replace exactly one line.
    const QString good = FileFunctions::profileText(
        quickRecord("127.0.0.68", QStringLiteral("@out")).toProfile(), "\n");
    // Takes out the whole line, so the key is absent. That is a different case from a list that is
    // present but empty, which has its own row and message further down.
    QString no_pixels = good;
    no_pixels.remove(QRegularExpression(QStringLiteral("pixel_list = [^\n]*\n")));
    // Relies on quickRecord writing osr as 0. If that changed, the replacement would find nothing,
    // the profile would stay valid and the row would fail for want of its error.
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
    // The designed line comes first, then which section and key failed.
    QTest::newRow("profile without pixel list")
        << QStringList{"measure", "--profile", "@profile"} << no_pixels
        << "Error loading settings.\nDEVICE: pixel_list is missing";
    QTest::newRow("profile value that does not convert")
        << QStringList{"measure", "--profile", "@profile"} << bad_number
        << "Error loading settings.\nSYSTEM: osr = fast is not";
    QTest::newRow("save folder that is a file")
        << QStringList{"measure", "--profile", "@profile", "--save-dir", "@profile.ini"} << good
        << "Save directory does not exist";
    QTest::newRow("label that is no file name")
        << QStringList{"measure", "--profile", "@profile", "--label", "."} << good
        << "Save directory or file name not valid";
    QTest::newRow("label with a line break")
        << QStringList{"measure", "--profile", "@profile", "--label", "a\nb"} << good
        << "Save directory or file name not valid";
    // 250 characters fit a file name by themselves, but the run adds endings such as " Pixel
    // 1.csv". That makes 262, over the 255 that common file systems allow.
    QTest::newRow("label too long for the file system")
        << QStringList{"measure", "--profile", "@profile", "--label", QString(250, 'x')} << good
        << "Save directory or file name not valid";
    // Only the start voltage is changed, so the message has to name start_v and no other key.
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
    // The increment is not zero in the file, but at three decimals 0.0004 becomes 0.000. The row
    // passes only if the sweep is checked after rounding.
    QTest::newRow("increment the panel holds as zero")
        << measure << profileOf([](SettingsRecord& r) { r.inc_v = 0.0004; })
        << "Voltage increment cannot be zero.";
    // Both rules are broken at once, and the message about the increment is the one that must
    // appear.
    QTest::newRow("zero increment and equal start and end")
        << measure << profileOf([](SettingsRecord& r) {
               r.inc_v = 0.0;
               r.end_v = r.start_v;
           })
        << "Voltage increment cannot be zero.";
    QTest::newRow("equal start and end")
        << measure << profileOf([](SettingsRecord& r) { r.start_v = r.end_v = 0.5; })
        << "Start and end voltage cannot be equal.";
    // Both values become 0.50 at two decimals, so a profile with different voltages is still
    // refused as having equal ones.
    QTest::newRow("start and end equal as the panels hold them")
        << measure << profileOf([](SettingsRecord& r) {
               r.start_v = 0.501;
               r.end_v = 0.499;
           })
        << "Start and end voltage cannot be equal.";
    // The key is still written, with nothing in its list, so the profile loads and the refusal
    // comes from the sweep's rules, not from loading.
    QTest::newRow("no pixel ticked")
        << measure << profileOf([](SettingsRecord& r) { r.pixel_list.clear(); })
        << "No pixel selected: the profile's pixel_list is empty; tick at least one pixel.";
    QTest::newRow("label with a slash")
        << QStringList{"measure", "--profile", "@profile", "--label", "a/b"} << good
        << "File name not valid, cannot contain \\ / : * ? \" < > |";
    // The cell's conditions: a finite area of 0 or more, an irradiance above 0.
    QTest::newRow("area that is no number")
        << QStringList{"measure", "--profile", "@profile", "--area", "big"} << good
        << "--area needs an area in cm2, 0 or more: big";
    QTest::newRow("negative area")
        << QStringList{"measure", "--profile", "@profile", "--area", "-0.1"} << good
        << "--area needs an area in cm2, 0 or more: -0.1";
    // "inf" reads as a number and is more than 0, so this row needs a check for finite values
    // besides the one for the sign.
    QTest::newRow("endless area") << QStringList{"figures", "@out/a.csv", "--area", "inf"} << ""
                                  << "--area needs an area in cm2, 0 or more: inf";
    QTest::newRow("zero irradiance")
        << QStringList{"measure", "--profile", "@profile", "--irradiance", "0"} << good
        << "--irradiance needs an irradiance in mW/cm2 above 0: 0";
    QTest::newRow("irradiance that is no number")
        << QStringList{"figures", "@out/a.csv", "--irradiance", "nan"} << ""
        << "--irradiance needs an irradiance in mW/cm2 above 0: nan";
    QTest::newRow("area given twice")
        << QStringList{"measure", "--profile", "@profile", "--area", "1", "--area", "2"} << good
        << "--area given more than once";
    QTest::newRow("discover with an area") << QStringList{"discover", "--area", "1"} << ""
                                           << "discover takes no --area";
    QTest::newRow("recover with an irradiance")
        << QStringList{"recover", "--irradiance", "50"} << ""
        << "recover takes no --irradiance";
    QTest::newRow("measure with a summary file")
        << QStringList{"measure", "--profile", "@profile", "--summary", "@out/s.csv"} << good
        << "measure takes no --summary";
    QTest::newRow("figures without files") << QStringList{"figures", "--area", "1"} << ""
                                           << "figures needs at least one FILE.csv";
    QTest::newRow("figures with a profile")
        << QStringList{"figures", "@out/a.csv", "--profile", "@profile"} << good
        << "figures takes no --profile";
    QTest::newRow("figures with a save folder")
        << QStringList{"figures", "@out/a.csv", "--save-dir", "@out"} << ""
        << "figures takes no --save-dir";
    QTest::newRow("summary in a folder that is missing")
        << QStringList{"figures", "@out/a.csv", "--summary", "@nowhere/s.csv"} << ""
        << "Summary folder does not exist: ";
    QTest::newRow("empty summary name")
        << QStringList{"figures", "@out/a.csv", "--summary", ""} << ""
        << "--summary needs a file name";
    QTest::newRow("summary given twice")
        << QStringList{"figures", "@out/a.csv", "--summary", "@s.csv", "--summary", "@t.csv"} << ""
        << "--summary given more than once";
}

// Runs one row and checks that the refusal came early: status 2, the expected words, no start line
// in the output and no file under the save folder.
void TestVoltraceCli::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, profile);
    QFETCH(QString, error);
    const QString root = tmp->path() + QLatin1Char('/');
    // Without text no profile.ini is written, which suits the rows that fail on their arguments
    // alone.
    if (!profile.isEmpty())
        QVERIFY(writeBytes(path("profile.ini"), profile.replace(QLatin1Char('@'), root).toUtf8()));
    for (QString& a : args) {
        // @profile has to be filled in before the bare @. The other way round, the @ would already
        // be gone and the argument would end in "profile" without its extension.
        a.replace(QStringLiteral("@profile"), path("profile.ini"));
        a.replace(QLatin1Char('@'), root);
    }
    const CliRun r = run(args);
    QCOMPARE(r.exit_code, 2);
    // The lines are stripped of their prefix and joined with line breaks, so an expected text may
    // span two lines, as in the pixel_list row. It may also be just the beginning of a message, as
    // in "osr = fast is not".
    QVERIFY2(withoutPrefix(r.err).join(QLatin1Char('\n')).contains(error),
             qPrintable(r.err.join('\n')));
    QVERIFY2(!r.out.contains(QStringLiteral("Starting measurement")), qPrintable(r.raw_out));
    QCOMPARE(filesUnder(path("out")), QStringList{});
}

// A profile file that cannot be taken at all: the designed "Error loading
// settings." and, on the next line, what was wrong with the file.
void TestVoltraceCli::unreadableProfile_data() {
    QTest::addColumn<QByteArray>("bytes"); // the profile's content; empty: a folder
    QTest::addColumn<QString>("kind");     // "file", "folder", "fifo", "device", "large"
    QTest::newRow("arbitrary text") << QByteArray("just some text\n") << "file";
    QTest::newRow("key before any section") << QByteArray("osr = 1\n[SYSTEM]\n") << "file";
    // The two keys differ only in case and still count as the same key, so the section is refused
    // rather than one value quietly winning.
    QTest::newRow("repeated key") << QByteArray("[SYSTEM]\nosr = 1\nOSR = 2\n") << "file";
    // 0xff and 0xfe cannot occur in UTF-8, and 0xc3 begins a sequence that the line break cuts
    // off.
    QTest::newRow("bytes that are no text")
        << QByteArray("[SYSTEM]\nosr = \xff\xfe\xc3\n") << "file";
    QTest::newRow("a folder") << QByteArray() << "folder";
    // Read at once and refused, never waited on or read without end.
    QTest::newRow("a named pipe nobody writes to") << QByteArray() << "fifo";
    QTest::newRow("an endless device") << QByteArray() << "device";
    QTest::newRow("larger than 1 MiB") << QByteArray() << "large";
}

void TestVoltraceCli::unreadableProfile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    // Not constant, since the device row points it at /dev/zero instead of a file in the test
    // folder.
    QString profile = path("profile.ini");
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(profile));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(profile).constData(), 0600), 0);
    else if (kind == QLatin1String("device"))
        profile = QStringLiteral("/dev/zero");
    else if (kind == QLatin1String("large"))
        QVERIFY(writeBytes(profile, QByteArray(2 * 1024 * 1024, '#')));
    else
        QVERIFY(writeBytes(profile, bytes));
    // The test reads the same path through the file layer itself and then expects the program to
    // print that very error. The wording is therefore not repeated here and may change without
    // breaking the test.
    const FileFunctions::ReadOutcome read = FileFunctions::readProfileFile(profile);
    // A missing file has its own status and its own message, "Settings profile not found.", so it
    // would be the wrong refusal for these rows.
    QVERIFY(read.status != FileFunctions::ReadStatus::Read &&
            read.status != FileFunctions::ReadStatus::NotFound);
    QVERIFY2(!read.error.isEmpty(), "the file layer says what is wrong");
    const CliRun r = run({"measure", "--profile", profile, "--address", "127.0.0.68"});
    QCOMPARE(r.exit_code, 2);
    // The whole of standard error is compared, so one more line, or an error text broken over two
    // lines, would fail.
    QCOMPARE(withoutPrefix(r.err), (QStringList{"Error loading settings.", read.error}));
    for (const QString& l : r.err)
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));
    // Nothing may reach standard output, where the lines of a started run would appear.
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
    // With nothing to round, the log has to begin with the start line straight away.
    QTest::newRow("at panel precision: nothing rounded")
        << 0.5 << 0.25 << QStringList{} << QVector<double>{0.0, 0.25, 0.5};
}

void TestVoltraceCli::roundsAsTheWindow() {
    QFETCH(double, end_v);
    QFETCH(double, inc_v);
    QFETCH(QStringList, rounded);
    QFETCH(QVector<double>, voltages);
    // The transcript grows over all rows. Its length before the run marks where this row's
    // commands begin.
    const int from = rounding_sim.transcriptLines();
    SettingsRecord r = quickRecord("127.0.0.163", path("out"));
    r.i_range = 1;   // one reading per point
    r.switching = 1; // one pixel by hand: no board, never asked
    r.pixel_list = {1};
    // The start voltage stays as quickRecord sets it. The expected lists all begin at 0.0, so they
    // depend on that value.
    r.end_v = end_v;
    r.inc_v = inc_v;
    QVERIFY(writeProfile(path("quick.ini"), r));
    // Fast reads: the voltages are the point here, not the timing.
    const CliRun c = run({"measure", "--profile", path("quick.ini"), "--fast-reads"});
    QVERIFY2(c.err.isEmpty(), qPrintable(c.err.join('\n')));
    QCOMPARE(c.exit_code, 0);
    const QStringList log{"Starting measurement", "Fast reads on", "Measuring pixel 1",
                          QStringLiteral("Data saved to ") + path("out"), "Measurement finished"};
    // The lines about rounding come before "Starting measurement", in full and in this order.
    QCOMPARE(c.out, rounded + log);
    // The program can be gone while the simulator is still busy with its last commands, so the
    // transcript is read only once the simulator reports that it is idle, with up to 10 s allowed.
    QTRY_VERIFY_WITH_TIMEOUT(rounding_sim.idle(), 10000);
    QStringList expected;
    // The voltages are written as the program sends them, so 0.25 becomes "smu1 oneshot 0.25".
    for (const double v : voltages)
        expected << QStringLiteral("smu1 oneshot ") + numbers::formatDouble(v);
    // The voltages set, in order; a point sets its voltage and then reads at
    // it, so each shows once however often it was sent in a row.
    QStringList measured;
    for (const QString& cmd : commands(sim_folder.filePath("rounding.txt"), from))
        if (cmd.contains(QLatin1String(" oneshot ")) &&
            (measured.isEmpty() || measured.last() != cmd))
            measured << cmd;
    QCOMPARE(measured, expected);
    // One line for the heading and one for each voltage: the row with five voltages must give six
    // line ends.
    QCOMPARE(readAll(path("out/Dev Pixel 1.csv")).count("\r\n"), voltages.size() + 1);
}

// One complete run with two pixels, followed from the log through the files to the commands the
// simulator received.
void TestVoltraceCli::runWritesFiles() {
    SimProcess sim;
    QVERIFY(sim.start("127.0.0.61", path("transcript.txt"), {"--no-udp", "--no-serial"}));
    // The profile names another address and folder; the options win. Fast
    // reads: the files are the point here; fastReadsGiveTheSameFiles runs
    // the designed reads.
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.68", path("elsewhere"))));
    // The label holds a space, so the file names below also show that it is used unchanged.
    const CliRun r = run({"measure", "--profile", path("quick.ini"), "--address", "127.0.0.61",
                          "--save-dir", path("out"), "--label", "Cell A", "--fast-reads"});
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err.join('\n')));
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(r.out,
             (QStringList{"Starting measurement", "Fast reads on", "Measuring pixel 1",
                          "Measuring pixel 3", QStringLiteral("Data saved to ") + path("out"),
                          "Measurement finished"}));
    // The raw output is used here because the prefix is what is being checked; the comparison
    // above works on lines without it.
    for (const QString& l : lines(r.raw_out.toUtf8()))
        QVERIFY2(kPrefix.match(l).hasMatch(), qPrintable(l));

    // Lists everything under the save folder, so a stray or temporary file left there would fail
    // the test as well.
    QCOMPARE(filesUnder(path("out")), (QStringList{"Cell A Pixel 1.csv", "Cell A Pixel 3.csv",
                                                   "Settings/Cell A Settings.csv"}));
    for (const QString& name :
         {QStringLiteral("Cell A Pixel 1.csv"), QStringLiteral("Cell A Pixel 3.csv")}) {
        // Splitting at CRLF also proves the line ends: with plain line feeds the file would stay
        // in one piece and the count would be 1, not 5.
        const QStringList rows = QString::fromLatin1(readAll(path("out/") + name)).split("\r\n");
        QCOMPARE(rows.size(), 5); // heading, three points, nothing after the last CRLF
        QCOMPARE(rows.first(), QStringLiteral("V (V),I (A)"));
        QCOMPARE(rows.last(), QString());
        const double expected[] = {0.0, 0.25, 0.5};
        for (int i = 0; i < 3; ++i) {
            const QStringList cells = rows.at(i + 1).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 2);
            const auto v = numbers::parseDouble(cells.at(0));
            QVERIFY(v);
            // The voltage is a reading, not the value that was set, so 0.01 V of difference is
            // allowed. The current only has to be a number.
            QVERIFY2(qAbs(*v - expected[i]) < 0.01, qPrintable(rows.at(i + 1)));
            QVERIFY(numbers::parseDouble(cells.at(1)));
        }
    }
    const QByteArray settings = readAll(path("out/Settings/Cell A Settings.csv"));
    QCOMPARE(settings.count("\r\n"), 15);
    QVERIFY(
        settings.startsWith("Voltage Source,SMU 1\r\nCurrent Range,0\r\nSampling Rate,128\r\n"));
    QVERIFY(settings.contains("Pixel Switching,Automated\r\n"));
    // The list contains a comma, so the cell must be quoted to remain one cell in CSV.
    QVERIFY(settings.endsWith("Pixels to Measure,\"[1, 3]\"\r\n"));

    // The board connected pixels 1 and 3 over TCP, and the run ended with the
    // outputs off.
    sim.stop();
    const QStringList sent = commands(path("transcript.txt"));
    // 0.25 V is the middle point of the sweep, so finding it shows that the sweep itself reached
    // the instrument.
    QVERIFY(sent.contains(QStringLiteral("smu1 oneshot 0.25")));
    QVERIFY2(endsWithSwitchOff(sent), qPrintable(sent.join('\n')));
}

void TestVoltraceCli::fastReadsGiveTheSameFiles() {
    // One pixel connected by hand, 1 kilohm between the probes, keeps the run
    // with the designed reads short: the board's thirty commands would cost
    // it 3.6 s more.
    QVERIFY(
        writeBytes(path("sim.json"), R"({"no_pixel_load": {"model": "resistor", "ohms": 1000}})"));
    SimProcess sim;
    // Both runs below use this one simulator with the same options, so the way of reading is the
    // only setting in which they differ.
    QVERIFY(sim.start("127.0.0.116", path("transcript.txt"),
                      {"--no-udp", "--no-serial", "--realistic", "--late-terminator", "0.02",
                       "--config", path("sim.json")}));
    // The folder named in the profile is overridden by --save-dir in both runs, which lets them
    // share a single profile.
    SettingsRecord one_pixel = quickRecord("127.0.0.116", path("unused"));
    one_pixel.switching = 1;
    one_pixel.pixel_list = {1};
    QVERIFY(writeProfile(path("quick.ini"), one_pixel));
    // The folders are made beforehand because the program refuses a save folder that does not
    // exist.
    QVERIFY(QDir().mkpath(path("designed")) && QDir().mkpath(path("fast")));
    const CliRun designed =
        run({"measure", "--profile", path("quick.ini"), "--save-dir", path("designed")});
    const CliRun fast = run(
        {"measure", "--profile", path("quick.ini"), "--save-dir", path("fast"), "--fast-reads"});
    QCOMPARE(designed.exit_code, 0);
    QVERIFY2(fast.err.isEmpty(), qPrintable(fast.err.join('\n')));
    QCOMPARE(fast.exit_code, 0);
    QCOMPARE(designed.out.first(), QStringLiteral("Starting measurement"));
    // The line must be absent without the option, which shows that the two runs really read in
    // different ways.
    QVERIFY(!designed.out.contains(QStringLiteral("Fast reads on")));
    QCOMPARE(fast.out.mid(0, 2), (QStringList{"Starting measurement", "Fast reads on"}));

    const QStringList files = filesUnder(path("designed"));
    QCOMPARE(files, (QStringList{"Dev Pixel 1.csv", "Settings/Dev Settings.csv"}));
    // 0.5 mA at 0.5 V: the same files are not just the same zeros.
    QVERIFY(readAll(path("designed/Dev Pixel 1.csv")).contains("0.0005"));
    // Names first, then contents byte for byte. The settings file is included, so it may not
    // record which way of reading was used.
    QCOMPARE(filesUnder(path("fast")), files);
    for (const QString& name : files)
        QCOMPARE(readAll(path("fast/") + name), readAll(path("designed/") + name));
}

void TestVoltraceCli::discover() {
    SimProcess sim;
    const QString link = path("sim-port");
    // Started without the options that turn off UDP and serial in the other tests, since discovery
    // has to find this simulator both ways.
    QVERIFY(sim.start("127.0.0.64", path("transcript.txt"), {"--pty-link", link}));
    QProcess p;
    QProcessEnvironment env = environment();
    // Names the pseudo-terminal as the serial port to search. The variable has to be in the
    // child's environment, so the process is set up here instead of through run().
    env.insert(QStringLiteral("VOLTRACE_SERIAL_PORTS"), link);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VOLTRACE_CLI_PATH), {"discover"});
    // A limit of two minutes makes a search that hangs fail the test instead of blocking it.
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList found = lines(p.readAllStandardOutput());
    // The pseudo-terminal first (serial ports come first), then the network
    // address; plain lines without a time prefix.
    QVERIFY2(found.contains(link) && found.contains(QStringLiteral("127.0.0.64")),
             qPrintable(found.join('\n')));
    // indexOf gives -1 for a line that is not there, which would pass this comparison. The check
    // above that both lines exist has to come first.
    QVERIFY(found.indexOf(link) < found.indexOf(QStringLiteral("127.0.0.64")));
}

namespace {

// A pseudo-terminal whose output nobody reads, filled up: the discovery probe
// cannot write into it in time. Only ever a terminal this test created.
struct StuckPort {
    // -1 marks a descriptor that was not opened. If open() gives up halfway, the destructor still
    // closes exactly what was opened.
    int master = -1;
    int slave = -1;
    QString name;

    // Returns true only when the terminal exists and its buffer is full; any failure on the way
    // gives false.
    bool open() {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side can be opened only after access has been granted and the lock taken off,
        // so these calls must come in this order.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        // ptsname returns a buffer that a later call may overwrite, so the name is copied. The
        // second StuckPort would otherwise change the name of the first.
        name = QString::fromLocal8Bit(ptsname(master));
        // Without O_NONBLOCK the filling below would itself block on the full buffer and never
        // return.
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave < 0)
            return false;
        termios t{};
        tcgetattr(slave, &t);
        // Raw mode turns off output processing and echo, so the bytes are stored as written.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        const QByteArray chunk(1024, 'x');
        // Writes blocks of 1024 bytes until the kernel takes no more. A partial write just leads
        // to another round; the loop ends with the first error, and only "would block" means that
        // the buffer is full.
        for (;;) {
            const ssize_t n = ::write(slave, chunk.constData(), static_cast<size_t>(chunk.size()));
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    // The object owns both descriptors and keeps the terminal alive until the end of the test,
    // after the child has finished. It must not be copied, as each copy would close them again.
    ~StuckPort() {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

} // namespace

void TestVoltraceCli::discoverReportsFailedPorts() {
    // Two ports, so the test also covers how several failures are put together in one message.
    StuckPort a;
    StuckPort b;
    QVERIFY(a.open());
    QVERIFY(b.open());
    QProcess p;
    QProcessEnvironment env = environment();
    // Several ports are given in one variable, separated by colons.
    env.insert(QStringLiteral("VOLTRACE_SERIAL_PORTS"), a.name + QLatin1Char(':') + b.name);
    // Points the network search at an address where this program starts no simulator, so that the
    // serial failures are what is left to report.
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.66"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VOLTRACE_CLI_PATH), {"discover"});
    QVERIFY(p.waitForFinished(120000));
    const QStringList err = lines(p.readAllStandardError());
    const QStringList found = lines(p.readAllStandardOutput());
    // Both ports share a single line, written like a list: for /dev/pts/3 and /dev/pts/4 it ends
    // in ['/dev/pts/3', '/dev/pts/4'], in the order they were given.
    QStringList expected{QStringLiteral("Error communicating with: ['") + a.name +
                         QStringLiteral("', '") + b.name + QStringLiteral("']")};
    // The second line is expected only when standard output is empty, so the test still holds if
    // something does answer the search.
    if (found.isEmpty())
        expected.append(QStringLiteral("No instrument found."));
    QCOMPARE(withoutPrefix(err), expected);
    // Errors carry the prefix even here, although the addresses that discover prints are plain
    // lines. The comparison above guarantees that there is a first line.
    QVERIFY(kPrefix.match(err.first()).hasMatch());
    // A port that failed may be named in the error but not listed as an instrument.
    QVERIFY2(!found.contains(a.name) && !found.contains(b.name), qPrintable(found.join('\n')));
    // Finding nothing has its own status, 1, apart from the 2 of a refused command and the 0 of
    // success.
    if (found.isEmpty())
        QCOMPARE(p.exitCode(), 1); // nothing found
}

// Creates only a QCoreApplication, so the tests need no display; the program under test runs in
// processes of its own.
QTEST_GUILESS_MAIN(TestVoltraceCli)
#include "tst_VoltraceCli.moc"
