// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Transcript.h"

#include <QFile>

namespace sim {

// Keeps a time-stamped list of what passed over the transports and, while a file is open, writes
// each entry there as one tab-separated line. add() and addAnswer() fill in an entry and hand it
// to append(), which stamps, stores and writes it under the mutex, then runs the callback with the
// mutex released. Times count from construction.
Transcript::Transcript() {
    timer.start();
}

Transcript::~Transcript() {
    closeFile();
}

bool Transcript::openFile(const QString& path, QString* error) {
    // Opened before the lock and swapped in only on success, so a failure leaves a file already in
    // use untouched.
    auto f = std::make_unique<QFile>(path);
    if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error =
                QStringLiteral("cannot write the transcript %1: %2").arg(path, f->errorString());
        return false;
    }
    QMutexLocker lock(&mutex);
    file = std::move(f);
    return true;
}

void Transcript::closeFile() {
    QMutexLocker lock(&mutex);
    if (file) {
        file->flush();
        file->close();
        file.reset();
    }
}

void Transcript::add(const QString& instrument, const QString& transport,
                     TranscriptEntry::Kind kind, const QByteArray& bytes) {
    TranscriptEntry entry;
    entry.instrument = instrument;
    entry.transport = transport;
    entry.kind = kind;
    entry.bytes = bytes;
    append(entry);
}

void Transcript::addAnswer(const QString& instrument, const QString& transport,
                           const QByteArray& command, const QByteArray& answer) {
    TranscriptEntry entry;
    entry.instrument = instrument;
    entry.transport = transport;
    entry.kind = TranscriptEntry::Kind::Answer;
    entry.bytes = answer;
    entry.answer_to = command;
    append(entry);
}

void Transcript::append(TranscriptEntry entry) {
    // Copied under the lock but called after it: the callback may then read the transcript without
    // deadlocking on this mutex.
    std::function<void()> callback;
    {
        QMutexLocker lock(&mutex);
        // Stamped under the lock, so the list's order is also the order of the times.
        entry.time = timer.nsecsElapsed() / 1e9;
        list.append(entry);
        if (file) {
            file->write(line(entry).toUtf8() + '\n');
            // Flushed per entry, so the file can be followed while the simulator runs.
            file->flush();
        }
        callback = on_added;
    }
    if (callback)
        callback();
}

// A callback that append() has already copied may still run after this returns; whoever owns what
// it captures must first stop the threads that add entries.
void Transcript::setOnAdded(std::function<void()> callback) {
    QMutexLocker lock(&mutex);
    on_added = std::move(callback);
}

QVector<TranscriptEntry> Transcript::entries() const {
    QMutexLocker lock(&mutex);
    return list;
}

QStringList Transcript::commands() const {
    return commands(QString());
}

QStringList Transcript::commands(const QString& transport) const {
    QMutexLocker lock(&mutex);
    QStringList out;
    for (const TranscriptEntry& e : list) {
        // An empty transport matches every command.
        if (e.kind == TranscriptEntry::Kind::Command &&
            (transport.isEmpty() || e.transport == transport))
            out.append(e.text());
    }
    return out;
}

// Empties only the list: the file keeps its lines and the clock runs on.
void Transcript::clear() {
    QMutexLocker lock(&mutex);
    list.clear();
}

double Transcript::now() const {
    QMutexLocker lock(&mutex);
    return timer.nsecsElapsed() / 1e9;
}

QString Transcript::escaped(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xe9 would be negative; unsigned, it compares as
        // 233 and comes out as \xe9.
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\')
            out += QLatin1String("\\\\");
        else if (b == '\n')
            out += QLatin1String("\\n");
        else if (b == '\r')
            out += QLatin1String("\\r");
        else if (b == '\t')
            out += QLatin1String("\\t");
        else if (b < 0x20 || b > 0x7e)
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

QString Transcript::kindName(TranscriptEntry::Kind kind) {
    switch (kind) {
    case TranscriptEntry::Kind::Command:
        return QStringLiteral("command");
    case TranscriptEntry::Kind::Open:
        return QStringLiteral("open");
    case TranscriptEntry::Kind::Close:
        return QStringLiteral("close");
    case TranscriptEntry::Kind::Answer:
        return QStringLiteral("answer");
    }
    return QString();
}

QString Transcript::line(const TranscriptEntry& entry) {
    // The multi-argument arg() replaces all places in one pass, so a "%1" inside a command stays
    // as it is. Escaping keeps tabs and line feeds in the bytes from breaking the columns.
    QString text = QStringLiteral("%1\t%2\t%3\t%4\t%5")
                       .arg(QString::number(entry.time, 'f', 6), entry.instrument, entry.transport,
                            kindName(entry.kind), escaped(entry.bytes));
    // Answers alone get a sixth column, the command they belong to.
    if (entry.kind == TranscriptEntry::Kind::Answer)
        text += QLatin1Char('\t') + escaped(entry.answer_to);
    return text;
}

} // namespace sim
