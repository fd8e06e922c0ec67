// Tests of the vision task camera: sizes, profiles, the device, fallback, reconnection, kernel log.
#include "vision/VisionTask.h"

#include "tests/support/FakeCameraDevice.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "vision/KernelLogScanner.h"
#include "vision/VisionTaskInternal.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using VisionTaskInternal::FitSizeIntoBounds;

namespace {

using A = VisionTaskTestAccess;
using Call = FakeCameraDevice::Call;
using Kind = FakeCameraDevice::Kind;
using Profile = VisionTask::ObjectClassProfile;
using Region = VisionTask::RegionSettings;
using Quality = VisionRuntimePolicy::CameraQualityProfile;

// The settings file has a relative name. Every test writes it with the builder and reads it back
// through Attr, so all writes by the task and all checks go to this one file.
constexpr const char* kPath = "tessara.xml";

// These six stderr lines are the conflict report. A check of the kernel log prints them only when
// it finds a marker line, and the tests compare the captured error lines to this vector exactly
// and in order.
const std::vector<std::string> kConflictLines{
    "[VisionTask] WARNING: USB xHCI conflict detected for camera port 4.",
    "[VisionTask] A camera with a built-in microphone (e.g. ELP 4K USB Camera) may be",
    "[VisionTask] reserving isochronous USB bandwidth that prevents stable multi-camera",
    "[VisionTask] operation on a shared USB 2.0 bus.",
    "[VisionTask] Solution: run 'sudo bash install.sh' from the app directory to disable",
    "[VisionTask] the camera's audio interface, or use cameras without built-in microphones.",
};

std::string Attr(const char* element, const char* attribute)
{
    tinyxml2::XMLDocument document;
    document.LoadFile(kPath);
    const tinyxml2::XMLElement* app = document.FirstChildElement("App");
    const tinyxml2::XMLElement* cam1 = app == nullptr ? nullptr : app->FirstChildElement("cam1");
    const tinyxml2::XMLElement* e = cam1 == nullptr ? nullptr : cam1->FirstChildElement(element);
    const char* value = e == nullptr ? nullptr : e->Attribute(attribute);
    return value == nullptr ? "<none>" : value;
}

// Five enabled classes, with ids 1 to 5, each with its own hue range and reference path. A rewrite
// of the classes then shows up as changed attributes in the file.
std::vector<Profile> TaughtClasses()
{
    std::vector<Profile> profiles;
    for (int id = 1; id <= 5; ++id) {
        Profile p;
        p.classId = id;
        p.className = "Part " + std::to_string(id);
        p.enabled = true;
        p.hasContourSelection = true;
        p.contourSettings.colorMinH = 10 * id;
        p.contourSettings.colorMaxH = 10 * id + 5;
        p.originalContourSettings.referenceContourPath = "./Data/ref" + std::to_string(id) + ".bmp";
        profiles.push_back(p);
    }
    return profiles;
}

// Four calibration points inside the unit square, the corners of an inset rectangle. Tests that
// expect a "normalized" coordinate space use them as the points to be rewritten.
const std::vector<App::DataTypes::Vector3> kCamPoints{
    {0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.9f, 0.9f, 0}, {0.1f, 0.9f, 0}};

// cv::Mat takes rows before columns, so height comes first here. Picture(1280, 1024) is 1280 wide
// and 1024 high.
cv::Mat Picture(int width, int height) { return cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 80, 120)); }

// Compares all four fields one by one, so a failure names the field that differs.
void ExpectRegion(const Region& region, const Region& expected)
{
    EXPECT_EQ(region.startX, expected.startX);
    EXPECT_EQ(region.startY, expected.startY);
    EXPECT_EQ(region.widthX, expected.widthX);
    EXPECT_EQ(region.widthY, expected.widthY);
}

