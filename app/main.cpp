// The program kestrix: start-up, the connection to the controller and the main loop.
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "app/StartupSettings.h"
#include "app/Vision2DApp.h"
#include "vision/Log.h"

namespace {

StartupSettings startupSettings;

constexpr std::chrono::nanoseconds kLoopSleep{5'000'000};
// While the calibration is not valid, searches start more than this apart.
constexpr std::chrono::nanoseconds kCalibrationSearchPeriod{999'999'999};

// One loop iteration's work after the sleep and the calibration search.
void RunPass(Vision2DApp& app)
{
    app.visionTask.EvaluatePicture();
    app.visionTask.FlushPendingConfigurationWrites(false);
    app.setImages(app.visionTask.CopyPictureMap());
    app.UpdateUI();
}

}  // namespace

int main(int argc, char** argv)
{
    Log::QuietOpenCv();
    Log::Out("Starting Kestrix - Version 1.0");
    startupSettings.readXML(startupSettings.xmlFileName);
    startupSettings.typeOfDetector = "Contour";
    const std::string address = argc > 1 ? argv[1] : "localhost:5000";

    int status = 0;
    std::unique_ptr<Vision2DApp> app;
    // Building the object is inside too: an exception there must end the
    // program like any other, not in std::terminate.
    try {
        app = std::make_unique<Vision2DApp>(address);
        app->Connect();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const StartupSettings& s = startupSettings;
        app->visionTask.Init(s.typeOfDetector, s.name, s.camID, s.camPort, s.simulation, s.simulationImageFile,
                             s.xmlFileName);
        RunPass(*app);

        bool searched = false;
        std::chrono::steady_clock::time_point lastSearchStart;
        while (!app->stopRequested) {
            std::this_thread::sleep_for(kLoopSleep);
            if (!app->visionTask.IsCameraCalibrationValid()) {
                const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
                if (!searched || now - lastSearchStart > kCalibrationSearchPeriod) {
                    searched = true;
                    lastSearchStart = now;
                    app->visionTask.determineCamCalibPoints();
                }
            }
            RunPass(*app);
        }
        Log::Out("Kestrix stopped");
    } catch (const std::exception& e) {
        Log::Err(std::string("Exception: ") + e.what());
        status = 255;
    }
    // Disconnects before the vision task is released.
    app.reset();
    return status;
}
