// Tests of the vision task's calibration: mark search, robot points, transforms, gate, pictures.
#include "vision/VisionTask.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/CalibrationTarget.h"
#include "tests/support/FakeCameraDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneSettings.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "vision/DetectorContour.h"

namespace {

using Access = VisionTaskTestAccess;
using App::DataTypes::Vector3;
using CalibPoint = VisionTask::CalibPoint;

// Passed to Init as the simulation picture; SetUp writes the fixture target here so a picture
// exists at this path before Init runs.
constexpr const char* kSimulationPicture = "./Data/SimPic.bmp";
// The search writes its annotated picture to this path, and ReadCalibrationPicture loads the
// picture from here into the picture map.
constexpr const char* kCalibrationPicture = "./Data/CalibrationPicture.bmp";
// When this file exists, WriteOldCalibrationPicture copies it over the calibration picture; when
// it is absent, that call changes nothing.
constexpr const char* kCalibrationCache = "./Data/CalibrationPictureCache.bmp";
// The exact log line printed when the current picture's aspect ratio no longer matches the one the
// camera points were found in; the gate tests compare it verbatim.
constexpr const char* kInvalidatedLine =
    "Camera calibration invalidated because the picture aspect ratio changed. Please recalibrate the camera.";
// The exact line the task prints when the camera marks cannot give a transform, as for collinear
// marks; it is compared character for character and must not be edited.
constexpr const char* kCameraSingularLine =
    "________________________________________________________________________ Exeption______________";

// robot = (250 + 0.5 col, 300 - 0.5 row, 50): the fixture's marks go to (350, 100), (650, 100),
// (350, 250) and (410, 130).
cv::Point3f StraightMap(double col, double row)
{
    // Worked example: pixel (100, 50) gives (250 + 50, 300 - 25, 50) = (300, 275, 50), which the
    // transform test expects. Rows grow downward, so robot y falls as the row rises.
    return {static_cast<float>(250 + 0.5 * col), static_cast<float>(300 - 0.5 * row), 50.0f};
}

// The same scale turned by 30 degrees about z and moved elsewhere.
cv::Point3f TurnedMap(double col, double row)
{
    // Same 0.5 mm per pixel as StraightMap, but rotated 30 degrees and shifted to (100, 400) at z
    // 20, so the map is a similarity the build must recover exactly; pixel (0, 0) lands on (100,
    // 400, 20).
    const double t = 30.0 * CV_PI / 180.0;
    const double x = 0.5 * col;
    const double y = -0.5 * row;
    return {static_cast<float>(100 + std::cos(t) * x - std::sin(t) * y),
            static_cast<float>(400 + std::sin(t) * x + std::cos(t) * y), 20.0f};
}

// Gives one robot point per mark, in the target's mark order, with angles A = 0, B = 0, C = 180.
// Those angles match the PA/PB/PC values that File writes.
template <typename Map>
std::vector<CalibPoint> RobotPoints(Map map, const CalibrationTarget& target = CalibrationTarget())
{
    std::vector<CalibPoint> points;
    for (const cv::Point2f& mark : target.marks) {
        const cv::Point3f p = map(mark.x, mark.y);
        points.push_back({p.x, p.y, p.z, 0, 0, 180});
    }
    return points;
}

// Nine significant digits are enough for a float to read back as the same value, so coordinates
// written to the settings file survive the round trip unchanged.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Counts exact whole-line matches, so tests can check that a message was printed a given number of
// times rather than just at least once.
int CountLines(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Every component uses the same tolerance; z is included, so a transform that drops or swaps the
// height fails here.
void ExpectNear(const cv::Point3f& actual, const cv::Point3f& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Each test gets a fresh fixture: SetUp fills a Data folder with the pictures the task reads, and
// the log capture collects its output.
class VisionTaskCalibrationTest : public TempWorkDir {
protected:
    void SetUp() override
    {
        TempWorkDir::SetUp();
        // The task reads and writes every picture under Data, so the folder must exist before any
        // write.
        std::filesystem::create_directories("Data");
        // A plain grey 640x480 picture, written so a picture exists at this path.
        cv::imwrite("./Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
        CalibrationTarget().Write(kSimulationPicture);
        // The default target goes to the default path that the search reads, so searches find the
        // four fixture marks unless a test overwrites or removes that picture.
        CalibrationTarget().Write();
    }

    // A 960x540 camera in simulation with the whole picture as region, no turn and no blur;
    // calibrated on the fixture target with the straight map.
    static SettingsFileBuilder File(const CalibrationTarget& target = CalibrationTarget(),
                                    const std::vector<CalibPoint>& robot = RobotPoints(StraightMap),
                                    cv::Size calibrationSize = cv::Size(960, 540))
    {
        // Camera marks are stored normalised to 0..1 under P<i>x and P<i>y, along with the
        // rotation and picture size they were found at.
        SettingsFileBuilder::Attributes camera;
        const std::vector<Vector3> points = target.Normalised();
        for (std::size_t i = 0; i < points.size(); ++i) {
            camera.push_back({"P" + std::to_string(i) + "x", Number(points[i].x)});
            camera.push_back({"P" + std::to_string(i) + "y", Number(points[i].y)});
        }
        camera.push_back({"CalibRotation", "0"});
        camera.push_back({"CoordinateSpace", "normalized"});
        // This size must match the camera's 960x540 for Init to keep the transforms usable; a
        // different aspect makes Init invalidate the calibration.
        camera.push_back({"CalibrationPictureWidth", std::to_string(calibrationSize.width)});
        camera.push_back({"CalibrationPictureHeight", std::to_string(calibrationSize.height)});
        // Robot points hold x, y and z for each point; the angles are written once, as PA, PB and
        // PC, rather than per point.
        SettingsFileBuilder::Attributes robotAttributes;
        for (std::size_t i = 0; i < robot.size(); ++i) {
            robotAttributes.push_back({"P" + std::to_string(i) + "x", Number(robot[i].x)});
            robotAttributes.push_back({"P" + std::to_string(i) + "y", Number(robot[i].y)});
            robotAttributes.push_back({"P" + std::to_string(i) + "z", Number(robot[i].z)});
        }
        robotAttributes.push_back({"PA", "0"});
        robotAttributes.push_back({"PB", "0"});
        robotAttributes.push_back({"PC", "180"});
        SettingsFileBuilder file;
        // Simulation is on, so pictures come from files and not from a camera; the width and
        // height agree with the default calibration size.
        file.Element("camera", {{"DetectorType", "Contour"},
                                {"Name", "cell"},
                                {"CamNumber", "0"},
                                {"CamPort", "0"},
                                {"Simulation", "1"},
                                {"QualityProfile", "Standard"},
                                {"width", "960"},
                                {"height", "540"}})
            .Element("CamCalibrationPoints", camera)
            .Element("RobCalibrationPoints", robotAttributes)
            .Element("OffsetValues", SceneSettings::OffsetAttributes())
            .Element("FilterConfiguration", SceneSettings::FilterAttributes(1, 0, 0, cv::Rect(0, 0, 960, 540)))
            .Element("RuntimeSettings", {{"EnableDiagnosticImages", "0"}, {"EnableDebugLogging", "0"}});
        // Returned unwritten, so a test can change the builder before Start writes it.
        return file;
    }

    static void InitTask(VisionTask& task)
    {
        // The values match the camera element: Contour detector, name cell, camera 0 on port 0,
        // simulation on.
        task.Init("Contour", "cell", 0, 0, true, kSimulationPicture, "tessara.xml");
    }

    // Initialised from File(); the log of Init is dropped.
    void Start(VisionTask& task, const SettingsFileBuilder& file = File())
    {
        // Init reads the settings file, so the file must be written before Init is called.
        file.Write();
        InitTask(task);
        // Dropping Init's output means each test checks only the lines its own calls print.
        log.Clear();
    }

    // Turns the filter (and region) as a class apply would, under the state lock.
    static void TurnFilter(VisionTask& task, int rotation)
    {
        // The state mutex is recursive; holding it here keeps a running operation from seeing a
        // rotation whose region has not been updated yet.
        std::lock_guard<std::recursive_mutex> lock(Access::StateMutex(task));
        Filter& filter = Access::ImageFilter(task);
        filter.rotation = rotation;
        // The region is reset to the whole turned picture. For rotation 1 on the 960x540 camera
        // this gives 540x960, which the portrait tests expect as the calibration size.
        const cv::Size active = filter.GetActivePictureSize();
        filter.startX = 0;
        filter.startY = 0;
        filter.widthX = active.width;
        filter.widthY = active.height;
    }

    // Builds from exactly the fixture's normalised marks and the map.
    template <typename Map>
    static bool BuildExact(VisionTask& task, Map map)
    {
        // Skips the search: the marks are exact, so any transform error comes from the build
        // alone.
        Access::CamPoints(task) = CalibrationTarget().Normalised();
        // Set to the camera's own size so the aspect check passes; the build result then depends
        // only on the points.
        Access::CamCalibPictureSize(task) = cv::Size(960, 540);
        Access::RobPoints(task) = RobotPoints(map);
        // Returns the build result so callers can assert on it; a refusal leaves the earlier
        // transforms in place.
        return task.BuildTransformationMatrix();
    }

    // Captures standard output and error line by line; Clear empties it between the steps of a
    // test.
    LogCapture log;
};

// --- The mark search ------------------------------------------------------------------

TEST_F(VisionTaskCalibrationTest, SearchStoresTheNormalisedMarksAndThePicture)
{
    VisionTask task;
    Start(task);
    // Each search in these tests starts from an invalid calibration; the cleared points and a
    // dummy overview entry show what the search replaces.
    task.SetCameraCalibrationValid(false);
    Access::CamPoints(task).clear();
    Access::PictureMap(task)["overview"] = {1, 2, 3};
    // Removed so the checks below prove the search writes the picture itself.
    std::filesystem::remove(kCalibrationPicture);

    EXPECT_TRUE(task.determineCamCalibPoints());

    const std::vector<Vector3>& points = Access::CamPoints(task);
    const std::vector<Vector3> expected = CalibrationTarget().Normalised();
    ASSERT_EQ(points.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Half a pixel in normalised units: 0.5/960 along x and 0.5/540 along y.
        EXPECT_NEAR(points[i].x, expected[i].x, 0.5 / 960) << i;
        EXPECT_NEAR(points[i].y, expected[i].y, 0.5 / 540) << i;
        EXPECT_EQ(points[i].z, 0.0f) << i;
    }
    // Exact marks give an accuracy measure of 1 for the camera set.
    EXPECT_NEAR(task.getMeasureAccuracy("camera"), 1.0, 1e-5);
    EXPECT_TRUE(task.IsCameraCalibrationValid());
    EXPECT_TRUE(task.HasCameraPointsFound());
    EXPECT_EQ(Access::CamCalibPictureSize(task), cv::Size(960, 540));
    // The overview entry is gone; after a search the map holds only the encoded calibration
    // picture.
    const auto map = task.CopyPictureMap();
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count("calibration"), 1u);
    const cv::Mat shown = cv::imdecode(map.at("calibration"), cv::IMREAD_COLOR);
    EXPECT_EQ(shown.size(), cv::Size(960, 540));
    const cv::Mat written = cv::imread(kCalibrationPicture, cv::IMREAD_COLOR);
    ASSERT_EQ(written.size(), cv::Size(960, 540));
    // The written picture is the annotated one: each mark carries a red circle.
    for (const cv::Point2f& mark : CalibrationTarget().marks) {
        cv::Mat red;
        // A 33x33 window centred on each mark, counting pixels in BGR that are strongly red (R at
        // least 200, B and G at most 60); more than 20 such pixels means a circle was drawn there.
        cv::inRange(written(cv::Rect(cvRound(mark.x) - 16, cvRound(mark.y) - 16, 33, 33)), cv::Scalar(0, 0, 200),
                    cv::Scalar(60, 60, 255), red);
        EXPECT_GT(cv::countNonZero(red), 20) << mark;
    }
    EXPECT_TRUE(log.OutContains("This could be the new reference Points\n"));
}

TEST_F(VisionTaskCalibrationTest, SearchWithAWrongMarkCountReportsOncePerEpisode)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    const std::vector<Vector3> before = Access::CamPoints(task);
    // Three marks and five marks are both wrong counts; the fifth mark at (700, 150) is an extra
    // blob.
    CalibrationTarget three;
    three.marks.pop_back();
    CalibrationTarget five;
    five.marks.push_back({700, 150});

    for (const CalibrationTarget* wrong : {&three, &five}) {
        wrong->Write();
        // Each failed search still writes the calibration picture and replaces the picture map;
        // the stored camera points keep their earlier count.
        std::filesystem::remove(kCalibrationPicture);
        Access::PictureMap(task)["overview"] = {1};
        EXPECT_FALSE(task.determineCamCalibPoints());
        EXPECT_FALSE(task.HasCameraPointsFound());
        EXPECT_EQ(Access::CamPoints(task).size(), before.size());
        EXPECT_EQ(task.CopyPictureMap().size(), 1u);
        EXPECT_EQ(task.CopyPictureMap().count("calibration"), 1u);
        EXPECT_TRUE(std::filesystem::exists(kCalibrationPicture));
    }
    // Two failures in a row print the message only once.
    EXPECT_EQ(CountLines(log.OutLines(), "Can not detect 4 Points"), 1);

    CalibrationTarget().Write();
    // A successful search ends the failure run, so the next wrong count prints the message again,
    // giving two in total.
    EXPECT_TRUE(task.determineCamCalibPoints());
    task.SetCameraCalibrationValid(false);
    three.Write();
    EXPECT_FALSE(task.determineCamCalibPoints());
    EXPECT_EQ(CountLines(log.OutLines(), "Can not detect 4 Points"), 2);
}

TEST_F(VisionTaskCalibrationTest, InaccurateMarksAreKeptButLeaveTheCalibrationInvalid)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    CalibrationTarget skewed;
    // The inner mark belongs at (150, 90).
    skewed.marks = {{30, 30}, {630, 30}, {30, 330}, {112, 44}};
    skewed.Write();

    // The search returns false, yet the found points are stored and the found flag is set; only
    // validity stays false.
    EXPECT_FALSE(task.determineCamCalibPoints());
    EXPECT_TRUE(task.HasCameraPointsFound());
    EXPECT_FALSE(task.IsCameraCalibrationValid());
    const std::vector<Vector3>& points = Access::CamPoints(task);
    const std::vector<Vector3> expected = skewed.Normalised();
    ASSERT_EQ(points.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(points[i].x, expected[i].x, 0.5 / 960) << i;
        EXPECT_NEAR(points[i].y, expected[i].y, 0.5 / 540) << i;
    }
    // The skewed inner mark drives the measure from 1 to about 2.38, and the inaccuracy is
    // reported once.
    EXPECT_NEAR(task.getMeasureAccuracy("camera"), 2.38, 0.01);
    EXPECT_EQ(CountLines(log.OutLines(), "Punkte ungenau"), 1);
}

TEST_F(VisionTaskCalibrationTest, SearchAtATurnTakesTheTurnAsCalibrationRotation)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    // A portrait target, stored as the camera sees it before the filter's clockwise turn.
    CalibrationTarget portrait;
    portrait.size = cv::Size(540, 960);
    portrait.marks = {{100, 800}, {100, 200}, {450, 800}, {170, 680}};
    cv::Mat camera;
    // Turned counterclockwise into the 960x540 frame the camera delivers; the filter's rotation 1
    // turns it back.
    cv::rotate(portrait.Picture(), camera, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::imwrite("./Data/SimPicCalib.bmp", camera);
    TurnFilter(task, 1);

    EXPECT_TRUE(task.determineCamCalibPoints());
    // The filter's turn at search time becomes the calibration rotation, and the sizes are stored
    // in portrait.
    EXPECT_EQ(Access::CalibRotation(task), 1);
    EXPECT_EQ(Access::CamCalibPictureSize(task), cv::Size(540, 960));
    EXPECT_EQ(Access::CalibrationPictureSize(task), cv::Size(540, 960));
    const std::vector<Vector3> expected = portrait.Normalised();
    ASSERT_EQ(Access::CamPoints(task).size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Turning the picture can move a found centre by a pixel, so the tolerance is one pixel
        // instead of half.
        EXPECT_NEAR(Access::CamPoints(task)[i].x, expected[i].x, 1.0 / 540) << i;
        EXPECT_NEAR(Access::CamPoints(task)[i].y, expected[i].y, 1.0 / 960) << i;
    }
    // The detector receives both the current and the calibration rotation.
    const auto contour = std::dynamic_pointer_cast<DetectorContour>(Access::DetectorOf(task));
    ASSERT_TRUE(contour);
    EXPECT_EQ(contour->rotation, 1);
    EXPECT_EQ(contour->calibRotation, 1);
}

TEST_F(VisionTaskCalibrationTest, SearchWithoutAPictureChangesNothingButTheFoundFlag)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    // Found flag and rotation are set beforehand so the checks below show that only the flag
    // changes.
    Access::PictureMap(task) = {{"overview", {1}}};
    Access::PointsFound(task) = true;
    Access::CalibRotation(task) = 2;
    std::filesystem::remove("./Data/SimPicCalib.bmp");

