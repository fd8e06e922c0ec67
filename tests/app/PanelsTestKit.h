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
#include "tests/support/SceneSettings.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/SentActions.h"
#include "tessara.pb.h"

namespace panels_test {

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
// The names of every UI change, in order.
std::vector<std::string> ChangeNames(const std::vector<tessara::AppAction>& actions);

// The standard scene (SceneSettings) without a calibration, with the region
// x 100, y 50, width 200, height 100 and the red rectangle as simulation picture.
class PanelsFixture : public TempWorkDir, protected SceneSettings {
protected:
    static constexpr const char* kSimulationPicture = "./sim.bmp";

    void SetUp() override;
    void TearDown() override;

    PanelsFixture();

    // Writes the settings, connects the app, initialises its task in
    // simulation mode, runs one pass and one refresh (or, without a preview,
    // a refresh over an empty picture map) and arms the gate.
    void Start(bool withPreview = true);
    // One detection pass and one refresh, as the main loop runs them.
    void Refresh();
    // Pushes one event and returns the actions it caused, once handled.
    std::vector<tessara::AppAction> Handle(const std::vector<tessara::AppUIElement>& elements);
    VisionTask& Task() { return app->visionTask; }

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
