// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The instrument's USB serial port, played by a pseudo-terminal: the program
// opens the slave side (printed as the port path, optionally reached through
// a symlink) as a serial port, and the simulator reads commands from and
// writes answers to the master side.
//
// The simulator keeps a slave descriptor of its own open, so that the master
// does not report a hang-up between the program's sessions, and watches the
// slave device for opens and closes. Like a real port it does the program no
// favours: answers the program did not wait for stay in the port, and late
// ones still arrive after the session closed, for the next session to meet.
// "Vanishing" closes both sides and removes the symlink, like pulling the
// cable.

#include <deque>

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace sim {

class AnswerQueue;
class Babbler;
class Instrument;

class PtyTransport : public QObject {
    Q_OBJECT
public:
    explicit PtyTransport(Instrument& instrument, QObject* parent = nullptr);
    ~PtyTransport() override;

    // Creates the pseudo-terminal and, when `link` is not empty, a symlink to
    // it at that path (an existing symlink there is replaced, any other file
    // is an error).
    bool open(const QString& link, QString* error);
    // The port disappears: both sides close and the symlink goes.
    void vanish();
    // The instrument's faults changed: the port babbles, or stops, as they
    // now say.
    void faultsChanged();
    // True while answers wait for their time to be written.
    bool answersPending() const;
    bool isOpen() const { return master_fd >= 0; }
    QString path() const { return slave_path; }
    QString linkPath() const { return link_path; }

signals:
    // The port vanished, or the last queued answer went out.
    void changed();

private:
    void service();
    void readEvents(std::deque<quint32>& events);
    void readCommands();
    bool writeAnswer(const QByteArray& bytes);
    // Writes what fits into the line now; the rest is dropped (false).
    bool writeLine(const QByteArray& bytes);
    // The fault "vanish after N": the port goes once the program has taken
    // the last answer, or has closed the port without it.
    void vanishWhenAnswerTaken();
    // True while the line holds input that no one has read.
    bool answerUntaken();

    Instrument& instrument;
    int master_fd = -1;
    int slave_fd = -1;
    int watch_fd = -1;
    bool vanish_pending = false;
    QString slave_path;
    QString link_path;
    QSocketNotifier* read_notifier = nullptr;
    QSocketNotifier* watch_notifier = nullptr;
    QTimer* vanish_check = nullptr;
    AnswerQueue* queue = nullptr;
    Babbler* babbler = nullptr;
};

} // namespace sim
