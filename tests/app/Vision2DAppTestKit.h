// Test access to the application object's private state, and readers of the actions it sent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Vision2DApp.h"
#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/SentActions.h"
#include "tests/support/WaitFor.h"
#include "tessara.pb.h"

// Friend of Vision2DApp. Use the references while no other thread runs a
// handler or a refresh.
class Vision2DAppTestAccess {
public:
    using Decision = Vision2DApp::UiGateDecision;

    static Decision Gate(Vision2DApp& app, const Vision2DApp::UiElements& elements)
    {
        return app.GateUiEvent(elements);
    }
    // Moves the gate's last reset into the past.
    static void AgeGate(Vision2DApp& app, std::chrono::nanoseconds age)
    {
        std::lock_guard<std::mutex> lock(app.uiStateMutex);
        app.lastUiEventTime = std::chrono::steady_clock::now() - age;
    }
    static bool& Armed(Vision2DApp& app) { return app.uiEventsArmed; }
    static bool& Published(Vision2DApp& app) { return app.uiValuesPublished; }
    static std::chrono::steady_clock::time_point LastReset(Vision2DApp& app) { return app.lastUiEventTime; }
    static std::string& ValuesChannel(Vision2DApp& app) { return app.lastSentUiValues; }
    static std::string& RowsChannel(Vision2DApp& app) { return app.lastSentDetectionUi; }
    static std::string& VisibilityChannel(Vision2DApp& app) { return app.lastSentVisibility; }
    static std::string& WizardChannel(Vision2DApp& app) { return app.lastSentCalibrationVisibility; }
    static std::uint64_t& Counter(Vision2DApp& app) { return app.counter; }
    static std::string& SelectedPicture(Vision2DApp& app) { return app.selectedPicture; }
    static std::atomic<int>& CalibrationStep(Vision2DApp& app) { return app.calibrationStep; }
    static std::atomic<bool>& TransformationReady(Vision2DApp& app) { return app.transformationReady; }
    static std::atomic<bool>& ShowHsv(Vision2DApp& app) { return app.showHsvValues; }
    static std::atomic<int>& ImagesPanelClassId(Vision2DApp& app) { return app.imagesPanelClassId; }
    static std::map<std::string, std::vector<unsigned char>>& PictureMap(Vision2DApp& app) { return app.pictureMap; }
    static const Vision2DApp::ShownPictureState& Shown(Vision2DApp& app) { return app.shownPicture; }
    static std::size_t RobotPointCount(Vision2DApp& app) { return app.robotCalibrationPoints.size(); }
};

namespace app_test {

// The app on a fake controller in a temporary working directory, everything
// printed captured. Connect() opens the stream.
class AppOnFakeController : public TempWorkDir {
protected:
    void SetUp() override
    {
        TempWorkDir::SetUp();
        log = std::make_unique<LogCapture>();
        controller = std::make_unique<FakeController>();
        app = std::make_unique<Vision2DApp>(controller->Address());
    }
    void TearDown() override
    {
        app.reset();
        controller.reset();
        log.reset();
        TempWorkDir::TearDown();
    }

    void Connect()
    {
        app->Connect();
        ASSERT_TRUE(controller->WaitForStreamOpen());
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<Vision2DApp> app;
};

// The actions holding a change of that name.
inline std::vector<tessara::AppAction> ActionsWith(const std::vector<tessara::AppAction>& actions,
                                                   const std::string& name)
{
    std::vector<tessara::AppAction> found;
    for (const tessara::AppAction& action : actions) {
        if (ChangeIn(action, name) != nullptr) {
            found.push_back(action);
        }
    }
    return found;
}

// Names of the changes of one action, in order.
inline std::vector<std::string> Names(const tessara::AppAction& action)
{
    std::vector<std::string> names;
    for (const tessara::AppUIElement& element : action.ui_changes()) {
        names.push_back(element.element_name());
    }
    return names;
}

inline tessara::AppUIElement Element(const std::string& name)
{
    tessara::AppUIElement element;
    element.set_element_name(name);
    return element;
}

// Reads what the app sent through the controller, up to a marker request the
// app sends after everything queued so far.
class ActionReader {
public:
    ActionReader(Vision2DApp& app, FakeController& controller) : app(app), controller(controller) {}

    // The actions sent since the previous call, markers left out. A waiting
    // live picture may be written after the next action of the queue, never
    // after two, so the second of two markers comes after it.
    std::vector<tessara::AppAction> Sent()
    {
        app.RequestUIElementState(std::string(kMarker) + std::to_string(++markers));
        const std::string marker = std::string(kMarker) + std::to_string(++markers);
        app.RequestUIElementState(marker);
        std::vector<tessara::AppAction> actions;
        const bool arrived = WaitFor([&] {
            actions = controller.Actions();
            for (std::size_t i = consumed; i < actions.size(); ++i) {
                if (IsMarker(actions[i], marker)) {
                    return true;
                }
            }
            return false;
        });
        std::vector<tessara::AppAction> sent;
        if (!arrived) {
            return sent;
        }
        std::size_t i = consumed;
        for (; i < actions.size() && !IsMarker(actions[i], marker); ++i) {
            if (!IsMarker(actions[i], kMarker)) {
                sent.push_back(actions[i]);
            }
        }
        consumed = i + 1;
        return sent;
    }

private:
    static constexpr const char* kMarker = "testMarker";

    static bool IsMarker(const tessara::AppAction& action, const std::string& prefix)
    {
        return action.ui_changes_size() == 0 && action.request_ui_state_size() == 1 &&
               action.request_ui_state(0).rfind(prefix, 0) == 0;
    }

    Vision2DApp& app;
    FakeController& controller;
    std::size_t consumed = 0;
    int markers = 0;
};

// The bytes of the "shownImage" picture of an action; empty without one.
inline std::string LivePicture(const tessara::AppAction& action)
{
    const tessara::AppUIElement* element = ChangeIn(action, "shownImage");
    return element == nullptr ? std::string() : element->state().image_state().image_data().data();
}

}  // namespace app_test
