// The application object: the app's panels, live preview and "Object_detection" on one controller connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppClient.h"
#include "app/PreviewCanvas.h"
#include "vision/LogInterval.h"
#include "vision/VisionTask.h"

class Vision2DAppTestAccess;

// Derives from the connection, whose two hooks it overrides; they run on the
// event reader thread. `main` constructs it, connects, initialises
// `visionTask`, then calls setImages and UpdateUI once per loop iteration on
// the main thread, and destroys it at the end.
//
// Locks: `pictureMutex` guards pictureMap, selectedPicture and shownPicture
// and is held only while one of them is copied or assigned. `uiStateMutex`
// guards the gate (uiEventsArmed, uiValuesPublished, lastUiEventTime) and
// the four channels; it is held only to decide the gate or to compare, send
// and record one batch, never while a handler runs or a batch is built. It is
// taken before the connection's queueMutex; pictureMutex and uiStateMutex are
// never held together. Every use of visionTask goes through its operations.
//
// Sources by concern:
//   Vision2DApp.cpp                 construction, hooks, the gate, channels, builders
//   Vision2DAppObjectDetection.cpp  the app function "Object_detection"
//   Vision2DAppRefresh.cpp          setImages, UpdateUI, the live preview's cache and send (rendered by
//                                   app/PreviewCanvas.h), the class rows
//   Vision2DAppSettingValues.cpp    setting values, panel visibility
//   Vision2DAppWizard.cpp           the calibration wizard and what each of its steps shows
class Vision2DApp : public App::AppClient {
public:
    using UiElements = std::map<std::string, const tessara::AppUIElement*>;

    // The picture on the controller's "shownImage" element and its layout on
    // the canvas; usable for mapping clicks back to picture pixels when every
    // size is above 0 and jpegBytes is not empty.
    struct ShownPictureState : PreviewCanvas::Layout {
        std::string pictureName;  // empty while nothing was shown
        std::vector<unsigned char> jpegBytes;
    };

    // What the UI event gate lets an event reach.
    enum class UiGateDecision { Drop, FullPanelState, PictureClicksOnly, PictureClicksAndPanels };

    // Creates channel and stub for the controller at `target`; connects nothing.
    explicit Vision2DApp(const std::string& target);
    // Disconnects first, so no handler runs while members are destroyed.
    ~Vision2DApp() override;

    // --- Change-only channels (Vision2DApp.cpp) ------------------------------
    // Sends the batch only when its bytes differ from the channel's last
    // recorded batch; records it only when the connection queued it. A batch
    // with no UI changes and no requested states is ignored.
    void SendUiActionIfChanged(const tessara::AppAction& batch, std::string& channel);
    // One batch of visibility changes in the map's key order.
    void SendVisibilityIfChanged(const std::map<std::string, bool>& visibility, std::string& channel);

    // --- "Object_detection" (Vision2DAppObjectDetection.cpp) -----------------
    // Writes the detection result into the bound program variables. Returns
    // the reason when the call must be reported failed (nothing was written);
    // empty when it is done.
    std::optional<std::string> ObjectDetectionFunction(const tessara::AppFunction& function);
    // Diagnostic print of a call and its parameters on standard output.
    void ExamplePrintAppFunctionParameters(const tessara::AppFunction& function) const;

    // --- Refresh (Vision2DAppRefresh.cpp); main thread only ------------------
    void setImages(const std::map<std::string, std::vector<unsigned char>>& pictures);
    void setImages(std::map<std::string, std::vector<unsigned char>>&& pictures);
    void UpdateUI();
    // The class overview rows and "checkboxClassEnabled"; nothing unless the
    // task is in contour mode.
    void AppendDynamicDetectionUiChanges(tessara::AppAction& action, VisionTask& task);
    void PublishDynamicDetectionUi(VisionTask& task);
    // False unless the picture shown last is `name` and its state is usable.
    bool TryGetShownPictureState(const std::string& name, ShownPictureState& out) const;
    // The shown picture's name, or the selected one while nothing was shown.
    std::string GetDisplayedPictureName() const;

    // --- Setting values and visibility (Vision2DAppSettingValues.cpp) --------
    // Rebuilds the setting values, then the panel and the wizard visibility.
    void setUIValues(VisionTask& task);
    void SetUIVisability();
    // The wizard's visibility at its step (Vision2DAppWizard.cpp).
    void setUIVisabilityRobCalibration();

    // --- Panel handlers and picture clicks; reader thread ---------------------
    // Sources: Vision2DAppGeneralHandlers.cpp (general settings, filter,
    // offsets, blob panel), Vision2DAppClassHandlers.cpp (classes and contour),
    // Vision2DAppPictureHandlers.cpp (pictures and region),
    // Vision2DAppPictureClicks.cpp (clicks). Each handler visits the elements
    // in key order, ignores names it does not know and takes any update of a
    // button as a press. A handled number the task refused or changed is
    // answered with the value it kept; a non-finite number is not applied.
    void GroupGeneralSettings(const UiElements& elements);
    void GroupImageFilterSettingsClicked(const UiElements& elements);
    void GroupContourDetectorSettingsClicked(const UiElements& elements);
    void GroupImageClicked(const UiElements& elements);
    void GroupOffsetSettings(const UiElements& elements);
    // The blob detector's panel, which is never shown; nothing dispatches it.
    void GroupBlobDetectorSettingsClicked(const UiElements& elements);
    // The six panel handlers in the gate's order, calibration wizard
    // included; the gate runs its own dispatch, nothing calls this.
    void UIElementClicked(const UiElements& elements);
    // The click dispatcher: a click on any picture element counts as a click
    // on the picture displayed; an element without a known state is reported.
    void ExamplePrintUIEvents(const UiElements& elements);
    // Colour pick on "filtered" and region corner on "overview"; (x, y) is a
    // fraction of the canvas side from 0 to 1, else a canvas pixel.
    void FilteredImageClicked(double x, double y);
    void DetectionImageClicked(double x, double y);

