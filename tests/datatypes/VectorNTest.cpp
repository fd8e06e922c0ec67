// Tests of VectorN.
#include "datatypes/VectorN.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using App::DataTypes::VectorN;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(VectorN, ConstructsFromACountOrAList)
{
    // A count gives that many elements, all zero; a count of 0 is accepted and gives an empty
    // vector instead of throwing.
    EXPECT_THAT(VectorN(4).values, ElementsAre(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_THAT(VectorN(0).values, IsEmpty());
    EXPECT_THAT(VectorN({1.5f, -2.0f, 3.0f, 1.0f}).values, ElementsAre(1.5f, -2.0f, 3.0f, 1.0f));
}

TEST(VectorN, ElementAccessIsChecked)
{
    VectorN v({1, 2, 3, 4});
    // Reading through a const reference sends the checks below to the const overload of
    // operator(), while the write on the next line uses the non-const one, so both overloads are
    // shown to reach the same storage.
    const VectorN& cv = v;
    v(3) = 9;
    EXPECT_EQ(cv(3), 9.0f);
    EXPECT_EQ(cv(0), 1.0f);

    // The cases are one past the end, negative, any index into an empty vector, and a very large
    // positive index. Every one of them must throw the same out_of_range text, from the writable
    // accessor and then from the const accessor.
    struct Case {
        VectorN vector;
        int index;
    } cases[] = {{VectorN(4), 4}, {VectorN(4), -1}, {VectorN(0), 0}, {VectorN(2), 1 << 30}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_THAT([&] { c.vector(c.index) = 1; },
                    ThrowsMessage<std::out_of_range>(StrEq("vector component out of range")));
        // The same vector and index are tried again through a const reference, so both accessors
        // check their bounds in the same way.
        const VectorN& constant = c.vector;
        EXPECT_THAT([&] { (void)constant(c.index); },
                    ThrowsMessage<std::out_of_range>(StrEq("vector component out of range")));
    }
}

TEST(VectorN, MismatchedCountsThrowAndLeaveTheTargetAsItWas)
{
    const char* add = "tried to add VectorN with different sizes";
    const char* subtract = "tried to subtract VectorN with different sizes";
    // Each case pairs an operator with the exact text it must throw. The binary and in-place forms
    // of one operation share the same text.
    struct Case {
        const char* name;
        std::function<void(VectorN&, const VectorN&)> op;
        const char* text;
    } cases[] = {
        {"+", [](VectorN& a, const VectorN& b) { (void)(a + b); }, add},
        {"+=", [](VectorN& a, const VectorN& b) { a += b; }, add},
        {"-", [](VectorN& a, const VectorN& b) { (void)(a - b); }, subtract},
        {"-=", [](VectorN& a, const VectorN& b) { a -= b; }, subtract},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target has 3 elements, and the other vector has 4 and then 0, so a longer operand
        // and a shorter one are both refused.
        for (const VectorN& other : {VectorN({1, 1, 1, 1}), VectorN(0)}) {
            // The target is rebuilt for every run. The check after the throw requires += and -= to
            // leave all three elements unchanged when they refuse, rather than writing some of
            // them first.
            VectorN target({1, 2, 3});
            EXPECT_THAT([&] { c.op(target, other); }, ThrowsMessage<std::invalid_argument>(StrEq(c.text)));
            EXPECT_THAT(target.values, ElementsAre(1.0f, 2.0f, 3.0f));
        }
    }
}

TEST(VectorN, ArithmeticIsElementWise)
{
    // For example, 47.979713439941406 times 2.533949979992502 must give 121.57820129394531 with
    // the float scalar but 121.57819366455078 with the double one. The division cases likewise
    // give -4.982400417327881 with a double divisor and -4.982400894165039 with the divisor
    // rounded to float.
    const VectorN a({1, 2, 47.979713439941406f});
    const VectorN b({0.5f, -4, 1});
    struct Case {
        const char* name;
        std::function<VectorN()> op;
        std::vector<float> expected;
    } cases[] = {
        {"sum", [&] { return a + b; }, {1.5f, -2, 48.979713439941406f}},
        {"difference is this minus the argument", [&] { return a - b; }, {0.5f, 6, 46.979713439941406f}},
        {"negation", [&] { return -b; }, {-0.5f, 4, -1}},
        {"in-place sum",
         [&] {
             // a is const, so the in-place cases work on a copy, and the result must equal what
             // the matching binary operator gives.
             VectorN t(a);
             t += b;
             return t;
         },
         {1.5f, -2, 48.979713439941406f}},
        {"in-place difference",
         [&] {
             VectorN t(a);
             t -= b;
             return t;
         },
         {0.5f, 6, 46.979713439941406f}},
        // The last element tells double from single precision apart.
        {"times float",
         [&] { return a * 2.533949979992502f; },
         {2.533949979992502f, 2 * 2.533949979992502f, 121.57820129394531f}},
        {"times double",
         [&] { return a * 2.533949979992502; },
         {2.533949979992502f, 2 * 2.533949979992502f, 121.57819366455078f}},
        {"divided by float", [&] { return a / 4.0f; }, {0.25f, 0.5f, 11.994928359985352f}},
        {"divided by double",
         [&] { return VectorN({-8.537190437316895f}) / 1.7134692908482094; },
         {-4.982400417327881f}},
        {"divided by float, rounded divisor",
         [&] { return VectorN({-8.537190437316895f}) / 1.7134692908482094f; },
         {-4.982400894165039f}},
    };
    // Results are compared as whole float vectors with ==, so a difference of one rounding step in
    // any element fails the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op().values, c.expected);
    }
}

TEST(VectorN, AssignmentCopiesCountAndElements)
{
    VectorN target({1, 2, 3});
    const VectorN source({4, 5});
    // Assigning a 2-element source to a 3-element target replaces the count as well as the values.
    target = source;
    EXPECT_THAT(target.values, ElementsAre(4.0f, 5.0f));
    // Changing the target afterwards must leave the source as it was, so assignment gives the
    // target storage of its own.
    target.values[0] = 7;
    EXPECT_THAT(source.values, ElementsAre(4.0f, 5.0f));
    VectorN& alias = target;
    // Self-assignment through an alias must keep the elements as they were, including the 7
    // written just above.
    target = alias;
    EXPECT_THAT(target.values, ElementsAre(7.0f, 5.0f));
}

TEST(VectorN, MagnitudeAndNormalize)
{
    // The expected magnitudes are doubles. The zero and empty cases require Normalize to leave the
    // elements as they are: a NaN produced by dividing by a zero magnitude would never compare
    // equal.
    struct Case {
        std::vector<float> elements;
        double magnitudeQ;
        double magnitude;
        std::vector<float> normalized;
    } cases[] = {
        {{3, 4}, 25, 5, {0.6f, 0.8f}},
        {{0, 0}, 0, 0, {0, 0}},
        {{}, 0, 0, {}},
        {{-2, 0, 0, 0}, 4, 2, {-1, 0, 0, 0}},
        // 1e20 squared overflows a float but not the double sum.
        {{1e20f, 0}, double(1e20f) * double(1e20f), double(1e20f), {1, 0}},
    };
    for (const Case& c : cases) {
        // The vector is sized from the case and then given its elements by assigning values
        // directly, which works the same way for the empty case.
        VectorN v(c.elements.size());
        v.values = c.elements;
        SCOPED_TRACE(v.ToString(3));
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so the squared sum of 3 and 4
        // only has to come close to 25.
        EXPECT_DOUBLE_EQ(v.MagnitudeQ(), c.magnitudeQ);
        EXPECT_DOUBLE_EQ(v.Magnitude(), c.magnitude);
        v.Normalize();
        EXPECT_EQ(v.values, c.normalized);
    }
}

TEST(VectorN, ToStringUsesFixedNotationWithTheGivenPrecision)
{
    // Each component is printed in fixed notation with the given number of decimals, joined by a
    // comma and a space inside parentheses; an empty vector prints only the parentheses.
    EXPECT_EQ(VectorN({1, 0.5f}).ToString(2), "(1.00, 0.50)");
    EXPECT_EQ(VectorN(0).ToString(2), "()");
    // Precision 0 rounds each component, so -1.25 prints as -1 and 0.1 prints as 0.
    EXPECT_EQ(VectorN({-1.25f, 3, 0.1f}).ToString(0), "(-1, 3, 0)");
    // Widened to double, so the float's own digits show.
    EXPECT_EQ(VectorN({0.1f}).ToString(10), "(0.1000000015)");
}
