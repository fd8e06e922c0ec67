// Readers of the actions the app sends to the controller: UI changes and function-call reports.
#pragma once

#include <string>
#include <vector>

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

// How the function call of that id was reported: "done", "failed: <reason>",
// or empty while it is not reported.
inline std::string CallReport(const std::vector<tessara::AppAction>& actions, long long callId)
{
    for (const tessara::AppAction& action : actions) {
        for (long long done : action.done_functions()) {
            if (done == callId) {
                return "done";
            }
        }
        for (const tessara::FailedFunction& failed : action.failed_functions()) {
            if (failed.call_id() == callId) {
                return "failed: " + failed.reason();
            }
        }
    }
    return {};
}
