// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test doubles for the instrument side: a clock that only records pauses, a
// connection that records what is written and answers from a script, and a
// session factory that opens sessions on such connections. All of them write
// into one shared transcript, so a test can assert the exact sequence of
// sessions, commands and pauses:
//
//     open COM3 0
//     > smu1 set range 1
//     pause 0.05
//     > smu1 oneshot 0.0
//     close
//
// The 1 ms pause that precedes every command is recorded separately
// (commandPauses) and left out of the transcript, since it is always there.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "numbers/NumberText.h"
#include "quellin/Clock.h"
#include "quellin/Connection.h"
#include "quellin/Device.h"
#include "quellin/SessionFactory.h"

namespace fake {

struct Transcript {
    QStringList events;
    int command_pauses = 0;
    // Commands only, without sessions and pauses.
    QStringList commands() const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(QLatin1String("> ")))
                out.append(e.mid(2));
        return out;
    }
    int count(const QString& event) const { return events.count(event); }
};

class FakeClock : public quellin::Clock {
public:
    explicit FakeClock(Transcript& t) : transcript(t) {}
    void sleep(double seconds) override {
        if (seconds == quellin::kCommandPause) {
            ++transcript.command_pauses;
        } else {
            transcript.events.append(QStringLiteral("pause ") + numbers::formatDouble(seconds));
        }
        now += seconds;
        if (on_sleep)
            on_sleep(now);
    }
    double monotonic() override { return now; }
    // One pause in the transcript, however it ends; a flag set by on_sleep
    // (or before) ends it.
    bool sleepUnless(double seconds, const std::atomic<bool>& flag) override {
        if (flag.load())
            return false;
        sleep(seconds);
        return !flag.load();
    }

    double now = 1000.0;
    // Called after every sleep with the new time (to set a stop flag mid-wait, say).
    std::function<void(double)> on_sleep;

private:
    Transcript& transcript;
};

// Answers a command text; no value means the instrument sends nothing.
using Responder = std::function<std::optional<QString>(const QString& command)>;

class FakeConnection : public quellin::Connection {
public:
    FakeConnection(Transcript& t, Responder r) : transcript(t), responder(std::move(r)) {}
    QString read(bool wait) override {
        if (!wait)
            return QString();
        const std::optional<QString> answer = responder ? responder(last_command) : std::nullopt;
        return answer.value_or(QString());
    }
    void write(const QByteArray& bytes) override {
        last_command = QString::fromUtf8(bytes);
        transcript.events.append(QStringLiteral("> ") + last_command);
        if (on_write)
            on_write(last_command); // may throw, as a vanished port does
    }
    using quellin::Connection::write;
    void close() override {
        if (!closed)
            transcript.events.append(QStringLiteral("close"));
        closed = true;
    }

    std::function<void(const QString&)> on_write;

private:
    Transcript& transcript;
    Responder responder;
    QString last_command;
    bool closed = false;
};

class FakeSessionFactory : public quellin::SessionFactory {
public:
    FakeSessionFactory() : clock_(transcript) {}

    std::unique_ptr<quellin::Device> open(const QString& address, int port) override {
        ++opened;
        transcript.events.append(QStringLiteral("open %1 %2").arg(address).arg(port));
        if (on_open)
            on_open(opened, address, port); // may throw, as a missing port does
        auto device = std::make_unique<quellin::Device>(QString(), 0, 0.1, clock_);
        auto connection = std::make_unique<FakeConnection>(transcript, responder);
        connection->on_write = on_write;
        device->addConnection(std::move(connection));
        return device;
    }
    std::unique_ptr<quellin::Device> openWith(const QString& address, int port,
                                              const quellin::SessionOptions& options) override {
        if (options.fast_reads)
            ++fast_read_sessions;
        return SessionFactory::openWith(address, port, options);
    }
    quellin::Clock& clock() override { return clock_; }
    FakeClock& fakeClock() { return clock_; }

    Transcript transcript;
    Responder responder;
    // Called with the running number of the session (1 for the first).
    std::function<void(int, const QString&, int)> on_open;
    std::function<void(const QString&)> on_write;
    int opened = 0;
    // Sessions opened with fast reads on.
    int fast_read_sessions = 0;

private:
    FakeClock clock_;
};

} // namespace fake
