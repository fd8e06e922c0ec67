// A vision task in simulation mode over a settings file and pictures of a
// temporary working directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/FakeCameraDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneSettings.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "vision/VisionTask.h"

// Each test gets "tessara.xml" of the standard scene (SceneSettings), the
// simulation picture "./sim.bmp" with the red rectangle and the fallback
// picture "./Data/NoCamera.bmp". Tests change the pieces they need, then call
// InitTask(). Everything printed is captured in `log`.
class VisionTaskSimulationFixture : public TempWorkDir, protected SceneSettings {
protected:
    static constexpr const char* kSimulationPicture = "./sim.bmp";
    static constexpr const char* kFallbackPicture = "./Data/NoCamera.bmp";

    void SetUp() override;
    void TearDown() override;

    // Writes Settings() and constructs and initialises the task in
    // simulation mode (the log lines of Init are kept in `log`).
    void InitTask();
    void InitTask(const SettingsFileBuilder& settings);
    // The same out of simulation, with a scripted camera installed before
    // Init; the task owns it. Without frames fed every read fails.
    FakeCameraDevice* InitCameraTask();

    void WriteScene(const cv::Mat& scene) const { WritePicture(kSimulationPicture, scene); }

    // The picture map entry decoded (a pending one drawn and encoded first), empty when missing.
    cv::Mat DecodedPicture(const std::string& name) const;

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<VisionTask> task;
};
