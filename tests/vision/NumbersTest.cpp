// Tests of the number helpers: clamped conversions to int and quarter turns.
#include "vision/Numbers.h"

#include <climits>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
namespace {

// Non-finite inputs, which the conversions must not pass through as undefined casts.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A value with its expected truncated and rounded results; ClampToInt and TruncToInt share the
// truncated column.
struct ConversionCase {
    double value;
    int truncated;
    int rounded;
};

// Rounding goes half away from zero (2.5 gives 3, -0.5 gives -1), and out-of-range values
// saturate. 2147483646.5 truncates to 2147483646 but rounds past INT_MAX - 1 and saturates to
// INT_MAX.
TEST(NumbersTest, ConversionsClampIntoTheIntRangeAndRoundHalfAwayFromZero)
{
    const ConversionCase cases[] = {
        {0.0, 0, 0},
        {2.5, 2, 3},
        {-2.5, -2, -3},
        {2.4999, 2, 2},
        {-0.5, 0, -1},
        {1e300, INT_MAX, INT_MAX},
        {kInf, INT_MAX, INT_MAX},
        {-kInf, INT_MIN, INT_MIN},
        {2147483647.7, INT_MAX, INT_MAX},
        {-2147483648.7, INT_MIN, INT_MIN},
        {2147483646.5, 2147483646, INT_MAX},
        {-1e300, INT_MIN, INT_MIN},
    };
    for (const ConversionCase& c : cases) {
        EXPECT_EQ(Numbers::ClampToInt(c.value), c.truncated) << c.value;
        EXPECT_EQ(Numbers::TruncToInt(c.value), c.truncated) << c.value;
        EXPECT_EQ(Numbers::RoundToInt(c.value), c.rounded) << c.value;
    }
    // NaN yields the fallback argument, which is 0 when none is given.
    EXPECT_EQ(Numbers::ClampToInt(kNan), 0);
    EXPECT_EQ(Numbers::ClampToInt(kNan, 7), 7);
    EXPECT_EQ(Numbers::RoundToInt(kNan), 0);
    EXPECT_EQ(Numbers::RoundToInt(kNan, -4), -4);
}

// The result is the value modulo 4 brought into 0..3, so -1 and -5 give 3. INT_MIN is a multiple
// of 4 and gives 0, and INT_MAX leaves remainder 3.
TEST(NumbersTest, QuarterTurnsReduceIntoZeroToThreeForEveryInt)
{
    const int cases[][2] = {{0, 0},  {1, 1},  {3, 3},       {4, 0},       {5, 1},          {-1, 3},
                            {-4, 0}, {-5, 3}, {INT_MAX, 3}, {INT_MIN, 0}, {INT_MIN + 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Numbers::ReduceQuarterTurns(c[0]), c[1]) << c[0];
    }
}

}  // namespace