// Every line of the text that equals `line`.
int CountLines(const std::vector<std::string>& lines, const std::string& line)
{
    // Counts whole-line matches only, so a line that merely contains the text does not count.
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets a fresh task whose settings path points at kPath and whose camera is a fake. The
// fixture keeps that fake in `camera` so the calls made on it can be inspected.
class VisionTaskCameraTest : public TempWorkDir {
protected:
    void SetUp() override
    {
        // The base setup must run first, so the Data directory and the settings file are created
        // where it has prepared.
        TempWorkDir::SetUp();
        // The fallback picture is read from ./Data, so the directory must exist before
        // WriteFallback can write into it.
        std::filesystem::create_directories("Data");
        A::SettingsPath(task) = kPath;
        camera = A::InstallFakeCamera(task);
    }

    // A working size and its capture size, as a camera selection leaves them.
    void WorkingSize(int width, int height, int captureWidth, int captureHeight)
    {
        // Sets the working size, the capture size and the image filter's picture size together. A
        // real camera selection leaves all of them in step, and tests that skip one would start
        // from a state no selection produces.
        A::PictureWidth(task) = width;
        A::PictureHeight(task) = height;
        A::CaptureFrameWidth(task) = captureWidth;
        A::CaptureFrameHeight(task) = captureHeight;
        A::ImageFilter(task).SetPictureSize(width, height);
    }

    // Writes a plain colour picture at the path the task reads when no camera opens.
    static void WriteFallback(int width, int height) { cv::imwrite("./Data/NoCamera.bmp", Picture(width, height)); }

    VisionTask task;
    FakeCameraDevice* camera = nullptr;
};

// --- Sizes ------------------------------------------------------------------------

TEST_F(VisionTaskCameraTest, FitSizeIntoBoundsShrinksKeepingTheAspectAndNeverEnlarges)
{
    // Each row gives an input size, the bounds and the result. For example, 1280x1024 into 960x540
    // scales by min(0.75, 0.527) to 675x540, and into 480x270 it becomes 337.5 rounded to 338 by
    // 270. An empty or negative size gives the bounds. Bounds of zero give 1x1. A height that
    // would shrink below 1 stays at 1, as with 2000x1 into 10x10 giving 10x1. A size already
    // inside the bounds is kept, never enlarged.
    const struct {
        cv::Size size;
        int maxWidth;
        int maxHeight;
        cv::Size expected;
    } cases[] = {
        {{1920, 1080}, 960, 540, {960, 540}}, {{1280, 1024}, 960, 540, {675, 540}},
        {{1280, 1024}, 480, 270, {338, 270}}, {{640, 480}, 1280, 720, {640, 480}},
        {{0, 0}, 960, 540, {960, 540}},       {{640, -1}, 960, 540, {960, 540}},
        {{1280, 720}, 0, 0, {1, 1}},          {{2000, 1}, 10, 10, {10, 1}},
        {{960, 540}, 960, 540, {960, 540}},
    };
    for (const auto& c : cases) {
        // Names the failing row, since EXPECT_EQ inside a loop would not say which case broke.
        SCOPED_TRACE(testing::Message() << c.size << " into " << c.maxWidth << "x" << c.maxHeight);
        EXPECT_EQ(FitSizeIntoBounds(c.size, c.maxWidth, c.maxHeight), c.expected);
    }
}

TEST_F(VisionTaskCameraTest, PictureSizesFollowTheRotation)
{
    WorkingSize(960, 540, 960, 540);
    EXPECT_EQ(A::PictureSizeForRotation(task, 0), cv::Size(960, 540));
    // Odd rotations, negative ones included, swap width and height. Even ones such as 6 keep the
    // order.
    EXPECT_EQ(A::PictureSizeForRotation(task, 1), cv::Size(540, 960));
    EXPECT_EQ(A::PictureSizeForRotation(task, -1), cv::Size(540, 960));
    EXPECT_EQ(A::PictureSizeForRotation(task, 6), cv::Size(960, 540));
    A::ImageFilter(task).rotation = 3;
    // The active size follows the image filter's rotation, here 3, which is odd and so swaps.
    EXPECT_EQ(task.GetActivePictureSize(), cv::Size(540, 960));
    A::QualityProfile(task) = Quality::Low;
    // The Low profile asks the camera for 640x360 no matter what working size is set.
    EXPECT_EQ(A::FixedCaptureTarget(task), cv::Size(640, 360));

    A::Region(task) = {600, 100, 500, 900};
    A::NormalizeRegionForRotation(task, 1);
    // At rotation 1 the picture is 540x960. StartX 600 is pulled to 539, leaving a width of 1, and
    // the height 900 is cut to 960 - 100 = 860.
    ExpectRegion(A::Region(task), {539, 100, 1, 860});
    A::Region(task) = {-5, -5, 0, -2};
    A::NormalizeRegionForRotation(task, 0);
    // Negative starts become 0, and widths of zero or less become 1.
    ExpectRegion(A::Region(task), {0, 0, 1, 1});

    WorkingSize(0, 0, 0, 0);
    // With no working size known, the size for a rotation is still at least 1x1.
    EXPECT_EQ(A::PictureSizeForRotation(task, 1), cv::Size(1, 1));
}

// --- Quality profiles ---------------------------------------------------------------

struct ProfileChangeCase {
    const char* label;
    int rotation;
    Region region;
    cv::Size working;
    Region expected;
};

TEST_F(VisionTaskCameraTest, AProfileChangeScalesTheRegionAndKeepsASameAspectCalibration)
{
    // Moving from 960x540 scales the region by the ratio of the sizes. For Low that is 2/3: 100 to
    // 67, 50 to 33, 200 to 133 and 100 to 67. For Very low it is 1/2. At rotation 1 the same
    // numbers come out, because the region still fits the swapped 270x480 picture.
    const ProfileChangeCase cases[] = {
        {"Low (640x360)", 0, {100, 50, 200, 100}, {640, 360}, {67, 33, 133, 67}},
        {"Very low (480x270)", 0, {100, 50, 200, 100}, {480, 270}, {50, 25, 100, 50}},
        {"Very low (480x270)", 1, {100, 50, 200, 100}, {480, 270}, {50, 25, 100, 50}},
    };
    for (const ProfileChangeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " at rotation " << c.rotation);
        // A new task per case, in simulation mode, so changing the profile does not open the fake
        // camera.
        VisionTask sim;
        A::SettingsPath(sim) = kPath;
        A::SimulationMode(sim) = true;
        SettingsFileBuilder()
            .Element("camera", {{"QualityProfile", "Standard"}, {"width", "960"}, {"height", "540"}})
            .Element("CamCalibrationPoints", {{"CalibrationPictureWidth", "960"}})
            .Write(kPath);
        A::PictureWidth(sim) = 960;
        A::PictureHeight(sim) = 540;
        A::CaptureFrameWidth(sim) = 960;
        A::CaptureFrameHeight(sim) = 540;
        A::ImageFilter(sim).rotation = c.rotation;
        // The task holds classes, a region and calibrated points. The checks below can then see
        // that each is carried over and written back.
        A::SeedClasses(sim, TaughtClasses());
        A::Region(sim) = c.region;
        A::CamPoints(sim) = kCamPoints;
        A::CalibrationValid(sim) = true;
        A::PointsFound(sim) = true;
        LogCapture log;
        sim.SetCameraQualityProfile(c.label);

        EXPECT_EQ(A::PictureWidth(sim), c.working.width);
        EXPECT_EQ(A::PictureHeight(sim), c.working.height);
        EXPECT_EQ(A::ImageFilter(sim).pictureWidth, c.working.width);
        ExpectRegion(A::Region(sim), c.expected);
        // 960x540, 640x360 and 480x270 share one aspect ratio, so the calibration stays valid and
        // no aspect message is logged.
        EXPECT_TRUE(A::CalibrationValid(sim));
        EXPECT_TRUE(A::PointsFound(sim));
        EXPECT_FALSE(log.OutContains("aspect ratio"));
        EXPECT_EQ(Attr("camera", "QualityProfile"), c.working.width == 640 ? "Low" : "VeryLow");
        EXPECT_EQ(Attr("camera", "width"), std::to_string(c.working.width));
        // The classes (with the region) and the camera points were written again.
        EXPECT_EQ(Attr("FilterConfiguration", "StartX"), std::to_string(c.expected.startX));
        EXPECT_EQ(Attr("CamCalibrationPoints", "CoordinateSpace"), "normalized");
        // The points are written again for the new size, so the stored calibration width is no
        // longer 960.
        EXPECT_NE(Attr("CamCalibrationPoints", "CalibrationPictureWidth"), "960");
    }
}

