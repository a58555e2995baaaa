// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunControl.h"

namespace voltrace {

void RunControl::setStop() {
    stop = true;
    {
        // Taking the lock orders this with a waiter's check of the flags.
        std::lock_guard<std::mutex> lock(mutex);
    }
    changed.notify_all();
}

void RunControl::setSwitchClicked() {
    switch_clicked = true;
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
}

bool RunControl::waitForSwitch() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return switch_clicked.load() || stop.load(); });
    return switch_clicked.load();
}

} // namespace voltrace