    EXPECT_FALSE(task.determineCamCalibPoints());
    // The missing picture prints just "Empty Frame" and nothing else.
    EXPECT_EQ(log.OutLines(), std::vector<std::string>{"Empty Frame"});
    EXPECT_FALSE(task.HasCameraPointsFound());
    EXPECT_EQ(task.CopyPictureMap().size(), 1u);
    EXPECT_EQ(task.CopyPictureMap().count("overview"), 1u);
    EXPECT_EQ(Access::CalibRotation(task), 2);
}

TEST_F(VisionTaskCalibrationTest, SearchWithAFailedCameraReadChangesNothingButTheFoundFlag)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    // Installs the fake camera and turns simulation off, so the search reads the camera; no frame
    // is queued yet, so the read fails.
    FakeCameraDevice* camera = Access::InstallFakeCamera(task);
    camera->Open(0, 0);
    Access::SimulationMode(task) = false;
    Access::PictureMap(task) = {{"overview", {1}}};

    EXPECT_FALSE(task.determineCamCalibPoints());
    // A failed read logs to standard error and leaves the picture map as it was; exactly one read
    // was attempted.
    EXPECT_EQ(log.ErrLines(), std::vector<std::string>{"DoCalibration(): read failed: no frames have been grabbed!"});
    EXPECT_EQ(task.CopyPictureMap().count("overview"), 1u);
    EXPECT_EQ(camera->Count(FakeCameraDevice::Kind::Read), 1);

    // A frame from the camera is searched like the simulation picture.
    camera->QueueFrame(CalibrationTarget().Picture());
    EXPECT_TRUE(task.determineCamCalibPoints());
}