TEST_F(VisionTaskCameraTest, TheSameProfileChangesNothing)
{
    SettingsFileBuilder().Element("camera", {{"QualityProfile", "Low"}}).Write(kPath);
    const std::string before = ReadFile(kPath);
    A::QualityProfile(task) = Quality::Low;
    WorkingSize(640, 360, 640, 360);
    A::SeedClasses(task, TaughtClasses());
    // The label is matched without regard to case. "low" is the profile already set, so the file
    // is not touched and the size stays.
    task.SetCameraQualityProfile("low");
    EXPECT_EQ(ReadFile(kPath), before);
    EXPECT_EQ(A::PictureWidth(task), 640);
}

TEST_F(VisionTaskCameraTest, AnAspectChangeInvalidatesTheCalibration)
{
    SettingsFileBuilder().Element("camera").Write(kPath);
    WorkingSize(640, 480, 1280, 720);
    A::SeedClasses(task, TaughtClasses());
    A::CamPoints(task) = kCamPoints;
    A::PointsFound(task) = true;
    A::TransformsUsable(task) = true;
    LogCapture log;
    // From 640x480 (4:3) to 640x360 (16:9) the aspect changes. The points, the found flag and the
    // usable transforms are all dropped, and the warning is logged once.
    task.SetCameraQualityProfile("Low (640x360)");
    EXPECT_EQ(CountLines(log.OutLines(), "Camera calibration invalidated because the picture aspect ratio changed. "
                                         "Please recalibrate the camera."),
              1);
    EXPECT_FALSE(A::CalibrationValid(task));
    EXPECT_FALSE(A::PointsFound(task));
    EXPECT_FALSE(A::TransformsUsable(task));
    EXPECT_EQ(A::PictureWidth(task), 640);
    EXPECT_EQ(A::PictureHeight(task), 360);
}

