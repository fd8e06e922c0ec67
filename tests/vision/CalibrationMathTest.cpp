// Tests of the calibration maths: point measure, frames, transform build, turns and mean angle.
#include "vision/CalibrationMath.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"
#include "tests/support/CalibrationTarget.h"

namespace {

using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using App::DataTypes::VectorN;
using CalibrationMath::BuildOutcome;

// Non-finite inputs for the refusal cases and for the first-three-points check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// --- Measure -----------------------------------------------------------------

struct MeasureCase {
    std::string name;
    std::vector<Vector3> points;
    double expected;
    // Zero asks for an exact comparison; any other value is the allowed absolute difference.
    double tolerance;
};

// Prints only the case name so failure messages stay short.
void PrintTo(const MeasureCase& c, std::ostream* out) { *out << c.name; }

class MeasureTable : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureTable, GivesTheMeasureOfTheTarget)
{
    const MeasureCase& c = GetParam();
    const double measure = CalibrationMath::MeasureAccuracy(c.points);
    if (c.tolerance == 0) {
        EXPECT_EQ(measure, c.expected);
    } else {
        EXPECT_NEAR(measure, c.expected, c.tolerance);
    }
}

// Four robot points, all at z 50, that measure exactly 1; RobotWith swaps the fourth for an off
// value.
const std::vector<Vector3> kRobot{{0, 100, 50}, {500, 100, 50}, {750, 0, 50}, {250, 80, 50}};

std::vector<Vector3> RobotWith(Vector3 p3)
{
    std::vector<Vector3> points = kRobot;
    points[3] = p3;
    return points;
}

// ThreePoints and NoPoints show that fewer than four points yield -1 instead of a measure;
// RobotP3yZero is compared within 1 because its measure is about 8e6.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureTable,
    ::testing::Values(
        MeasureCase{"FixtureTarget", CalibrationTarget().Normalised(), 1.0, 1e-5},
        MeasureCase{"RobotPerfect", kRobot, 1.0, 0}, MeasureCase{"RobotP3xOff", RobotWith({100, 80, 50}), 2.5, 0},
        MeasureCase{"RobotP3yZero", RobotWith({250, 0, 50}), 8e6, 1.0},
        // A predicted 0.001 against a measured 0 adds |0.001 / 0.00001 - 1| = 99.
        MeasureCase{"PredictedOffZero", {{0, 0.00125f, 0}, {1, 0.00125f, 0}, {0, 0, 0}, {0.2f, 0, 0}}, 100.0, 1e-2},
        MeasureCase{"CameraAtTheLimit", {{0, 0.5f, 0}, {1, 0.5f, 0}, {1, 0, 0}, {0.2f, 0.4f, 0}}, 2.0, 0},
        MeasureCase{"ThreePoints", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, -1.0, 0}, MeasureCase{"NoPoints", {}, -1.0, 0}),
    CaseName());

TEST(CalibrationMeasure, BoundsAreRefusedWhereTheyLie)
{
    // The camera side accepts below 2, the robot side below 2.5: both limits sit on the edge.
    const double camera = CalibrationMath::MeasureAccuracy({{0, 0.5f, 0}, {1, 0.5f, 0}, {1, 0, 0}, {0.2f, 0.4f, 0}});
    // EXPECT_GE rather than EXPECT_EQ: a measure that lands exactly on a side's bound must already
    // count as refused.
    EXPECT_GE(camera, 2.0);
    EXPECT_GE(CalibrationMath::MeasureAccuracy(RobotWith({100, 80, 50})), 2.5);
}

// --- Frames and the transform build ------------------------------------------

TEST(CalibrationFrame, HoldsTheEdgesTheirNormalAndTheOrigin)
{
    // Worked example: the edges from (1,2,3) are (3,0,0) and (0,5,0), their cross product (0,0,15)
    // is not normalised, and the origin (1,2,3) fills the last column, with values read row by
    // row.
    const Matrix44 frame = CalibrationMath::BuildFrame({1, 2, 3}, {4, 2, 3}, {1, 7, 3});
    const double expected[16] = {3, 0, 0, 1, 0, 5, 0, 2, 0, 0, 15, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(frame.values[static_cast<std::size_t>(i)], expected[i]) << "index " << i;
    }
}