TEST_F(VisionTaskCalibrationTest, SearchWithoutADetectorFails)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    // With no detector, the search fails and validity stays false.
    Access::DetectorOf(task).reset();
    EXPECT_FALSE(task.determineCamCalibPoints());
    EXPECT_FALSE(task.IsCameraCalibrationValid());
}

// --- Robot points and measures ---------------------------------------------------

TEST_F(VisionTaskCalibrationTest, MeasuresByName)
{
    VisionTask task;
    Start(task);
    // Named sets use the points loaded from File; both are exact, so both measure 1 and print
    // nothing.
    EXPECT_NEAR(task.getMeasureAccuracy("camera"), 1.0, 1e-5);
    EXPECT_NEAR(task.getMeasureAccuracy("robot"), 1.0, 1e-5);
    EXPECT_TRUE(log.Out().empty());
    // An unknown name returns -1 and prints one error line.
    EXPECT_EQ(task.getMeasureAccuracy("foo"), -1);
    EXPECT_EQ(log.OutLines(), std::vector<std::string>{"Error name of points invalid"});
    EXPECT_NEAR(task.getMeasureAccuracy(CalibrationTarget().Normalised()), 1.0, 1e-5);
    // A set of three points cannot be measured and returns -1.
    EXPECT_EQ(task.getMeasureAccuracy(std::vector<CalibPoint>(3)), -1);
}

