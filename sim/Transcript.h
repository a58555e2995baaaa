// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The record of everything the simulated instruments received: every
// command with a monotonic time stamp (seconds since the transcript began),
// the transport it came by and the instrument address, plus the opening and
// closing of connections. Tests read it in-process to assert exact command
// sequences and the pauses between them; the executable can also write it
// to a file, one line per entry, flushed at once:
//
//     0.104233<TAB>127.0.0.5<TAB>tcp<TAB>command<TAB>smu1 set range 1
//
// Bytes outside printable ASCII are written as \xNN, a backslash as \\.
//
// When the instrument is asked to (transcript_answers), every answer also
// gets an entry once its last byte has been sent, with the command it
// answers as a sixth field. Answers lost to a fault (dropped, or a link gone
// before they went out) have none:
//
//     0.104391<TAB>127.0.0.5<TAB>tcp<TAB>answer<TAB>[0.5,0.0005]\n<TAB>smu1 oneshot 0.5
//
// Safe to use from any thread.

#include <functional>
#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

class QFile;

namespace sim {

struct TranscriptEntry {
    enum class Kind { Command, Open, Close, Answer };
    double time = 0.0;  // seconds since the transcript began, monotonic
    QString instrument; // the instrument's address
    QString transport;  // "tcp", "udp" or "serial"
    Kind kind = Kind::Command;
    QByteArray bytes;     // the command exactly as received, or the answer sent
    QByteArray answer_to; // an answer's command
    QString text() const { return QString::fromUtf8(bytes); }
};

class Transcript {
public:
    Transcript();
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // Also writes every later entry to this file (created or truncated).
    bool openFile(const QString& path, QString* error);
    void closeFile();

    void add(const QString& instrument, const QString& transport, TranscriptEntry::Kind kind,
             const QByteArray& bytes = QByteArray());
    // An answer that has gone out whole, to `command`.
    void addAnswer(const QString& instrument, const QString& transport, const QByteArray& command,
                   const QByteArray& answer);
    // Called after every new entry, on the thread that added it.
    void setOnAdded(std::function<void()> callback);

    QVector<TranscriptEntry> entries() const;
    // The command texts in the order received, all transports (answers are
    // not commands).
    QStringList commands() const;
    // The command texts of one transport.
    QStringList commands(const QString& transport) const;
    void clear();
    // Seconds on the transcript's time line.
    double now() const;

    static QString escaped(const QByteArray& bytes);
    static QString kindName(TranscriptEntry::Kind kind);
    static QString line(const TranscriptEntry& entry);

private:
    void append(TranscriptEntry entry);

    mutable QMutex mutex;
    QElapsedTimer timer;
    QVector<TranscriptEntry> list;
    std::unique_ptr<QFile> file;
    std::function<void()> on_added;
};

} // namespace sim
