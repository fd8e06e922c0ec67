// The detection modes other than contour: the blob detector chosen at
// initialisation and the single-detector road of the pass run with it.
#include <cmath>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/VisionTaskSimulationFixture.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "vision/DetectorBlob.h"
#include "vision/DetectorTemplateMatch.h"
#include "vision/SettingsFile.h"

namespace {

using Access = VisionTaskTestAccess;

// Dark discs of radius 20 on a light ground, listed from the robot origin outwards.
const std::vector<cv::Point> kDiscs = {{200, 150}, {480, 270}, {800, 450}};

cv::Mat DiscScene()
{
    // The 960x540 size is the same one the first test divides by when it checks the x and y
    // mapping, so the frame must keep this size.
    cv::Mat scene(540, 960, CV_8UC3, cv::Scalar(200, 200, 200));
    // Drawn far one first, so that the ranking has to reorder.
    for (auto it = kDiscs.rbegin(); it != kDiscs.rend(); ++it) {
        // A filled radius-20 disc covers about 3.14 * 400 ≈ 1257 pixels. That lies inside the
        // MinArea 200 to MaxArea 5000 window set in InitWithType, and its grey of 30 against the
        // 200 ground is what BlobColor 0 picks out.
        cv::circle(scene, *it, 20, cv::Scalar(30, 30, 30), cv::FILLED, cv::LINE_8);
    }
    return scene;
}

// Reopens the settings file and reads one attribute of the "camera" element. The preset
// "<missing>" comes back when the attribute is absent, which lets a test tell a deleted attribute
// from an empty one.
std::string CameraAttribute(const char* attribute)
{
    SettingsFile::Access access("tessara.xml", SettingsFile::Opening::TestedLoad);
    std::string value = "<missing>";
    SettingsFile::ReadText(access.Child("camera"), attribute, value);
    return value;
}

// Sets the camera element's "DetectorType" to the given text, or deletes it when given null.
// Because the ASSERTs sit in a void helper, a failure only returns from here and the caller
// carries on.
void SetFileType(const char* type)
{
    SettingsFile::Access access("tessara.xml", SettingsFile::Opening::TestedLoad);
    tinyxml2::XMLElement* camera = access.Child("camera");
    ASSERT_NE(camera, nullptr);
    if (type == nullptr) {
        camera->DeleteAttribute("DetectorType");
    } else {
        camera->SetAttribute("DetectorType", type);
    }
    // The save must succeed before the task is built, because Init reads this same file.
    ASSERT_TRUE(access.Save());
}

class VisionTaskLegacyModesTest : public VisionTaskSimulationFixture {
protected:
    // The fixture's file with blob settings for the discs and the given
    // "DetectorType" (null: none), and a task initialised with that detector type.
    void InitWithType(const std::string& detectorType, const char* fileType = "Contour", int presetMode = -1)
    {
        // The steps run in order: the builder writes the file, SetFileType patches its camera
        // type, and only then is the task created and Init reads the result.
        SettingsFileBuilder settings = Settings();
        // These thresholds and the area window are sized for the radius-20 dark discs of
        // DiscScene. Circularity, convexity and inertia filtering are off, so area and colour
        // alone decide.
        settings.Element("BlobDetectorSettings", {{"MinThreshold", "10"},
                                                  {"MaxThreshold", "200"},
                                                  {"ThresholdStep", "10"},
                                                  {"MinRepetability", "2"},
                                                  {"MinDistBetweenBlobs", "10"},
                                                  {"FilterByArea", "1"},
                                                  {"MinArea", "200"},
                                                  {"MaxArea", "5000"},
                                                  {"FilterByColor", "1"},
                                                  {"BlobColor", "0"},
                                                  {"FilterByCircularity", "0"},
                                                  {"FilterByConvexity", "0"},
                                                  {"FilterByInertia", "0"}});
        settings.Write("tessara.xml");
        // The type is patched after Write, so it replaces whatever "DetectorType" the fixture's
        // builder put on the camera element.
        SetFileType(fileType);
        task = std::make_unique<VisionTask>();
        // The default of -1 leaves the mode the constructor set; only 0 or more is written before
        // Init runs.
        if (presetMode >= 0) {
            // Nothing in the system sets mode 2; a type Init does not know keeps it.
            Access::DetectionMode(*task) = presetMode;
        }
        // The name "cam" and the simulation picture make the pass read the scene written by
        // WriteScene rather than a camera.
        task->Init(detectorType, "cam", 0, 0, true, kSimulationPicture, "tessara.xml");
    }
};

}  // namespace

