// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The outgoing side of one link (a TCP connection or the serial port): sends
// the instrument's answers at their time, in order, whole, in two pieces or
// byte by byte, and then carries out what the reply asks for afterwards
// (closing the connection, vanishing the port). An answer never overtakes an
// earlier one on the same link. Once the last byte of an answer is written,
// the queue says so (for the transcript's record of answers), unless the
// link could not take it.

#include <deque>
#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "sim/Instrument.h"

namespace sim {

class AnswerQueue : public QObject {
    Q_OBJECT
public:
    // Gives false when the link could not take the bytes (it is gone).
    using Writer = std::function<bool(const QByteArray&)>;
    using Action = std::function<void(Reply::After)>;
    using Delivered = std::function<void(const QByteArray& command, const QByteArray& answer)>;

    AnswerQueue(Writer writer, Action action, QObject* parent = nullptr);
    void setOnDelivered(Delivered callback) { delivered = std::move(callback); }

    void push(const Reply& reply);
    // Forgets everything, the actions too: the link itself is gone.
    void reset();
    bool isEmpty() const { return pieces.empty(); }

private:
    struct Piece {
        QByteArray bytes;
        qint64 due_ns = 0;
        Reply::After after = Reply::After::Nothing;
        bool last = false;  // the last piece of an answer
        QByteArray command; // set on the last piece: the command answered
        QByteArray answer;  // and the whole answer
    };
    void add(const QByteArray& bytes, qint64 due_ns, Reply::After after);
    void sendDue();
    void schedule();

    Writer write;
    Action act;
    Delivered delivered;
    std::deque<Piece> pieces;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last_due_ns = 0;
};

} // namespace sim