TEST_F(VisionTaskCameraTest, AFailedProfileWriteRollsBackButKeepsTheCalibrationInvalid)
{
    // No "camera": the profile cannot be written.
    SettingsFileBuilder().Element("FilterConfiguration").Write(kPath);
    // 675x540 from 1280x1024 is the 5:4 size fitted into the Standard box.
    WorkingSize(675, 540, 1280, 1024);
    A::SeedClasses(task, TaughtClasses());
    A::Region(task) = {100, 50, 200, 100};
    A::CamPoints(task) = kCamPoints;
    A::PointsFound(task) = true;
    LogCapture log;
    // With no camera element, saving the profile fails. The label, the sizes, the region and the
    // points all return to their values before the call.
    task.SetCameraQualityProfile("Very low (480x270)");

    EXPECT_EQ(task.GetCameraQualityProfileLabel(), "Standard (960x540)");
    EXPECT_EQ(A::PictureWidth(task), 675);
    EXPECT_EQ(A::PictureHeight(task), 540);
    EXPECT_EQ(A::ImageFilter(task).pictureWidth, 675);
    EXPECT_EQ(A::CaptureFrameWidth(task), 1280);
    EXPECT_EQ(A::CaptureFrameHeight(task), 1024);
    ExpectRegion(A::Region(task), {100, 50, 200, 100});
    EXPECT_EQ(A::CamPoints(task).size(), 4u);
    EXPECT_TRUE(log.OutContains("Camera calibration invalidated because the picture aspect ratio changed."));
    // The calibration is invalidated before the write is tried, and the rollback does not make it
    // valid again.
    EXPECT_FALSE(A::CalibrationValid(task));
    EXPECT_FALSE(A::PointsFound(task));
    // The restored classes were written again.
    EXPECT_EQ(Attr("FilterConfiguration", "StartX"), "100");
}

TEST_F(VisionTaskCameraTest, ScalingWithoutARealChangeOnlyNormalisesTheRegion)
{
    WorkingSize(960, 540, 960, 540);
    A::Region(task) = {900, 10, 200, 100};
    // Same working and capture size: nothing is scaled. The region is only clamped, so a width of
    // 200 starting at 900 is cut to 960 - 900 = 60.
    A::ScaleState(task, 960, 540, 960, 540);
    ExpectRegion(A::Region(task), {900, 10, 60, 100});
    // A capture size of 0x0 leaves that size out of the change. 640x360 keeps the aspect, so the
    // calibration stays valid. The region start 900 scaled by 2/3 to 600 would fit, yet the
    // expected start is 639, which is the clamp of 900 to the new width.
    A::ScaleState(task, 640, 360, 0, 0);
    EXPECT_EQ(A::PictureWidth(task), 640);
    EXPECT_EQ(A::PictureHeight(task), 360);
    ExpectRegion(A::Region(task), {639, 10, 1, 100});
    EXPECT_TRUE(A::CalibrationValid(task));
}

// --- Opening the camera ---------------------------------------------------------------

TEST_F(VisionTaskCameraTest, SelectingAPortConfiguresTheCameraInOrder)
{
    SettingsFileBuilder().Element("camera", {{"CamPort", "2"}}).Write(kPath);
    WorkingSize(960, 540, 0, 0);
    A::CameraFps(task) = 15;
    LogCapture log;
    // Selecting a port releases the device first. It sets the codec and frame rate both before
    // opening and after, then asks for the working size and a one-frame buffer, and finally reads
    // back the size the driver accepted.
    task.setCameraPort(2);

    const double mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    const std::vector<Call> expected{
        FakeCameraDevice::PlainCall(Kind::Release),
        FakeCameraDevice::SetCall(cv::CAP_PROP_FOURCC, mjpg),
        FakeCameraDevice::SetCall(cv::CAP_PROP_FPS, 15),
        FakeCameraDevice::OpenCall(2, cv::CAP_V4L2),
        FakeCameraDevice::SetCall(cv::CAP_PROP_FOURCC, mjpg),
        FakeCameraDevice::SetCall(cv::CAP_PROP_FRAME_WIDTH, 960),
        FakeCameraDevice::SetCall(cv::CAP_PROP_FRAME_HEIGHT, 540),
        FakeCameraDevice::SetCall(cv::CAP_PROP_BUFFERSIZE, 1),
        FakeCameraDevice::SetCall(cv::CAP_PROP_FPS, 15),
        FakeCameraDevice::GetCall(cv::CAP_PROP_FRAME_WIDTH),
        FakeCameraDevice::GetCall(cv::CAP_PROP_FRAME_HEIGHT),
    };
    // Only the listed kinds are compared, so other calls on the fake do not make the order check
    // fail.
    EXPECT_EQ(camera->CallsOf({Kind::Open, Kind::Set, Kind::Get, Kind::Release, Kind::Read, Kind::Grab}), expected);
    EXPECT_EQ(log.Out(), "CameraApp: setCamPort.2\nFrame size: 960 x 540\n");
    EXPECT_TRUE(task.IsCameraConnected());
    // A camera that has opened but not yet delivered a frame counts as connected with no
    // successful capture.
    EXPECT_FALSE(task.HasSuccessfulCapture());
    EXPECT_FALSE(task.LastFrameUsesFallbackImage());
    EXPECT_EQ(task.GetReconnectAttemptCount(), 0);
}