TEST_F(VisionTaskCalibrationTest, RefusedRobotPointsLeaveThePreviousSet)
{
    VisionTask task;
    Start(task);
    const std::vector<CalibPoint> before = Access::RobPoints(task);
    ASSERT_EQ(before.size(), 4u);

    // Moving point 3 to x 100 breaks the shape; its C of 0 is also changed so the check can see
    // whether the point was taken.
    std::vector<CalibPoint> skewed = RobotPoints(StraightMap);
    skewed[3].x = 100;
    skewed[3].C = 0;
    std::vector<CalibPoint> three = RobotPoints(StraightMap);
    three.pop_back();
    std::vector<CalibPoint> notFinite = RobotPoints(StraightMap);
    notFinite[2].y = std::numeric_limits<float>::quiet_NaN();
    // Each refused set leaves the stored points exactly as they were, compared here by x and C.
    for (const auto& refused : {skewed, three, notFinite}) {
        EXPECT_FALSE(task.determineRobCalibPoints(refused));
        ASSERT_EQ(Access::RobPoints(task).size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(Access::RobPoints(task)[i].x, before[i].x);
            EXPECT_EQ(Access::RobPoints(task)[i].C, before[i].C);
        }
    }

    // A rotated and shifted copy at the same 0.5 scale is accepted and replaces the stored set.
    const std::vector<CalibPoint> turned = RobotPoints(TurnedMap);
    EXPECT_TRUE(task.determineRobCalibPoints(turned));
    EXPECT_EQ(Access::RobPoints(task)[1].x, turned[1].x);
}

