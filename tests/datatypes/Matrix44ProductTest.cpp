// Tests of Matrix44 construction, element access, products and point transforms.
#include "tests/datatypes/Matrix44TestKit.h"

#include <gmock/gmock.h>

#include <cmath>
#include <stdexcept>

using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using App::DataTypes::VectorN;
using namespace MatrixTest;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

// The default constructor must give the exact identity.
TEST(Matrix44, ConstructsAsTheIdentity) { ExpectValues(Matrix44(), kIdentity); }

// Elements are stored row by row, so (2, 3) is values[2 * 4 + 3] = values[11] and (3, 0) is
// values[12]; both the const and the non-const operator check each index against 0 to 3.
TEST(Matrix44, ElementAccessIsRowByRowAndChecked)
{
    Matrix44 m;
    m(2, 3) = 7.5;
    m(3, 0) = -1;
    EXPECT_EQ(m.values[11], 7.5);
    EXPECT_EQ(m.values[12], -1.0);
    const Matrix44& cm = m;
    EXPECT_EQ(cm(2, 3), 7.5);

    // Each pair has at least one index outside 0 to 3; the last has both.
    const int bad[][2] = {{4, 0}, {-1, 0}, {0, 4}, {0, -1}, {100, 100}};
    for (const auto& index : bad) {
        SCOPED_TRACE(testing::Message() << index[0] << "," << index[1]);
        EXPECT_THAT([&] { m(index[0], index[1]) = 1; },
                    ThrowsMessage<std::out_of_range>(StrEq("matrix index out of range")));
        EXPECT_THAT([&] { (void)cm(index[0], index[1]); },
                    ThrowsMessage<std::out_of_range>(StrEq("matrix index out of range")));
    }
    // The throwing writes left the matrix unchanged: only the two valid writes are present.
    ExpectValues(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 7.5, -1, 0, 0, 1});
}

TEST(Matrix44, ProductOfTwoMatricesIsArgumentTimesObjectInSinglePrecision)
{
    // The float spacing at 1 is 2^-23, so 1 + tiny is an exact tie that rounds to even, back to 1.
    const double tiny = 1.0 / (1 << 24);  // half a float step at 1
    struct Case {
        const char* name;
        Matrix44 a, b;
        Values expected;
    } cases[] = {
        // a * b is b.a: the scaling also scales the translation.
        {"translation * scaling",
         Translation(1, 0, 0),
         Diagonal(2, 2, 2, 1),
         {2, 0, 0, 2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
        {"scaling * translation",
         Diagonal(2, 2, 2, 1),
         Translation(1, 0, 0),
         {2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
        {"0.1 keeps only float accuracy",
         Matrix44(),
         Make({0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         {0.10000000149011612, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // Each step rounds: 1 + tiny rounds to 1 twice; summed in double first it would be 1 + 2 tiny.
        {"rounded after every addition",
         Make({1, 0, 0, 0, tiny, 1, 0, 0, tiny, 0, 1, 0, 0, 0, 0, 1}),
         Make({1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         {1, 1, 1, 0, tiny, 1, 0, 0, tiny, 0, 1, 0, 0, 0, 0, 1}},
        // The term is added unrounded: just over half a float step, it lifts 1 to the next float. Rounded
        // to a float first (or from float operands) it would be an exact half step and 1 would stay.
        {"terms added in double",
         Make({1, 0, 0, 0, tiny + std::ldexp(1.0, -50), 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         Make({1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         {1 + 2 * tiny, 1, 0, 0, tiny, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    // ExpectValues compares exactly, so each row pins down where the rounding to float happens,
    // not just the value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectValues(c.a * c.b, c.expected);
    }
}

// The Vector3 product uses only the top three rows with an implied w of 1; the VectorN product
// uses all four rows.
TEST(Matrix44, TransformsPoints)
{
    Matrix44 m = Translation(1, 2, 3);
    // The fourth element becomes 5 * 1 + 1 * 1 = 6, while the Vector3 result is unaffected.
    m(3, 0) = 5;  // row 3 matters for VectorN only
    struct Case {
        const char* name;
        Matrix44 matrix;
        Vector3 point;
        Vector3 expected;
        VectorN expectedN;
    } cases[] = {
        {"translation", Translation(1, 2, 3), {1, 1, 1}, {2, 3, 4}, VectorN({2, 3, 4, 1})},
        {"row 3 is used by the 4-vector only", m, {1, 1, 1}, {2, 3, 4}, VectorN({2, 3, 4, 6})},
        {"rotation about z",
         Make({0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         {2, 3, 4},
         {7, 2, 4},
         VectorN({7, 2, 4, 1})},
        // Summed in double, rounded once; rounding the translation first would give 1.4142337.
        {"rounded once at the end",
         Translation(0.8487199515892163, 0, 0),
         {0.5655136704444885f, 0, 0},
         {1.4142335653305054f, 0, 0},
         VectorN({1.4142335653305054f, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the rotation row, (2, 3, 4) gives x = -3 + 10 = 7 and y = 2, with z kept at 4.
        const Vector3 p = c.matrix * c.point;
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.z, c.expected.z);
        // The point is widened with w = 1, so both products start from the same input.
        const VectorN v({c.point.x, c.point.y, c.point.z, 1});
        // The whole values vector is compared exactly, which also checks that its length is 4.
        EXPECT_EQ((c.matrix * v).values, c.expectedN.values);
    }
}

TEST(Matrix44, ProductWithAVectorOfOtherThanFourElementsThrows)
{
    const Matrix44 m = Translation(1, 2, 3);
    // Shorter, empty and longer vectors all throw; only length 4 is multiplied.
    for (std::size_t n : {0, 3, 5}) {
        SCOPED_TRACE(n);
        const VectorN v(n);
        EXPECT_THAT([&] { (void)(m * v); },
                    ThrowsMessage<std::length_error>(
                        StrEq("Matrix44: multiplication with VectorN of this length is not implemented")));
    }
}

// Translate adds to column 3 rather than replacing it: 2 + (-2) = 0 and 3 + 10 = 13; the rotation
// part is untouched.
TEST(Matrix44, TranslateAddsToTheTranslation)
{
    Matrix44 m = Translation(1, 2, 3);
    m.Translate(0.5, -2, 10);
    ExpectValues(m, {1, 0, 0, 1.5, 0, 1, 0, 0, 0, 0, 1, 13, 0, 0, 0, 1});
}

TEST(Matrix44, ToStringWritesOneLinePerRow)
{
    EXPECT_EQ(Matrix44().ToString(), "( 1.000 0.000 0.000 0.000 )\n"
                                     "( 0.000 1.000 0.000 0.000 )\n"
                                     "( 0.000 0.000 1.000 0.000 )\n"
                                     "( 0.000 0.000 0.000 1.000 )\n");
    Matrix44 m = Translation(-2.5, 1234.5678, 1e20);
    EXPECT_EQ(m.ToString(), "( 1.000 0.000 0.000 -2.500 )\n"
                            "( 0.000 1.000 0.000 1234.568 )\n"
                            "( 0.000 0.000 1.000 100000000000000000000.000 )\n"
                            "( 0.000 0.000 0.000 1.000 )\n");
}
