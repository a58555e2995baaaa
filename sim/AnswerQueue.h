#pragma once

// The outgoing side of one link (a TCP connection or the serial port): sends
// the instrument's answers at their time, in order, whole, in two pieces or
// byte by byte, and then carries out what the reply asks for afterwards
// (closing the connection, vanishing the port). An answer never overtakes an
// earlier one on the same link.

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
    using Writer = std::function<void(const QByteArray&)>;
    using Action = std::function<void(Reply::After)>;

    AnswerQueue(Writer writer, Action action, QObject* parent = nullptr);

    void push(const Reply& reply);
    // Forgets everything, the actions too: the link itself is gone.
    void reset();
    bool isEmpty() const { return pieces.empty(); }

private:
    struct Piece {
        QByteArray bytes;
        qint64 due_ns = 0;
        Reply::After after = Reply::After::Nothing;
    };
    void add(const QByteArray& bytes, qint64 due_ns, Reply::After after);
    void sendDue();
    void schedule();

    Writer write;
    Action act;
    std::deque<Piece> pieces;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last_due_ns = 0;
};

} // namespace sim
