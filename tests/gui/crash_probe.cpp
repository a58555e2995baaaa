// SPDX-License-Identifier: GPL-3.0-or-later
// A program that fails where nothing catches: a worker thread throws. The
// crash-handler test runs it to see the terminate path write its entry and
// end the program.

#include <thread>

#include "gui/CrashHandler.h"
#include "quellin/Errors.h"

[[gnu::noinline]] void throwFromWorker() {
    throw quellin::TimeoutError(110, QStringLiteral("Connection timed out"));
}

int main() {
    voltrace::installExceptHook();
    std::thread worker([] { throwFromWorker(); });
    worker.join();
    return 0;
}
