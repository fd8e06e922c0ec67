// The 4x4 homogeneous transform of the maths types.
#pragma once

#include <array>
#include <string>

#include "datatypes/Vector3.h"
#include "datatypes/VectorN.h"

namespace tessara {
class Matrix44;
}

namespace App::DataTypes {

// 4x4 homogeneous transform of doubles, row by row (row i, column j at 4i + j), translation at
// indices 3, 7 and 11. Products and the inverse carry single-precision accuracy only.
// Orientation angles A, B, C are in degrees with R = Rz(A) * Ry(B) * Rx(C).
class Matrix44 {
public:
    std::array<double, 16> values;

    // The identity.
    Matrix44();
    // Takes exactly 16 values, otherwise std::runtime_error.
    explicit Matrix44(const tessara::Matrix44& message);

    // Checked: std::out_of_range "matrix index out of range".
    double& operator()(int row, int column);
    double operator()(int row, int column) const;

    // a * b is b.a in ordinary notation; every sum is accumulated in single precision.
    Matrix44 operator*(const Matrix44& b) const;
    // The point through rows 0 to 2, translation included.
    Vector3 operator*(const Vector3& point) const;
    // M.v for four elements; any other count throws std::length_error.
    VectorN operator*(const VectorN& v) const;

    void Translate(double dx, double dy, double dz);

    double GetA() const;
    double GetB() const;
    double GetC() const;
    // Within 0.001 rad of B = +-90 degrees A reads as 0 and C takes the whole turn about z.
    void GetOrientation(double& A, double& B, double& C) const;
    // Writes the rotation entries only; translation and row 3 stay.
    void SetOrientation(double A, double B, double C);
    // Replace one angle, keeping the other two as they read now.
    void SetA(double A);
    void SetB(double B);
    void SetC(double C);

    // Gauss-Jordan with full pivoting in mixed precision; throws std::runtime_error
    // "Matrix inversion: determinant is zero" when the running pivot product drops below 1e-10.
    Matrix44 Inverse() const;

    // Four lines "( v v v v )", three decimals each.
    std::string ToString() const;
    tessara::Matrix44 ToGrpc() const;
};

}  // namespace App::DataTypes
