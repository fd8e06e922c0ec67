// Matrix44 orientation angles: reading and setting A, B and C.
#include "datatypes/Matrix44.h"

#include <cmath>

namespace App::DataTypes {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
// Around B = +-90 degrees A and C turn about the same axis; C then takes the whole turn.
constexpr double kGimbalBand = 0.001;

}  // namespace

void Matrix44::GetOrientation(double& A, double& B, double& C) const
{
    const double* m = values.data();
    // m[8] is -sin B and the second argument is never negative, so B stays within -90 to 90
    // degrees.
    double b = std::atan2(-m[8], std::sqrt(m[0] * m[0] + m[4] * m[4]));
    double a;
    double c;
    // At B near +90 degrees cos B is close to 0 and A and C cannot be told apart; A is pinned to 0
    // and C read from m[1] and m[5].
    if (std::fabs(b - kHalfPi) < kGimbalBand) {
        a = 0.0;
        c = std::atan2(m[1], m[5]);
    } else if (std::fabs(b + kHalfPi) < kGimbalBand) {
        a = 0.0;
        c = -std::atan2(m[1], m[5]);
    } else {
        // cos B is positive here, so dividing keeps the atan2 quadrants; the identity gives a =
        // atan2(0, 1) = 0 and c = atan2(0, 1) = 0.
        const double k = std::cos(b);
        a = std::atan2(m[4] / k, m[0] / k);
        c = std::atan2(m[9] / k, m[10] / k);
    }
    A = a * kRadToDeg;
    B = b * kRadToDeg;
    C = c * kRadToDeg;
}

// Each getter recomputes all three angles and returns one.
double Matrix44::GetA() const
{
    double a, b, c;
    GetOrientation(a, b, c);
    return a;
}

double Matrix44::GetB() const
{
    double a, b, c;
    GetOrientation(a, b, c);
    return b;
}

double Matrix44::GetC() const
{
    double a, b, c;
    GetOrientation(a, b, c);
    return c;
}

void Matrix44::SetOrientation(double A, double B, double C)
{
    const double a = A * kDegToRad;
    const double b = B * kDegToRad;
    const double c = C * kDegToRad;
    const double cA = std::cos(a), sA = std::sin(a);
    const double cB = std::cos(b), sB = std::sin(b);
    const double cC = std::cos(c), sC = std::sin(c);
    double* m = values.data();
    // The entries of Rz(A) * Ry(B) * Rx(C); indices 3, 7, 11 and row 3 are left as they are.
    m[0] = cA * cB;
    m[1] = cA * sB * sC - sA * cC;
    m[2] = cA * sB * cC + sA * sC;
    m[4] = sA * cB;
    m[5] = sA * sB * sC + cA * cC;
    m[6] = sA * sB * cC - cA * sC;
    m[8] = -sB;
    m[9] = cB * sC;
    m[10] = cB * cC;
}

// The kept angles come from GetOrientation, so near B = +-90 degrees A reads as 0 and its share of
// the turn stays in C.
void Matrix44::SetA(double A)
{
    double a, b, c;
    GetOrientation(a, b, c);
    SetOrientation(A, b, c);
}

void Matrix44::SetB(double B)
{
    double a, b, c;
    GetOrientation(a, b, c);
    SetOrientation(a, B, c);
}

void Matrix44::SetC(double C)
{
    double a, b, c;
    GetOrientation(a, b, c);
    SetOrientation(a, b, C);
}

}  // namespace App::DataTypes
