// Tests of the rate limit for repeated log lines.
#include "vision/LogInterval.h"

#include <atomic>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "tests/support/CaseName.h"

namespace {

// Ten seconds in nanoseconds, the interval every claim below is measured against; the stamps
// passed to ClaimAt are nanosecond counts.
constexpr long long kTen = 10'000'000'000LL;

// One pair of claim times, with whether the second claim is granted after the first one was.
struct ClaimCase {
    const char* name;
    long long first;   // time of the first (due) claim
    long long second;  // time of the next claim
    bool due;
    // The case's name, as the test list shows it.
    friend void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }
};

class LogIntervalClaimTest : public ::testing::TestWithParam<ClaimCase> {};

// The second claim is granted once the gap reaches kTen: a gap of kTen - 1 (the ExactlyTenSeconds
// case) is refused and a gap of kTen is granted.
TEST_P(LogIntervalClaimTest, IsDueOnlyAfterMoreThanTenSeconds)
{
    const ClaimCase& c = GetParam();
    LogInterval interval;
    ASSERT_TRUE(interval.ClaimAt(c.first)) << "never claimed is due";
    EXPECT_EQ(interval.ClaimAt(c.second), c.due);
}

// ClockWentBack shows that a stamp earlier than the last one is refused. WholeClockRange spans max
// - (min + 1), a gap about 2^64 that does not fit in a long long, yet the claim must still be
// granted. NegativeTimes has a gap of 2 * kTen - 1.
INSTANTIATE_TEST_SUITE_P(
    Times, LogIntervalClaimTest,
    ::testing::Values(ClaimCase{"SameTime", 5, 5, false}, ClaimCase{"ExactlyTenSeconds", 5, 5 + kTen - 1, false},
                      ClaimCase{"OneNanosecondMore", 5, 5 + kTen, true},
                      ClaimCase{"ClockWentBack", kTen * 3, kTen, false},
                      ClaimCase{"FirstAtLowestTime", std::numeric_limits<long long>::min() + 1, 0, true},
                      ClaimCase{"WholeClockRange", std::numeric_limits<long long>::min() + 1,
                                std::numeric_limits<long long>::max(), true},
                      ClaimCase{"NegativeTimes", -3 * kTen, -kTen - 1, true}),
    CaseName());

// Trace: 0 is granted, kTen / 2 is refused, and kTen is granted because the gap from the stamp at
// 0 is kTen. 2 * kTen - 1 is only kTen - 1 after the new stamp and is refused; 2 * kTen + 1 is
// granted.
TEST(LogIntervalTest, ClaimingRestartsTheIntervalAndARefusedClaimDoesNot)
{
    LogInterval interval;
    EXPECT_TRUE(interval.ClaimAt(0));
    EXPECT_FALSE(interval.ClaimAt(kTen / 2));
    EXPECT_TRUE(interval.ClaimAt(kTen));  // counted from 0, not from the refused claim
    EXPECT_FALSE(interval.ClaimAt(kTen + kTen - 1));
    EXPECT_TRUE(interval.ClaimAt(kTen + kTen + 1));
}

// Each object keeps its own stamp, so both first claims are granted and both later claims at 2 are
// refused, each judged against that object's own stamp.
TEST(LogIntervalTest, EachObjectOwnsItsStamp)
{
    LogInterval one;
    LogInterval two;
    EXPECT_TRUE(one.ClaimAt(0));
    EXPECT_TRUE(two.ClaimAt(1));
    EXPECT_FALSE(one.ClaimAt(2));
    EXPECT_FALSE(two.ClaimAt(2));
}

// Time that FakeClock reports; the test sets it before each Claim().
long long fakeNowNs = 0;
long long FakeClock() { return fakeNowNs; }

// SetClock returns the clock it replaces, so putting previous back must hand back &FakeClock.
// Claim() uses the same kTen rule as ClaimAt: 42 + kTen - 1 is refused and 42 + kTen is granted.
TEST(LogIntervalTest, ClaimRunsOnTheClockTestsSet)
{
    const LogInterval::Clock previous = LogInterval::SetClock(&FakeClock);
    fakeNowNs = 42;
    EXPECT_EQ(LogInterval::NowNs(), 42);
    LogInterval interval;
    EXPECT_TRUE(interval.Claim());
    fakeNowNs = 42 + kTen - 1;
    EXPECT_FALSE(interval.Claim());
    fakeNowNs = 42 + kTen;
    EXPECT_TRUE(interval.Claim());
    EXPECT_EQ(LogInterval::SetClock(previous), &FakeClock);

    // The monotonic clock again: a fresh stamp is due once, then not within the run.
    LogInterval real;
    // Two back-to-back claims on the real clock are far less than ten seconds apart, so only the
    // first is granted.
    EXPECT_TRUE(real.Claim());
    EXPECT_FALSE(real.Claim());
}

// Eight threads try 1000 claims each, all at time 7. Only the first claim on the fresh stamp can
// be granted, so exactly one win in 8000 tries shows that the check and the stamp update act as
// one step.
TEST(LogIntervalTest, OfThreadsClaimingAtOnceExactlyOneWins)
{
    LogInterval interval;
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&interval, &wins] {
            for (int round = 0; round < 1000; ++round) {
                if (interval.ClaimAt(7)) {
                    ++wins;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wins.load(), 1);
}

}  // namespace
