// Matrix44 inverse by single-precision elimination with row exchanges.
#include "datatypes/Matrix44.h"

#include <cmath>
#include <stdexcept>

namespace App::DataTypes {

namespace {

double Single(double v) { return static_cast<float>(v); }

// Exchanges two rows (stride 1, first and second at the rows' starts) or two columns (stride 4).
// During elimination the first line takes the second and the second the old first, rounded and
// negated; undoing, the first takes the second negated and the second the old first, rounded.
void ExchangeLines(double* w, int first, int second, int stride, bool undo)
{
    for (int n = 0; n < 4; ++n) {
        double& f = w[first + n * stride];
        double& s = w[second + n * stride];
        const double old = f;
        if (undo) {
            f = -s;
            s = Single(old);
        } else {
            f = s;
            s = -Single(old);
        }
    }
}

}  // namespace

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

        if (pivotRow[k] != k) {
            ExchangeLines(w, 4 * k, 4 * pivotRow[k], 1, false);
        }
        if (pivotColumn[k] != k) {
            ExchangeLines(w, k, pivotColumn[k], 4, false);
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
        if (pivotColumn[k] != k) {
            ExchangeLines(w, 4 * k, 4 * pivotColumn[k], 1, true);
        }
        if (pivotRow[k] != k) {
            ExchangeLines(w, k, pivotRow[k], 4, true);
        }
    }
    return result;
}

}  // namespace App::DataTypes
