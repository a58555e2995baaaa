// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/PixelBoard.h"

#include <cmath>
#include <limits>
#include <optional>

#include "numbers/NumberText.h"
#include "quellin/Address.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SessionFactory.h"
#include "quellin/SessionOptions.h"

namespace voltrace {
namespace PixelBoard {

namespace {

constexpr int kPixelCount = 12;

// A double as the board's integer: truncated toward zero; values that name no
// integer (infinite, NaN, beyond int) do not convert.
std::optional<int> truncated(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = std::trunc(value);
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(whole);
}

std::optional<int> fromText(const QString& text) {
    const std::optional<long long> value = numbers::parseInteger(text);
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// The integer conversion of a pixel entry: integers stay, reals are truncated
// toward zero, a text must be a decimal integer; anything else does not convert.
std::optional<int> entryAsInteger(const QVariant& entry) {
    switch (static_cast<QMetaType::Type>(entry.userType())) {
    case QMetaType::Bool:
        return entry.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: {
        bool ok = false;
        const qlonglong value = entry.toLongLong(&ok);
        if (!ok || value < std::numeric_limits<int>::min() ||
            value > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(value);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return truncated(entry.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return fromText(entry.toString());
    default:
        return std::nullopt;
    }
}

// The riser ID that element 0 of an answer stands for. A plain number (which
// has no element 0) is taken as the ID itself; an array gives its first
// element, so several elements give the first one; a text its first
// character, which must be a digit.
std::optional<int> riserIdOf(const quellin::ResponseValue& answer) {
    if (answer.isNumber())
        return truncated(answer.number());
    if (answer.isArray() || answer.isMatrix())
        return truncated(answer.firstNumber());
    const quellin::ResponseValue first = answer.element0();
    if (first.isText())
        return fromText(first.text());
    return std::nullopt;
}

void setDirection(quellin::Device& device, int port, int direction) {
    device["smartio"]["set"]["direction"]["ppins"].call({port, direction},
                                                        quellin::CallOptions::noAnswer());
    device.clock().sleep(kPinPause);
}

void setPin(quellin::Device& device, int pin, const quellin::Arg& value) {
    device["smartio"]["set"]["value"]["pin"].call({pin, value}, quellin::CallOptions::noAnswer());
    device.clock().sleep(kPinPause);
}

// Runs board writes; a serial port that fails during them makes the board
// operation answer false instead of raising.
template <typename Writes> bool portWrites(Writes writes) {
    try {
        writes();
    } catch (const quellin::SerialPortError&) {
        return false;
    }
    return true;
}

} // namespace

bool Initialise(quellin::Device& device) {
    const bool directions_set = portWrites([&] {
        setDirection(device, 0, 0);
        setDirection(device, 1, 0);
    });
    if (!directions_set)
        return false;
    // Both report their own serial-port errors; the board is reset as far as
    // the port allows, and the flag only tells about the direction commands.
    QVariantList pixels;
    for (int pixel = 1; pixel <= kPixelCount; ++pixel)
        pixels.append(pixel);
    PixelMultiple(device, pixels, false);
    SwitchSMU(device, 0);
    return true;
}

bool Pixel(quellin::Device& device, int pixel, bool enable) {
    return portWrites([&] { setPin(device, pixel - 1, enable); });
}

bool PixelMultiple(quellin::Device& device, const QVariantList& pixel_list, bool enable) {
    return portWrites([&] {
        for (const QVariant& entry : pixel_list) {
            const std::optional<int> pixel = entryAsInteger(entry);
            if (!pixel)
                continue;
            setPin(device, *pixel - 1, enable);
        }
    });
}

bool ExternalBNC(quellin::Device& device, bool enable) {
    return portWrites([&] { setPin(device, EXTERNAL, enable); });
}

bool SwitchSMU(quellin::Device& device, int smu_no) {
    return portWrites([&] { setPin(device, SMU_SWITCH, smu_no); });
}

bool LuxSensor(quellin::Device& device, bool enable) {
    return portWrites([&] { setPin(device, LUX_SENSOR, !enable); });
}

quellin::ResponseValue getRiserConnected(quellin::Device& device) {
    try {
        // The riser pin can only be read while its port is an input; the
        // board is left with both ports driving again.
        setDirection(device, 0, 1);
        setDirection(device, 1, 1);
        const quellin::ResponseValue answer =
            device["smartio"]["get"]["value"]["pin"].call({RISER_CONNECTED});
        setDirection(device, 0, 0);
        setDirection(device, 1, 0);
        return answer;
    } catch (const quellin::SerialPortError&) {
        return quellin::ResponseValue(0.0);
    }
}

bool riserAbsent(const quellin::ResponseValue& answer) {
    if (answer.isNumber())
        return answer.number() == 0.0;
    if (answer.isArray())
        return answer.array().size() == 1 && answer.array().front() == 0.0;
    return false;
}

int getRiserType(quellin::Device& device) {
    quellin::ResponseValue answer;
    try {
        answer = device["smartio"]["get"]["rbid"].call();
    } catch (const quellin::SerialPortError&) {
        return 0;
    }
    if (answer.isZeroOrEmpty())
        return 0;
    try {
        return riserIdOf(answer).value_or(0);
    } catch (const quellin::QuellinError&) {
        return 0;
    }
}

int queryRiserID(const QString& address) {
    return queryRiserID(address, quellin::SessionFactory::system());
}

int queryRiserID(const QString& address, quellin::SessionFactory& factory) {
    const int port = quellin::addressPort(address, quellin::AddressRule::RiserQuery);
    try {
        // The window asks on its own thread whenever the address changes:
        // a dead or silent address must cost about a second, not minutes.
        std::unique_ptr<quellin::Device> device =
            factory.openWith(address, port, quellin::SessionOptions::quick());
        return getRiserType(*device);
    } catch (const std::exception&) {
        // An address that cannot be reached, a port that cannot be opened or
        // an answer that cannot be read all mean: no riser board to offer.
        return 0;
    }
}

} // namespace PixelBoard
} // namespace voltrace
