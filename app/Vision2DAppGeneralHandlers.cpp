// Panel handlers of the general settings, the image filter, the offsets and the unshown blob panel.
#include "app/Vision2DApp.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "app/PanelElements.h"
#include "app/PanelMappings.h"
#include "app/UiElementNames.h"
#include "app/Vision2DAppInternal.h"
#include "vision/Log.h"
#include "vision/VisionRuntimePolicy.h"

using Vision2DAppInternal::GetUiSelectionText;

namespace names = UiElementNames;
using PanelElements::CheckboxValue;
using PanelElements::IsButtonPress;
using PanelElements::NumberValue;

void Vision2DApp::AnswerKeptNumber(const std::string& elementName, double typed, double kept)
{
    // NaN never equals, so a refused non-finite number is always answered.
    if (!(typed == kept)) {
        // Sending only on a difference avoids answering every field the user typed with its own
        // value.
        SetNumber(elementName, kept);
    }
}

// Runs a camera change so that an exception cannot end the event's dispatch. Whether the change
// succeeds or fails, the values are rebuilt afterwards, so the panel shows exactly what the task
// holds.
void Vision2DApp::RunCameraSetUp(const std::function<void()>& setUp)
{
    try {
        setUp();
    } catch (const std::exception& e) {
        // The task keeps what it could set; the panel is rebuilt from it.
        Log::Err(std::string("[Vision2DApp] Camera set-up failed: ") + e.what());
    }
    setUIValues(visionTask);
}

void Vision2DApp::GroupGeneralSettings(const UiElements& elements)
{
    for (const auto& [name, element] : elements) {
        // The three camera selectors are also part of the controller's full panel state.
        const bool cameraElement =
            name == names::PortID || name == names::CameraQualityProfile || name == names::CameraFps;
        if (cameraElement) {
            bool armed = false;
            {
                // The flag is copied under the mutex and the lock is released before any set-up
                // runs, so uiStateMutex is never held across camera work.
                std::lock_guard<std::mutex> lock(uiStateMutex);
                armed = uiEventsArmed;
            }
            // While the gate is not armed, a camera selector is ignored. This covers calls that
            // reach this handler without passing the gate.
            if (!armed) {
                continue;
            }
        }
        // The save and load buttons are passed over here.
        if (name == names::buttonSave || name == names::buttonLoad) {
            continue;
        }
        if (name == names::PortID) {
            const std::string text = GetUiSelectionText(element);
            if (text.empty()) {
                continue;
            }
            // A negative port is not applied, and the runtime policy has the last word on whether
            // a port that differs from the current one is applied.
            const int port = PanelMappings::PortFromSelectorText(text);
            if (port >= 0 && VisionRuntimePolicy::ShouldApplyCameraSelection(port, visionTask.getCameraPort())) {
                RunCameraSetUp([&] { visionTask.setCameraPort(port); });
            }
        } else if (name == names::CameraQualityProfile) {
            const std::string text = GetUiSelectionText(element);
            // An unchanged label is skipped so the camera is not set up again for no change.
            if (!text.empty() && text != visionTask.GetCameraQualityProfileLabel()) {
                RunCameraSetUp([&] { visionTask.SetCameraQualityProfile(text); });
            }
        } else if (name == names::CameraFps) {
            const std::string text = GetUiSelectionText(element);
            if (text.empty()) {
                continue;
            }
            // The label is mapped to a number, and the camera is set up only when that number
            // differs from the task's current rate.
            const int fps = PanelMappings::FpsFromLabel(text);
            if (fps != visionTask.GetCameraFps()) {
                RunCameraSetUp([&] { visionTask.SetCameraFps(fps); });
            }
        } else if (name == names::Name) {
            // Only a text field state is read; any other state for this name is ignored.
            if (element != nullptr &&
                element->state().state_case() == tessara::AppUIElement::AppUIState::kTextfieldState) {
                const std::string& typed = element->state().textfield_state().current_text();
                visionTask.SetParameter(std::string(names::Name), typed);
                // A text the settings file cannot hold as typed is answered with the name kept.
                const std::string kept = visionTask.GetCameraName();
                // Comparing with the name the task kept answers any text it changed on the way in.
                if (kept != typed) {
                    SetText(names::Name, kept);
                }
            }
        }
    }
}

