// Pure maths of the camera-to-robot calibration: point measure, frames, transforms, turns, mean angle.
#include "vision/CalibrationMath.h"

#include <cmath>
#include <stdexcept>

#include "vision/Numbers.h"

namespace CalibrationMath {

namespace {

using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;

// The angle pi / 2 in double: k quarter turns become the angle k * kQuarterTurn in TurnVector and
// RotatePoint.
constexpr double kQuarterTurn = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

// Deviation of one predicted component from the measured one; a measured 0 is taken as 0.00001
// so that a prediction off the zero still counts.
double ComponentDeviation(float predicted, float measured)
{
    // Relative deviation |predicted / measured - 1|, with the ratio formed in single precision and
    // only then widened: predicted 1.1 against measured 1.0 gives about 0.1.
    if (measured != 0.0f) {
        const float ratio = predicted / measured;
        return std::fabs(static_cast<double>(ratio) - 1.0);
    }
    // Both zero count as a perfect match; a predicted 0.001 against a measured 0 gives about 0.001
    // / 0.00001 - 1 = 99.
    if (predicted == 0.0f) {
        return 0.0;
    }
    return std::fabs(static_cast<double>(predicted) / 0.00001 - 1.0);
}

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool IsFinite(const Matrix44& m)
{
    for (double value : m.values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

// An odd number of quarter turns swaps the picture's width and height, which is what RotatePoint
// uses this for.
bool IsOdd(int turns) { return Numbers::ReduceQuarterTurns(turns) % 2 == 1; }

}  // namespace

// The predicted mark q is compared component by component with the measured P3, and the three
// deviations are added to 1. Example: P0 (0,0,0), P1 (10,0,0) and P2 (0,10,0) give q = (2,2,0); a
// measured P3 of (2,2,0) scores 1, and one of (2,2.2,0) scores about 1.09.
double MeasureAccuracy(const std::vector<Vector3>& points)
{
    if (points.size() < 4) {
        return -1.0;
    }
    const Vector3& p0 = points[0];
    const Vector3& p1 = points[1];
    const Vector3& p2 = points[2];
    const Vector3& p3 = points[3];
    const float fifth = 0.2f;
    const Vector3 a((p1.x - p0.x) * fifth, (p1.y - p0.y) * fifth, (p1.z - p0.z) * fifth);
    const Vector3 b((p2.x - p0.x) * fifth, (p2.y - p0.y) * fifth, (p2.z - p0.z) * fifth);
    const Vector3 q((a.x + b.x) + p0.x, (a.y + b.y) + p0.y, (a.z + b.z) + p0.z);
    const double tx = ComponentDeviation(q.x, p3.x);
    const double ty = ComponentDeviation(q.y, p3.y);
    const double tz = ComponentDeviation(q.z, p3.z);
    return (tx + ty) + tz + 1.0;
}

// Values are addressed as row * 4 + column, so each vector fills column j of rows 0 to 2, and row
// 3 keeps what the default-constructed Matrix44 holds. Collinear points give a zero cross product
// and so a singular frame.
Matrix44 BuildFrame(const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    const Vector3 e1(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
    const Vector3 e2(p2.x - p0.x, p2.y - p0.y, p2.z - p0.z);
    const Vector3 n = Vector3::Cross(e1, e2);
    Matrix44 frame;
    const Vector3* columns[4] = {&e1, &e2, &n, &p0};
    for (int j = 0; j < 4; ++j) {
        frame.values[static_cast<std::size_t>(j)] = columns[j]->x;
        frame.values[static_cast<std::size_t>(4 + j)] = columns[j]->y;
        frame.values[static_cast<std::size_t>(8 + j)] = columns[j]->z;
    }
    return frame;
}

BuildOutcome BuildTransforms(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot, Transforms& result)
{
    if (camera.size() < 3 || robot.size() < 3) {
        return BuildOutcome::TooFewPoints;
    }
    // Only points 0 to 2 of each side are checked and used.
    for (std::size_t i = 0; i < 3; ++i) {
        // A NaN passes the inverse's determinant test, so it has to be caught here.
        if (!IsFinite(camera[i]) || !IsFinite(robot[i])) {
            return BuildOutcome::NotFinite;
        }
    }
    const Matrix44 cameraFrame = BuildFrame(camera[0], camera[1], camera[2]);
    Matrix44 cameraInverse;
    // Inverse reports a singular frame by throwing std::runtime_error, which is turned into an
    // outcome here.
    try {
        cameraInverse = cameraFrame.Inverse();
    } catch (const std::runtime_error&) {
        return BuildOutcome::CameraFrameSingular;
    }
    const Matrix44 robotFrame = BuildFrame(robot[0], robot[1], robot[2]);
    Matrix44 robotInverse;
    try {
        robotInverse = robotFrame.Inverse();
    } catch (const std::runtime_error&) {
        return BuildOutcome::RobotFrameSingular;
    }
    // The product a * b is b.a: these are Mr.Mc^-1 and Mc.Mr^-1.
    Transforms built{cameraInverse * robotFrame, robotInverse * cameraFrame};
    // Finite frames can still give infinite entries when the product overflows.
    if (!IsFinite(built.cameraToRobot) || !IsFinite(built.robotToCamera)) {
        return BuildOutcome::NotFinite;
    }
    result = built;
    return BuildOutcome::Built;
}

cv::Point2f TurnVector(cv::Point2f d, int k)
{
    // With k = 0, d comes back bit for bit; any other k carries the rounding of cos and sin, so k
    // = 1 turns (1, 0) into about (0, -1).
    if (k == 0) {
        return d;
    }
    const double theta = k * kQuarterTurn;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return {static_cast<float>(c * d.x + s * d.y), static_cast<float>(-s * d.x + c * d.y)};
}

// The pixel is taken relative to the current picture's centre, turned, and placed relative to the
// calibration picture's centre; k is used as given, and the two rotations only choose the centres.
// Example: 640 x 480, rotation 1, calibRotation 0, k = 1: the centres are (240, 320) and (320,
// 240), and (250, 320) becomes about (320, 230).
cv::Point2f RotatePoint(cv::Point2f p, int k, int width, int height, int rotation, int calibRotation)
{
    const float halfW = static_cast<float>(width) / 2.0f;
    const float halfH = static_cast<float>(height) / 2.0f;
    const cv::Point2f currentCentre = IsOdd(rotation) ? cv::Point2f(halfH, halfW) : cv::Point2f(halfW, halfH);
    const cv::Point2f calibCentre = IsOdd(calibRotation) ? cv::Point2f(halfH, halfW) : cv::Point2f(halfW, halfH);
    const cv::Point2f d(p.x - currentCentre.x, p.y - currentCentre.y);
    const double theta = k * kQuarterTurn;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const float x = static_cast<float>(c * d.x + s * d.y);
    const float y = static_cast<float>(-s * d.x + c * d.y);
    return {x + calibCentre.x, y + calibCentre.y};
}

double CircularMeanDegrees(const std::vector<float>& angles)
{
    if (angles.empty()) {
        return 0.0;
    }
    double sines = 0.0;
    double cosines = 0.0;
    for (float angle : angles) {
        const double radians = static_cast<double>(angle) * kPi / 180.0;
        sines += std::sin(radians);
        cosines += std::cos(radians);
    }
    // Example: 350 and 10 degrees give about 0, where the arithmetic mean would be 180.
    return std::atan2(sines, cosines) * 180.0 / kPi;
}

}  // namespace CalibrationMath
