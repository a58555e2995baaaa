// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/AnswerQueue.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Rounds to the nearest nanosecond rather than cutting off, so a product that lands just under a
// whole number does not lose one.
qint64 toNs(double seconds) {
    return static_cast<qint64>(std::llround(seconds * 1e9));
}

} // namespace

AnswerQueue::AnswerQueue(Writer writer, Action action, QObject* parent)
    : QObject(parent), write(std::move(writer)), act(std::move(action)) {
    // Due times are readings of this clock, so it must run before the first push.
    clock.start();
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &AnswerQueue::sendDue);
}

void AnswerQueue::push(const Reply& reply) {
    if (reply.bytes.isEmpty() && reply.after == Reply::After::Nothing)
        return;
    // The delay counts from the later of now and the last due time. At 5 ms, with the last piece
    // due at 20 ms, a delay of 10 ms gives 30 ms.
    qint64 due = std::max(clock.nsecsElapsed(), last_due_ns) + toNs(reply.delay);
    QByteArray bytes = reply.bytes;
    // The terminator held back: the rest goes out as usual, the terminator
    // on its own afterwards.
    QByteArray terminator;
    // A one-byte answer is never cut here, so at least one piece always goes out ahead of the held
    // terminator.
    if (reply.late_terminator > 0.0 && bytes.size() > 1 &&
        (bytes.endsWith('\n') || bytes.endsWith('\0'))) {
        terminator = bytes.right(1);
        bytes.chop(1);
    }
    // Dripping wins over splitting when both are set. Three bytes at 10 ms go out at due, due + 10
    // ms and due + 20 ms.
    if (reply.drip_interval > 0.0 && bytes.size() > 1) {
        for (int i = 0; i < bytes.size(); ++i) {
            if (i > 0)
                due += toNs(reply.drip_interval);
            add(bytes.mid(i, 1), due, Reply::After::Nothing);
        }
    } else if (reply.split_gap > 0.0 && bytes.size() > 1) {
        const int half = bytes.size() / 2;
        add(bytes.left(half), due, Reply::After::Nothing);
        due += toNs(reply.split_gap);
        add(bytes.mid(half), due, Reply::After::Nothing);
    } else if (!bytes.isEmpty()) {
        add(bytes, due, Reply::After::Nothing);
    }
    if (!terminator.isEmpty()) {
        due += toNs(reply.late_terminator);
        add(terminator, due, Reply::After::Nothing);
    }
    // Must come before the action's piece is added, while back() still holds the answer's final
    // byte.
    if (!reply.bytes.isEmpty()) {
        Piece& last = pieces.back();
        last.last = true;
        last.command = reply.command;
        last.answer = reply.bytes;
    }
    if (reply.after != Reply::After::Nothing)
        add(QByteArray(), due, reply.after);
    sendDue();
}

void AnswerQueue::add(const QByteArray& bytes, qint64 due_ns, Reply::After after) {
    Piece piece;
    piece.bytes = bytes;
    piece.due_ns = due_ns;
    piece.after = after;
    pieces.push_back(piece);
    last_due_ns = due_ns;
}

void AnswerQueue::reset() {
    pieces.clear();
    timer.stop();
}

void AnswerQueue::sendDue() {
    while (!pieces.empty() && pieces.front().due_ns <= clock.nsecsElapsed()) {
        // Copied and removed before any callback runs, so a callback may push or reset without
        // disturbing this piece.
        const Piece piece = pieces.front();
        pieces.pop_front();
        const bool written = piece.bytes.isEmpty() || write(piece.bytes);
        if (piece.last && written && delivered)
            delivered(piece.command, piece.answer);
        if (piece.after != Reply::After::Nothing) {
            // The action may delete the link and this queue with it.
            act(piece.after);
            return;
        }
    }
    schedule();
}

void AnswerQueue::schedule() {
    if (pieces.empty()) {
        timer.stop();
        return;
    }
    const qint64 wait_ns = pieces.front().due_ns - clock.nsecsElapsed();
    // Rounds up to whole milliseconds, 1.2 ms to 2, since rounding down would wake the queue
    // before the piece is due.
    timer.start(static_cast<int>(std::max<qint64>(0, (wait_ns + 999999) / 1000000)));
}

} // namespace sim
