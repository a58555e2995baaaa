// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A byte transport to one instrument: the serial link over its USB port or a
// TCP socket. A connection is open from its construction until close(); a
// session owns it and never reopens it.

#include <atomic>

#include <QByteArray>
#include <QString>

namespace quellin {

// How long an awaited read waits for the first byte of an answer before it
// gives up with a time-out error. The slowest measurement the instrument
// makes (32768 samples) answers well within a second; this bound only ends
// the wait for an instrument that will never answer.
constexpr double kAnswerTimeout = 10.0;

// How long a TCP connection attempt may take before it is given up. An
// instrument on the local network answers a connection request within
// milliseconds; 3 s let the request and its first repetition (sent after the
// 1 s initial retransmission time-out) be answered, where the system's own
// bound (over two minutes on Linux) would hold a run with nothing to show.
constexpr double kConnectTimeout = 3.0;

// The longest answer taken: far above any real answer (a reading is a few
// dozen bytes), so only an instrument that never stops sending reaches it.
constexpr int kMaxAnswerBytes = 64 * 1024;

// A read that awaits no answer ends at the link's silence; an instrument that
// keeps sending unasked never falls silent, so such a read also ends after
// this long, with what came.
constexpr double kUnaskedReadBound = 0.25;

// While a read waits, it looks at its session's stop request this often.
constexpr double kStopCheckInterval = 0.02;

class Connection {
public:
    virtual ~Connection() = default;
    // Collects an answer. With wait, blocks until at least one byte came (at
    // most the answer time-out, then TimeoutError); without, only takes what
    // is there. Each received chunk is decoded as UTF-8 by itself.
    virtual QString read(bool wait = true) = 0;
    // Sends the bytes as they are: no terminator of any kind.
    virtual void write(const QByteArray& bytes) = 0;
    void write(const QString& text) { write(text.toUtf8()); }
    virtual void close() = 0;

    void setAnswerTimeout(double seconds) { answer_timeout = seconds; }
    double answerTimeout() const { return answer_timeout; }
    // Only the TCP link reads differently with fast reads; the serial read
    // already ends when nothing is waiting.
    void setFastReads(bool on) { fast_reads = on; }
    bool fastReads() const { return fast_reads; }
    // A run's stop request: once it is set, a waiting read ends with
    // StopRequested. Null (the default) for sessions that are never stopped.
    void setStopFlag(const std::atomic<bool>* flag) { stop_flag = flag; }
    bool stopRequested() const { return stop_flag && stop_flag->load(); }

protected:
    // Raises StopRequested when the run has been asked to stop.
    void checkStop() const;
    // Raises InstrumentError when an answer has grown past kMaxAnswerBytes.
    static void checkLength(qsizetype bytes);

    double answer_timeout = kAnswerTimeout;
    bool fast_reads = false;
    const std::atomic<bool>* stop_flag = nullptr;
};

// Decodes one received chunk as UTF-8; invalid bytes, or a chunk that ends
// inside a character, raise a DecodeError.
QString decodeChunk(const QByteArray& bytes);

} // namespace quellin
