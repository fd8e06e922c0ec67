// Pure maths of the camera-to-robot calibration: point measure, frames, transforms, turns, mean angle.
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

#include "datatypes/Matrix44.h"
#include "datatypes/Vector3.h"

// Free functions without locks, files or task state; the vision task's calibration members call
// them with their own members as arguments. Precision follows the stored calibrations: where a
// step is single precision, results must stay bit-compatible with existing settings files.
namespace CalibrationMath {

// Consistency of four points with the target, whose mark 3 lies at P0 + 0.2 (P1 - P0) + 0.2 (P2 - P0):
// 1 for a perfect target, larger the worse (never below 1); -1 with fewer than four points.
// Points beyond the fourth are ignored.
double MeasureAccuracy(const std::vector<App::DataTypes::Vector3>& points);

// The identity with column 0 = p1 - p0, column 1 = p2 - p0, column 2 = their cross product and the
// translation p0 (all single precision).
App::DataTypes::Matrix44 BuildFrame(const App::DataTypes::Vector3& p0, const App::DataTypes::Vector3& p1,
                                    const App::DataTypes::Vector3& p2);

enum class BuildOutcome {
    Built,
    TooFewPoints,         // fewer than three points on either side
    NotFinite,            // a used point or an entry of either result is not finite
    CameraFrameSingular,  // the camera marks lie on (or too near to) a line
    RobotFrameSingular,   // likewise the robot points
};

struct Transforms {
    App::DataTypes::Matrix44 cameraToRobot;  // (u, v, 0, 1) to robot x, y, z
    App::DataTypes::Matrix44 robotToCamera;  // robot (x, y, z, 1) to (u, v, w)
};

// Builds both transforms from points 0, 1 and 2 of each side: a camera point expressed in the
// camera frame is placed at the same frame coordinates in the robot frame. `result` is written
// only when the outcome is Built. Checks in this order: counts, finite points, camera frame,
// robot frame, finite results.
BuildOutcome BuildTransforms(const std::vector<App::DataTypes::Vector3>& camera,
                             const std::vector<App::DataTypes::Vector3>& robot, Transforms& result);

// Turns the vector by k quarter turns: (cos t dx + sin t dy, -sin t dx + cos t dy) with
// t = k * pi / 2, in double and stored as float; k = 0 returns d unchanged.
cv::Point2f TurnVector(cv::Point2f d, int k);

// Moves a pixel of the picture turned by `rotation` into the picture turned by `calibRotation`,
// k = (rotation - calibRotation) mod 4 quarter turns. `width` and `height` are the unturned
// picture size, taken as they are; the centres are (W/2, H/2), or (H/2, W/2) for odd turns.
cv::Point2f RotatePoint(cv::Point2f p, int k, int width, int height, int rotation, int calibRotation);

// Mean of angles in degrees on the circle (atan2 of the summed sines and cosines, in double),
// in [-180, 180]; equal to the arithmetic mean when the angles do not straddle the wrap.
// 0 for no angles.
double CircularMeanDegrees(const std::vector<float>& angles);

}  // namespace CalibrationMath
