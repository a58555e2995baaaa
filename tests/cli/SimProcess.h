#pragma once

// quellin-sim as a child process of a test: started on one loopback address
// with its transcript in a file, ready once it has printed its ready line,
// and ended by its PID when the test is done.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
public:
    ~SimProcess() { stop(); }

    // Starts the simulator with the given extra options; true once it listens.
    bool start(const QString& address, const QString& transcript, const QStringList& extra = {}) {
        QStringList args{QStringLiteral("--address"), address, QStringLiteral("--transcript"),
                         transcript, QStringLiteral("--no-noise")};
        args += extra;
        process.setProgram(QStringLiteral(QUELLIN_SIM_PATH));
        process.setArguments(args);
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(20000);
        while (!output.contains("quellin-sim ready")) {
            if (deadline.hasExpired() || process.state() != QProcess::Running)
                return false;
            process.waitForReadyRead(200);
            output += process.readAllStandardOutput();
        }
        ready_line = QString::fromUtf8(output.left(output.indexOf('\n')));
        return true;
    }

    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate(); // SIGTERM to this child's PID: the simulator ends cleanly
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString readyLine() const { return ready_line; }

private:
    QProcess process;
    QByteArray output;
    QString ready_line;
};