TEST_F(VisionTaskLegacyModesTest, BlobPassFindsTheDiscsAsRankedObjects)
{
    WriteScene(DiscScene());
    InitWithType("Blob");
    ASSERT_EQ(task->GetDetectionMode(), "Blob");
    EXPECT_EQ(CameraAttribute("DetectorType"), "Blob");
    EXPECT_TRUE(log->OutContains("CameraApp: Initializing m_detector Blob...\n"));
    const auto blob = std::dynamic_pointer_cast<DetectorBlob>(Access::DetectorOf(*task));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->settingsPath, "tessara.xml");

    // The entry is filled with dummy bytes so that the later count of 0 shows the blob pass
    // removes it from the map.
    Access::PictureMap(*task)["binaryDetectionFrame"] = {1, 2, 3};
    // The return value is the object count, one for each of the three discs.
    EXPECT_EQ(task->EvaluatePicture(), 3);

    const std::vector<VisionTask::DetectedObject>& objects = Access::DetectedObjects(*task);
    ASSERT_EQ(objects.size(), kDiscs.size());
    // The objects come back ranked by distance from the origin, not in drawing order. The
    // distances run 250 for (200,150), about 551 for (480,270) and about 918 for (800,450).
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        const VisionTask::DetectedObject& object = objects[i];
        EXPECT_EQ(object.classId, 1);
        // One pixel of slack allows for the blob detector's subpixel centre.
        EXPECT_LE(std::abs(object.pixelX - kDiscs[i].x), 1);
        EXPECT_LE(std::abs(object.pixelY - kDiscs[i].y), 1);
        EXPECT_EQ(object.angle, 0);
        // The value -1 marks the fields the blob road leaves unfilled, while angle is set to 0.
        EXPECT_EQ(object.robotAngle, -1);
        EXPECT_EQ(object.scalePercent, -1);
        EXPECT_EQ(object.matchValue, -1);
        // The pixel position is scaled onto 1000 by the 960x540 frame. For example, the disc at
        // (480, 270) maps to (500.0, 500.0).
        EXPECT_NEAR(object.x, 1000.0 * object.pixelX / 960, 0.5);
        EXPECT_NEAR(object.y, 1000.0 * object.pixelY / 540, 0.5);
        if (i > 0) {
            EXPECT_LT(objects[i - 1].distance, object.distance);
        }
    }
    // Index 0 is the nearest disc, the first in the ranking.
    EXPECT_EQ(Access::PrimaryIndex(*task), 0);
    EXPECT_EQ(blob->detectedCenters.size(), 3u);

    const auto pictures = task->CopyPictureMap();
    EXPECT_EQ(pictures.count("filtered"), 1u);
    EXPECT_EQ(pictures.count("overview"), 1u);
    EXPECT_EQ(pictures.count("binaryDetectionFrame"), 0u);
    // Calling rfind with position 0 is a starts-with test on the status text.
    EXPECT_EQ(task->GetPerformanceStatusText().rfind("Perf: 1 active class, ", 0), 0u)
        << task->GetPerformanceStatusText();

    const DetectionSnapshot snapshot = task->GetDetectionSnapshot();
    EXPECT_TRUE(snapshot.hasObject);
    EXPECT_EQ(snapshot.classId, 1);
}

TEST_F(VisionTaskLegacyModesTest, ABlankSceneGivesNoObjects)
{
    // This is the same grey ground as DiscScene with no discs drawn on it.
    WriteScene(cv::Mat(540, 960, CV_8UC3, cv::Scalar(200, 200, 200)));
    InitWithType("Blob");
    EXPECT_EQ(task->EvaluatePicture(), 0);
    EXPECT_TRUE(Access::DetectedObjects(*task).empty());
    // With no objects, the primary index is -1 and the snapshot reports none.
    EXPECT_EQ(Access::PrimaryIndex(*task), -1);
    EXPECT_FALSE(task->GetDetectionSnapshot().hasObject);
}

