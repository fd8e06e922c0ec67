// Builders and readers of UI changes shared by the application object's sources.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "tessara.pb.h"
#include "vision/DetectionSnapshot.h"

// The element's text: the selected option of a dropdown, the current text of
// a text field; empty for a null element or any other state.
std::string GetUiSelectionText(const tessara::AppUIElement* element);

// Each appends one UI change at the end of the action with its name and one
// state, and sets no visibility.
void AppendCheckboxUiChange(tessara::AppAction& action, const std::string& name, bool state);
void AppendTextUiChange(tessara::AppAction& action, const std::string& name, const std::string& text);
// The value rounded to two decimals, halves away from zero.
void AppendNumberUiChange(tessara::AppAction& action, const std::string& name, double value);
void AppendDropDownUiChange(tessara::AppAction& action, const std::string& name, const std::string& selected,
                            const std::list<std::string>& options);

// Runs the UI handlers of one event. A standard exception is printed as
// "Exception in UI handler: " and its text on standard error and ends only
// this run, so the reader goes on with the next event.
void RunUiHandlersGuarded(const std::function<void()>& handlers);

// "Class " and the id.
std::string BuildClassSummaryValue(int classId);
// "ClassOverviewRow" and the id.
std::string BuildClassOverviewRowElementName(int classId);
// "Class 1" to "Class 5".
std::list<std::string> BuildObjectClassSelectorOptions();
// The text of one class overview row.
std::string BuildClassOverviewRowText(int classId, bool selected, bool enabled, const ClassDetectionSlot& slot);

// VmRSS and VmSize in kB from a status file in the form of "/proc/self/status";
// -1 for a figure that is missing, both -1 when the file cannot be read.
std::pair<std::int64_t, std::int64_t> ReadStatusMemory(const std::string& path);
std::pair<std::int64_t, std::int64_t> ReadProcSelfStatusMemory();