struct ReportedSizeCase {
    const char* name;
    double width;
    double height;
    cv::Size working;  // before the selection
    cv::Size capture;
    cv::Size after;
    bool dirty;
};

TEST_F(VisionTaskCameraTest, TheSizeTheCameraReportsSetsTheWorkingSize)
{
    // The camera's reported size sets the capture size, which is then fitted into the 960x540 box.
    // 1280x720 gives 960x540, scaling the region by 1.5. A report of 0x0 is replaced by the
    // requested size. 639.5 rounds to 640, which equals the working size, so nothing changes and
    // the classes stay clean.
    const ReportedSizeCase cases[] = {
        {"1280 x 720 fits into 960 x 540", 1280, 720, {640, 360}, {1280, 720}, {960, 540}, true},
        {"0 x 0 is taken as the request", 0, 0, {640, 360}, {960, 540}, {960, 540}, true},
        {"a half rounds away from zero", 639.5, 359.5, {640, 360}, {640, 360}, {640, 360}, false},
        {"the same size changes nothing", 960, 540, {960, 540}, {960, 540}, {960, 540}, false},
    };
    for (const ReportedSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VisionTask fresh;
        A::SettingsPath(fresh) = kPath;
        FakeCameraDevice* device = A::InstallFakeCamera(fresh);
        device->ReportSize(c.width, c.height);
        SettingsFileBuilder().Element("camera").Element("CamCalibrationPoints").Write(kPath);
        A::PictureWidth(fresh) = c.working.width;
        A::PictureHeight(fresh) = c.working.height;
        A::SeedClasses(fresh, TaughtClasses());
        A::Region(fresh) = {64, 36, 320, 180};
        A::CamPoints(fresh) = kCamPoints;
        // Cleared so that only a size change made by the selection can set the flag.
        A::ClassesDirty(fresh) = false;
        fresh.setCameraPort(0);
        EXPECT_EQ(A::CaptureFrameWidth(fresh), c.capture.width);
        EXPECT_EQ(A::CaptureFrameHeight(fresh), c.capture.height);
        EXPECT_EQ(A::PictureWidth(fresh), c.after.width);
        EXPECT_EQ(A::PictureHeight(fresh), c.after.height);
        EXPECT_EQ(A::ImageFilter(fresh).pictureWidth, c.after.width);
        EXPECT_EQ(A::ClassesDirty(fresh), c.dirty);
        EXPECT_TRUE(A::CalibrationValid(fresh));
        if (c.dirty) {
            // The region scaled by 960/640 = 1.5: 64 to 96, 36 to 54, 320 to 480 and 180 to 270.
            ExpectRegion(A::Region(fresh), {96, 54, 480, 270});
            // Same aspect: the camera points are written for the new size.
            EXPECT_EQ(Attr("CamCalibrationPoints", "CoordinateSpace"), "normalized");
        } else {
            ExpectRegion(A::Region(fresh), {64, 36, 320, 180});
        }
    }
}

TEST_F(VisionTaskCameraTest, CameraFramesOfAnotherSizeCarryTheStateOver)
{
    SettingsFileBuilder().Element("camera").Write(kPath);
    // The camera claims 1280x720 when opened. The frames given to FitFrame below are what decide
    // the working size.
    camera->ReportSize(1280, 720);
    WorkingSize(960, 540, 0, 0);
    A::SeedClasses(task, TaughtClasses());
    A::Region(task) = {96, 54, 480, 270};
    A::CamPoints(task) = kCamPoints;
    task.setCameraPort(0);
    // Cleared after the selection so that only the frame fitting below can set it.
    A::ClassesDirty(task) = false;

    // The driver ignored the request and delivers 640 x 480.
    cv::Mat frame = Picture(640, 480);
    LogCapture log;
    A::FitFrame(task, frame);
    EXPECT_EQ(frame.size(), cv::Size(640, 480));
    EXPECT_EQ(A::CaptureFrameWidth(task), 640);
    EXPECT_EQ(A::PictureWidth(task), 640);
    EXPECT_EQ(A::PictureHeight(task), 480);
    EXPECT_EQ(A::ImageFilter(task).pictureHeight, 480);
    // 640x480 fits inside the 960x540 box and is not enlarged, so it becomes the working size. The
    // region scales by 2/3 across and 8/9 down: 96 to 64, 54 to 48, 480 to 320 and 270 to 240.
    // 16:9 to 4:3 is an aspect change, so the calibration is dropped.
    ExpectRegion(A::Region(task), {64, 48, 320, 240});
    EXPECT_TRUE(A::ClassesDirty(task));
    EXPECT_FALSE(A::CalibrationValid(task));
    EXPECT_TRUE(log.OutContains("aspect ratio changed"));

    // Frames of the working size change nothing more.
    A::ClassesDirty(task) = false;
    cv::Mat same = Picture(640, 480);
    A::FitFrame(task, same);
    EXPECT_FALSE(A::ClassesDirty(task));
    ExpectRegion(A::Region(task), {64, 48, 320, 240});

    // A large frame is shrunk into the box first.
    cv::Mat large = Picture(1920, 1080);
    A::FitFrame(task, large);
    // The capture size records the frame as delivered, while the frame itself and the working size
    // are fitted into the box.
    EXPECT_EQ(large.size(), cv::Size(960, 540));
    EXPECT_EQ(A::CaptureFrameWidth(task), 1920);
    EXPECT_EQ(A::PictureWidth(task), 960);
}

