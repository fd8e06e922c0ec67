// Tests of Vector3.
#include "datatypes/Vector3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

using App::DataTypes::Vector3;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// EXPECT_FLOAT_EQ allows a few units in the last place, so rounding-sensitive tests use EXPECT_EQ
// instead.
void ExpectVec(const Vector3& actual, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(actual.x, x);
    EXPECT_FLOAT_EQ(actual.y, y);
    EXPECT_FLOAT_EQ(actual.z, z);
}

// Compares the object bytes, which tells -0 from 0 and compares NaN components, where == would
// fail; used to show that a throwing call changed nothing.
void ExpectSameBits(const Vector3& actual, const Vector3& expected)
{
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(Vector3)), 0)
        << actual.ToString() << " vs " << expected.ToString();
}

// Absolute tolerance for each component, so components expected to be zero must come out near
// zero.
void ExpectVecNear(const Vector3& actual, float x, float y, float z, float tolerance)
{
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.z, z, tolerance);
}

}  // namespace

TEST(Vector3, ScalingByDoubleKeepsTheFactorUnrounded)
{
    // For these operands the double-precision result differs in the last bit from the one with
    // the factor or divisor rounded to float first, so the rows tell the two precisions apart.
    struct Case {
        const char* name;
        float start;
        // A std::function lets one table mix the float and double overloads of the operators.
        std::function<Vector3(const Vector3&)> op;
        float expected;
    } cases[] = {
        {"times float", 47.979713439941406f, [](const Vector3& v) { return v * 2.533949979992502f; },
         121.57820129394531f},
        {"times double", 47.979713439941406f, [](const Vector3& v) { return v * 2.533949979992502; },
         121.57819366455078f},
        {"divided by float", -8.537190437316895f, [](const Vector3& v) { return v / 1.7134692908482094f; },
         -4.982400894165039f},
        {"divided by double", -8.537190437316895f, [](const Vector3& v) { return v / 1.7134692908482094; },
         -4.982400417327881f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three components start equal and must give the same result.
        const Vector3 r = c.op(Vector3(c.start, c.start, c.start));
        EXPECT_EQ(r.x, c.expected);
        EXPECT_EQ(r.y, c.expected);
        EXPECT_EQ(r.z, c.expected);
    }
}

TEST(Vector3, DotAndCrossFollowTheRightHandRule)
{
    const Vector3 ex(1, 0, 0), ey(0, 1, 0), ez(0, 0, 1);
    // Right-handed: x cross y is +z, and swapping the operands flips the sign.
    ExpectVec(Vector3::Cross(ex, ey), 0, 0, 1);
    ExpectVec(Vector3::Cross(ey, ex), 0, 0, -1);
    ExpectVec(Vector3::Cross(ey, ez), 1, 0, 0);
    // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3); the dot product below is 4 - 10 + 18 = 12.
    ExpectVec(Vector3::Cross(Vector3(1, 2, 3), Vector3(4, 5, 6)), -3, 6, -3);
    EXPECT_FLOAT_EQ(Vector3::Dot(Vector3(1, 2, 3), Vector3(4, -5, 6)), 12.0f);
}

// Opposite directions give 1, not -1, and a zero vector gives 0 instead of a division by zero; (1,
// 1, 0) against (0, 1, 0) gives 1/sqrt(2).
TEST(Vector3, CosIsTheAbsoluteCosineAndZeroForAZeroVector)
{
    struct Case {
        Vector3 a, b;
        float expected;
    } cases[] = {
        {{1, 0, 0}, {-1, 0, 0}, 1.0f},
        {{1, 0, 0}, {5, 0, 0}, 1.0f},
        {{1, 1, 0}, {0, 1, 0}, 0.70710677f},
        {{1, 0, 0}, {0, 0, 3}, 0.0f},
        {{0, 0, 0}, {1, 2, 3}, 0.0f},
        // Product of lengths 1e-9: below the limit, so 0 rather than 1.
        {{1e-5f, 0, 0}, {1e-4f, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.ToString() + " " + c.b.ToString());
        EXPECT_FLOAT_EQ(Vector3::Cos(c.a, c.b), c.expected);
    }
}

// Parallel vectors give 0 and opposite ones give pi; (0.6, 0.8, 0) against (1, 0, 0) gives
// acos(0.6).
TEST(Vector3, AngleClampsTheDotProduct)
{
    struct Case {
        Vector3 a, b;
        float expected;
    } cases[] = {
        {{2, 0, 0}, {3, 0, 0}, 0.0f},        {{1, 0, 0}, {-1, 0, 0}, 3.1415927f},
        {{-2, 0, 0}, {3, 0, 0}, 3.1415927f}, {{0.6f, 0.8f, 0}, {1, 0, 0}, 0.9272952079772949f},
        {{0, 1, 0}, {1, 0, 0}, 1.5707964f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.ToString() + " " + c.b.ToString());
        EXPECT_FLOAT_EQ(Vector3::Angle(c.a, c.b), c.expected);
    }
}

TEST(Vector3, RotationsAreRightHandedWithSinglePrecisionSineAndCosine)
{
    // cos of 90 degrees converted to a float angle is -4.371139e-8, not 0.
    const float c90 = -4.371138828673793e-08f;
    struct Case {
        const char* name;
        Vector3 start;
        std::function<void(Vector3&)> rotate;
        float x, y, z;
    } cases[] = {
        {"z by 90 deg", {1, 0, 0}, [](Vector3& v) { v.RotateZDeg(90); }, c90, 1, 0},
        {"x by 90 deg", {0, 1, 0}, [](Vector3& v) { v.RotateXDeg(90); }, 0, c90, 1},
        {"y by 90 deg", {0, 0, 1}, [](Vector3& v) { v.RotateYDeg(90); }, 1, 0, c90},
        {"y by -90 deg", {1, 0, 0}, [](Vector3& v) { v.RotateYDeg(-90); }, c90, 0, 1},
        // 27 degrees converted in double, then rounded: sin 0.45399052, not 0.45399049.
        {"z by 27 deg", {1, 0, 0}, [](Vector3& v) { v.RotateZDeg(27); }, 0.8910065293312073f, 0.45399051904678345f, 0},
        {"x by pi/2 rad", {5, 0, 2}, [](Vector3& v) { v.RotateXRad(1.57079633f); }, 5, -2, 2 * c90},
        // sin of pi as a float is -8.742278e-8, which moves x off -1.
        {"z by pi rad", {1, 2, 0}, [](Vector3& v) { v.RotateZRad(3.14159265f); }, -0.9999998211860657f, -2.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 v = c.start;
        c.rotate(v);
        // Exact comparison, so the float residues such as c90 must appear bit for bit.
        EXPECT_EQ(v.x, c.x);
        EXPECT_EQ(v.y, c.y);
        EXPECT_EQ(v.z, c.z);
    }
}

// 0.0001 is refused while 0.00011 is kept, so the limit lies between them and a length equal to it
// counts as too short; a NaN component is also refused.
TEST(Vector3, NormalizedIsEmptyAtOrBelowTheLengthLimit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vector3 v;
        bool present;
        float x, y, z;
    } cases[] = {
        {{0, 0, 0.0001f}, false, 0, 0, 0}, {{0, 0, 0.00011f}, true, 0, 0, 1}, {{3, 4, 0}, true, 0.6f, 0.8f, 0},
        {{0, -2, 0}, true, 0, -1, 0},      {{0, 0, 0}, false, 0, 0, 0},       {{nan, 1, 0}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.ToString());
        const auto n = c.v.Normalized();
        // ASSERT stops the row before *n is read when the expected and actual presence differ.
        ASSERT_EQ(n.has_value(), c.present);
        if (n) {
            ExpectVec(*n, c.x, c.y, c.z);
        }
    }
}

// With perpendicular inputs, z = up x x: (0, 1, 0) x (1, 0, 0) = (0, 0, -1). In the 5.1 degree
// row, up is normalised before its x part is removed and is not rescaled afterwards: 0.09 /
// sqrt(1.0081) = 0.0896377.
TEST(Vector3, CreateCoordSystemBuildsTheFrameWithItsFallbacks)
{
    struct Case {
        const char* name;
        Vector3 x, up;
        Vector3 ex, eUp, eZ;
    } cases[] = {
        {"perpendicular: z is up x x", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {"anti-parallel counts as parallel", {0, 0, 2}, {0, 0, -5}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
        {"4.6 deg: replaced by x itself", {1, 0, 0}, {1, 0.08f, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"5.1 deg: kept, not normalised",
         {1, 0, 0},
         {1, 0.09f, 0},
         {1, 0, 0},
         {0, 0.08963770419359207f, 0},
         {0, 0, -0.08963770419359207f}},
        {"x just above the limit", {0.00011f, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        // The cosine of these exactly parallel directions comes out just above 1; the pair must still
        // take the fallback instead of collapsing to a zero frame.
        {"parallel with rounding",
         {1, 1, 0},
         {3, 3, 0},
         {0.70710677f, 0.70710677f, 0},
         {0.49999997f, -0.49999997f, 0},
         {0, 0, 0.70710677f}},
        {"parallel with rounding, 3D",
         {1, 1, 1},
         {2, 2, 2},
         {0.57735026f, 0.57735026f, 0.57735026f},
         {0.66666663f, -0.33333331f, -0.33333331f},
         {0, -0.57735026f, 0.57735026f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // z starts as (7, 7, 7), so the test shows that z is written as an output and never kept.
        Vector3 x = c.x, up = c.up, z(7, 7, 7);
        Vector3::CreateCoordSystem(x, up, z);
        ExpectVecNear(x, c.ex.x, c.ex.y, c.ex.z, 1e-7f);
        ExpectVecNear(up, c.eUp.x, c.eUp.y, c.eUp.z, 1e-7f);
        ExpectVecNear(z, c.eZ.x, c.eZ.y, c.eZ.z, 1e-7f);
    }
}

// x is checked before up, so two zero vectors report x; a NaN up counts as zero.
TEST(Vector3, CreateCoordSystemRefusesZeroDirectionsAndChangesNothing)
{
    struct Case {
        Vector3 x, up;
        const char* text;
    } cases[] = {
        {{0.0001f, 0, 0}, {0, 1, 0}, "could not create coordinate system, vector x is 0"},
        {{0, 0, 0}, {0, 0, 0}, "could not create coordinate system, vector x is 0"},
        {{1, 0, 0}, {0, 0.0001f, 0}, "could not create coordinate system, vector up is 0"},
        {{1, 0, 0},
         {0, std::numeric_limits<float>::quiet_NaN(), 0},
         "could not create coordinate system, vector up is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Vector3 x = c.x, up = c.up, z(7, 8, 9);
        EXPECT_THAT([&] { Vector3::CreateCoordSystem(x, up, z); }, ThrowsMessage<std::invalid_argument>(StrEq(c.text)));
        // After the throw, all three arguments must be unchanged bit for bit.
        ExpectSameBits(x, c.x);
        ExpectSameBits(up, c.up);
        ExpectSameBits(z, Vector3(7, 8, 9));
    }
}

// Components are printed with one decimal in full, without an exponent; text longer than 63
// characters is cut, as the FLT_MAX rows show, and every row checks that bound.
TEST(Vector3, ToStringHasOneDecimalAndIsCutAt63Characters)
{
    struct Case {
        Vector3 v;
        const char* text;
    } cases[] = {
        {{1, -2.5f, 3}, "(1.0, -2.5, 3.0)"},
        {{0, 0, 0}, "(0.0, 0.0, 0.0)"},
        {{FLT_MAX, -FLT_MAX, 1}, "(340282346638528859811704183484516925440.0, -340282346638528859"},
        {{-FLT_MAX, -FLT_MAX, -FLT_MAX}, "(-340282346638528859811704183484516925440.0, -34028234663852885"},
    };
    for (const Case& c : cases) {
        const std::string text = c.v.ToString();
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), 63u);
    }
}
