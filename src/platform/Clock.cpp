/*
 * Serves wall time from the system clock but ticks from the steady one, so setting the computer's
 * clock does not disturb measured intervals.
 */
#include "platform/Clock.h"

#include <thread>

namespace platform {

std::chrono::system_clock::time_point SystemClock::Now() const {
    return std::chrono::system_clock::now();
}

uint64_t SystemClock::TickMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SystemClock::SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
