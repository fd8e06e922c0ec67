// Rate limit for repeated log lines: a line owned by a LogInterval is printed at
// most once per 10 s.
#pragma once

#include <atomic>
#include <limits>

// One stamp per repeated line. The line is due when it was never claimed or
// when more than 10 s (more than 9,999,999,999 ns) passed since the last
// claim; claiming a due line restarts the interval. Safe to share between
// threads: of two threads claiming at once, one wins.
class LogInterval {
public:
    using Clock = long long (*)();

    static constexpr long long kIntervalNs = 9'999'999'999LL;

    // True when the line is due now; the caller prints it. Restarts the interval then.
    bool Claim();
    // The same at a given time of the clock.
    bool ClaimAt(long long nowNs);

    // The clock the intervals run on, in nanoseconds (monotonic).
    static long long NowNs();
    // The steady clock itself, whatever replacement is set.
    static long long MonotonicNowNs();
    // Test seam: replaces the clock for every LogInterval claimed without a
    // time; null restores the monotonic clock. Returns the previous replacement.
    static Clock SetClock(Clock clock);

private:
    static constexpr long long kNeverClaimed = std::numeric_limits<long long>::min();

    std::atomic<long long> lastClaimNs{kNeverClaimed};
};
