// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/Device.h"

#include "numbers/NumberText.h"
#include "quellin/Errors.h"
#include "quellin/Log.h"
#include "quellin/ResponseParser.h"
#include "quellin/SerialConnection.h"
#include "quellin/SocketConnection.h"

namespace quellin {

// Turns chained words and arguments into one command text, sends it and converts the answer.
// operator[] and call() gather the words in current_selection; call() joins and clears them,
// command() pauses, checks the stop flag, writes and reads, and ResponseParser makes the value.
// Settings and close() go to each link in the list, while commands use only the first.
Arg::Arg(int value) : text_form(numbers::formatInteger(value)) {}
Arg::Arg(long long value) : text_form(numbers::formatInteger(value)) {}
Arg::Arg(double value) : text_form(numbers::formatDouble(value)) {}
Arg::Arg(bool value) : text_form(numbers::formatBool(value)) {}

Device::Device(const QString& addr, int port, double serial_timeout, Clock& clock,
               const SessionOptions& options)
    : clock_ref(&clock) {
    if (port != 0)
        links.push_back(std::make_unique<SocketConnection>(addr, port, kSocketTimeout,
                                                           options.connect_timeout));
    else if (!addr.isEmpty())
        links.push_back(std::make_unique<SerialConnection>(addr, serial_timeout));
    // The setters walk the links that exist at that moment, so they must run after the link has
    // been added.
    setAnswerTimeout(options.answer_timeout);
    setFastReads(options.fast_reads);
    setStopFlag(options.stop);
}

// The move leaves the other session's list of links empty, so its destructor closes nothing that
// now belongs to this one.
Device::Device(Device&& other) noexcept
    : links(std::move(other.links)), current_selection(std::move(other.current_selection)),
      clock_ref(other.clock_ref), stop_flag(other.stop_flag) {}

Device::~Device() {
    close();
}

Device Device::USB(const QString& com, Clock& clock) {
    return Device(com, 0, 0.1, clock);
}

Device Device::Network(const QString& ip, Clock& clock) {
    return Device(ip, 8888, 0.1, clock);
}

// Words stay pending until call() takes them; a chain left without call() would go out in front of
// the next command.
Device& Device::operator[](const QString& word) {
    current_selection.append(word);
    return *this;
}

ResponseValue Device::call(std::initializer_list<Arg> args, const CallOptions& options) {
    return call(std::vector<Arg>(args), options);
}

ResponseValue Device::call(const std::vector<Arg>& args, const CallOptions& options) {
    for (const Arg& arg : args)
        current_selection.append(arg.text());
    // The pending words are gone before anything is sent, so that a failure
    // leaves nothing behind for the next command.
    const QString text = current_selection.join(QLatin1Char(' '));
    current_selection.clear();

    // The conversion is chosen before anything is sent.
    const bool known_format = !options.response || ResponseParser::hasFormatter(options.format);
    // An unknown format does not hold the command back: it is still sent, and its answer comes
    // back as raw text.
    if (!known_format)
        Log::write(LogLevel::Warning, QStringLiteral("Formatter not found"));

    const std::optional<QString> answer = command(text, options.response, options.sleep_time);
    if (!options.response || !known_format)
        return answer ? ResponseValue(*answer) : ResponseValue();
    return ResponseParser::convert(options.format, answer).value_or(ResponseValue());
}

std::optional<QString> Device::command(const QString& text, bool returns,
                                       std::optional<double> sleep_time) {
    // The pause comes before the stop check, so that a stop requested during the pause still keeps
    // this command from going out.
    if (sleep_time)
        clock_ref->sleep(*sleep_time);
    // A stopped run sends nothing more; the exchange before this one was
    // the last.
    if (stop_flag && stop_flag->load())
        throw StopRequested();
    Connection* link = connection();
    if (!link) {
        Log::write(LogLevel::Error,
                   QStringLiteral("Cannot send \"%1\": there is no open connection").arg(text));
        return std::nullopt;
    }
    link->write(text.toUtf8());
    try {
        // The read also runs when no answer is awaited; it then takes only what is there.
        return link->read(returns);
    } catch (const TimeoutError& e) {
        // An instrument that keeps sending without ending its answer runs
        // into the same bound as one that never answers.
        const QString what = e.strerror() == QLatin1String("answer did not end")
                                 ? QStringLiteral("the answer to \"%1\" did not end within %2 s")
                                 : QStringLiteral("no answer to \"%1\" within %2 s");
        // Raised anew with the same error number so that the text names the command and the bound;
        // other errors pass through unchanged.
        throw TimeoutError(e.errorNumber(),
                           what.arg(text, numbers::formatDouble(link->answerTimeout())));
    }
}

SerialNumber Device::serial() {
    const ResponseValue answer =
        (*this)[QStringLiteral("serial")].call({}, CallOptions::withFormat(QStringLiteral("none")));
    return SerialNumber::fromAnswer(answer.isText() ? answer.text() : QString());
}

void Device::close() {
    // The links stay in the list, so the destructor closes them again after an explicit close(); a
    // Connection has to accept a repeated close.
    for (auto& link : links)
        if (link)
            link->close();
}

Connection* Device::connection() const {
    return links.empty() ? nullptr : links.front().get();
}

void Device::addConnection(std::unique_ptr<Connection> connection) {
    links.push_back(std::move(connection));
}

void Device::setAnswerTimeout(double seconds) {
    for (auto& link : links)
        link->setAnswerTimeout(seconds);
}

void Device::setFastReads(bool on) {
    for (auto& link : links)
        link->setFastReads(on);
}

void Device::setStopFlag(const std::atomic<bool>* flag) {
    // The session keeps its own pointer because command() checks it before it looks for a link.
    // The flag is not owned and must outlive its use here.
    stop_flag = flag;
    for (auto& link : links)
        link->setStopFlag(flag);
}

} // namespace quellin
