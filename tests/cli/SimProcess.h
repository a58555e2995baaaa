// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// quellin-sim as a child process of a test: started on one loopback address
// with its transcript in a file, ready once it has printed its ready line,
// and ended by its PID when the test is done. One simulator may serve the
// rows of a test one after another: a row's own commands are those after the
// transcript lines it found at its start.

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
        transcript_path = transcript;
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

    // The transcript's lines so far.
    int transcriptLines() const { return transcriptFields().size(); }

    // Every connection the simulator took has been closed: the commands of a
    // program that has ended are all in the transcript.
    bool idle() const {
        int open = 0;
        for (const QStringList& f : transcriptFields()) {
            if (f.size() >= 4 && f.at(3) == QLatin1String("open"))
                ++open;
            else if (f.size() >= 4 && f.at(3) == QLatin1String("close"))
                --open;
        }
        return open == 0;
    }

private:
    // The whole lines of the transcript, split at their tabs.
    QList<QStringList> transcriptFields() const {
        QFile file(transcript_path);
        QList<QStringList> out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QByteArray bytes = file.readAll();
        for (const QByteArray& line : bytes.left(bytes.lastIndexOf('\n') + 1).split('\n'))
            if (!line.isEmpty())
                out.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
        return out;
    }

    QString transcript_path;
    QProcess process;
    QByteArray output;
    QString ready_line;
};
