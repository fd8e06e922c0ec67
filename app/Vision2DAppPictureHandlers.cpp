// Panel handler of the pictures: class of the picture panel, rotation, colour teach-in, region and the shown picture.
#include "app/Vision2DApp.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "app/PanelElements.h"
#include "app/PanelMappings.h"
#include "app/UiElementNames.h"
#include "app/Vision2DAppInternal.h"
#include "vision/Numbers.h"

using Vision2DAppInternal::GetUiSelectionText;

namespace names = UiElementNames;
using PanelElements::CheckboxValue;
using PanelElements::IsButtonPress;
using PanelElements::NumberValue;

namespace {

// 400 in the first component resets a colour range.
const cv::Vec3i kResetColour{400, 400, 400};

}  // namespace

// Handles each element of one event in turn: the class selector, the buttons, the region numbers,
// the checkboxes and the picture choice.
void Vision2DApp::GroupImageClicked(const UiElements& elements)
{
    for (const auto& [name, element] : elements) {
        if (name == names::ObjectClassSelectorImages) {
            const std::string text = GetUiSelectionText(element);
            // Text that yields no positive id, or no text at all, leaves the panel class
            // unchanged.
            const int id = text.empty() ? 0 : PanelMappings::ParseClassIdFromSelectorText(text);
            if (id > 0) {
                // The panel class is kept even when it already is the task's class or selecting it
                // fails.
                imagesPanelClassId = id;
                // Only a real, successful class change clears the contour save result and
                // republishes all values.
                if (id != visionTask.GetSelectedObjectClassId() && visionTask.SelectObjectClass(id)) {
                    SetText(names::resultSaveContour, "");
                    setUIValues(visionTask);
                }
            }
            continue;
        }
        if (IsButtonPress(element)) {
            if (name == names::buttonTurnLeft || name == names::buttonTurnRight) {
                // Left adds three quarter turns and right one; the current rotation is reduced
                // before the sum and the sum after it.
                const int turn = name == names::buttonTurnLeft ? 3 : 1;
                visionTask.SetImageRotation(
                    Numbers::ReduceQuarterTurns(Numbers::ReduceQuarterTurns(visionTask.GetFilterRotation()) + turn));
                setUIValues(visionTask);
            } else if (name == names::buttonAddColor || name == names::buttonRemoveColor) {
                // The colour buttons first move the task to the panel's class, so the colour is
                // added to or removed from the class the panel shows.
                const int panelClass = imagesPanelClassId;
                if (panelClass > 0 && panelClass != visionTask.GetSelectedObjectClassId()) {
                    visionTask.SelectObjectClass(panelClass);
                }
                const cv::Vec3i picked = visionTask.GetFilterPickedColor();
                if (name == names::buttonAddColor) {
                    visionTask.AddColorToDetector(picked);
                } else {
                    visionTask.RemoveColorFromDetector(picked);
                }
                setUIValues(visionTask);
            } else if (name == names::buttonResetColor) {
                visionTask.RemoveColorFromDetector(kResetColour);
                setUIValues(visionTask);
            } else if (name == names::buttonAddColorBackground) {
                visionTask.AddColorToBackground(visionTask.GetFilterPickedColor());
                setUIValues(visionTask);
            } else if (name == names::buttonResetBackgroundColor) {
                visionTask.AddColorToBackground(kResetColour);
                setUIValues(visionTask);
            }
            continue;
        }
        if (name == names::StartX || name == names::StartY || name == names::WidthX || name == names::WidthY) {
            // An element without a number state is skipped entirely.
            const std::optional<double> typed = NumberValue(element);
            if (!typed) {
                continue;
            }
            // A non-finite entry is not stored, but the field is still answered below.
            if (std::isfinite(*typed)) {
                // The height goes unrounded to the task's own rounding; the others are truncated.
                const double value = name == names::WidthY ? *typed : Numbers::TruncToInt(*typed);
                visionTask.SetSelectedClassImageFilterParameter(name, value);
            }
            // Passes both the typed value and the value the task kept after its own rounding and
            // limits.
            AnswerKeptNumber(name, *typed, visionTask.GetSelectedClassImageFilterParameter(name));
            continue;
        }
        // The start and end checkboxes are kept opposite, and regionClickSetsStart follows
        // whichever one was changed.
        if (name == names::clickImageStart) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                regionClickSetsStart = *checked;
                SetCheckboxState(names::clickImageEnd, !*checked);
            }
        } else if (name == names::clickImageEnd) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                regionClickSetsStart = !*checked;
                SetCheckboxState(names::clickImageStart, !*checked);
            }
        } else if (name == names::clickRemoveBackground) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                // The checkbox is stored on the selected class as 1 or 0.
                visionTask.SetSelectedClassImageFilterParameter("RemoveBackground", *checked ? 1 : 0);
            }
        } else if (name == names::picture) {
            // An empty choice is ignored; selectedPicture is set under pictureMutex because
            // UpdateUI reads it under the same lock.
            const std::string text = GetUiSelectionText(element);
            if (!text.empty()) {
                {
                    std::lock_guard<std::mutex> lock(pictureMutex);
                    selectedPicture = text;
                }
                setUIValues(visionTask);
            }
        }
    }
}