TEST_F(VisionTaskCalibrationTest, MeanAnglesAreCircular)
{
    VisionTask task;
    Start(task);
    std::vector<CalibPoint> points = RobotPoints(StraightMap);
    // C values straddle ±180; a plain mean would be (179.99 - 179.99 + 180 - 179.98) / 4 = 0.005,
    // far from the circular mean near ±180.
    const float c[4] = {179.99f, -179.99f, 180.0f, -179.98f};
    const float a[4] = {10, 12, 14, 16};
    for (std::size_t i = 0; i < 4; ++i) {
        points[i].A = a[i];
        points[i].B = -5;
        points[i].C = c[i];
    }
    ASSERT_TRUE(task.determineRobCalibPoints(points));
    // Every point gets the mean A of 13 (from 10, 12, 14, 16), the B of -5 and C near ±180;
    // positions are left unchanged.
    task.calculateCartAnglesAfterCalibration();
    ASSERT_EQ(Access::RobPoints(task).size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const CalibPoint& point = Access::RobPoints(task)[i];
        EXPECT_NEAR(point.A, 13.0f, 1e-4);
        EXPECT_NEAR(point.B, -5.0f, 1e-4);
        EXPECT_NEAR(std::fabs(point.C), 180.0f, 0.01);
        EXPECT_EQ(point.x, points[i].x);
    }
}

// --- Transforms -------------------------------------------------------------------

TEST_F(VisionTaskCalibrationTest, TransformsFollowAnIndependentMap)
{
    VisionTask task;
    Start(task);

    ASSERT_TRUE(BuildExact(task, StraightMap));
    // Worked examples: (480, 270) gives (250 + 240, 300 - 135) = (490, 165) at z 50; the inverse
    // maps it back to the pixel at z 0.
    ExpectNear(Access::ToRobot(task, 480, 270, 0), {490, 165, 50}, 1e-3);
    ExpectNear(Access::ToRobot(task, 100, 50, 0), {300, 275, 50}, 1e-3);
    ExpectNear(Access::ToCamera(task, 490, 165, 50), {480, 270, 0}, 1e-3);
    ExpectNear(Access::ToCamera(task, 300, 275, 50), {100, 50, 0}, 1e-3);

    ASSERT_TRUE(BuildExact(task, TurnedMap));
    // Pixel (900, 20) lies outside the marks, so the check covers extrapolation as well as the
    // area the marks span.
    for (const cv::Point2f pixel : {cv::Point2f(480, 270), cv::Point2f(100, 50), cv::Point2f(900, 20)}) {
        SCOPED_TRACE(::testing::Message() << pixel);
        const cv::Point3f robot = TurnedMap(pixel.x, pixel.y);
        ExpectNear(Access::ToRobot(task, pixel.x, pixel.y, 0), robot, 1e-3);
        ExpectNear(Access::ToCamera(task, robot.x, robot.y, robot.z), {pixel.x, pixel.y, 0}, 1e-3);
    }
}

TEST_F(VisionTaskCalibrationTest, TransformsFromFoundMarksAreWithinAFifthOfAMillimetre)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    // Search, robot points and build must run in this order; here the marks come from the search,
    // not from the exact values.
    ASSERT_TRUE(task.determineCamCalibPoints());
    ASSERT_TRUE(task.determineRobCalibPoints(RobotPoints(StraightMap)));
    ASSERT_TRUE(task.BuildTransformationMatrix());
    // Found marks carry sub-pixel error, so at 0.5 mm per pixel the result is allowed 0.2 mm.
    ExpectNear(Access::ToRobot(task, 480, 270, 0), {490, 165, 50}, 0.2);
    ExpectNear(Access::ToRobot(task, 100, 50, 0), {300, 275, 50}, 0.2);
}

