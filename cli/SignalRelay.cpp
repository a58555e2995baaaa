// SPDX-License-Identifier: GPL-3.0-or-later
// The part of the relay both platforms share; the handlers are in
// SignalRelay_posix.cpp and SignalRelay_win.cpp, chosen by the build.

#include "SignalRelay.h"

std::atomic<bool> SignalRelay::flag{false};