TEST_F(VisionTaskCameraTest, TheSimulationPictureIsFittedWithoutTheCamera)
{
    SettingsFileBuilder().Element("camera", {{"CamPort", "1"}}).Write(kPath);
    // A 1280x1024 picture, fitted into 960x540 as 675x540.
    cv::imwrite("sim.bmp", Picture(1280, 1024));
    A::SimulationMode(task) = true;
    A::SimulationImageFile(task) = "sim.bmp";
    WorkingSize(960, 540, 0, 0);
    A::Region(task) = {100, 50, 200, 100};
    LogCapture log;
    task.setCameraPort(1);
    EXPECT_EQ(log.Out(), "CameraApp: setCamPort.1\nVisionTask: starting with simulation image file sim.bmp\n");
    EXPECT_EQ(A::LoadedFrame(task).size(), cv::Size(675, 540));
    EXPECT_EQ(A::PictureWidth(task), 675);
    EXPECT_EQ(A::CaptureFrameWidth(task), 1280);
    ExpectRegion(A::Region(task), {100, 50, 200, 100});
    // In simulation the task counts as connected without opening the device, as the open count of
    // zero confirms.
    EXPECT_TRUE(task.IsCameraConnected());
    EXPECT_FALSE(task.LastFrameUsesFallbackImage());
    EXPECT_EQ(camera->Count(Kind::Open), 0);
}

TEST_F(VisionTaskCameraTest, WithoutAnyPictureTheSelectionThrows)
{
    A::SimulationMode(task) = true;
    A::SimulationImageFile(task) = "missing.bmp";
    try {
        task.setCameraPort(0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        // With no simulation picture there is nothing to show, so the selection fails rather than
        // go on without a frame.
        EXPECT_STREQ(error.what(), "VisionTask: Could not load simulation image file 'missing.bmp'");
    }

    A::SimulationMode(task) = false;
    // Every open now fails. With no fallback picture written either, the error names the fallback
    // path.
    camera->SetDefaultOpenResult(false);
    LogCapture log;
    try {
        task.setCameraPort(3);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("./Data/NoCamera.bmp"), std::string::npos);
    }
    EXPECT_EQ(log.Err(), "ERROR! Unable to open camera\n");
    EXPECT_FALSE(A::CameraConnected(task));
    EXPECT_TRUE(A::UsingFallbackImage(task));
    // The requested port is kept even though opening failed.
    EXPECT_EQ(task.getCameraPort(), 3);
}

TEST_F(VisionTaskCameraTest, TheFallbackPictureKeepsTheWorkingSize)
{
    WriteFallback(200, 150);
    camera->SetDefaultOpenResult(false);
    WorkingSize(960, 540, 1280, 720);
    A::SeedClasses(task, TaughtClasses());
    A::Region(task) = {100, 50, 200, 100};
    A::ClassesDirty(task) = false;
    task.setCameraPort(0);
    // The fallback is resized to the known working size, and neither the capture size nor the
    // region changes. The classes therefore stay clean and the calibration stays valid.
    EXPECT_EQ(A::LoadedFrame(task).size(), cv::Size(960, 540));
    EXPECT_EQ(A::PictureWidth(task), 960);
    EXPECT_EQ(A::PictureHeight(task), 540);
    EXPECT_EQ(A::CaptureFrameWidth(task), 1280);
    EXPECT_EQ(A::CaptureFrameHeight(task), 720);
    ExpectRegion(A::Region(task), {100, 50, 200, 100});
    EXPECT_FALSE(A::ClassesDirty(task));
    EXPECT_TRUE(A::CalibrationValid(task));
    EXPECT_FALSE(task.IsCameraConnected());
    EXPECT_TRUE(task.LastFrameUsesFallbackImage());

    // While no working size is known, the fallback is fitted and gives it.
    WorkingSize(0, 0, 0, 0);
    // 200x150 fits inside the box and is not enlarged. It then becomes both the working size and
    // the capture size.
    const cv::Mat fitted = A::LoadFallback(task);
    EXPECT_EQ(fitted.size(), cv::Size(200, 150));
    EXPECT_EQ(A::PictureWidth(task), 200);
    EXPECT_EQ(A::CaptureFrameHeight(task), 150);
}

