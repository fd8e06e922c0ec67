// Bounded polling for the tests: every wait has a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// How long a test waits by default for what another thread does.
constexpr std::chrono::milliseconds kWait{10000};

// Polls every `interval` until the condition holds or the time is up; true when it held.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(2))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}
