#pragma once

#include "platform/Clock.h"

#include <vector>

// A clock that tests set; sleeping advances it instead of waiting.
class FakeClock : public platform::IClock {
public:
    std::chrono::system_clock::time_point Now() const override { return now; }
    uint64_t TickMs() const override { return tick; }
    void SleepMs(uint32_t ms) override {
        tick += ms;
        now += std::chrono::milliseconds(ms);
        sleeps.push_back(ms);
    }

    std::chrono::system_clock::time_point now{};
    uint64_t tick = 0;
    std::vector<uint32_t> sleeps;
};
