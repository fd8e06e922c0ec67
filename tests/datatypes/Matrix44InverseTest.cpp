// Tests of the Matrix44 inverse.
#include "tests/datatypes/Matrix44TestKit.h"

#include <gmock/gmock.h>

#include <stdexcept>

using App::DataTypes::Matrix44;
using namespace MatrixTest;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(Matrix44Inverse, FollowsTheSinglePrecisionEliminationExactly)
{
    struct Case {
        const char* name;
        Matrix44 m;
        Values expected;
    } cases[] = {
        {"identity", Matrix44(), kIdentity},
        {"diagonal", Diagonal(2, 4, 8, 1), {0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.125, 0, 0, 0, 0, 1}},
        // The first pivot is the 3 at (2, 3); the rounded exchanges leave a residue at (3, 2).
        {"translation", Translation(1, 2, 3), {1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 9.934107758624577e-09, 1}},
        // Rounded exchanges leave residues in the rotation part too; x and y come back as floats.
        {"translation with non-float components",
         Translation(0.1, 0.2, 3),
         {1, 0, 0, -0.10000000149011612, 0, 1, 9.934106870446158e-10, -0.2000000044703482, 0, 0, 1, -3, 0, 0,
          9.934107758624577e-09, 1}},
        // Needs row and column exchanges; 1/5 and 1/3 come out as floats.
        {"permutation with scaling",
         Make({0, 0, 3, 0, 2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 1}),
         {0, 0.5, 0, 0, 0, 0, 0.20000000298023224, 0, 0.3333333432674408, 0, 0, 0, 0, 0, 0, 1}},
        {"rigid transform",
         Make({0.6, -0.8, 0, 10, 0.8, 0.6, 0, -20, 0, 0, 1, 5, 0, 0, 0, 1}),
         {0.6000000238418579, 0.7999999523162842, 0, 9.999999046325684, -0.7999999523162886, 0.5999999046325684, 0,
          19.999998092651367, -1.609325461782163e-08, 1.989304898586397e-08, 1, -4.999999701976803,
          4.172325152040912e-09, -6.1839817711017986e-09, 0, 0.9999998807907104}},
        // Equal magnitudes: the first found row by row, (0, 1), stays; (1, 0) would leave other roundings.
        {"tie between pivot candidates",
         Make({0.5, 2, 0, 0, -2, 0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         {0.024691356861851217, -0.49382713437080383, 0, 0, 0.4938271641731262, 0.12345678359270096, 0, 0, 0, 0, 1, 0,
          0, 0, 0, 1}},
        // 0.1000000001 is larger than 0.1 but not than 0.1 rounded to a float, so (0, 0) stays the pivot.
        {"candidate compared with the rounded pivot",
         Make({0.1, 0.1000000001, 0, 0, 0.05, 0.02, 0, 0, 0, 0, 0.05, 0, 0, 0, 0, 0.05}),
         {-6.666667938232422, 33.33333407839141, 0, 0, 16.666667039195705, -33.333335876464844, 0, 0, 0, 0, 20, 0, 0, 0,
          0, 20}},
        {"pivot product just above the limit",
         Diagonal(1.00001e-5, 1.00001e-5, 1, 1),
         {99999, 0, 0, 0, 0, 99999, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // The pivots' exact product 9.9999999958e-11 rounds up to 1.0000000134e-10 in single precision.
        {"pivot product rounded up to the limit",
         Diagonal(0.0018210000125691295, 5.4914881530976345e-08, 1, 1),
         {549.1488037109375, 0, 0, 0, 0, 18210000, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix44 before = c.m;
        ExpectValues(c.m.Inverse(), c.expected);
        ExpectValues(c.m, before.values);
    }
}

TEST(Matrix44Inverse, RigidTransformTimesItsInverseIsAboutTheIdentity)
{
    Matrix44 pose;
    pose.SetOrientation(35, -20, 170);
    pose.Translate(412.5, -180.25, 95);
    const Matrix44 inverse = pose.Inverse();
    // Translations of a few hundred millimetres keep about seven significant digits.
    ExpectNear(pose * inverse, kIdentity, 1e-4);
    ExpectNear(inverse * pose, kIdentity, 1e-4);
    // The inverse rotation is the transpose.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(inverse(i, j), pose(j, i), 5e-7) << i << "," << j;
        }
    }
}

TEST(Matrix44Inverse, SingularMatricesThrow)
{
    Values zero{};
    struct Case {
        const char* name;
        Matrix44 m;
    } cases[] = {
        {"zero matrix", Make(zero)},
        // Exactly 1e-10, but 1e-5f squared in float is 9.9999994e-11.
        {"pivot product just below the limit", Diagonal(1e-5, 1e-5, 1, 1)},
        {"two proportional rows", Make({1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"pose with a zero axis", Make({1, 0, 0, 5, 0, 0, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)c.m.Inverse(); },
                    ThrowsMessage<std::runtime_error>(StrEq("Matrix inversion: determinant is zero")));
    }
}