// An independent pixel-to-robot map: robot = (250 + 0.5 col, 300 - 0.5 row, 50).
Vector3 StraightMap(double col, double row)
{
    return {static_cast<float>(250 + 0.5 * col), static_cast<float>(300 - 0.5 * row), 50.0f};
}

// The same scale turned by 30 degrees about the robot's z and moved.
Vector3 TurnedMap(double col, double row)
{
    const double t = 30.0 * CV_PI / 180.0;
    const double x = 0.5 * col;
    // The row is negated as in StraightMap before the 30 degree turn; z is fixed at 20.
    const double y = -0.5 * row;
    return {static_cast<float>(100 + std::cos(t) * x - std::sin(t) * y),
            static_cast<float>(400 + std::sin(t) * x + std::cos(t) * y), 20.0f};
}

// Index i of camera and of robot form one pair.
struct Calibration {
    std::vector<Vector3> camera;
    std::vector<Vector3> robot;
};

template <typename Map>
Calibration FromMap(Map map, const CalibrationTarget& target = CalibrationTarget())
{
    Calibration c;
    // Camera points are the target's normalised marks and robot points the map of its pixel marks,
    // so a correct build has to reproduce the map.
    c.camera = target.Normalised();
    for (const cv::Point2f& mark : target.marks) {
        c.robot.push_back(map(mark.x, mark.y));
    }
    return c;
}

Vector3 Apply(const Matrix44& m, float x, float y, float z)
{
    // The fourth component 1 lets the translation column act; only x, y and z of the product are
    // kept.
    const VectorN out = m * VectorN{x, y, z, 1.0f};
    return {out.values[0], out.values[1], out.values[2]};
}

template <typename Map>
void ExpectMapping(Map map, const char* name)
{
    // Names the map in failure output, since the same checks run for two maps.
    SCOPED_TRACE(name);
    const Calibration c = FromMap(map);
    CalibrationMath::Transforms t;
    ASSERT_EQ(CalibrationMath::BuildTransforms(c.camera, c.robot, t), BuildOutcome::Built);
    const cv::Point2f pixels[] = {{480, 270}, {100, 50}, {900, 500}, {0, 0}};
    for (const cv::Point2f& p : pixels) {
        // Pixels are normalised by 960 and 540, the picture size the normalised camera points are
        // taken to come from.
        const float u = static_cast<float>(p.x / 960.0);
        const float v = static_cast<float>(p.y / 540.0);
        const Vector3 robot = Apply(t.cameraToRobot, u, v, 0);
        const Vector3 expected = map(p.x, p.y);
        // The forward mapping is checked to 1e-3 in robot units.
        EXPECT_NEAR(robot.x, expected.x, 1e-3) << p;
        EXPECT_NEAR(robot.y, expected.y, 1e-3) << p;
        EXPECT_NEAR(robot.z, expected.z, 1e-3) << p;
        const Vector3 back = Apply(t.robotToCamera, robot.x, robot.y, robot.z);
        // The way back must give the normalised pixel to 1e-5 and z 0, so robotToCamera undoes
        // cameraToRobot for points on the picture plane.
        EXPECT_NEAR(back.x, u, 1e-5) << p;
        EXPECT_NEAR(back.y, v, 1e-5) << p;
        EXPECT_NEAR(back.z, 0, 1e-5) << p;
    }
}

TEST(CalibrationTransforms, FollowAnIndependentMap)
{
    ExpectMapping(StraightMap, "straight");
    ExpectMapping(TurnedMap, "turned by 30 degrees");
}

TEST(CalibrationTransforms, StraightMapHitsTheKnownPoses)
{
    const Calibration c = FromMap(StraightMap);
    // Under StraightMap the fourth mark lands on (410, 130), which places it at pixel (320, 340):
    // 250 + 160 and 300 - 170.
    ASSERT_NEAR(c.robot[3].x, 410, 1e-4);
    ASSERT_NEAR(c.robot[3].y, 130, 1e-4);
    CalibrationMath::Transforms t;
    ASSERT_EQ(CalibrationMath::BuildTransforms(c.camera, c.robot, t), BuildOutcome::Built);
    // The picture centre (0.5, 0.5) is pixel (480, 270), which StraightMap sends to (250 + 240,
    // 300 - 135, 50) = (490, 165, 50).
    const Vector3 centre = Apply(t.cameraToRobot, 0.5f, 0.5f, 0);
    EXPECT_NEAR(centre.x, 490, 1e-3);
    EXPECT_NEAR(centre.y, 165, 1e-3);
    EXPECT_NEAR(centre.z, 50, 1e-3);
}

