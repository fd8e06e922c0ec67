// Reading one element of a UI event as the panel handlers see it: a press, a number or a checkbox value.
#pragma once

#include <optional>

#include "tessara.pb.h"

namespace PanelElements {

// Any update of a button counts as a press, whatever its state value.
inline bool IsButtonPress(const tessara::AppUIElement* element)
{
    return element != nullptr && element->state().state_case() == tessara::AppUIElement::AppUIState::kButtonState;
}

// The current number of a number field; empty for any other state.
inline std::optional<double> NumberValue(const tessara::AppUIElement* element)
{
    if (element == nullptr || element->state().state_case() != tessara::AppUIElement::AppUIState::kNumberfieldState) {
        return std::nullopt;
    }
    return element->state().numberfield_state().current_number();
}

// A checkbox's value (the lowest bit of its state); empty for any other state.
inline std::optional<bool> CheckboxValue(const tessara::AppUIElement* element)
{
    if (element == nullptr || element->state().state_case() != tessara::AppUIElement::AppUIState::kCheckboxState) {
        return std::nullopt;
    }
    return (static_cast<int>(element->state().checkbox_state()) & 1) != 0;
}

}  // namespace PanelElements
