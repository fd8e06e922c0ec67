// The vector of any element count of the maths types.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace App::DataTypes {

// Single-precision elements of any count; points pass through a Matrix44 as (x, y, z, 1).
class VectorN {
public:
    std::vector<float> values;

    // count elements, all 0.
    explicit VectorN(std::size_t count);
    VectorN(std::initializer_list<float> elements);

    // Checked: std::out_of_range "vector component out of range".
    float& operator()(int index);
    float operator()(int index) const;

    // Counts must match, else std::invalid_argument (the target is then unchanged).
    VectorN operator+(const VectorN& other) const;
    VectorN operator-(const VectorN& other) const;
    VectorN& operator+=(const VectorN& other);
    VectorN& operator-=(const VectorN& other);
    VectorN operator-() const;

    VectorN operator*(float factor) const;
    VectorN operator/(float divisor) const;
    // Computed in double precision, rounded per element.
    VectorN operator*(double factor) const;
    VectorN operator/(double divisor) const;

    // Sums of squares in double precision, index order; 0 for no elements.
    double Magnitude() const;
    double MagnitudeQ() const;
    // Divides by Magnitude(); a zero vector stays as it is.
    void Normalize();

    // "(e0, e1, ...)" in fixed notation with `precision` decimals.
    std::string ToString(int precision) const;
};

}  // namespace App::DataTypes
