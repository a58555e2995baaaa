// SPDX-License-Identifier: GPL-3.0-or-later
// The quellin-sim executable: its ready line, its transports, a JSON file
// with several instruments, the loopback rule and a clean end on SIGTERM.

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "FailOnError.h"
#include "quellin/Device.h"
#include "TestFiles.h"

using quellin::Device;
using testutil::writeBytes;

namespace {

// Starts quellin-sim and waits for `lines` ready lines.
bool startSim(QProcess& process, const QStringList& arguments, int lines, QStringList& ready) {
    // QStringLiteral accepts only a string literal, so the macro must expand to a quoted path.
    process.start(QStringLiteral(QUELLIN_SIM_EXECUTABLE), arguments);
    if (!process.waitForStarted())
        return false;
    while (ready.size() < lines) {
        // A line already buffered in QProcess raises no new readyRead, so canReadLine is asked
        // first. The 10 s bound each wait, not the whole start, and a process that exits early
        // ends the wait at once with false.
        if (!process.canReadLine() && !process.waitForReadyRead(10000))
            return false;
        // Takes every complete line at hand, so `ready` can end up with more than `lines` entries.
        // The tests that compare the whole list then fail on a surplus line.
        while (process.canReadLine())
            ready.append(QString::fromUtf8(process.readLine()).trimmed());
    }
    return true;
}

// Sends SIGTERM and waits, because the callers go on to read the exit code, the transcript and the
// link, which are settled only once the process is gone.
void endSim(QProcess& process) {
    process.terminate();
    process.waitForFinished(10000);
}

} // namespace

class SimExecutableTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this once before the tests and skips them if it fails. The JSON must exist by
    // the time the "one pty link" row of refusesBadStarts uses it.
    void initTestCase() {
        QVERIFY(files.isValid());
        QVERIFY(writeBytes(
            files.filePath(QStringLiteral("shared-link.json")),
            R"({"instruments": [{"address": "127.0.0.37"}, {"address": "127.0.0.38"}]})"));
    }

    void readyLineTransportsAndCleanEnd() GUARDED_TEST {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString transcript = dir.filePath(QStringLiteral("transcript.txt"));
        const QString link = dir.filePath(QStringLiteral("ttyQuellin"));
        QProcess process;
        QStringList ready;
        QVERIFY2(startSim(process,
                          {QStringLiteral("--address"), QStringLiteral("127.0.0.34"),
                           QStringLiteral("--no-noise"), QStringLiteral("--transcript"), transcript,
                           QStringLiteral("--pty-link"), link},
                          1, ready),
                 qPrintable(process.readAllStandardError()));
        // The dots are escaped and both ends anchored, so extra text on the line fails the match.
        // The group captures the pseudo-terminal's path, which is needed below as the link's
        // target and as the serial port.
        static const QRegularExpression form(
            QStringLiteral("^quellin-sim ready tcp=127\\.0\\.0\\.34:8888 udp=127\\.0\\.0\\.34:8889 "
                           "pty=(/dev/\\S+)$"));
        const QRegularExpressionMatch match = form.match(ready.first());
        QVERIFY2(match.hasMatch(), qPrintable(ready.first()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), match.captured(1));

        {
            // Asks over TCP; the block ends this device before the next one opens the serial side
            // of the same instrument.
            Device dev = Device::Network(QStringLiteral("127.0.0.34"));
            QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
        }
        {
            Device dev = Device::USB(match.captured(1));
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
        }

        endSim(process);
        // A SIGTERM left to its default action would kill the process and show as CrashExit.
        // NormalExit with code 0 means the program caught it and returned by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // isSymLink looks at the link and not at its target. The temporary directory still exists
        // here, so the link can be gone only because the simulator removed it.
        QVERIFY(!QFileInfo(link).isSymLink());
        QFile file(transcript);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        // Fields are separated by tabs. The pattern starts at the tab before the address, which
        // leaves the varying first field out of the comparison.
        QVERIFY2(text.contains(QStringLiteral("\t127.0.0.34\ttcp\tcommand\tproduct id\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\t127.0.0.34\tserial\tcommand\tsmartio get rbid\n")),
                 qPrintable(text));
    }
    END_GUARDED_TEST

    // With the record of answers the transcript file also holds one line per
    // answer sent, naming its command; the command lines stay as they are.
    // The babble from the command line reaches the connection unasked.
    void answersAndBabbleFromTheCommandLine() GUARDED_TEST {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString transcript = dir.filePath(QStringLiteral("transcript.txt"));
        QProcess process;
        QStringList ready;
        QVERIFY2(startSim(process,
                          {QStringLiteral("--address"), QStringLiteral("127.0.0.34"),
                           QStringLiteral("--no-udp"), QStringLiteral("--no-serial"),
                           QStringLiteral("--no-noise"), QStringLiteral("--transcript"), transcript,
                           QStringLiteral("--transcript-answers"),
                           QStringLiteral("--babble-interval"), QStringLiteral("0.01")},
                          1, ready),
                 qPrintable(process.readAllStandardError()));
        // With UDP and serial switched off, their parts vanish from the ready line.
        QCOMPARE(ready, QStringList{QStringLiteral("quellin-sim ready tcp=127.0.0.34:8888")});
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.34"), 8888);
        QVERIFY(socket.waitForConnected(30000));
        QByteArray got;
        // Nothing has been written yet, so these bytes come unasked. The loop gives up only after
        // 30 s without data, not after 30 s in all.
        while (got.count('x') < 3 && socket.waitForReadyRead(30000))
            got += socket.readAll();
        QVERIFY2(got.count('x') >= 3, got.constData());
        socket.write("smartio get rbid");
        // The wait also sends what write has queued, as no event loop runs here. `got` keeps the
        // earlier bytes, so an answer split over two reads is still found, with babble before or
        // after it.
        while (!got.contains("[70]\n") && socket.waitForReadyRead(30000))
            got += socket.readAll();
        QVERIFY2(got.contains("[70]\n"), got.constData());
        socket.abort();

        endSim(process);
        QCOMPARE(process.exitCode(), 0);
        QFile file(transcript);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Open, command, answer and close make four, so the babble bytes must leave no entry of
        // their own. SkipEmptyParts drops the empty piece after the last newline.
        QCOMPARE(lines.size(), 4);
        // The last field of an open or close entry is empty, hence the trailing tab.
        QVERIFY2(lines[0].endsWith(QStringLiteral("\t127.0.0.34\ttcp\topen\t")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral("\t127.0.0.34\ttcp\tcommand\tsmartio get rbid")),
                 qPrintable(lines[1]));
        // The answer's newline is written as a backslash and an n, which keeps the entry on one
        // line.
        QVERIFY2(lines[2].endsWith(
                     QStringLiteral("\t127.0.0.34\ttcp\tanswer\t[70]\\n\tsmartio get rbid")),
                 qPrintable(lines[2]));
        QVERIFY2(lines[3].endsWith(QStringLiteral("\t127.0.0.34\ttcp\tclose\t")),
                 qPrintable(lines[3]));
    }
    END_GUARDED_TEST

    void severalInstrumentsFromJson() GUARDED_TEST {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("bench.json"));
        // The first instrument changes only its riser id, the second only its identity.
        QVERIFY(writeBytes(path, R"({"instruments": [
            {"address": "127.0.0.35", "riser_id": 65, "serial": false},
            {"address": "127.0.0.36", "udp": false, "serial": false,
             "faults": {"identity": "Q-999"}}]})"));
        QProcess process;
        QStringList ready;
        QVERIFY2(startSim(process, {QStringLiteral("--config"), path}, 2, ready),
                 qPrintable(process.readAllStandardError()));
        // The lines come in the order of the JSON list. The extra parentheses keep the macro from
        // splitting its arguments at the commas within the braces.
        QCOMPARE(ready,
                 (QStringList{
                     QStringLiteral("quellin-sim ready tcp=127.0.0.35:8888 udp=127.0.0.35:8889"),
                     QStringLiteral("quellin-sim ready tcp=127.0.0.36:8888")}));
        {
            Device dev = Device::Network(QStringLiteral("127.0.0.35"));
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[65]\n"));
        }
        {
            Device dev = Device::Network(QStringLiteral("127.0.0.36"));
            QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-999\n"));
            // Still the default 70: the 65 set for the first instrument must not carry over to the
            // second.
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
        }
        endSim(process);
        QCOMPARE(process.exitCode(), 0);
    }
    END_GUARDED_TEST

    void refusesBadStarts_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("non-loopback address")
            << QStringList{QStringLiteral("--address"), QStringLiteral("192.0.2.1")}
            << QStringLiteral("loopback");
        QTest::newRow("not an address")
            << QStringList{QStringLiteral("--address"), QStringLiteral("lab-smu")}
            << QStringLiteral("IPv4");
        QTest::newRow("missing config file")
            << QStringList{QStringLiteral("--config"), QStringLiteral("/nonexistent/sim.json")}
            << QStringLiteral("/nonexistent/sim.json");
        // The file alone names two valid loopback instruments; it is the single link path for both
        // that must be refused.
        QTest::newRow("one pty link for two instruments")
            << QStringList{QStringLiteral("--config"),
                           files.filePath(QStringLiteral("shared-link.json")),
                           QStringLiteral("--pty-link"), files.filePath(QStringLiteral("tty"))}
            << QStringLiteral("share the pty link");
        QTest::newRow("negative babble interval")
            << QStringList{QStringLiteral("--babble-interval"), QStringLiteral("-1")}
            << QStringLiteral("--babble-interval");
        QTest::newRow("bad number")
            << QStringList{QStringLiteral("--latency"), QStringLiteral("soon")}
            << QStringLiteral("--latency");
    }
    void refusesBadStarts() GUARDED_TEST {
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);
        QProcess process;
        process.start(QStringLiteral(QUELLIN_SIM_EXECUTABLE), arguments);
        // An accepted start would keep running, so this wait would time out and fail the row.
        QVERIFY(process.waitForFinished(10000));
        // A crash could also give a nonzero code, so a normal exit is required first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        // A refused start must print no ready line, which a waiting caller would take for success;
        // the complaint goes to standard error.
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(complaint), qPrintable(err));
    }
    END_GUARDED_TEST

private:
    // Lives as long as the test object, so the paths put into the data rows stay valid; the
    // directory is deleted with it.
    QTemporaryDir files;
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SimExecutableTest)
#include "tst_SimExecutable.moc"
