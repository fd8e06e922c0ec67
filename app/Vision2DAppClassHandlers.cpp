// Panel handler of the object classes and the contour detector.
#include "app/Vision2DApp.h"

#include <cmath>
#include <optional>
#include <string>

#include "app/PanelElements.h"
#include "app/PanelMappings.h"
#include "app/UiElementNames.h"
#include "app/Vision2DAppInternal.h"
#include "vision/Log.h"

using Vision2DAppInternal::GetUiSelectionText;

namespace names = UiElementNames;
using PanelElements::CheckboxValue;
using PanelElements::IsButtonPress;
using PanelElements::NumberValue;

namespace {

// The detector parameter a number field of the contour panel sets; empty for other names.
std::optional<std::string> ContourParameterOf(const std::string& elementName)
{
    // These element names are also the names of the detector parameters they set; only the two
    // area fields map to other parameter names.
    for (const char* same : {names::ColorMinH, names::ColorMaxH, names::ColorMinS, names::ColorMaxS, names::ColorMinV,
                             names::ColorMaxV, names::MaxContourMatchValue}) {
        if (elementName == same) {
            return elementName;
        }
    }
    if (elementName == names::MinAreaValue) {
        return std::string("MinArea");
    }
    if (elementName == names::MaxAreaValue) {
        return std::string("MaxArea");
    }
    return std::nullopt;
}

}  // namespace

// A class switch rebuilds the values only once, after the walk, so the other elements of the same
// event are applied to the newly selected class first.
void Vision2DApp::GroupContourDetectorSettingsClicked(const UiElements& elements)
{
    bool classSelected = false;
    for (const auto& [name, element] : elements) {
        if (name == names::ObjectClassSelector) {
            const std::string text = GetUiSelectionText(element);
            if (!text.empty()) {
                // Only a positive id that differs from the current selection and that the task
                // accepts counts as a switch; the save result line is cleared because it belonged
                // to the previous class.
                const int id = PanelMappings::ParseClassIdFromSelectorText(text);
                if (id > 0 && id != visionTask.GetSelectedObjectClassId() && visionTask.SelectObjectClass(id)) {
                    SetText(names::resultSaveContour, "");
                    classSelected = true;
                }
            }
            continue;
        }
        if (name == names::buttonSaveContour) {
            if (IsButtonPress(element)) {
                Log::Out("Button Save contour");
                // The message is built from the task's status text of the reference contour
                // together with the save's outcome, and the values are then rebuilt so the panel
                // reflects the new contour state.
                const bool saved = visionTask.SaveAsOriginalContour(visionTask.getCameraNumber());
                SetText(names::resultSaveContour,
                        PanelMappings::ReferenceContourMessage(visionTask.GetReferenceContourStatusText(), saved));
                setUIValues(visionTask);
            }
            continue;
        }
        if (const std::optional<std::string> parameter = ContourParameterOf(name)) {
            // An element without a number is skipped and gets no answer.
            const std::optional<double> typed = NumberValue(element);
            if (!typed) {
                continue;
            }
            // A non-finite number is not applied, but it still goes to AnswerKeptNumber, which
            // always answers it because NaN never equals the kept value.
            if (std::isfinite(*typed)) {
                visionTask.SetDetectorParameter(*parameter, *typed);
            }
            // The field is compared with what the task holds after the set, so a clamped or
            // refused value is shown back to the user.
            AnswerKeptNumber(name, *typed, visionTask.GetDetectorParameter(*parameter));
            continue;
        }
        if (name == names::checkboxClassEnabled) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                // When the task refuses the change, the box is set back to checked.
                if (visionTask.SetObjectClassEnabled(visionTask.GetSelectedObjectClassId(), *checked)) {
                    setUIValues(visionTask);
                } else {
                    SetCheckboxState(names::checkboxClassEnabled, true);
                }
            }
        } else if (name == names::checkboxTestContours) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                // Switching the test on needs a saved reference contour of the selected class;
                // switching it off is always allowed.
                if (!*checked || visionTask.HasSelectedReferenceContourSaved()) {
                    visionTask.SetDetectorParameter("TestContours", *checked ? 1 : 0);
                    setUIValues(visionTask);
                } else {
                    SetCheckboxState(names::checkboxTestContours, false);
                    SetText(names::checkboxTestContoursHint, "Save a reference contour first.");
                }
            }
        } else if (name == names::checkBoxFilterObjectSizeContour) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                visionTask.SetDetectorParameter("FilterByArea", *checked ? 1 : 0);
            }
        } else if (name == names::checkboxShowHSV) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                // The flag is atomic because the handlers run on the reader thread.
                showHsvValues = *checked;
                SetUIVisability();
            }
        } else if (name == names::color) {
            // Only a named colour: any other text would set the parameter of that name to 0.
            const std::string text = GetUiSelectionText(element);
            // The text is used as the parameter name with value 0, and only in contour mode.
            if (PanelMappings::IsContourColourName(text) && visionTask.GetDetectionMode() == "Contour") {
                visionTask.SetDetectorParameter(text, 0);
                setUIValues(visionTask);
            }
        }
    }
    if (classSelected) {
        setUIValues(visionTask);
    }
}