struct RefusalCase {
    std::string name;
    Calibration calibration;
    BuildOutcome expected;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

Calibration Good() { return FromMap(StraightMap); }

// Replaces one point of the camera or robot list of a copy.
Calibration With(Calibration c, bool camera, std::size_t index, Vector3 point)
{
    (camera ? c.camera : c.robot)[index] = point;
    return c;
}

// Cuts one list of a copy down to count points.
Calibration Truncated(Calibration c, bool camera, std::size_t count)
{
    (camera ? c.camera : c.robot).resize(count);
    return c;
}

class RefusalTable : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTable, LeavesTheResultUntouched)
{
    const RefusalCase& c = GetParam();
    CalibrationMath::Transforms t;
    // Marker entries in both result matrices must survive a refused build unchanged.
    t.cameraToRobot.values[3] = 7;
    t.robotToCamera.values[7] = 9;
    EXPECT_EQ(CalibrationMath::BuildTransforms(c.calibration.camera, c.calibration.robot, t), c.expected);
    // A default Matrix44 with the same marker entry stands for what t's matrix held before the
    // call.
    Matrix44 expectedCameraToRobot;
    expectedCameraToRobot.values[3] = 7;
    Matrix44 expectedRobotToCamera;
    expectedRobotToCamera.values[7] = 9;
    EXPECT_EQ(t.cameraToRobot.values, expectedCameraToRobot.values);
    EXPECT_EQ(t.robotToCamera.values, expectedRobotToCamera.values);
}

// Two camera points or no robot points are TooFewPoints, collinear picks give a singular frame on
// the side that holds them, and NaN or infinite inputs give NotFinite; in the overflowing case
// edges near 3e30 make a cross product near 9e60, past the single-precision maximum of about
// 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTable,
    ::testing::Values(
        RefusalCase{"TwoCameraPoints", Truncated(Good(), true, 2), BuildOutcome::TooFewPoints},
        RefusalCase{"NoRobotPoints", Truncated(Good(), false, 0), BuildOutcome::TooFewPoints},
        RefusalCase{"CollinearCamera", With(Good(), true, 2, {0.5f, Good().camera[0].y, 0}),
                    BuildOutcome::CameraFrameSingular},
        RefusalCase{"CollinearRobot", With(Good(), false, 2, {500, 100, 50}), BuildOutcome::RobotFrameSingular},
        RefusalCase{"NaNCameraPoint", With(Good(), true, 1, {kNaN, 0.5f, 0}), BuildOutcome::NotFinite},
        RefusalCase{"InfiniteRobotPoint", With(Good(), false, 0, {0, kInf, 50}), BuildOutcome::NotFinite},
        // Finite points whose frame overflows single precision.
        RefusalCase{"OverflowingRobotFrame", With(With(Good(), false, 1, {3e30f, 100, 50}), false, 2, {350, 3e30f, 50}),
                    BuildOutcome::NotFinite}),
    CaseName());

TEST(CalibrationTransforms, UseOnlyTheFirstThreePoints)
{
    Calibration c = Good();
    // NaN in the fourth pair still builds, so only the first three pairs enter the transforms.
    c.camera[3] = {kNaN, kNaN, kNaN};
    c.robot[3] = {kNaN, kNaN, kNaN};
    CalibrationMath::Transforms t;
    EXPECT_EQ(CalibrationMath::BuildTransforms(c.camera, c.robot, t), BuildOutcome::Built);
}

// --- Turns -------------------------------------------------------------------

struct TurnCase {
    std::string name;
    cv::Point2f pixel;
    // Rotation of the picture and of the calibration picture, in quarter turns.
    int rotation;
    int calibRotation;
    cv::Point2f expected;
};

