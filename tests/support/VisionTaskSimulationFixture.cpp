// The simulation fixture of the vision task: settings file, pictures and an initialised task per test.
#include "tests/support/VisionTaskSimulationFixture.h"

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/VisionTaskTestAccess.h"

void VisionTaskSimulationFixture::SetUp()
{
    // The working directory is set up first, so Data, both pictures and later tessara.xml are all
    // created inside it.
    TempWorkDir::SetUp();
    std::filesystem::create_directories("Data");
    // A plain grey 640x480 three-channel picture is written as the fallback picture before the
    // scene.
    cv::Mat fallback(480, 640, CV_8UC3, cv::Scalar(60, 60, 60));
    WritePicture(kFallbackPicture, fallback);
    WriteScene(RedRectangleScene());
    // The capture starts after the files are written, so it holds only what is printed from here
    // on.
    log = std::make_unique<LogCapture>();
}

void VisionTaskSimulationFixture::TearDown()
{
    // The task writes what is pending when it goes, so it goes inside the
    // directory.
    task.reset();
    // The log and then the directory are released after the task, so the task's last output is
    // still captured and its pending writes land in the temporary directory.
    log.reset();
    TempWorkDir::TearDown();
}

void VisionTaskSimulationFixture::InitTask() { InitTask(Settings()); }

void VisionTaskSimulationFixture::InitTask(const SettingsFileBuilder& settings)
{
    settings.Write("tessara.xml");
    task = std::make_unique<VisionTask>();
    // The true flag goes with kSimulationPicture; InitCameraTask passes false and an empty path
    // instead.
    task->Init("Contour", "cam", 0, 0, true, kSimulationPicture, "tessara.xml");
}

FakeCameraDevice* VisionTaskSimulationFixture::InitCameraTask()
{
    Settings().Write("tessara.xml");
    task = std::make_unique<VisionTask>();
    // The fake is installed before Init, so Init works with it from the start.
    FakeCameraDevice* camera = VisionTaskTestAccess::InstallFakeCamera(*task);
    task->Init("Contour", "cam", 0, 0, false, "", "tessara.xml");
    return camera;
}

cv::Mat VisionTaskSimulationFixture::DecodedPicture(const std::string& name) const
{
    const auto pictures = task->CopyPictureMap();
    const auto entry = pictures.find(name);
    if (entry == pictures.end()) {
        return cv::Mat();
    }
    std::vector<unsigned char> bytes = entry->second;
    // An empty entry counts as pending and is encoded on demand; a failed encoding gives the same
    // empty Mat as a missing name.
    if (bytes.empty() && !task->EncodePendingPicture(name, bytes)) {
        return cv::Mat();
    }
    // IMREAD_UNCHANGED keeps the channel count and depth the picture was stored with.
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}
