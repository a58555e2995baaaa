// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pixel switching board on the instrument's digital I/O port ("smartio"):
// its pin assignment and one operation per board function. Every operation
// but queryRiserID works on a session the caller holds open; each pin or
// direction command is followed by a 50 ms pause (through the session's clock).

#include <QString>
#include <QVariantList>

#include "quellin/ResponseValue.h"

namespace quellin {
class Device;
class SessionFactory;
} // namespace quellin

namespace voltrace {
namespace PixelBoard {

// Pins 0..11 carry pixels 1..12 (pin = pixel - 1).
constexpr int EXTERNAL = 12;        // the external BNC connection
constexpr int SMU_SWITCH = 13;      // 0: SMU 1's BNC, 1: SMU 2's
constexpr int LUX_SENSOR = 14;      // driven with the inverse of the enable flag
constexpr int RISER_CONNECTED = 15; // read to tell whether a riser board is present
constexpr double kPinPause = 0.05;

// The success flags are false only when a serial-port error interrupted the
// operation; other failures pass to the caller.
bool Initialise(quellin::Device& device);
bool Pixel(quellin::Device& device, int pixel, bool enable);
// Entries are converted as integers (a text must be a decimal integer, a real
// is truncated); an entry that does not convert is skipped.
bool PixelMultiple(quellin::Device& device, const QVariantList& pixel_list, bool enable);
bool ExternalBNC(quellin::Device& device, bool enable);
bool SwitchSMU(quellin::Device& device, int smu_no);
bool LuxSensor(quellin::Device& device, bool enable);
// The converted answer of the riser pin, or 0 (the number) after a serial-port error.
quellin::ResponseValue getRiserConnected(quellin::Device& device);
// True when a getRiserConnected answer means that no riser board is present.
bool riserAbsent(const quellin::ResponseValue& answer);
// The riser ID; 0 means no riser board.
int getRiserType(quellin::Device& device);
// Opens its own session (serial for "COM"/"com" addresses, else TCP 8888)
// with the quick bounds of SessionOptions and reads the riser ID; 0 on any
// failure, within about a second for an address that is dead or silent.
int queryRiserID(const QString& address);
int queryRiserID(const QString& address, quellin::SessionFactory& factory);

} // namespace PixelBoard
} // namespace voltrace
