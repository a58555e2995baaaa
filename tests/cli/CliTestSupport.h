// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the voltrace-cli test programs share: running the real executable
// with the test's own folder and environment, reading its log lines, the
// simulator's transcript, and a quick profile.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "numbers/NumberText.h"
#include "records/FileFunctions.h"
#include "records/SettingsRecord.h"
#include "TestFiles.h"

namespace clitest {

using testutil::readAll;
using testutil::writeBytes;
using voltrace::FileFunctions;
using voltrace::SettingsRecord;

struct CliRun {
    int exit_code = -1;
    bool crashed = false;
    QStringList out; // standard output lines without the time prefix
    QStringList err; // standard error lines, as written
    QString raw_out;
};

inline const QRegularExpression kPrefix(QStringLiteral("^\\d\\d:\\d\\d: "));

inline QStringList lines(const QByteArray& bytes) {
    QStringList out = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

inline QStringList withoutPrefix(const QStringList& in) {
    QStringList out;
    for (QString l : in)
        out.append(l.remove(kPrefix));
    return out;
}

// The commands of a transcript, in order, from its line `from` on (the
// lines before belong to earlier runs).
inline QStringList commands(const QString& transcript, int from = 0) {
    QStringList out;
    for (const QString& line : lines(readAll(transcript)).mid(from)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() >= 5 && f.at(3) == QLatin1String("command"))
            out.append(f.at(4));
    }
    return out;
}

// A quick automated sweep: three points per pixel at the fastest rate.
inline SettingsRecord quickRecord(const QString& address, const QString& save_dir) {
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
inline bool endsWithSwitchOff(const QStringList& sent) {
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

inline bool writeProfile(const QString& path, const SettingsRecord& r) {
    return writeBytes(path,
                      FileFunctions::profileText(r.toProfile(), QStringLiteral("\n")).toUtf8());
}

// A test program's base: a fresh folder for every test function (with
// "out" in it) and the runner started with that folder as LOCALAPPDATA.
class CliTestCase : public QObject {
protected:
    QTemporaryDir* tmp = nullptr;
    QString path(const QString& name) const { return tmp->filePath(name); }
    QProcessEnvironment environment() const;
    CliRun run(const QStringList& args, const QByteArray& input = QByteArray(),
               bool close_input = true, const QProcessEnvironment& env = QProcessEnvironment());
    // No display at all, and a platform that would need one: only a run
    // that draws a picture may make a GUI application, on the offscreen
    // platform it picks itself.
    QProcessEnvironment noDisplayEnvironment() const;
    void makeFolder();
    void removeFolder();
    // Starts the runner with `input` on standard input, then closed, and
    // waits until its standard output (gathered in `out`) shows `marker`;
    // false when it ended or took a minute first.
    bool startMeasuring(QProcess& p, const QStringList& args, const QProcessEnvironment& env,
                        const char* marker, QByteArray& out,
                        const QByteArray& input = QByteArray());
};

inline QProcessEnvironment CliTestCase::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCALAPPDATA"), tmp->filePath(QStringLiteral("appdata")));
    // Discovery stays on this machine.
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.64"));
    return env;
}

inline QProcessEnvironment CliTestCase::noDisplayEnvironment() const {
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

inline CliRun CliTestCase::run(const QStringList& args, const QByteArray& input, bool close_input,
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

inline bool CliTestCase::startMeasuring(QProcess& p, const QStringList& args,
                                        const QProcessEnvironment& env, const char* marker,
                                        QByteArray& out, const QByteArray& input) {
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VOLTRACE_CLI_PATH), args);
    if (!p.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    QDeadlineTimer deadline(60000);
    while (!out.contains(marker)) {
        if (deadline.hasExpired() || p.state() != QProcess::Running) {
            qWarning("%s", out.constData());
            return false;
        }
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    return true;
}

inline void CliTestCase::makeFolder() {
    tmp = new QTemporaryDir;
    QVERIFY(tmp->isValid());
    QVERIFY(QDir().mkpath(path("out")));
    qputenv("LOCALAPPDATA", QFile::encodeName(path("appdata")));
}

inline void CliTestCase::removeFolder() {
    delete tmp;
    tmp = nullptr;
}

} // namespace clitest