void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class TurnTable : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnTable, MovesThePixelIntoTheCalibrationPicture)
{
    const TurnCase& c = GetParam();
    // k is the quarter-turn difference kept in 0..3: rotation 0 and calibration 3 give (0 - 3) % 4
    // = -3, then + 4 and % 4 give 1.
    const int k = ((c.rotation - c.calibRotation) % 4 + 4) % 4;
    const cv::Point2f p = CalibrationMath::RotatePoint(c.pixel, k, 960, 540, c.rotation, c.calibRotation);
    // In CentreStaysCentre the centre (480, 270) of the 960x540 picture becomes (270, 480), the
    // centre of the quarter-turned 540x960 picture.
    EXPECT_NEAR(p.x, c.expected.x, 1e-3);
    EXPECT_NEAR(p.y, c.expected.y, 1e-3);
}

// In a 960x540 picture: a clockwise quarter turn takes (x, y) to (540 - y, x) about the centres
// used here, a half turn to (960 - x, 540 - y).
INSTANTIATE_TEST_SUITE_P(Cases, TurnTable,
                         ::testing::Values(TurnCase{"SameRotation", {100, 50}, 1, 1, {100, 50}},
                                           TurnCase{"UprightIntoClockwise", {100, 50}, 0, 1, {490, 100}},
                                           TurnCase{"ClockwiseIntoUpright", {490, 100}, 1, 0, {100, 50}},
                                           TurnCase{"UprightIntoHalfTurn", {100, 50}, 0, 2, {860, 490}},
                                           TurnCase{"CentreStaysCentre", {480, 270}, 0, 3, {270, 480}}),
                         CaseName());

TEST(CalibrationTurns, AgreeWithTheFiltersClockwiseTurnWithinAPixel)
{
    // The filter turns rotation 1 with cv::ROTATE_90_CLOCKWISE: (x, y) -> (H - 1 - y, x).
    for (const cv::Point2f pixel : {cv::Point2f(0, 0), cv::Point2f(959, 539), cv::Point2f(321, 77)}) {
        // Rotation 0 into calibration 1 gives k = 3 by the rule above; RotatePoint uses 540 - y
        // where the filter uses 539 - y, so they agree only within the one-pixel tolerance.
        const cv::Point2f p = CalibrationMath::RotatePoint(pixel, 3, 960, 540, 0, 1);
        EXPECT_NEAR(p.x, 539 - pixel.y, 1.0) << pixel;
        EXPECT_NEAR(p.y, pixel.x, 1.0) << pixel;
    }
}

TEST(CalibrationTurns, TurnVectorByQuarterTurns)
{
    const cv::Point2f d(3, 4);
    // Each quarter turn takes (x, y) to (y, -x): (3, 4) becomes (4, -3), then (-3, -4), then (-4,
    // 3).
    const cv::Point2f expected[4] = {{3, 4}, {4, -3}, {-3, -4}, {-4, 3}};
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f turned = CalibrationMath::TurnVector(d, k);
        EXPECT_NEAR(turned.x, expected[k].x, 1e-5) << "k " << k;
        EXPECT_NEAR(turned.y, expected[k].y, 1e-5) << "k " << k;
    }
}

// --- Mean angle --------------------------------------------------------------

TEST(CalibrationMeanAngle, StaysAtTheWrap)
{
    // The angles straddle ±180 and their arithmetic mean is about 0.005, so a result near 180 in
    // size shows the mean is taken on the circle; fabs accepts either sign at the wrap.
    const double mean = CalibrationMath::CircularMeanDegrees({179.99f, -179.99f, 180.0f, -179.98f});
    EXPECT_NEAR(std::fabs(mean), 180.0, 0.01);
}

TEST(CalibrationMeanAngle, EqualsTheArithmeticMeanAwayFromTheWrap)
{
    EXPECT_NEAR(CalibrationMath::CircularMeanDegrees({10, 12, 14, 16}), 13.0, 1e-9);
    // A single angle comes back as itself, sign included.
    EXPECT_NEAR(CalibrationMath::CircularMeanDegrees({-90}), -90.0, 1e-9);
    // An empty list gives exactly 0.
    EXPECT_EQ(CalibrationMath::CircularMeanDegrees({}), 0.0);
}

}  // namespace
