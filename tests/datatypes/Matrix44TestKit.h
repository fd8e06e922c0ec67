// Test kit of the maths type tests: matrices from values and exact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <array>

#include "datatypes/Matrix44.h"

namespace MatrixTest {

using Values = std::array<double, 16>;

// Overwrites all 16 elements, row by row, of a default identity.
inline App::DataTypes::Matrix44 Make(const Values& values)
{
    App::DataTypes::Matrix44 m;
    m.values = values;
    return m;
}

// Identity with x, y and z in column 3, which is values 3, 7 and 11 when stored row by row.
inline App::DataTypes::Matrix44 Translation(double x, double y, double z)
{
    App::DataTypes::Matrix44 m;
    m.values[3] = x;
    m.values[7] = y;
    m.values[11] = z;
    return m;
}

inline App::DataTypes::Matrix44 Diagonal(double a, double b, double c, double d)
{
    return Make({a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d});
}

// Bit-exact apart from the sign of zero.
inline void ExpectValues(const App::DataTypes::Matrix44& actual, const Values& expected)
{
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(actual.values[i], expected[i]) << "index " << i;
    }
}

// Uses an absolute tolerance for each element, so entries near zero are held to the same bound as
// the others.
inline void ExpectNear(const App::DataTypes::Matrix44& actual, const Values& expected, double tolerance)
{
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.values[i], expected[i], tolerance) << "index " << i;
    }
}

// The identity, row by row, for comparisons with either helper.
inline const Values kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace MatrixTest
