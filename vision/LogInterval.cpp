// Rate limit for repeated log lines: the claim rule and its clock.
#include "vision/LogInterval.h"

#include <chrono>

namespace {

std::atomic<LogInterval::Clock> testClock{nullptr};

}  // namespace

bool LogInterval::Claim() { return ClaimAt(NowNs()); }

bool LogInterval::ClaimAt(long long nowNs)
{
    long long last = lastClaimNs.load();
    // The difference is taken unsigned, and only forward, so no pair of clock
    // values can overflow it; a clock that went back is never due.
    while (last == kNeverClaimed ||
           (nowNs > last && static_cast<unsigned long long>(nowNs) - static_cast<unsigned long long>(last) >
                                static_cast<unsigned long long>(kIntervalNs))) {
        if (lastClaimNs.compare_exchange_weak(last, nowNs)) {
            return true;
        }
    }
    return false;
}

long long LogInterval::NowNs()
{
    const Clock clock = testClock.load();
    return clock != nullptr ? clock() : MonotonicNowNs();
}

long long LogInterval::MonotonicNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

LogInterval::Clock LogInterval::SetClock(Clock clock) { return testClock.exchange(clock); }
