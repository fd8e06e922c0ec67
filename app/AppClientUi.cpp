// The client's UI actions: function results, UI element state requests and changes.
#include "app/AppClient.h"

#include <cmath>

namespace App {

namespace {

// Builds one AppAction per call and hands it to SendAction, which copies it, repairs its texts and
// queues it. Nothing is queued while the client is stopped or not connected, and SendAction's
// result is ignored here, so callers get no feedback. AddElement appends a ui_changes entry with
// the given name for the caller to fill in. Only a SetImage on "shownImage" forms a standalone
// live picture that a newer one may replace before it is written.
tessara::AppUIElement& AddElement(tessara::AppAction& action, const std::string& elementName)
{
    tessara::AppUIElement& element = *action.add_ui_changes();
    element.set_element_name(elementName);
    return element;
}

}  // namespace

void AppClient::SendFunctionDone(long long callId)
{
    tessara::AppAction action;
    action.add_done_functions(callId);
    SendAction(action);
}

void AppClient::SendFunctionFailed(long long callId, const std::string& reason)
{
    tessara::AppAction action;
    tessara::FailedFunction& failed = *action.add_failed_functions();
    failed.set_call_id(callId);
    // The reason may be invalid UTF-8 here; SendAction repairs it in its copy.
    failed.set_reason(reason);
    SendAction(action);
}

void AppClient::RequestUIElementState(const std::string& elementName)
{
    tessara::AppAction action;
    action.add_request_ui_state(elementName);
    SendAction(action);
}

void AppClient::RequestUIElementStates(const std::unordered_set<std::string>& elementNames)
{
    tessara::AppAction action;
    // Names are sent in the set's unspecified order. An empty set still queues an action that
    // carries no change.
    for (const std::string& name : elementNames) {
        action.add_request_ui_state(name);
    }
    SendAction(action);
}

void AppClient::SetUIVisibility(const std::string& elementName, bool visible)
{
    tessara::AppAction action;
    AddElement(action, elementName).set_is_visible(visible);
    SendAction(action);
}

void AppClient::SetUIVisibility(const std::unordered_map<std::string, bool>& visibility)
{
    tessara::AppAction action;
    for (const auto& [name, visible] : visibility) {
        AddElement(action, name).set_is_visible(visible);
    }
    SendAction(action);
}

void AppClient::SetCheckboxState(const std::string& elementName, bool checked)
{
    tessara::AppAction action;
    AddElement(action, elementName)
        .mutable_state()
        ->set_checkbox_state(checked ? tessara::CHECKED : tessara::UNCHECKED);
    SendAction(action);
}

void AppClient::SetDropDownState(const std::string& elementName, const std::string& selected)
{
    // With no options, only the selection is sent.
    SetDropDownState(elementName, selected, {});
}

void AppClient::SetDropDownState(const std::string& elementName, const std::string& selected,
                                 const std::list<std::string>& options)
{
    tessara::AppAction action;
    tessara::DropdownState& dropdown = *AddElement(action, elementName).mutable_state()->mutable_dropdown_state();
    for (const std::string& option : options) {
        // Options keep the list's order.
        dropdown.add_options(option);
    }
    dropdown.set_selected_option(selected);
    SendAction(action);
}

void AppClient::SetText(const std::string& elementName, const std::string& text)
{
    tessara::AppAction action;
    AddElement(action, elementName).mutable_state()->mutable_textfield_state()->set_current_text(text);
    SendAction(action);
}

void AppClient::SetNumber(const std::string& elementName, double value)
{
    tessara::AppAction action;
    // std::round takes halves away from zero.
    AddElement(action, elementName)
        .mutable_state()
        ->mutable_numberfield_state()
        ->set_current_number(std::round(value * 100.0) / 100.0);
    SendAction(action);
}

void AppClient::SetImage(const std::string& elementName, unsigned width, unsigned height, const unsigned char* data,
                         unsigned length, tessara::ImageState_ImageData_ImageEncoding encoding)
{
    tessara::AppAction action;
    tessara::ImageState_ImageData& image =
        *AddElement(action, elementName).mutable_state()->mutable_image_state()->mutable_image_data();
    image.set_encoding(encoding);
    // Copies length bytes from data, so data must hold at least that many. The width and height
    // are not checked against length.
    image.set_data(data, length);
    image.set_width(width);
    image.set_height(height);
    SendAction(action);
}

}  // namespace App
