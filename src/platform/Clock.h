#pragma once

#include <chrono>
#include <cstdint>

// The one source of time of the program, so that tests can set it.
namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    // Wall-clock time; converted to local date-time values by common/DateTime.
    virtual std::chrono::system_clock::time_point Now() const = 0;
    // Milliseconds from an arbitrary start, never going back.
    virtual uint64_t TickMs() const = 0;
    // Waits; a test clock advances itself instead.
    virtual void SleepMs(uint32_t ms) = 0;
};

class SystemClock : public IClock {
public:
    std::chrono::system_clock::time_point Now() const override;
    uint64_t TickMs() const override;
    void SleepMs(uint32_t ms) override;
};

} // namespace platform
