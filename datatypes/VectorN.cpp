// VectorN element access and element-wise arithmetic.
#include "datatypes/VectorN.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace App::DataTypes {

namespace {

const char* const kAddSizeError = "tried to add VectorN with different sizes";
const char* const kSubtractSizeError = "tried to subtract VectorN with different sizes";

void RequireSameCount(const VectorN& a, const VectorN& b, const char* message)
{
    if (a.values.size() != b.values.size()) {
        throw std::invalid_argument(message);
    }
}

std::size_t CheckedIndex(const VectorN& v, int index)
{
    // The sign test runs before the cast, so a negative index cannot wrap into a large unsigned
    // one.
    if (index < 0 || static_cast<std::size_t>(index) >= v.values.size()) {
        throw std::out_of_range("vector component out of range");
    }
    return static_cast<std::size_t>(index);
}

template <typename Op>
VectorN Map(const VectorN& v, Op op)
{
    // The result has the same count as the input; an empty vector maps to an empty one.
    VectorN result(v.values.size());
    for (std::size_t i = 0; i < v.values.size(); ++i) {
        result.values[i] = op(v.values[i]);
    }
    return result;
}

}  // namespace

// count elements, all zero.
VectorN::VectorN(std::size_t count) : values(count, 0.0f) {}

VectorN::VectorN(std::initializer_list<float> elements) : values(elements) {}

float& VectorN::operator()(int index) { return values[CheckedIndex(*this, index)]; }

float VectorN::operator()(int index) const { return values[CheckedIndex(*this, index)]; }

VectorN VectorN::operator+(const VectorN& other) const
{
    // Copying and then applying the compound operator keeps the size check in one place.
    VectorN result(*this);
    result += other;
    return result;
}

VectorN VectorN::operator-(const VectorN& other) const
{
    VectorN result(*this);
    result -= other;
    return result;
}

VectorN& VectorN::operator+=(const VectorN& other)
{
    // A count mismatch throws before any element changes.
    RequireSameCount(*this, other, kAddSizeError);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] += other.values[i];
    }
    return *this;
}

VectorN& VectorN::operator-=(const VectorN& other)
{
    RequireSameCount(*this, other, kSubtractSizeError);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] -= other.values[i];
    }
    return *this;
}

VectorN VectorN::operator-() const
{
    return Map(*this, [](float e) { return -e; });
}

VectorN VectorN::operator*(float factor) const
{
    return Map(*this, [factor](float e) { return e * factor; });
}

VectorN VectorN::operator/(float divisor) const
{
    return Map(*this, [divisor](float e) { return e / divisor; });
}

VectorN VectorN::operator*(double factor) const
{
    // Each element is multiplied in double and rounded back to float.
    return Map(*this, [factor](float e) { return static_cast<float>(e * factor); });
}

VectorN VectorN::operator/(double divisor) const
{
    return Map(*this, [divisor](float e) { return static_cast<float>(e / divisor); });
}

double VectorN::MagnitudeQ() const
{
    // Squares are summed in double; (3, 4) gives 25 and Magnitude 5.
    double sum = 0.0;
    for (float e : values) {
        const double d = e;
        sum += d * d;
    }
    return sum;
}

double VectorN::Magnitude() const { return std::sqrt(MagnitudeQ()); }

void VectorN::Normalize()
{
    const double m = Magnitude();
    // A zero vector is left unchanged rather than divided by zero.
    if (m == 0.0) {
        return;
    }
    for (float& e : values) {
        e = static_cast<float>(e / m);
    }
}

std::string VectorN::ToString(int precision) const
{
    std::ostringstream out;
    // The precision applies to every element: ToString(2) of (1, 0.5) gives "(1.00, 0.50)".
    out << std::fixed << std::setprecision(precision) << '(';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out << ", ";
        }
        out << static_cast<double>(values[i]);
    }
    out << ')';
    return out.str();
}

}  // namespace App::DataTypes
