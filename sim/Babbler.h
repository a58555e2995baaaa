// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fault "babble": an instrument that sends a byte now and then on an
// open link, unasked and forever, whether or not a command came. One
// Babbler serves one link (a TCP connection or the serial port); it reads
// the interval from the instrument's faults when the link opens and again
// whenever the faults change.

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace sim {

class Instrument;

class Babbler : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QByteArray&)>;

    // The byte a babbling instrument sends.
    static constexpr char kByte = 'x';

    Babbler(Instrument& instrument, Writer writer, QObject* parent = nullptr);

    // Starts, retimes or stops the babble after the faults' interval.
    void update();
    void stop() { timer.stop(); }
    bool isBabbling() const { return timer.isActive(); }

private:
    Instrument& instrument;
    Writer write;
    QTimer timer;
};

} // namespace sim
