// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Simulator.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include "sim/InstrumentHost.h"

namespace sim {

// Runs an InstrumentHost on a background QThread and lets other threads drive it through blocking
// calls. start() builds the host, moves it to the thread and opens it there; stop() deletes it
// there and then ends the thread. Calls that concern the links are queued to that thread and wait
// for the result, so they must not come from the thread itself, which would deadlock. New
// transcript entries and serial changes both reach noticeChange(), which bumps a counter that
// waitUntil() watches; the waitFor methods are questions put to it.
Simulator::Simulator(const SimConfig& config) : cfg(config) {
    record.setOnAdded([this] { noticeChange(); });
}

Simulator::~Simulator() {
    // Closing the transports can still add entries, so the thread ends before the callback goes.
    // The callback captures this and locks notice_mutex, which is destroyed before record.
    stop();
    record.setOnAdded(nullptr);
}

bool Simulator::start() {
    if (host)
        return true;
    error_text.clear();
    // A failure here leaves nothing to undo, since the thread does not exist yet.
    if (!cfg.transcript_file.isEmpty() && !record.openFile(cfg.transcript_file, &error_text))
        return false;
    thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("quellin-sim %1").arg(cfg.address));
    thread->start();
    auto* created = new InstrumentHost(cfg, record);
    // Called on the simulator's thread; only wakes the waiters.
    QObject::connect(created, &InstrumentHost::serialChanged, [this] { noticeChange(); });
    created->moveToThread(thread.get());
    bool ok = false;
    QString why;
    // ok and why are locals captured by reference, which holds only because the call blocks until
    // the lambda has run.
    QMetaObject::invokeMethod(
        created, [created, &ok, &why] { ok = created->start(&why); }, Qt::BlockingQueuedConnection);
    // Set even when opening failed, so that stop() finds the host and deletes it on its own
    // thread.
    host = created;
    if (!ok) {
        stop();
        error_text = why;
        return false;
    }
    return true;
}

void Simulator::stop() {
    if (host) {
        InstrumentHost* h = host;
        host = nullptr;
        // The transports belong to the simulator's thread and close there.
        QMetaObject::invokeMethod(
            h, [h] { delete h; }, Qt::BlockingQueuedConnection);
    }
    if (thread) {
        // Only after the host is deleted: the blocking call above needs the thread's event loop
        // still running.
        thread->quit();
        thread->wait();
        thread.reset();
    }
    record.closeFile();
    // Wakes waiters whose question is answered by the stop itself, such as waitForSerialGone().
    noticeChange();
}

QString Simulator::ptyPath() const {
    QString path;
    if (host)
        QMetaObject::invokeMethod(
            host, [this, &path] { path = host->ptyPath(); }, Qt::BlockingQueuedConnection);
    return path;
}

QString Simulator::readyFields() const {
    QString fields;
    if (host)
        QMetaObject::invokeMethod(
            host, [this, &fields] { fields = host->readyFields(); }, Qt::BlockingQueuedConnection);
    return fields;
}

double Simulator::modelCurrent(int pixel, double volts) const {
    return host ? host->instrument().modelCurrent(pixel, volts) : 0.0;
}

double Simulator::secondaryCurrent(double volts) const {
    return host ? host->instrument().secondaryCurrent(volts) : 0.0;
}

ChannelState Simulator::channel(int index) const {
    return host ? host->instrument().channel(index) : ChannelState();
}

bool Simulator::pin(int p) const {
    return host && host->instrument().pin(p);
}

QList<int> Simulator::connectedPixels() const {
    return host ? host->instrument().connectedPixels() : QList<int>();
}

void Simulator::setFaults(const Faults& faults) {
    // Kept in cfg as well, so that a later start() builds its host with these faults.
    cfg.faults = faults;
    if (host) {
        host->instrument().setFaults(faults);
        // The links live on the simulator's thread.
        InstrumentHost* h = host;
        QMetaObject::invokeMethod(
            h, [h] { h->faultsChanged(); }, Qt::BlockingQueuedConnection);
    }
}

Faults Simulator::faults() const {
    return host ? host->instrument().faults() : cfg.faults;
}

void Simulator::setRiser(bool present, int id) {
    cfg.riser_present = present;
    cfg.riser_id = id;
    if (host)
        host->instrument().setRiser(present, id);
}

void Simulator::setPixelModel(int pixel, const DeviceModel& model) {
    // Pixels count from 1 but the array from 0: pixel 12 is stored at index 11.
    if (pixel == 0)
        cfg.no_pixel_load = model;
    else if (pixel >= 1 && pixel <= SimConfig::kPixels)
        cfg.pixels[pixel - 1] = model;
    if (host)
        host->instrument().setPixelModel(pixel, model);
}

void Simulator::unplugSerial() {
    if (host)
        QMetaObject::invokeMethod(
            host, [this] { host->unplugSerial(); }, Qt::BlockingQueuedConnection);
}

// Without a host this gives false and leaves errorString() at its earlier text.
bool Simulator::replugSerial() {
    bool ok = false;
    if (host)
        QMetaObject::invokeMethod(
            host, [this, &ok] { ok = host->replugSerial(&error_text); },
            Qt::BlockingQueuedConnection);
    return ok;
}

void Simulator::noticeChange() {
    QMutexLocker lock(&notice_mutex);
    // A counter rather than a flag, so that several waiters can each compare it with the value
    // they last saw.
    ++changes;
    notice_changed.wakeAll();
}

bool Simulator::waitUntil(const std::function<bool()>& reached, int timeout_ms) const {
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        quint64 seen;
        {
            QMutexLocker lock(&notice_mutex);
            // Noted before the question is asked. If seen is 7 and a change during reached() makes
            // it 8, the wait below is skipped and the question asked again, so no change is
            // missed.
            seen = changes;
        }
        // Looked at without the lock: the question may need the simulator's
        // thread, which takes the lock to report a change.
        if (reached())
            return true;
        bool expired = false;
        {
            QMutexLocker lock(&notice_mutex);
            // The loop absorbs wakeups that come without a change.
            while (changes == seen && !expired)
                expired = !notice_changed.wait(&notice_mutex, deadline);
        }
        // One last look, as the state may have been reached just as the time ran out.
        if (expired)
            return reached();
    }
}

bool Simulator::waitForCommands(int count, int timeout_ms) const {
    return waitUntil([this, count] { return record.commands().size() >= count; }, timeout_ms);
}

bool Simulator::waitForClosed(int count, int timeout_ms) const {
    return waitUntil(
        [this, count] {
            // Counted afresh from the transcript, so clearTranscript() also resets what this wait
            // has seen.
            int closed = 0;
            for (const TranscriptEntry& e : record.entries())
                closed += e.kind == TranscriptEntry::Kind::Close ? 1 : 0;
            return closed >= count;
        },
        timeout_ms);
}

bool Simulator::waitForSerialGone(int timeout_ms) const {
    // The path is also empty when no host is running, and the wait then succeeds at once.
    return waitUntil([this] { return ptyPath().isEmpty(); }, timeout_ms);
}

bool Simulator::waitForSerialAnswersSent(int timeout_ms) const {
    return waitUntil(
        [this] {
            bool pending = false;
            if (host)
                QMetaObject::invokeMethod(
                    host, [this, &pending] { pending = host->serialAnswersPending(); },
                    Qt::BlockingQueuedConnection);
            return !pending;
        },
        timeout_ms);
}

} // namespace sim
