#include "quellin/Clock.h"

#include <chrono>
#include <thread>

namespace quellin {

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

void SystemClock::sleep(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double SystemClock::monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace quellin
