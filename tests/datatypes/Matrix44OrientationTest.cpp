// Tests of the Matrix44 orientation angles.
#include "tests/datatypes/Matrix44TestKit.h"

using App::DataTypes::Matrix44;
using namespace MatrixTest;

namespace {

// Holds the three angles exactly as GetOrientation writes them, so they can be compared one by one
// with the expected values.
struct Angles {
    double a, b, c;
};

// Reads the angles through GetOrientation and also checks that GetA, GetB and GetC return exactly
// the same numbers, so every test that reads angles back also tests that the single getters agree
// with the combined one.
Angles Read(const Matrix44& m)
{
    // Value-initialised, so an angle that GetOrientation failed to write would read as 0 rather
    // than garbage.
    Angles r{};
    m.GetOrientation(r.a, r.b, r.c);
    EXPECT_EQ(m.GetA(), r.a);
    EXPECT_EQ(m.GetB(), r.b);
    EXPECT_EQ(m.GetC(), r.c);
    return r;
}

}  // namespace

TEST(Matrix44Orientation, RotationIsRzRyRx)
{
    const double c90 = 6.123233995736766e-17;  // cos of 90 degrees in radians
    struct Case {
        const char* name;
        double a, b, c;
        Values expected;
    } cases[] = {
        {"A turns about z", 90, 0, 0, {c90, -1, 0, 0, 1, c90, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"B turns about y", 0, 90, 0, {c90, 0, 1, 0, 0, 1, 0, 0, -1, 0, c90, 0, 0, 0, 0, 1}},
        {"C turns about x", 0, 0, 90, {1, 0, 0, 0, 0, c90, -1, 0, 0, 1, c90, 0, 0, 0, 0, 1}},
        // Rz(90).Rx(90): x -> y, y -> z, z -> x. Rx(90).Rz(90) would send x to z.
        {"x-rotation applied first", 90, 0, 90, {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
    };
    // Each row sets all three angles on a fresh identity and compares all 16 elements, so the
    // translation and row 3 must also stay at the identity values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix44 m;
        m.SetOrientation(c.a, c.b, c.c);
        // The 1e-15 tolerance lets sine and cosine differ in the last bits while still requiring
        // the exact placement and signs of each entry.
        ExpectNear(m, c.expected, 1e-15);
    }
}

// The 9s fill only the upper-left 3x3 block, and only that block is overwritten; column 3 and the
// non-standard row 3 must come through unchanged.
TEST(Matrix44Orientation, SetOrientationKeepsTranslationAndRowThree)
{
    Matrix44 m = Make({9, 9, 9, 1.5, 9, 9, 9, -2.5, 9, 9, 9, 3.5, 0.25, 0.5, 0.75, 2});
    m.SetOrientation(0, 0, 0);
    ExpectValues(m, {1, 0, 0, 1.5, 0, 1, 0, -2.5, 0, 0, 1, 3.5, 0.25, 0.5, 0.75, 2});
}

// The rows reach the ends of each range: A near plus or minus 180, B at -89.9 just outside the
// band, and C just under 180.
TEST(Matrix44Orientation, AnglesReadBackOutsideTheGimbalBand)
{
    struct Case {
        double a, b, c;
    } cases[] = {{0, 0, 0}, {20, -35, 150}, {-170, 60, -45}, {179, -89.9, 1}, {-90, 10, 180 - 1e-9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c);
        Matrix44 m;
        m.SetOrientation(c.a, c.b, c.c);
        const Angles r = Read(m);
        EXPECT_NEAR(r.a, c.a, 1e-9);
        EXPECT_NEAR(r.b, c.b, 1e-9);
        EXPECT_NEAR(r.c, c.c, 1e-9);
    }
    // Compared with EXPECT_EQ, so the identity must read back as exact zeros, not small residues.
    const Angles identity = Read(Matrix44());
    EXPECT_EQ(identity.a, 0.0);
    EXPECT_EQ(identity.b, 0.0);
    EXPECT_EQ(identity.c, 0.0);
}

TEST(Matrix44Orientation, SetAOnTheIdentity)
{
    Matrix44 m = Translation(1, 2, 3);
    m.SetA(30);
    const Angles r = Read(m);
    // Going through sine, cosine and back leaves 30 one step low, hence the odd expected value.
    EXPECT_DOUBLE_EQ(r.a, 29.999999999999996);
    EXPECT_EQ(r.b, 0.0);
    EXPECT_EQ(r.c, 0.0);
    // The translation at indices 3, 7 and 11 survives SetA.
    EXPECT_EQ(m.values[3], 1.0);
    EXPECT_EQ(m.values[7], 2.0);
    EXPECT_EQ(m.values[11], 3.0);
}

TEST(Matrix44Orientation, SetAThenSetBThenSetCAroundTheGimbalBand)
{
    // 0.001 rad is 0.0572958 degrees. Inside the band A reads as 0 when SetC reads the matrix, so
    // the A written first is lost and C absorbs the turn about z.
    struct Case {
        // The B that is set and must also read back unchanged.
        double b;
        // The A and C expected back after the three setters run in order.
        double a, c;
    } cases[] = {
        {90, 0, 10},
        {89.96, 0, 9.999997612249036},
        {90 - 0.0572, 0, 9.999995117288224},
        {90 - 0.0574, 30, 10},
        {89.9, 30, 10},
        {-90, 0, 10},
        {-90 + 0.0572, 0, 9.999995117288224},
        {-90 + 0.0574, 30, 10},
    };
    // The band edge lies between 0.0572 and 0.0574 degrees from plus or minus 90, so each side of
    // it is covered at both poles; at 89.9 the 30 written to A survives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        Matrix44 m;
        m.SetA(30);
        m.SetB(c.b);
        m.SetC(10);
        const Angles r = Read(m);
        EXPECT_NEAR(r.a, c.a, 1e-9);
        EXPECT_NEAR(r.b, c.b, 1e-9);
        EXPECT_NEAR(r.c, c.c, 1e-9);
    }
}

// Away from the band, changing one angle with its own setter must leave the other two where
// SetOrientation put them.
TEST(Matrix44Orientation, SetBAndSetCKeepTheOtherAngles)
{
    Matrix44 m;
    m.SetOrientation(20, -35, 150);
    m.SetB(12);
    Angles r = Read(m);
    EXPECT_NEAR(r.a, 20, 1e-9);
    EXPECT_NEAR(r.b, 12, 1e-9);
    EXPECT_NEAR(r.c, 150, 1e-9);
    m.SetC(-60);
    r = Read(m);
    EXPECT_NEAR(r.a, 20, 1e-9);
    EXPECT_NEAR(r.b, 12, 1e-9);
    EXPECT_NEAR(r.c, -60, 1e-9);
}
