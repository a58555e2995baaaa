// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A short-lived command session with one instrument. A command is built as a
// path of words ("smu1", "set", "range"), followed by arguments, and sent as
// one text joined by single blanks with nothing before or after it:
//
//     Device dev = Device::USB("COM3");
//     dev["smu1"]["set"]["range"].call({3}, CallOptions::noAnswer());
//     double i = dev["smu2"]["measurei"].call().firstNumber();
//
// Every command waits 1 ms first. The session closes its connection when it
// goes out of scope, also when a failure leaves the scope.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "quellin/Clock.h"
#include "quellin/Connection.h"
#include "quellin/ResponseValue.h"
#include "quellin/SerialNumber.h"
#include "quellin/SessionOptions.h"

namespace quellin {

constexpr double kCommandPause = 0.001;

// One item of a command: a word or text, an integer, a floating-point value or
// a boolean, each with its own text form.
class Arg {
public:
    Arg(const char* word) : text_form(QString::fromUtf8(word)) {}
    Arg(const QString& word) : text_form(word) {}
    Arg(int value);
    Arg(long long value);
    Arg(double value);
    Arg(bool value);
    const QString& text() const { return text_form; }

private:
    QString text_form;
};

struct CallOptions {
    bool response = true; // false: no answer is awaited
    QString format = QStringLiteral("auto");
    std::optional<double> sleep_time = kCommandPause;

    static CallOptions noAnswer() {
        CallOptions o;
        o.response = false;
        return o;
    }
    static CallOptions withFormat(const QString& name) {
        CallOptions o;
        o.format = name;
        return o;
    }
};

class Device {
public:
    // A non-zero port opens a socket connection to addr:port; otherwise a
    // non-empty addr opens the serial port of that name with serial_timeout
    // as its read time-out; otherwise the session has no connection.
    // Opening failures pass to the caller. `options` bound the connection
    // attempt and every awaited answer.
    Device(const QString& addr = QString(), int port = 0, double serial_timeout = 0.1,
           Clock& clock = Clock::system(), const SessionOptions& options = SessionOptions());
    ~Device();
    Device(Device&&) noexcept;
    Device& operator=(Device&&) = delete;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    static Device USB(const QString& com, Clock& clock = Clock::system());
    static Device Network(const QString& ip, Clock& clock = Clock::system());

    // Word access: appends a word to the pending command.
    Device& operator[](const QString& word);
    Device& operator[](const char* word) { return (*this)[QString::fromUtf8(word)]; }

    // Appends the arguments, sends the whole command and returns the answer
    // converted by the chosen format (no value when no answer is awaited and
    // nothing came).
    ResponseValue call(std::initializer_list<Arg> args = {}, const CallOptions& options = {});
    ResponseValue call(const std::vector<Arg>& args, const CallOptions& options = {});

    // Sends one finished command text and returns the raw text read; no value
    // when the session has no connection.
    std::optional<QString> command(const QString& text, bool returns = false,
                                   std::optional<double> sleep_time = kCommandPause);

    // Asks the instrument for its serial number; every call sends "serial".
    SerialNumber serial();

    void close();
    Connection* connection() const;
    void addConnection(std::unique_ptr<Connection> connection);
    const std::vector<std::unique_ptr<Connection>>& connections() const { return links; }
    const QStringList& currentSelection() const { return current_selection; }
    Clock& clock() const { return *clock_ref; }

    // Bound on the wait for the first byte of an awaited answer, applied to
    // the session's connections.
    void setAnswerTimeout(double seconds);
    // Fast reads on or off for the session's connections.
    void setFastReads(bool on);
    // The run's stop request for this session and its connections: once it
    // is set, the next command raises StopRequested instead of going out,
    // and a waiting read ends with it.
    void setStopFlag(const std::atomic<bool>* flag);

private:
    std::vector<std::unique_ptr<Connection>> links;
    QStringList current_selection;
    Clock* clock_ref;
    const std::atomic<bool>* stop_flag = nullptr;
};

} // namespace quellin
