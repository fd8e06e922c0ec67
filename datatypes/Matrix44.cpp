// Matrix44 construction, element access, products and point transforms.
#include "datatypes/Matrix44.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace App::DataTypes {

namespace {

// Row-major offset, e.g. (2, 1) maps to 9; a row or column outside 0 to 3 throws before the array
// is touched.
std::size_t CheckedIndex(int row, int column)
{
    if (row < 0 || row > 3 || column < 0 || column > 3) {
        throw std::out_of_range("matrix index out of range");
    }
    return static_cast<std::size_t>(4 * row + column);
}

}  // namespace

// The identity has ones at indices 0, 5, 10 and 15.
Matrix44::Matrix44() : values{1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0} {}

double& Matrix44::operator()(int row, int column) { return values[CheckedIndex(row, column)]; }

double Matrix44::operator()(int row, int column) const { return values[CheckedIndex(row, column)]; }

Matrix44 Matrix44::operator*(const Matrix44& b) const
{
    // Element (i, j) is sum_k b(i, k) * a(k, j): b.a, which the calibration code relies on.
    // The float accumulator is deliberate: poses and calibrations depend on these roundings.
    Matrix44 result;
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) {
                // Each term is formed in double, added to the running sum and rounded back to
                // float at every step, so results match neither a pure double nor a pure float
                // product.
                sum = static_cast<float>(static_cast<double>(sum) + b.values[4 * i + k] * values[4 * k + j]);
            }
            result.values[4 * i + j] = sum;
        }
    }
    return result;
}

Vector3 Matrix44::operator*(const Vector3& point) const
{
    float out[3];
    for (std::size_t i = 0; i < 3; ++i) {
        // Row 3 is never read, so the point acts as w = 1 with no division by a projective term.
        const double* row = &values[4 * i];
        out[i] = static_cast<float>(row[0] * point.x + row[1] * point.y + row[2] * point.z + row[3]);
    }
    return {out[0], out[1], out[2]};
}

VectorN Matrix44::operator*(const VectorN& v) const
{
    // Only four-element vectors are accepted; the product is the plain M.v, not the reversed order
    // of the matrix product.
    if (v.values.size() != 4) {
        throw std::length_error("Matrix44: multiplication with VectorN of this length is not implemented");
    }
    const std::vector<float>& e = v.values;
    VectorN result(4);
    for (std::size_t i = 0; i < 4; ++i) {
        const double* row = &values[4 * i];
        result.values[i] = static_cast<float>(row[0] * e[0] + row[1] * e[1] + row[2] * e[2] + row[3] * e[3]);
    }
    return result;
}

void Matrix44::Translate(double dx, double dy, double dz)
{
    // The translation column is shifted as given, not rotated by the upper-left 3x3 part.
    values[3] += dx;
    values[7] += dy;
    values[11] += dz;
}

std::string Matrix44::ToString() const
{
    std::ostringstream out;
    // Fixed notation with three decimals prints 1 as 1.000 and 0 as 0.000.
    out << std::fixed << std::setprecision(3);
    for (std::size_t i = 0; i < 4; ++i) {
        out << '(';
        for (std::size_t j = 0; j < 4; ++j) {
            out << ' ' << values[4 * i + j];
        }
        out << " )\n";
    }
    return out.str();
}

}  // namespace App::DataTypes