TEST_F(VisionTaskCameraTest, ThePortIsWrittenOnlyWhenTheFileHoldsAnother)
{
    const struct {
        const char* name;
        const char* stored;  // nullptr: no attribute
        bool written;
    } cases[] = {
        {"same port", "0", false},
        {"another port", "3", true},
        {"no port yet", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The Name attribute keeps the camera element present even when no CamPort is stored.
        SettingsFileBuilder::Attributes camera{{"Name", "cell"}};
        if (c.stored != nullptr) {
            camera.emplace_back("CamPort", c.stored);
        }
        SettingsFileBuilder().Element("camera", camera).Write(kPath);
        const std::string before = ReadFile(kPath);
        task.setCameraPort(0);
        // The file is rewritten only when its stored port differs from 0 or is missing. Afterwards
        // it holds "0" in every case.
        EXPECT_EQ(ReadFile(kPath) != before, c.written);
        EXPECT_EQ(Attr("camera", "CamPort"), "0");
    }
    // Setting the camera number writes CamNumber to the file.
    task.setCameraNumber(7);
    EXPECT_EQ(task.getCameraNumber(), 7);
    EXPECT_EQ(Attr("camera", "CamNumber"), "7");
}

// --- Frame rate and reconfiguration -------------------------------------------------------

TEST_F(VisionTaskCameraTest, FrameRateIsLimitedWrittenAndAsksForAReopen)
{
    SettingsFileBuilder().Element("camera", {{"CameraFps", "10"}}).Write(kPath);
    const struct {
        int requested;
        int stored;
        const char* inFile;
        bool reopen;
    } steps[] = {
        {45, 30, "30", true},    {30, 30, "30", false}, {-3, 0, "<none>", true},
        {0, 0, "<none>", false}, {12, 12, "12", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.requested);
        A::ReconfigurationRequested(task) = false;
        const std::string before = ReadFile(kPath);
        task.SetCameraFps(step.requested);
        EXPECT_EQ(task.GetCameraFps(), step.stored);
        EXPECT_EQ(Attr("camera", "CameraFps"), step.inFile);
        EXPECT_EQ(A::ReconfigurationRequested(task).load(), step.reopen);
        if (!step.reopen) {
            EXPECT_EQ(ReadFile(kPath), before);
        }
    }

    // A write that fails is reported; the reopen is asked for all the same.
    A::ReconfigurationRequested(task) = false;
    LogCapture log;
    {
        // The size limit makes the write fail. It lasts only for this scope, so later writes are
        // not affected.
        FileSizeLimit limit(8);
        task.SetCameraFps(20);
    }
    EXPECT_EQ(log.Err(), "VisionTask: failed to persist value 'CameraFps' into tessara.xml\n");
    // The new rate still takes effect, and so does the reopen request.
    EXPECT_TRUE(A::ReconfigurationRequested(task).load());

    // Without the file nothing is said.
    std::filesystem::remove(kPath);
    log.Clear();
    // With no settings file, the rate is kept in memory and nothing is logged.
    task.SetCameraFps(25);
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(task.GetCameraFps(), 25);
}

TEST_F(VisionTaskCameraTest, APendingReconfigurationReopensTheCameraOnce)
{
    SettingsFileBuilder().Element("camera").Write(kPath);
    A::CameraPort(task) = 5;
    // Without a request, applying does nothing.
    task.ApplyPendingCameraReconfiguration();
    EXPECT_EQ(camera->Count(Kind::Open), 0);
    task.RequestCameraReconfiguration();
    task.ApplyPendingCameraReconfiguration();
    task.ApplyPendingCameraReconfiguration();
    // Two applies after one request open the stored port once, because the first apply clears the
    // flag.
    EXPECT_EQ(camera->CallsOf({Kind::Open}), std::vector<Call>{FakeCameraDevice::OpenCall(5, cv::CAP_V4L2)});
    EXPECT_FALSE(A::ReconfigurationRequested(task).load());
}

// --- Reconnection and the kernel log ----------------------------------------------------------

TEST_F(VisionTaskCameraTest, ASilentCameraIsReopenedFiveTimesThenTheKernelLogIsCheckedOnce)
{
    SettingsFileBuilder().Element("camera", {{"CamPort", "4"}}).Write(kPath);
    WriteFallback(320, 180);
    WriteFile("kmsg", "6,1,1,-;usb 1-1: reset\n4,2,2,-;xhci_hcd 0000:01:00.0: WARN Event TRB for slot 1 ep 2\n");
    A::KernelLogPath(task) = "kmsg";
    WorkingSize(960, 540, 960, 540);
    camera->SetDefaultOpenResult(false);
    // The first open fails, so the task runs on the fallback picture.
    task.setCameraPort(4);
    ASSERT_EQ(camera->Count(Kind::Open), 1);

    LogCapture log;
    for (int pass = 1; pass <= 5; ++pass) {
        SCOPED_TRACE(pass);
        // Each failed read reopens the device once, for five attempts.
        A::ReconnectAfterFailedRead(task);
        EXPECT_EQ(camera->Count(Kind::Open), 1 + pass);
        EXPECT_EQ(task.GetReconnectAttemptCount(), pass);
    }
    EXPECT_EQ(CountLines(log.ErrLines(), "try to connect again"), 5);
    EXPECT_EQ(CountLines(log.ErrLines(), "no connection possible"), 0);

    log.Clear();
    // The sixth attempt opens nothing. It reports that no connection is possible and checks the
    // kernel log, which prints the conflict lines.
    A::ReconnectAfterFailedRead(task);
    std::vector<std::string> expected{"no connection possible"};
    expected.insert(expected.end(), kConflictLines.begin(), kConflictLines.end());
    EXPECT_EQ(log.ErrLines(), expected);
    EXPECT_EQ(task.GetReconnectAttemptCount(), 6);

    log.Clear();
    A::ReconnectAfterFailedRead(task);
    A::ReconnectAfterFailedRead(task);
    EXPECT_EQ(log.All(), "");
    // After that, further failed reads neither open the device nor log anything. The fallback
    // stays in use at the working size.
    EXPECT_EQ(camera->Count(Kind::Open), 6);
    EXPECT_TRUE(task.LastFrameUsesFallbackImage());
    EXPECT_EQ(A::PictureWidth(task), 960);

    // Selecting the port again starts new attempts; one that opens connects.
    task.setCameraPort(4);
    // Selecting the port again resets the attempts. Its own open fails, making seven.
    EXPECT_EQ(task.GetReconnectAttemptCount(), 0);
    camera->QueueOpenResults({true});
    // The queued result lets the next reopen succeed, which makes eight opens and connects the
    // camera.
    A::ReconnectAfterFailedRead(task);
    EXPECT_EQ(camera->Count(Kind::Open), 8);
    EXPECT_TRUE(task.IsCameraConnected());
    EXPECT_FALSE(task.LastFrameUsesFallbackImage());
    EXPECT_EQ(task.GetReconnectAttemptCount(), 1);
}

struct KernelLogCase {
    const char* name;
    std::string log;
    bool conflict;
};

TEST_F(VisionTaskCameraTest, TheKernelLogCheckPrintsTheConflictAtMostOncePerTenSeconds)
{
    std::string filler;
    // Builds filler at least as long as the scanned tail. Text before it then lies outside what
    // the scanner reads.
    while (filler.size() < KernelLogScanner::kTailBytes) {
        filler += "6,9,9,-;usb 1-1: new high-speed USB device number 3 using ehci-pci\n";
    }
    const KernelLogCase cases[] = {
        {"a conflict in the tail", filler + "3,7,2,-;uvcvideo 1-1:1.0: cannot get freq at ep 0x84\n", true},
        {"only before the tail", "4,2,2,-;WARN Event TRB\n" + filler, false},
        {"nothing", "6,1,1,-;usb 1-1: reset\n", false},
    };
    for (const KernelLogCase& c : cases) {
        SCOPED_TRACE(c.name);
        VisionTask fresh;
        A::CameraPort(fresh) = 4;
        A::KernelLogPath(fresh) = "kmsg";
        WriteFile("kmsg", c.log);
        LogCapture log;
        // The first check reads the log and prints the conflict only if the tail holds a marker.
        A::CheckUsbConflict(fresh);
        EXPECT_EQ(log.ErrLines(), c.conflict ? kConflictLines : std::vector<std::string>{});
        // Within 10 s of the first check nothing is read or said.
        log.Clear();
        // The file now holds a marker, but a second check this soon after the first still reads
        // nothing.
        WriteFile("kmsg", "WARN Event TRB\n");
        A::CheckUsbConflict(fresh);
        EXPECT_EQ(log.All(), "");
    }

    // A log that cannot be opened does not start the interval.
    A::CameraPort(task) = 4;
    A::KernelLogPath(task) = "missing";
    LogCapture log;
    // A log that cannot be opened is skipped without a message and does not start the interval.
    A::CheckUsbConflict(task);
    EXPECT_EQ(log.All(), "");
    A::KernelLogPath(task) = "kmsg";
    // The next check runs at once and finds the marker that the last loop case left in kmsg.
    A::CheckUsbConflict(task);
    EXPECT_EQ(log.ErrLines(), kConflictLines);
}

}  // namespace