    // --- Calibration wizard (Vision2DAppWizard.cpp); reader thread -----------
    // Walks the elements in key order: a button goes to the wizard's twelve
    // buttons, and one that is none of them ends the walk (no visibility is
    // rebuilt for it); a number goes to the coordinate fields, which only
    // steps 2 to 5 take; anything else is passed over. After each wizard
    // button the point of a point step is shown, then both visibilities are
    // rebuilt. A failed tool-pose read is printed and keeps the point.
    void GroupCalibrationClicked(const UiElements& elements);

protected:
    void AppFunctionHandler(const tessara::AppFunction& function) override;
    void UiUpdateHandler(const UiElements& elements) override;

private:
    friend class Vision2DAppTestAccess;

    // The gate's decision for one event, taken and applied under uiStateMutex.
    UiGateDecision GateUiEvent(const UiElements& elements);
    // Runs the picture clicks and, for panel events, the panel handlers; an
    // exception of a handler is printed and ends only that event's dispatch.
    void DispatchUiEvent(const UiElements& elements, bool toPanels);

    // One preview of `name` from its stored bytes: the action with the
    // picture and the rows is sent, or the failure is reported.
    void SendPreview(const std::string& name, const std::vector<unsigned char>& stored);
    void ReportPreviewFailure(const std::string& name, const std::string& reason, std::size_t bytes, int width,
                              int height);

    // Panel helpers (Vision2DAppGeneralHandlers.cpp): answers a number field
    // with the kept value when it differs from the typed one; runs a camera
    // set-up, prints its failure and rebuilds the values either way.
    void AnswerKeptNumber(const std::string& elementName, double typed, double kept);
    void RunCameraSetUp(const std::function<void()>& setUp);

    // Calibration wizard helpers (Vision2DAppWizard.cpp). The button handler
    // returns false for a name that is none of the wizard's buttons.
    bool HandleCalibrationButton(const std::string& name);
    void HandleCalibrationNumber(const std::string& name, double value);
    void CaptureRobotCalibrationPoint(int index);
    void AdoptRobotCalibrationPoints();
    // Only in an entered round whose search found consistent marks since.
    void AdoptCameraCalibrationPoints();
    // "picture" and selectedPicture together.
    void SelectWizardPicture(const std::string& name);
    void ShowOverviewPicture();
    // The first entry of a round caches the calibration picture and notes the validity.
    void EnterCameraCalibration();
    // Restores what the round's entry noted; background removal is allowed
    // again before the reload or after it.
    void LeaveCameraCalibration(bool allowBackgroundRemovalFirst);

public:
    VisionTask visionTask;

private:
    std::map<std::string, std::vector<unsigned char>> pictureMap;
    std::string selectedPicture = "overview";
    ShownPictureState shownPicture;
    mutable std::mutex pictureMutex;
    std::vector<VisionTask::CalibPoint> robotCalibrationPoints = std::vector<VisionTask::CalibPoint>(4);
    bool regionClickSetsStart = true;
    std::atomic<int> imagesPanelClassId{1};
    std::atomic<bool> showHsvValues{false};
    bool uiEventsArmed = false;
    bool uiValuesPublished = false;
    std::string lastSentUiValues;
    std::string lastSentDetectionUi;
    std::string lastSentVisibility;
    std::string lastSentCalibrationVisibility;
    std::atomic<int> calibrationStep{0};
    std::atomic<bool> transformationReady{false};
    // The gate's last reset, on the steady clock so that a clock step cannot
    // close or open the panels.
    std::chrono::steady_clock::time_point lastUiEventTime;
    mutable std::mutex uiStateMutex;

    // The calibration wizard's round of the camera calibration, from its first
    // entry until it is left or finished, and the outcome of the last save of
    // each side (reader thread only).
    struct CameraCalibrationRound {
        bool entered = false;
        bool validAtEntry = true;     // restored on leaving
        bool restorePicture = false;  // the cache holds the picture of the entry
    } cameraCalibrationRound;
    bool lastRobotCalibrationSaveFailed = false;
    bool lastCameraCalibrationSaveFailed = false;

    // State of the refresh (main thread only).
    std::uint64_t counter = 0;
    std::optional<std::string> lastImageTransportFailure;
    // Shared by the empty-picture line and the repeated failure line.
    LogInterval imageTransportLog;
    // Kept between refreshes so the preview reuses its buffers and resends
    // the last bytes while name, stored bytes and quality stay the same.
    struct PreviewCache {
        std::string name;
        std::vector<unsigned char> stored;
        int quality = 0;
        ShownPictureState state;
        PreviewCanvas canvas;
        bool valid = false;
    } preview;
};
