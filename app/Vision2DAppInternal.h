// Builders and readers of UI changes shared by the application object's sources (not for other code).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "tessara.pb.h"
#include "vision/DetectionSnapshot.h"

namespace Vision2DAppInternal {

// The element's text: the selected option of a dropdown, the current text of
// a text field; empty for a null element or any other state. (Vision2DApp.cpp)
std::string GetUiSelectionText(const tessara::AppUIElement* element);

// Each appends one UI change at the end of the action with its name and one
// state, and sets no visibility; a number is rounded to two decimals, halves
// away from zero. (Vision2DApp.cpp)
void AppendCheckboxUiChange(tessara::AppAction& action, const std::string& name, bool state);
void AppendTextUiChange(tessara::AppAction& action, const std::string& name, const std::string& text);
void AppendNumberUiChange(tessara::AppAction& action, const std::string& name, double value);
void AppendDropDownUiChange(tessara::AppAction& action, const std::string& name, const std::string& selected,
                            const std::list<std::string>& options);

// Runs the UI handlers of one event. A standard exception is printed as
// "Exception in UI handler: " and its text on standard error and ends only
// this run, so the reader goes on with the next event. (Vision2DApp.cpp)
void RunUiHandlersGuarded(const std::function<void()>& handlers);

// "Class " and the id; "ClassOverviewRow" and the id; "Class 1" to "Class 5".
// (Vision2DAppSettingValues.cpp)
std::string BuildClassSummaryValue(int classId);
std::string BuildClassOverviewRowElementName(int classId);
std::list<std::string> BuildObjectClassSelectorOptions();

// The text of one class overview row. (Vision2DAppRefresh.cpp)
std::string BuildClassOverviewRowText(int classId, bool selected, bool enabled, const ClassDetectionSlot& slot);

// VmRSS and VmSize in kB from a status file in the form of "/proc/self/status",
// this process's by default; -1 for a figure that is missing, both -1 when the
// file cannot be read. (Vision2DAppRefresh.cpp)
std::pair<std::int64_t, std::int64_t> ReadStatusMemory(const std::string& path = "/proc/self/status");

}  // namespace Vision2DAppInternal
