// The application object's construction, hooks, UI event gate, change-only channels and UI change builders.
#include "app/Vision2DApp.h"

#include <cmath>
#include <exception>
#include <functional>

#include "app/UiElementNames.h"
#include "app/Vision2DAppInternal.h"
#include "vision/Log.h"
#include "vision/VisionRuntimePolicy.h"

using Vision2DAppInternal::RunUiHandlersGuarded;

namespace {

// The gate stays closed this long after its last reset.
constexpr std::chrono::nanoseconds kUiQuietTime{1'000'000'000};

// The controller sends its whole panel state with at least two of these.
bool IsFullPanelState(const Vision2DApp::UiElements& elements)
{
    int found = 0;
    for (const char* name : {UiElementNames::CameraQualityProfile, UiElementNames::CameraFps, UiElementNames::PortID}) {
        found += elements.count(name) > 0 ? 1 : 0;
    }
    return found >= 2;
}

tessara::AppUIElement& AddUiChange(tessara::AppAction& action, const std::string& name)
{
    tessara::AppUIElement& element = *action.add_ui_changes();
    element.set_element_name(name);
    return element;
}

}  // namespace

std::string Vision2DAppInternal::GetUiSelectionText(const tessara::AppUIElement* element)
{
    if (element == nullptr) {
        return {};
    }
    const tessara::AppUIElement::AppUIState& state = element->state();
    if (state.has_dropdown_state()) {
        return state.dropdown_state().selected_option();
    }
    if (state.has_textfield_state()) {
        return state.textfield_state().current_text();
    }
    return {};
}

void Vision2DAppInternal::AppendCheckboxUiChange(tessara::AppAction& action, const std::string& name, bool state)
{
    AddUiChange(action, name).mutable_state()->set_checkbox_state(state ? tessara::CHECKED : tessara::UNCHECKED);
}

void Vision2DAppInternal::AppendTextUiChange(tessara::AppAction& action, const std::string& name,
                                             const std::string& text)
{
    AddUiChange(action, name).mutable_state()->mutable_textfield_state()->set_current_text(text);
}

void Vision2DAppInternal::AppendNumberUiChange(tessara::AppAction& action, const std::string& name, double value)
{
    // std::round takes halves away from zero.
    AddUiChange(action, name)
        .mutable_state()
        ->mutable_numberfield_state()
        ->set_current_number(std::round(value * 100.0) / 100.0);
}

void Vision2DAppInternal::AppendDropDownUiChange(tessara::AppAction& action, const std::string& name,
                                                 const std::string& selected, const std::list<std::string>& options)
{
    tessara::DropdownState& dropdown = *AddUiChange(action, name).mutable_state()->mutable_dropdown_state();
    dropdown.set_selected_option(selected);
    for (const std::string& option : options) {
        dropdown.add_options(option);
    }
}

Vision2DApp::Vision2DApp(const std::string& target) : AppClient("Kestrix", target)
{
    // Not connected yet: both batches are dropped and so not recorded, and
    // the first refresh sends them.
    SetUIVisability();
    setUIVisabilityRobCalibration();
    Log::Out("Vision2DApp initialisiert");
    std::lock_guard<std::mutex> lock(uiStateMutex);
    lastUiEventTime = std::chrono::steady_clock::now();
    uiEventsArmed = false;
}

Vision2DApp::~Vision2DApp()
{
    // The reader thread runs the handlers on the members below.
    Disconnect();
}

void Vision2DApp::AppFunctionHandler(const tessara::AppFunction& function)
{
    if (function.name() == "Object_detection") {
        // A call that wrote nothing must not let the robot go on with the
        // previous call's pose.
        if (const std::optional<std::string> failure = ObjectDetectionFunction(function)) {
            SendFunctionFailed(function.call_id(), *failure);
            return;
        }
    }
    SendFunctionDone(function.call_id());
}

void Vision2DApp::UiUpdateHandler(const UiElements& elements)
{
    const UiGateDecision decision = GateUiEvent(elements);
    if (decision == UiGateDecision::PictureClicksOnly || decision == UiGateDecision::PictureClicksAndPanels) {
        DispatchUiEvent(elements, decision == UiGateDecision::PictureClicksAndPanels);
    }
}

Vision2DApp::UiGateDecision Vision2DApp::GateUiEvent(const UiElements& elements)
{
    std::lock_guard<std::mutex> lock(uiStateMutex);
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (uiEventsArmed) {
        if (IsFullPanelState(elements)) {
            lastUiEventTime = now;
            uiEventsArmed = false;
            uiValuesPublished = false;
            return UiGateDecision::FullPanelState;
        }
        return UiGateDecision::PictureClicksAndPanels;
    }
    if (now - lastUiEventTime <= kUiQuietTime) {
        return UiGateDecision::Drop;
    }
    // Nothing reads the flags between this and the picture clicks, so the
    // gate may change now rather than after them.
    if (uiValuesPublished) {
        uiEventsArmed = true;
    } else {
        lastUiEventTime = now;
    }
    return UiGateDecision::PictureClicksOnly;
}

void Vision2DAppInternal::RunUiHandlersGuarded(const std::function<void()>& handlers)
{
    try {
        handlers();
    } catch (const std::exception& e) {
        Log::Err(std::string("Exception in UI handler: ") + e.what());
    }
}

void Vision2DApp::DispatchUiEvent(const UiElements& elements, bool toPanels)
{
    // Order: the picture clicks (ExamplePrintUIEvents) for every event let
    // through; then, for panel events only, GroupGeneralSettings,
    // GroupImageFilterSettingsClicked, GroupContourDetectorSettingsClicked,
    // GroupCalibrationClicked, GroupImageClicked, GroupOffsetSettings.
    RunUiHandlersGuarded([this, &elements, toPanels] {
        ExamplePrintUIEvents(elements);
        if (!toPanels) {
            return;
        }
        GroupGeneralSettings(elements);
        GroupImageFilterSettingsClicked(elements);
        GroupContourDetectorSettingsClicked(elements);
        GroupCalibrationClicked(elements);
        GroupImageClicked(elements);
        GroupOffsetSettings(elements);
    });
}

void Vision2DApp::SendUiActionIfChanged(const tessara::AppAction& batch, std::string& channel)
{
    if (batch.ui_changes_size() == 0 && batch.request_ui_state_size() == 0) {
        return;
    }
    const std::string serialized = batch.SerializeAsString();
    std::lock_guard<std::mutex> lock(uiStateMutex);
    if (!VisionRuntimePolicy::ShouldPublishSerializedUiState(channel, serialized)) {
        return;
    }
    // A dropped batch stays unrecorded, so it goes out once the connection is open.
    if (SendAction(batch)) {
        channel = serialized;
    }
}

void Vision2DApp::SendVisibilityIfChanged(const std::map<std::string, bool>& visibility, std::string& channel)
{
    tessara::AppAction action;
    for (const auto& [name, visible] : visibility) {
        AddUiChange(action, name).set_is_visible(visible);
    }
    SendUiActionIfChanged(action, channel);
}
