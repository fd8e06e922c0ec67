// The client's outgoing action queue and the shelf for the newest live picture.
#include "app/AppClient.h"

#include <utility>

#include "app/Utf8Text.h"
#include "vision/VisionRuntimePolicy.h"

namespace App {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void MakeElementTextsValid(tessara::AppUIElement& element)
{
    MakeValidUtf8(*element.mutable_element_name());
    if (!element.has_state()) {
        return;
    }
    tessara::AppUIElement_AppUIState& state = *element.mutable_state();
    if (state.has_textfield_state()) {
        MakeValidUtf8(*state.mutable_textfield_state()->mutable_current_text());
    } else if (state.has_dropdown_state()) {
        tessara::DropdownState& dropdown = *state.mutable_dropdown_state();
        for (std::string& option : *dropdown.mutable_options()) {
            MakeValidUtf8(option);
        }
        MakeValidUtf8(*dropdown.mutable_selected_option());
    }
}

// The controller fails to parse an action with an invalid text anywhere in it,
// and that ends the stream.
void MakeActionTextsValid(tessara::AppAction& action)
{
    for (tessara::ProgramVariable& variable : *action.mutable_set_variables()) {
        MakeValidUtf8(*variable.mutable_name());
    }
    for (tessara::FailedFunction& failed : *action.mutable_failed_functions()) {
        MakeValidUtf8(*failed.mutable_reason());
    }
    for (tessara::AppUIElement& element : *action.mutable_ui_changes()) {
        MakeElementTextsValid(element);
    }
    for (std::string& name : *action.mutable_request_ui_state()) {
        MakeValidUtf8(name);
    }
}

}  // namespace

bool AppClient::IsStandaloneLiveImageAction(const tessara::AppAction& action)
{
    // Anything that carries a report or a variable must be written, so it may
    // never be replaced in the slot.
    if (action.request_ui_state_size() > 0 || action.ui_changes_size() == 0 || action.done_functions_size() > 0 ||
        action.failed_functions_size() > 0 || action.set_variables_size() > 0) {
        return false;
    }
    bool live = false;
    for (const tessara::AppUIElement& element : action.ui_changes()) {
        const std::string& name = element.element_name();
        if (name == "shownImage") {
            if (!element.state().has_image_state()) {
                return false;
            }
            live = true;
        } else if (name == "checkboxClassEnabled" || name == "SelectedClassImageStatusValue" ||
                   StartsWith(name, "ClassOverviewRow")) {
            continue;
        } else {
            return false;
        }
    }
    return live;
}

bool AppClient::SendAction(const tessara::AppAction& action)
{
    if (stopRequested || !IsStreamOpen()) {
        return false;
    }
    // Copied before the lock so producers hold it only briefly.
    tessara::AppAction copy(action);
    MakeActionTextsValid(copy);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Tested again under the lock: Disconnect empties the queue under it
        // after setting the flag, so nothing is left behind.
        if (stopRequested) {
            return false;
        }
        EnqueueLocked(std::move(copy));
    }
    queueCondition.notify_one();
    return true;
}

void AppClient::EnqueueLocked(tessara::AppAction&& action)
{
    if (IsStandaloneLiveImageAction(action)) {
        // A waiting live picture is stale once a newer one exists.
        pendingLiveImageAction.emplace(std::move(action));
    } else {
        actionQueue.push_back(std::move(action));
    }
}

bool AppClient::TakeNextLocked(tessara::AppAction& next)
{
    const bool liveWaiting = pendingLiveImageAction.has_value();
    const bool queued = !actionQueue.empty();
    if (!liveWaiting && !queued) {
        return false;
    }
    if (!queued || VisionRuntimePolicy::ShouldPrioritizeLiveImage(liveWaiting, queued, lastActionWasLiveImage)) {
        next = std::move(*pendingLiveImageAction);
        pendingLiveImageAction.reset();
        lastActionWasLiveImage = true;
    } else {
        next = std::move(actionQueue.front());
        actionQueue.pop_front();
        lastActionWasLiveImage = false;
    }
    return true;
}

}  // namespace App
