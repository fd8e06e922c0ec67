// A vision task in simulation mode over a settings file and pictures of a
// temporary working directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/FakeCameraDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "vision/VisionTask.h"

// Each test gets "tessara.xml" (simulation picture size 960x540, a calibration
// that maps pixel (px, py) to the robot position x = 1000 px / 960,
// y = 1000 py / 540, z = 0, the whole picture as region, classes 1 (red) and
// 2 (green) enabled with their colour taught, classes 3 to 5 untaught), a
// simulation picture "./sim.bmp" and the fallback picture
// "./Data/NoCamera.bmp". Tests change the pieces they need, then call
// InitTask(). Everything printed is captured in `log`.
class VisionTaskSimulationFixture : public TempWorkDir {
protected:
    static constexpr const char* kSimulationPicture = "./sim.bmp";
    static constexpr const char* kFallbackPicture = "./Data/NoCamera.bmp";

    // One taught class of the settings file.
    struct ClassSpec {
        int classId = 1;
        bool enabled = true;
        bool taught = true;  // a colour range is selected
        double minH = 0;
        double maxH = 10;
        double minS = 200;
        double minV = 200;
        int angleRange = 0;
        bool filterByArea = true;
        double minArea = 50;
        double maxArea = 200000;
        bool testContours = false;
        double offsetX = 0;
        double offsetY = 0;
        double offsetZ = 0;
        double offsetAngle = 0;
        std::string referencePath;  // empty: the class's default path
    };

    static ClassSpec RedClass();
    static ClassSpec GreenClass();

    void SetUp() override;
    void TearDown() override;

    // The settings file of the fixture with the current `classes`,
    // `qualityProfile`, `rotation`, `blurFactor` and `region`; tests may add to it.
    SettingsFileBuilder Settings() const;
    // Writes Settings() and constructs and initialises the task in
    // simulation mode (the log lines of Init are kept in `log`).
    void InitTask();
    void InitTask(const SettingsFileBuilder& settings);
    // The same out of simulation, with a scripted camera installed before
    // Init; the task owns it. Without frames fed every read fails.
    FakeCameraDevice* InitCameraTask();

    // A black 960x540 picture with a red rectangle over columns 431..530 and
    // rows 241..300 (centre pixel (480, 270), so the robot position (500, 500)).
    static cv::Mat RedRectangleScene();
    static void WritePicture(const std::string& path, const cv::Mat& picture);
    void WriteScene(const cv::Mat& scene) const { WritePicture(kSimulationPicture, scene); }

    // The picture map entry decoded (a pending one drawn and encoded first), empty when missing.
    cv::Mat DecodedPicture(const std::string& name) const;

    std::vector<ClassSpec> classes{RedClass(), GreenClass()};
    int selectedClassId = 1;
    std::string qualityProfile = "Standard";
    int rotation = 0;
    int blurFactor = 0;  // 0: blur off
    cv::Rect region;     // empty: the whole picture

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<VisionTask> task;

private:
    static std::string ClassXml(const ClassSpec& spec);
};