TEST_F(VisionTaskLegacyModesTest, LowerCaseContourLeavesTheBlobMode)
{
    struct Case {
        const char* name;
        const char* fileType;  // null: no "DetectorType" in the file
        const char* filterType;
    };
    // The filter reads the file's type after the mode has set it.
    const Case cases[] = {
        {"file without a type", nullptr, "contour"},
        {"file with Contour", "Contour", "Contour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh task and an empty log, so a message from the previous case
        // cannot satisfy the checks.
        task.reset();
        log->Clear();
        InitWithType("contour", c.fileType);
        // Lower-case "contour" does not match the contour type, so the mode stays at 0, reported
        // as "Blob", and the blob detector is built.
        EXPECT_EQ(task->GetDetectionMode(), "Blob");
        EXPECT_EQ(Access::DetectionMode(*task), 0);
        EXPECT_NE(std::dynamic_pointer_cast<DetectorBlob>(Access::DetectorOf(*task)), nullptr);
        // Init leaves the file's type as it found it, absent or "Contour".
        EXPECT_EQ(CameraAttribute("DetectorType"), c.fileType == nullptr ? "<missing>" : c.fileType);
        // The filter's type follows the file when it has one and the passed text otherwise, as the
        // two cases show.
        EXPECT_EQ(Access::ImageFilter(*task).detectorType, c.filterType);
        EXPECT_TRUE(log->OutContains("CameraApp: Initializing m_detector Blob...\n"));
        EXPECT_FALSE(log->OutContains("m_detector Contour"));
    }
}

TEST_F(VisionTaskLegacyModesTest, TemplateModePassMatchesAndMakesNoObjects)
{
    // The two templates are 640x480 white shapes on black: a 300x90 bar, and a cross made of a
    // 300x30 and a 30x190 bar.
    cv::Mat bar(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::rectangle(bar, cv::Rect(190, 200, 300, 90), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::Mat cross(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::rectangle(cross, cv::Rect(190, 230, 300, 30), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(cross, cv::Rect(325, 150, 30, 190), cv::Scalar(255, 255, 255), cv::FILLED);
    WritePicture("./Data/contourCase01.bmp", bar);
    WritePicture("./Data/contourCase02.bmp", cross);
    // The scene holds the same cross as contourCase02, shifted on a 960x540 frame, and the test
    // expects index 2.
    cv::Mat scene(540, 960, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::rectangle(scene, cv::Rect(390, 300, 30, 190), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(scene, cv::Rect(255, 380, 300, 30), cv::Scalar(255, 255, 255), cv::FILLED);
    WriteScene(scene);

    // Mode 2 is preset and "Template" keeps it. Templates are read from ./Data during Init, so
    // they must be written before this call.
    InitWithType("Template", "Contour", 2);
    // For mode 2 the detection mode is reported as "false".
    EXPECT_EQ(task->GetDetectionMode(), "false");
    EXPECT_TRUE(log->OutContains("CameraApp: Initializing m_detector Template Match...\n"));
    const auto matcher = std::dynamic_pointer_cast<DetectorTemplateMatch>(Access::DetectorOf(*task));
    ASSERT_NE(matcher, nullptr);
    EXPECT_FALSE(matcher->showWindows);

    // The pass matches a template but returns 0 and builds no ranked objects, unlike the blob
    // road.
    EXPECT_EQ(task->EvaluatePicture(), 0);
    EXPECT_EQ(matcher->matchedTemplateIndex, 2);
    EXPECT_TRUE(Access::DetectedObjects(*task).empty());
    const auto pictures = task->CopyPictureMap();
    EXPECT_EQ(pictures.count("overview"), 1u);
    EXPECT_EQ(pictures.count("filtered"), 1u);
    EXPECT_EQ(pictures.count("binaryDetectionFrame"), 0u);
}

TEST_F(VisionTaskLegacyModesTest, TemplateModeWithoutTemplatePicturesThrowsFromInit)
{
    try {
        // No template pictures are written here, so the first file Init tries, contourCase01, is
        // named in the error.
        InitWithType("Template", "Contour", 2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DetectorTemplateMatch: could not read image file './Data/contourCase01.bmp'");
    }
}
