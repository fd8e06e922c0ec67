// Vector3 arithmetic, lengths and rotations.
#include "datatypes/Vector3.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace App::DataTypes {

namespace {

// Shared lower bound on length for Normalized and CreateCoordSystem.
constexpr float kMinLength = 1e-4f;
constexpr double kPi = 3.141592653589793;

float Length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Converted through double: 90 gives about 1.5707964 after rounding to float.
float DegToRad(float degrees) { return static_cast<float>(static_cast<double>(degrees) * kPi / 180.0); }

// Turns the first component towards the second by the angle in radians.
void RotateInPlane(float& first, float& second, float angle)
{
    const float cs = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float sn = static_cast<float>(std::sin(static_cast<double>(angle)));
    // A standard plane rotation: angle pi/2 turns (first, second) = (1, 0) into (0, 1).
    const float newFirst = cs * first - sn * second;
    const float newSecond = sn * first + cs * second;
    first = newFirst;
    second = newSecond;
}

}  // namespace

Vector3::Vector3(float xValue, float yValue, float zValue) : x(xValue), y(yValue), z(zValue) {}

Vector3 Vector3::operator*(float factor) const { return {x * factor, y * factor, z * factor}; }

Vector3 Vector3::operator*(double factor) const
{
    return {static_cast<float>(x * factor), static_cast<float>(y * factor), static_cast<float>(z * factor)};
}

Vector3 Vector3::operator/(float divisor) const { return {x / divisor, y / divisor, z / divisor}; }

Vector3 Vector3::operator/(double divisor) const
{
    return {static_cast<float>(x / divisor), static_cast<float>(y / divisor), static_cast<float>(z / divisor)};
}

float Vector3::Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector3 Vector3::Cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Vector3::Cos(const Vector3& a, const Vector3& b)
{
    const float p = Length(a) * Length(b);
    // A zero-length input returns 0 instead of dividing by a near-zero product.
    if (std::fabs(static_cast<double>(p)) < 1e-8) {
        return 0.0f;
    }
    // The absolute value makes opposite directions give 1, like parallel ones.
    return std::fabs(Dot(a, b)) / p;
}

float Vector3::Angle(const Vector3& a, const Vector3& b)
{
    // Clamping keeps acos in its domain when a unit-vector dot product rounds slightly past +-1;
    // inputs are not normalised here.
    float d = Dot(a, b);
    if (d > 1.0f) {
        d = 1.0f;
    }
    if (d < -1.0f) {
        d = -1.0f;
    }
    return static_cast<float>(std::acos(static_cast<double>(d)));
}

void Vector3::RotateXRad(float angle) { RotateInPlane(y, z, angle); }

// The pair order (z, x) makes a positive angle turn z towards x, the right-handed sense about y.
void Vector3::RotateYRad(float angle) { RotateInPlane(z, x, angle); }

void Vector3::RotateZRad(float angle) { RotateInPlane(x, y, angle); }

void Vector3::RotateXDeg(float angle) { RotateXRad(DegToRad(angle)); }

void Vector3::RotateYDeg(float angle) { RotateYRad(DegToRad(angle)); }

void Vector3::RotateZDeg(float angle) { RotateZRad(DegToRad(angle)); }

std::optional<Vector3> Vector3::Normalized() const
{
    const float len = Length(*this);
    // The negated test also rejects a NaN length, which compares false with anything.
    if (!(len > kMinLength)) {
        return std::nullopt;
    }
    return Vector3(x / len, y / len, z / len);
}

void Vector3::CreateCoordSystem(Vector3& x, Vector3& up, Vector3& z)
{
    const float lx = Length(x);
    if (!(lx > kMinLength)) {
        throw std::invalid_argument("could not create coordinate system, vector x is 0");
    }
    const float lu = Length(up);
    if (!(lu > kMinLength)) {
        throw std::invalid_argument("could not create coordinate system, vector up is 0");
    }
    // Both inputs are checked before any is written, so a throw leaves x, up and z as they were.
    const Vector3 nx(x.x / lx, x.y / lx, x.z / lx);
    Vector3 nu(up.x / lu, up.y / lu, up.z / lu);

    const float p = Length(nx) * Length(nu);
    if (std::fabs(static_cast<double>(p)) >= 1e-8) {
        // Rounding can push the cosine of (anti-)parallel unit vectors just above 1; acos would
        // then give NaN and such a pair would slip past the parallel test.
        double cosine = static_cast<double>(std::fabs(Dot(nx, nu))) / static_cast<double>(p);
        if (cosine > 1.0) {
            cosine = 1.0;
        }
        const float degrees = static_cast<float>(std::acos(cosine) * 180.0 / kPi);
        // An up within 5 degrees of x, in either direction, is swapped for the unit x axis.
        if (degrees < 5.0f) {
            nu = Vector3(1.0f, 0.0f, 0.0f);
        }
    }

    // For x = (1, 0, 0) and up = (0, 1, 0): z = up x x = (0, 0, -1) and up = x x z = (0, 1, 0).
    const Vector3 newZ = Cross(nu, nx);
    const Vector3 newUp = Cross(nx, newZ);
    x = nx;
    up = newUp;
    z = newZ;
}

std::string Vector3::ToString() const
{
    char buffer[64];
    // The 64-byte buffer bounds the text; snprintf truncates anything longer.
    std::snprintf(buffer, sizeof(buffer), "(%.1lf, %.1lf, %.1lf)", static_cast<double>(x), static_cast<double>(y),
                  static_cast<double>(z));
    return buffer;
}

}  // namespace App::DataTypes
