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
    enum class Kind { Command, Open, Close };
    double time = 0.0;  // seconds since the transcript began, monotonic
    QString instrument; // the instrument's address
    QString transport;  // "tcp", "udp" or "serial"
    Kind kind = Kind::Command;
    QByteArray bytes; // the command exactly as received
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
    // Called after every new entry, on the thread that added it.
    void setOnAdded(std::function<void()> callback);

    QVector<TranscriptEntry> entries() const;
    // The command texts in the order received, all transports.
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
    mutable QMutex mutex;
    QElapsedTimer timer;
    QVector<TranscriptEntry> list;
    std::unique_ptr<QFile> file;
    std::function<void()> on_added;
};

} // namespace sim
