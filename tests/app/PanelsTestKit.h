// Fixture of the panel and picture-click tests: the app on a fake controller, its task in simulation mode, the gate armed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/Vision2DApp.h"
#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "tessara.pb.h"

namespace panels_test {

// One class of the settings file; an untaught class has no colour range.
struct ClassSpec {
    int classId = 1;
    bool enabled = true;
    bool taught = true;
    double minH = 0;
    double maxH = 10;
    bool testContours = false;
    bool filterByArea = true;
    double minArea = 50;
    double maxArea = 200000;
};

// Element builders, as the controller sends them.
tessara::AppUIElement Button(const std::string& name, tessara::ButtonState state = tessara::CLICKED);
tessara::AppUIElement Number(const std::string& name, double value);
tessara::AppUIElement Checkbox(const std::string& name, bool checked);
tessara::AppUIElement Dropdown(const std::string& name, const std::string& selected);
tessara::AppUIElement Text(const std::string& name, const std::string& text);
tessara::AppUIElement Click(double x, double y, tessara::ButtonState clicked = tessara::CLICKED,
                            const std::string& name = "shownImage");
// An element without any state.
tessara::AppUIElement NoState(const std::string& name);

// Readers of the actions a handler sent, in order of arrival.
std::vector<double> NumbersOf(const std::vector<tessara::AppAction>& actions, const std::string& name);
std::vector<std::string> TextsOf(const std::vector<tessara::AppAction>& actions, const std::string& name);
std::vector<bool> CheckboxesOf(const std::vector<tessara::AppAction>& actions, const std::string& name);
// The setting-values batches among the actions.
std::vector<tessara::AppAction> ValuesBatches(const std::vector<tessara::AppAction>& actions);
// The change of that name in one batch, or null.
const tessara::AppUIElement* ChangeIn(const tessara::AppAction& batch, const std::string& name);
// The names of every UI change, in order.
std::vector<std::string> ChangeNames(const std::vector<tessara::AppAction>& actions);

class PanelsFixture : public TempWorkDir {
protected:
    static constexpr const char* kSimulationPicture = "./sim.bmp";

    void SetUp() override;
    void TearDown() override;

    // The settings file of the current fields; tests may add to it.
    SettingsFileBuilder Settings() const;
    // Writes the settings, connects the app, initialises its task in
    // simulation mode, runs one pass and one refresh (or, without a preview,
    // a refresh over an empty picture map) and arms the gate.
    void Start(bool withPreview = true);
    // One detection pass and one refresh, as the main loop runs them.
    void Refresh();
    // Pushes one event and returns the actions it caused, once handled.
    std::vector<tessara::AppAction> Handle(const std::vector<tessara::AppUIElement>& elements);
    // An attribute of a child of "cam1" in the settings file; empty when missing.
    static std::string FileAttribute(const std::string& element, const std::string& attribute);

    // A black 960x540 picture with a red rectangle over columns 431..530 and rows 241..300.
    static cv::Mat RedRectangleScene();

    VisionTask& Task() { return app->visionTask; }

    std::vector<ClassSpec> classes{ClassSpec{}, ClassSpec{2, true, true, 55, 65}};
    std::string detectorType = "Contour";
    std::string qualityProfile = "Standard";
    int pictureWidth = 960;
    int pictureHeight = 540;
    int blurFactor = 1;
    double contrast = 1;
    int regionX = 100;
    int regionY = 50;
    int regionW = 200;
    int regionH = 100;

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<Vision2DApp> app;

private:
    // First values batch, then a probe event that only arms the gate.
    void ArmGate();
    // Waits until a probe event's unknown-type line shows that the reader got past it.
    void WaitForProbe(const std::string& name);
    // The actions up to a marker sent after everything queued so far.
    std::vector<tessara::AppAction> TakeActions();

    std::size_t consumed = 0;
    int probes = 0;
};

}  // namespace panels_test