TEST_F(VisionTaskCalibrationTest, RefusedBuildsKeepThePreviousTransformsAndClearTheGate)
{
    struct Case {
        const char* name;
        std::function<void(VisionTask&)> spoil;
        const char* outLine;  // after "Build Transformation Matrix"; empty for none
        // Expected line on standard error; empty for none.
        const char* errLine;
    };
    const std::vector<Case> cases{
        {"collinear camera marks",
         [](VisionTask& t) {
             // Fixture marks 0 and 1 lie on the row at normalised y 400/540, x 0.21 and 0.83;
             // putting mark 2 at x 0.5 on that row makes three marks collinear.
             Access::CamPoints(t)[2] = {0.5f, Access::CamPoints(t)[0].y, 0};
         },
         kCameraSingularLine, ""},
        {"collinear robot points",
         [](VisionTask& t) {
             // (500, 100) lies between robot points 0 (350, 100) and 1 (650, 100), so these three
             // are collinear.
             Access::RobPoints(t)[2].x = 500;
             Access::RobPoints(t)[2].y = 100;
         },
         "Determinatne is zero: Invalid Points", ""},
        {"a NaN camera mark",
         [](VisionTask& t) { Access::CamPoints(t)[1].x = std::numeric_limits<float>::quiet_NaN(); }, "",
         "VisionTask: calibration points are not finite"},
        {"an infinite robot point",
         [](VisionTask& t) { Access::RobPoints(t)[0].z = std::numeric_limits<float>::infinity(); }, "",
         "VisionTask: calibration points are not finite"},
        {"two camera marks", [](VisionTask& t) { Access::CamPoints(t).resize(2); }, "", ""},
        {"no robot points", [](VisionTask& t) { Access::RobPoints(t).clear(); }, "", ""},
    };
    VisionTask task;
    Start(task);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a good build and snapshots both matrices, so an unchanged matrix
        // afterwards shows the refused build wrote nothing.
        ASSERT_TRUE(BuildExact(task, StraightMap));
        ASSERT_TRUE(Access::TransformsUsable(task));
        const App::DataTypes::Matrix44 cameraToRobot = Access::CameraToRobot(task);
        const App::DataTypes::Matrix44 robotToCamera = Access::RobotToCamera(task);
        c.spoil(task);
        log.Clear();
        // Every refusal prints the build header and clears the gate; only some causes add a reason
        // line.
        EXPECT_FALSE(task.BuildTransformationMatrix());
        std::vector<std::string> expectedOut{"Build Transformation Matrix"};
        if (*c.outLine != '\0') {
            expectedOut.push_back(c.outLine);
        }
        EXPECT_EQ(log.OutLines(), expectedOut);
        EXPECT_EQ(log.ErrLines(),
                  *c.errLine == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.errLine});
        EXPECT_EQ(Access::CameraToRobot(task).values, cameraToRobot.values);
        EXPECT_EQ(Access::RobotToCamera(task).values, robotToCamera.values);
        EXPECT_FALSE(Access::TransformsUsable(task));
    }
}

TEST_F(VisionTaskCalibrationTest, OffsetsTurnIntoThePicturePlane)
{
    VisionTask task;
    Start(task);
    ASSERT_TRUE(BuildExact(task, StraightMap));
    // 0.5 mm per pixel, robot y against the rows.
    const cv::Point2f upright = Access::OffsetToCamera(task, 10, 5, 0);
    EXPECT_NEAR(upright.x, 20, 1e-3);
    EXPECT_NEAR(upright.y, -10, 1e-3);

    Access::LegacyOffsetX(task) = 10;
    Access::LegacyOffsetY(task) = 5;
    // Stores the legacy offset converted the same way, giving (20, -10).
    task.setOffsetTransformedToCamera();
    EXPECT_NEAR(Access::LegacyOffsetInCamera(task).x, 20, 1e-3);
    EXPECT_NEAR(Access::LegacyOffsetInCamera(task).y, -10, 1e-3);

    // One quarter turn past the calibration: (dx, dy) -> (dy, -dx).
    TurnFilter(task, 1);
    const cv::Point2f turned = Access::OffsetToCamera(task, 10, 5, 0);
    EXPECT_NEAR(turned.x, -10, 1e-3);
    EXPECT_NEAR(turned.y, -20, 1e-3);
}

TEST_F(VisionTaskCalibrationTest, CalibrationPictureSizeFollowsTheCalibrationTurn)
{
    struct Case {
        int width;
        int height;
        int calibRotation;
        VisionRuntimePolicy::CameraQualityProfile profile;
        cv::Size expected;
    };
    using Profile = VisionRuntimePolicy::CameraQualityProfile;
    // Odd turns, including -1, swap width and height and 2 does not. A width or height of zero or
    // below falls back per profile: Standard 960x540, VeryLow 480x270, and Low a width of 640 with
    // the given height 300 kept.
    const Case cases[] = {
        {960, 540, 0, Profile::Standard, {960, 540}}, {960, 540, 1, Profile::Standard, {540, 960}},
        {640, 360, 3, Profile::Standard, {360, 640}}, {640, 360, -1, Profile::Standard, {360, 640}},
        {640, 360, 2, Profile::Standard, {640, 360}}, {0, 0, 0, Profile::Standard, {960, 540}},
        {0, 300, 1, Profile::Low, {300, 640}},        {-5, 0, 0, Profile::VeryLow, {480, 270}},
    };
    VisionTask task;
    // Each case sets every input the size depends on, so no case's result depends on the one
    // before.
    for (const Case& c : cases) {
        Access::PictureWidth(task) = c.width;
        Access::PictureHeight(task) = c.height;
        Access::CalibRotation(task) = c.calibRotation;
        Access::QualityProfile(task) = c.profile;
        EXPECT_EQ(Access::CalibrationPictureSize(task), c.expected)
            << c.width << "x" << c.height << " at " << c.calibRotation;
    }
}