void Vision2DApp::GroupImageFilterSettingsClicked(const UiElements& elements)
{
    for (const auto& [name, element] : elements) {
        // Typed values are not applied: the field is answered with the value in force.
        if (const std::optional<double> typed = NumberValue(element)) {
            if (name == names::ContrastValue) {
                AnswerKeptNumber(name, *typed, visionTask.GetFilterContrast());
            } else if (name == names::BrightnessValue) {
                AnswerKeptNumber(name, *typed, visionTask.GetFilterBrightness());
            } else if (name == names::GausBlurValue) {
                AnswerKeptNumber(name, *typed, visionTask.GetFilterGausBlurFactor());
            }
            continue;
        }
        if (!IsButtonPress(element)) {
            continue;
        }
        if (name == names::buttonMinusContrast || name == names::buttonPlusContrast) {
            // Contrast moves in steps of 0.2 and brightness in steps of 2, always from the task's
            // current value; for example, contrast 1.0 plus one press gives 1.2.
            const double step = name == names::buttonPlusContrast ? 0.2 : -0.2;
            const double value = visionTask.GetFilterContrast() + step;
            visionTask.SetFilterContrast(value);
            SetNumber(names::ContrastValue, value);
        } else if (name == names::buttonMinusBrightness || name == names::buttonPlusBrightness) {
            const double step = name == names::buttonPlusBrightness ? 2.0 : -2.0;
            const double value = visionTask.GetFilterBrightness() + step;
            visionTask.SetFilterBrightness(value);
            SetNumber(names::BrightnessValue, value);
        } else if (name == names::buttonPlusGausBlur) {
            // The next size after a plus press comes from PanelMappings.
            const int size = PanelMappings::BlurSizeAfterPlus(visionTask.GetFilterGausBlurFactor());
            visionTask.SetFilterGausBlurFactor(size);
            SetNumber(names::GausBlurValue, size);
        } else if (name == names::buttonMinusGausBlur) {
            const std::optional<int> size = PanelMappings::BlurSizeAfterMinus(visionTask.GetFilterGausBlurFactor());
            // When there is no smaller size, only a line is printed and the field is left
            // unchanged.
            if (!size) {
                Log::Out("GausBlur Out of Reach");
                continue;
            }
            visionTask.SetFilterGausBlurFactor(*size);
            SetNumber(names::GausBlurValue, *size);
        } else if (name == names::buttonResetFilter) {
            // All three filter values go back to 1, each field is sent, and then the whole panel
            // is rebuilt.
            visionTask.SetFilterContrast(1);
            SetNumber(names::ContrastValue, 1);
            visionTask.SetFilterBrightness(1);
            SetNumber(names::BrightnessValue, 1);
            visionTask.SetFilterGausBlurFactor(1);
            SetNumber(names::GausBlurValue, 1);
            setUIValues(visionTask);
        }
    }
}

void Vision2DApp::GroupOffsetSettings(const UiElements& elements)
{
    for (const auto& [name, element] : elements) {
        if (name == names::OffsetX || name == names::OffsetY || name == names::OffsetZ || name == names::OffsetAngle) {
            const std::optional<double> typed = NumberValue(element);
            if (!typed) {
                continue;
            }
            // Offsets follow the same pattern as the contour numbers: a finite value is applied,
            // and the field is always compared with the value the task kept.
            if (std::isfinite(*typed)) {
                visionTask.SetParameter(name, *typed);
            }
            AnswerKeptNumber(name, *typed, visionTask.getParameter(name));
        } else if (name == names::angleCombo) {
            const std::string text = GetUiSelectionText(element);
            if (!text.empty()) {
                // The angle range is set from the label through PanelMappings; an empty selection
                // changes nothing.
                visionTask.SetDetectorParameter("AngleRange", PanelMappings::AngleRangeFromLabel(text));
            }
        }
    }
}

void Vision2DApp::GroupBlobDetectorSettingsClicked(const UiElements& elements)
{
    for (const auto& [name, element] : elements) {
        if (name == names::MinThreshold || name == names::MaxThreshold || name == names::MinArea ||
            name == names::MaxArea) {
            const std::optional<double> typed = NumberValue(element);
            // This panel sends no answer: a non-finite or missing number is simply not applied.
            if (typed && std::isfinite(*typed)) {
                visionTask.SetDetectorParameter(name, *typed);
            }
        } else if (name == names::checkboxLightDark) {
            if (const std::optional<bool> checked = CheckboxValue(element)) {
                visionTask.SetFilterInvertPicture(*checked);
            }
        } else if (name == names::checkBoxFilterObjectSize) {
            const std::optional<bool> checked = CheckboxValue(element);
            // Here the area filter changes only in blob mode, while the contour panel's box sets
            // the same parameter without checking the mode.
            if (checked && visionTask.GetDetectionMode() == "Blob") {
                visionTask.SetDetectorParameter("FilterByArea", *checked ? 1 : 0);
            }
        }
    }
}

void Vision2DApp::UIElementClicked(const UiElements& elements)
{
    // These are the same six handlers in the same order as the gate's panel dispatch, but without
    // the picture clicks and without any gate decision.
    GroupGeneralSettings(elements);
    GroupImageFilterSettingsClicked(elements);
    GroupContourDetectorSettingsClicked(elements);
    GroupCalibrationClicked(elements);
    GroupImageClicked(elements);
    GroupOffsetSettings(elements);
}
