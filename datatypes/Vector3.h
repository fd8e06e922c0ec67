// The three-component vector of the maths types.
#pragma once

#include <optional>
#include <string>

namespace App::DataTypes {

// A point or direction of three single-precision components.
class Vector3 {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vector3() = default;
    Vector3(float xValue, float yValue, float zValue);

    Vector3 operator*(float factor) const;
    // Computed in double precision, rounded per component.
    Vector3 operator*(double factor) const;
    // The divisor is not checked.
    Vector3 operator/(float divisor) const;
    Vector3 operator/(double divisor) const;

    static float Dot(const Vector3& a, const Vector3& b);
    static Vector3 Cross(const Vector3& a, const Vector3& b);
    // |cos| of the angle between a and b: opposite directions give 1; 0 when either is zero.
    static float Cos(const Vector3& a, const Vector3& b);
    // acos of the clamped dot product in radians; meaningful for unit vectors only.
    static float Angle(const Vector3& a, const Vector3& b);

    // Right-handed rotations in place.
    void RotateXRad(float angle);
    void RotateYRad(float angle);
    void RotateZRad(float angle);
    void RotateXDeg(float angle);
    void RotateYDeg(float angle);
    void RotateZDeg(float angle);

    // The unit vector, or nothing when the length is not above 1e-4 (or not a number).
    std::optional<Vector3> Normalized() const;

    // Turns x into a unit direction and writes z = up x x and up = x x z. An up direction within
    // 5 degrees of x (either way) is replaced by (1, 0, 0). z and up are not normalised.
    // Throws std::invalid_argument, leaving all three untouched, when x or up is (nearly) zero.
    static void CreateCoordSystem(Vector3& x, Vector3& up, Vector3& z);

    // "(x, y, z)" with one decimal, at most 63 characters.
    std::string ToString() const;
};

}  // namespace App::DataTypes