TEST_F(VisionTaskCalibrationTest, RotationChainMapsARawPixelAsTheCalibrationPictureDoes)
{
    VisionTask task;
    Start(task);
    task.SetCameraCalibrationValid(false);
    CalibrationTarget portrait;
    portrait.size = cv::Size(540, 960);
    portrait.marks = {{100, 800}, {100, 200}, {450, 800}, {170, 680}};
    cv::Mat camera;
    cv::rotate(portrait.Picture(), camera, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::imwrite("./Data/SimPicCalib.bmp", camera);
    TurnFilter(task, 1);
    ASSERT_TRUE(task.determineCamCalibPoints());
    // The portrait marks are mapped by StraightMap in portrait pixel coordinates, so the expected
    // robot point of a portrait pixel (c, r) is StraightMap(c, r).
    ASSERT_TRUE(task.determineRobCalibPoints(RobotPoints(StraightMap, portrait)));
    ASSERT_TRUE(task.BuildTransformationMatrix());

    // Back at rotation 0: a pixel of the upright picture is at (539 - y, x) in the turned one.
    TurnFilter(task, 0);
    // Takes a pixel of the upright 960x540 picture into the calibration picture's frame, then into
    // robot space.
    auto chain = [&task](cv::Point2f pixel) {
        const cv::Point2f calibrated = Access::Rotated(task, pixel, 3);
        return Access::ToRobot(task, calibrated.x, calibrated.y, 0);
    };
    const cv::Point2f pixels[] = {{300, 200}, {10, 530}, {900, 40}};
    std::vector<cv::Point3f> before;
    for (const cv::Point2f& pixel : pixels) {
        SCOPED_TRACE(::testing::Message() << pixel);
        const cv::Point2f calibrated = Access::Rotated(task, pixel, 3);
        // Example: (300, 200) goes to (539 - 200, 300) = (339, 300) in the portrait picture.
        EXPECT_NEAR(calibrated.x, 539 - pixel.y, 1.0);
        EXPECT_NEAR(calibrated.y, pixel.x, 1.0);
        // One pixel is half a millimetre; the found marks add at most a fifth.
        ExpectNear(chain(pixel), StraightMap(539 - pixel.y, pixel.x), 0.5 + 0.2);
        before.push_back(chain(pixel));
    }

    // Both sets are written and then read back, showing that the calibration rotation and the
    // portrait size survive the settings file.
    ASSERT_TRUE(task.writeCalibPointsToFile("CamCalibrationPoints"));
    ASSERT_TRUE(task.writeCalibPointsToFile("RobCalibrationPoints"));
    Access::CamPoints(task).clear();
    // Cleared and reset so that only reading the file can restore them.
    Access::CalibRotation(task) = 0;
    task.readDataFromXMLFile();
    EXPECT_EQ(Access::CalibRotation(task), 1);
    EXPECT_EQ(Access::CamCalibPictureSize(task), cv::Size(540, 960));
    ASSERT_TRUE(task.BuildTransformationMatrix());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The rebuilt transforms reproduce the earlier results to within 1e-3.
        ExpectNear(chain(pixels[i]), before[i], 1e-3);
    }
}

// --- The gate --------------------------------------------------------------------

TEST_F(VisionTaskCalibrationTest, GateFollowsBuildsAndAspectChanges)
{
    VisionTask fresh;
    // A task that was never initialised has no usable transforms.
    EXPECT_FALSE(Access::TransformsUsable(fresh));

    VisionTask task;
    Start(task);
    EXPECT_TRUE(Access::TransformsUsable(task));

    // 16:9 to 4:3.
    Access::ScaleState(task, 960, 540, 720, 540);
    EXPECT_FALSE(Access::TransformsUsable(task));
    EXPECT_FALSE(task.IsCameraCalibrationValid());

    // The points are still those of the 16:9 picture.
    log.Clear();
    Access::PointsFound(task) = true;
    task.SetCameraCalibrationValid(true);
    // Even with the flags forced back on, the build refuses because the stored points belong to
    // the 16:9 picture; it prints the invalidation line and clears the flags again.
    EXPECT_FALSE(task.BuildTransformationMatrix());
    EXPECT_EQ(log.OutLines(), (std::vector<std::string>{"Build Transformation Matrix", kInvalidatedLine}));
    EXPECT_FALSE(Access::TransformsUsable(task));
    EXPECT_FALSE(task.IsCameraCalibrationValid());
    EXPECT_FALSE(task.HasCameraPointsFound());

    // A search in the new picture, its points written, then a build.
    CalibrationTarget narrow;
    narrow.size = cv::Size(720, 540);
    // Same 0.2 inner-mark ratio in 720x540: (150 + 0.2 * 450, 400 - 0.2 * 300) = (240, 340).
    narrow.marks = {{150, 400}, {600, 400}, {150, 100}, {240, 340}};
    narrow.Write();
    ASSERT_TRUE(task.determineCamCalibPoints());
    // The search alone does not reopen the gate; this test writes the points and then builds
    // before the transforms are usable.
    EXPECT_FALSE(Access::TransformsUsable(task));
    ASSERT_TRUE(task.writeCalibPointsToFile("CamCalibrationPoints"));
    EXPECT_TRUE(task.BuildTransformationMatrix());
    EXPECT_TRUE(Access::TransformsUsable(task));
}

TEST_F(VisionTaskCalibrationTest, RestartWithPointsOfAnotherAspectKeepsTheGateClear)
{
    // The simulation picture is 720x540 while File stores points for 960x540, so the aspect check
    // fails during Init.
    cv::imwrite(kSimulationPicture, cv::Mat(540, 720, CV_8UC3, cv::Scalar::all(255)));
    File().Write();
    VisionTask task;
    InitTask(task);
    EXPECT_TRUE(log.OutContains(std::string(kInvalidatedLine) + "\n"));
    EXPECT_FALSE(Access::TransformsUsable(task));
    EXPECT_FALSE(task.IsCameraCalibrationValid());
    // The camera-to-robot matrix stays equal to a default-constructed matrix, so Init built
    // nothing.
    EXPECT_EQ(Access::CameraToRobot(task).values, App::DataTypes::Matrix44().values);
}

