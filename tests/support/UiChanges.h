// Readers of the UI changes in the actions the app sends to the controller.
#pragma once

#include <string>

#include "tessara.pb.h"

// The change of that name in one action, or null.
inline const tessara::AppUIElement* ChangeIn(const tessara::AppAction& action, const std::string& name)
{
    for (const tessara::AppUIElement& element : action.ui_changes()) {
        if (element.element_name() == name) {
            return &element;
        }
    }
    return nullptr;
}
