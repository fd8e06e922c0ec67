#include "datatypes/Matrix44.h"

#include <cmath>
#include <stdexcept>

namespace App::DataTypes {

namespace {

double Single(double v)
{
    return static_cast<float>(v);
}

} // namespace

// Gauss-Jordan elimination with full pivoting. Which values pass through single precision, and
// where, is fixed: calibration results must come out the same on every build and platform.
Matrix44 Matrix44::Inverse() const
{
    Matrix44 result(*this);
    double* w = result.values.data();
    auto a = [w](int i, int j) -> double& { return w[4 * i + j]; };

    int pivotRow[4];
    int pivotColumn[4];
    float det = 1.0f;

    for (int k = 0; k < 4; ++k) {
        pivotRow[k] = k;
        pivotColumn[k] = k;
        float pivot = static_cast<float>(a(k, k));
        for (int i = k; i < 4; ++i) {
            for (int j = k; j < 4; ++j) {
                if (std::fabs(a(i, j)) > std::fabs(static_cast<double>(pivot))) {
                    pivot = static_cast<float>(a(i, j));
                    pivotRow[k] = i;
                    pivotColumn[k] = j;
                }
            }
        }

        det = det * pivot;
        if (std::fabs(static_cast<double>(det)) < 1e-10) {
            throw std::runtime_error("Matrix inversion: determinant is zero");
        }

        const int r = pivotRow[k];
        if (r != k) {
            for (int j = 0; j < 4; ++j) {
                const double old = a(k, j);
                a(k, j) = a(r, j);
                a(r, j) = -Single(old);
            }
        }
        const int q = pivotColumn[k];
        if (q != k) {
            for (int i = 0; i < 4; ++i) {
                const double old = a(i, k);
                a(i, k) = a(i, q);
                a(i, q) = -Single(old);
            }
        }

        const double p = pivot;
        for (int i = 0; i < 4; ++i) {
            if (i != k) {
                a(i, k) = a(i, k) / -p;
            }
        }
        for (int i = 0; i < 4; ++i) {
            if (i == k) {
                continue;
            }
            const double h = Single(a(i, k));
            for (int j = 0; j < 4; ++j) {
                if (j != k) {
                    a(i, j) = a(i, j) + h * a(k, j);
                }
            }
        }
        for (int j = 0; j < 4; ++j) {
            if (j != k) {
                a(k, j) = a(k, j) / p;
            }
        }
        a(k, k) = 1.0f / pivot;
    }

    // Undo the exchanges in reverse: pivot columns become rows and pivot rows columns.
    for (int k = 2; k >= 0; --k) {
        const int q = pivotColumn[k];
        if (q != k) {
            for (int j = 0; j < 4; ++j) {
                const double old = a(k, j);
                a(k, j) = -a(q, j);
                a(q, j) = Single(old);
            }
        }
        const int r = pivotRow[k];
        if (r != k) {
            for (int i = 0; i < 4; ++i) {
                const double old = a(i, k);
                a(i, k) = -a(i, r);
                a(i, r) = Single(old);
            }
        }
    }
    return result;
}

} // namespace App::DataTypes