TEST_F(VisionTaskCalibrationTest, PointsWithoutAKnownSizeAreNotChecked)
{
    VisionTask task;
    Start(task);
    // A size of zero means the points' picture size is unknown; the aspect check is skipped even
    // though the picture width now differs.
    Access::CamCalibPictureSize(task) = cv::Size(0, 0);
    Access::PictureWidth(task) = 720;
    EXPECT_TRUE(task.BuildTransformationMatrix());
    EXPECT_TRUE(Access::TransformsUsable(task));
}

// --- Calibration pictures ----------------------------------------------------------

TEST_F(VisionTaskCalibrationTest, CalibrationPictureIsLoadedOrReportedMissing)
{
    VisionTask task;
    Start(task);
    Access::PictureMap(task).clear();
    std::filesystem::remove(kCalibrationPicture);
    // With the file missing, the call prints "No Frame" and adds nothing to the map.
    task.ReadCalibrationPicture();
    EXPECT_EQ(log.OutLines(), std::vector<std::string>{"No Frame"});
    EXPECT_TRUE(task.CopyPictureMap().empty());

    cv::imwrite(kCalibrationPicture, cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 255, 0)));
    task.ReadCalibrationPicture();
    const auto map = task.CopyPictureMap();
    ASSERT_EQ(map.count("calibration"), 1u);
    // The loaded picture is stored encoded, and decoding gives back its 400x300 size.
    EXPECT_EQ(cv::imdecode(map.at("calibration"), cv::IMREAD_COLOR).size(), cv::Size(400, 300));
}

TEST_F(VisionTaskCalibrationTest, CachedCalibrationPictureIsRestored)
{
    VisionTask task;
    Start(task);
    cv::imwrite(kCalibrationPicture, cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 255, 0)));
    Access::PictureMap(task).clear();

    // With no cache file, neither the map nor the calibration picture changes.
    task.WriteOldCalibrationPicture();
    EXPECT_TRUE(task.CopyPictureMap().empty());
    EXPECT_EQ(cv::imread(kCalibrationPicture, cv::IMREAD_COLOR).size(), cv::Size(400, 300));

    const cv::Mat cached(200, 320, CV_8UC3, cv::Scalar(255, 0, 0));
    cv::imwrite(kCalibrationCache, cached);
    task.WriteOldCalibrationPicture();
    const cv::Mat restored = cv::imread(kCalibrationPicture, cv::IMREAD_COLOR);
    ASSERT_EQ(restored.size(), cached.size());
    // BMP is lossless, so the restored picture must equal the cache pixel for pixel.
    EXPECT_EQ(cv::norm(restored, cached, cv::NORM_INF), 0);
    const auto map = task.CopyPictureMap();
    ASSERT_EQ(map.count("calibration"), 1u);
    EXPECT_EQ(cv::imdecode(map.at("calibration"), cv::IMREAD_COLOR).size(), cached.size());
    // A restore from the cache prints nothing.
    EXPECT_TRUE(log.All().empty());
}

// --- Locks ---------------------------------------------------------------------------

TEST_F(VisionTaskCalibrationTest, PublicOperationsWaitForAHeldStateLock)
{
    VisionTask task;
    Start(task);
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
        {"determineCamCalibPoints", [&task] { task.determineCamCalibPoints(); }},
        {"determineRobCalibPoints", [&task] { task.determineRobCalibPoints(RobotPoints(StraightMap)); }},
        {"getMeasureAccuracy(name)", [&task] { task.getMeasureAccuracy("camera"); }},
        {"getMeasureAccuracy(points)", [&task] { task.getMeasureAccuracy(CalibrationTarget().Normalised()); }},
        {"getMeasureAccuracy(robot points)", [&task] { task.getMeasureAccuracy(RobotPoints(StraightMap)); }},
        {"calculateCartAnglesAfterCalibration", [&task] { task.calculateCartAnglesAfterCalibration(); }},
        {"BuildTransformationMatrix", [&task] { task.BuildTransformationMatrix(); }},
        {"setOffsetTransformedToCamera", [&task] { task.setOffsetTransformedToCamera(); }},
        {"ReadCalibrationPicture", [&task] { task.ReadCalibrationPicture(); }},
        {"WriteOldCalibrationPicture", [&task] { task.WriteOldCalibrationPicture(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool released = false;
        bool finishedAfterRelease = false;
        // The main thread holds the state lock before the caller starts, so the operation has to
        // wait for it.
        std::unique_lock<std::recursive_mutex> held(Access::StateMutex(task));
        // Reports when it has started, runs the operation, then records whether the release had
        // already happened when the operation returned.
        std::thread caller([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                started = true;
            }
            changed.notify_all();
            operation();
            std::lock_guard<std::mutex> lock(mutex);
            finishedAfterRelease = released;
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits up to 10 seconds for the caller to start; released is set under the small
            // mutex before the state lock is let go.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
            released = true;
        }
        // Only now can the operation take the state lock; had it not waited for the lock, it could
        // finish before released was set, and finishedAfterRelease would be false.
        held.unlock();
        caller.join();
        EXPECT_TRUE(finishedAfterRelease);
    }
}

}  // namespace
