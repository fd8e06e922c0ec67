// The calibration wizard: its buttons and coordinate fields, the point capture and the camera calibration round.
#include "app/Vision2DApp.h"

#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "app/UiElementNames.h"
#include "vision/AtomicFile.h"
#include "vision/Log.h"
#include "vision/VisionTaskPicturePaths.h"

namespace {

namespace names = UiElementNames;

// The wizard's steps: outside it, the robot's introduction, its four points,
// their accuracy, the camera's introduction, its calibration, done.
constexpr int kIdleStep = 0;
constexpr int kRobotIntroductionStep = 1;
constexpr int kFirstPointStep = 2;
constexpr int kLastPointStep = 5;
constexpr int kRobotAccuracyStep = 6;
constexpr int kCameraIntroductionStep = 7;
constexpr int kCameraCalibrationStep = 8;
constexpr int kLastStep = 9;

bool IsPointStep(int step) { return step >= kFirstPointStep && step <= kLastPointStep; }

// Every element the wizard shows on some step; each of its batches names them
// all, hidden unless the step shows them.
const char* const kWizardElements[] = {names::buttonStartCalibration,
                                       names::TextDescriptionRobotCalibration,
                                       names::TextDescriptionRobotCalibration2,
                                       names::TextDescriptionCameraCalibration,
                                       names::PointNumberValue,
                                       names::buttonPoint0,
                                       names::buttonPoint1,
                                       names::buttonPoint2,
                                       names::buttonPoint3,
                                       names::CurrentPoint,
                                       names::TextAccuracyRobot,
                                       names::AccuracyRobotValue,
                                       names::buttonAdoptRobotPoints,
                                       names::TextDescriptionRobotCalibration3,
                                       names::buttonBackCalibrationRobot,
                                       names::buttonNextCalibrationRobot,
                                       names::buttonCancelCalibrationRobot,
                                       names::buttonRestartCamCalibration,
                                       names::TextAccuracyCamera,
                                       names::AccuracyCameraValue,
                                       names::buttonAdoptCalibrationPoints,
                                       names::TextDescriptionCalibrationFinished,
                                       names::TextDescriptionCalibrationSettings,
                                       names::buttonCalibrationFinished};

// What the wizard shows at a step; on the two accuracy steps Next waits
// until the adopted points have built a transformation (`ready`).
std::vector<const char*> ShownAtStep(int step, bool ready)
{
    if (IsPointStep(step)) {
        const char* const pointButtons[] = {names::buttonPoint0, names::buttonPoint1, names::buttonPoint2,
                                            names::buttonPoint3};
        return {names::TextDescriptionRobotCalibration2,
                names::PointNumberValue,
                pointButtons[step - kFirstPointStep],
                names::TextDescriptionRobotCalibration3,
                names::CurrentPoint,
                names::buttonBackCalibrationRobot,
                names::buttonNextCalibrationRobot,
                names::buttonCancelCalibrationRobot};
    }
    std::vector<const char*> shown;
    switch (step) {
    case kIdleStep:
        shown = {names::buttonStartCalibration};
        break;
    case kRobotIntroductionStep:
        shown = {names::TextDescriptionRobotCalibration, names::TextDescriptionRobotCalibration3,
                 names::buttonBackCalibrationRobot, names::buttonNextCalibrationRobot,
                 names::buttonCancelCalibrationRobot};
        break;
    case kRobotAccuracyStep:
        shown = {
            names::TextAccuracyRobot,      names::AccuracyRobotValue,         names::TextDescriptionRobotCalibration3,
            names::buttonAdoptRobotPoints, names::buttonBackCalibrationRobot, names::buttonCancelCalibrationRobot};
        break;
    case kCameraIntroductionStep:
        shown = {names::TextDescriptionCameraCalibration, names::TextDescriptionRobotCalibration3,
                 names::buttonBackCalibrationRobot, names::buttonNextCalibrationRobot,
                 names::buttonCancelCalibrationRobot};
        break;
    case kCameraCalibrationStep:
        shown = {names::buttonRestartCamCalibration,
                 names::TextAccuracyCamera,
                 names::AccuracyCameraValue,
                 names::buttonAdoptCalibrationPoints,
                 names::TextDescriptionCalibrationSettings,
                 names::TextDescriptionRobotCalibration3,
                 names::buttonBackCalibrationRobot,
                 names::buttonCancelCalibrationRobot};
        break;
    case kLastStep:
        shown = {names::TextDescriptionCalibrationFinished, names::buttonCalibrationFinished,
                 names::TextDescriptionRobotCalibration3, names::buttonBackCalibrationRobot};
        break;
    default:
        break;
    }
    if (ready && (step == kRobotAccuracyStep || step == kCameraCalibrationStep)) {
        shown.push_back(names::buttonNextCalibrationRobot);
    }
    return shown;
}

bool IsPointButton(const std::string& name)
{
    return name == names::buttonPoint0 || name == names::buttonPoint1 || name == names::buttonPoint2 ||
           name == names::buttonPoint3;
}

// A number a float coordinate can take: finite and within the float range.
bool FitsFloat(double value)
{
    return std::isfinite(value) && std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

// Copies the calibration picture to the cache as a colour BMP; false when
// there was no picture to copy or the copy could not be written.
bool CacheCalibrationPicture()
{
    const cv::Mat picture = cv::imread(VisionTaskPicturePaths::kCalibration, cv::IMREAD_COLOR);
    if (picture.empty()) {
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".bmp", picture, bytes) ||
        !AtomicFile::Write(VisionTaskPicturePaths::kCalibrationCache, bytes.data(), bytes.size())) {
        Log::Err(std::string("[Vision2DApp] Could not write ") + VisionTaskPicturePaths::kCalibrationCache);
        return false;
    }
    return true;
}

}  // namespace

void Vision2DApp::GroupCalibrationClicked(const UiElements& elements)
{
    for (const auto& [name, element] : elements) {
        if (element == nullptr) {
            continue;
        }
        const tessara::AppUIElement::AppUIState& state = element->state();
        if (state.state_case() == tessara::AppUIElement::AppUIState::kButtonState) {
            // Any other button belongs to another panel: the wizard leaves this event alone.
            if (!HandleCalibrationButton(name)) {
                return;
            }
            const int step = calibrationStep;
            if (IsPointStep(step)) {
                const VisionTask::CalibPoint& point = robotCalibrationPoints[step - kFirstPointStep];
                SetNumber(names::PointNumberValue, step - kFirstPointStep);
                SetNumber(names::PointCoordinateX, point.x);
                SetNumber(names::PointCoordinateY, point.y);
                SetNumber(names::PointCoordinateZ, point.z);
            }
            SetUIVisability();
            setUIVisabilityRobCalibration();
        } else if (state.has_numberfield_state()) {
            HandleCalibrationNumber(name, state.numberfield_state().current_number());
        }
    }
}

void Vision2DApp::setUIVisabilityRobCalibration()
{
    std::map<std::string, bool> visibility;
    for (const char* name : kWizardElements) {
        visibility[name] = false;
    }
    for (const char* name : ShownAtStep(calibrationStep, transformationReady)) {
        visibility[name] = true;
    }
    SendVisibilityIfChanged(visibility, lastSentCalibrationVisibility);
}

bool Vision2DApp::HandleCalibrationButton(const std::string& name)
{
    if (name == names::buttonStartCalibration) {
        calibrationStep = kRobotIntroductionStep;
    } else if (IsPointButton(name)) {
        // Whichever point button came, it teaches the point of the step shown.
        const int step = calibrationStep;
        if (IsPointStep(step)) {
            CaptureRobotCalibrationPoint(step - kFirstPointStep);
        }
    } else if (name == names::buttonAdoptRobotPoints) {
        AdoptRobotCalibrationPoints();
    } else if (name == names::buttonNextCalibrationRobot) {
        transformationReady = false;
        const int step = calibrationStep < kLastStep ? calibrationStep + 1 : kLastStep;
        calibrationStep = step;
        SetNumber(names::AccuracyRobotValue, visionTask.getMeasureAccuracy(robotCalibrationPoints));
        if (step == kCameraIntroductionStep) {
            ShowOverviewPicture();
        } else if (step == kCameraCalibrationStep) {
            EnterCameraCalibration();
        }
    } else if (name == names::buttonBackCalibrationRobot) {
        // A stale Back at 0 must not leave the steps, which would hide the start button.
        const int step = calibrationStep > kIdleStep ? calibrationStep - 1 : kIdleStep;
        calibrationStep = step;
        if (step == kCameraIntroductionStep) {
            ShowOverviewPicture();
            LeaveCameraCalibration(true);
        }
    } else if (name == names::buttonCancelCalibrationRobot) {
        calibrationStep = kIdleStep;
        LeaveCameraCalibration(false);
        ShowOverviewPicture();
    } else if (name == names::buttonAdoptCalibrationPoints) {
        AdoptCameraCalibrationPoints();
    } else if (name == names::buttonCalibrationFinished) {
        calibrationStep = kIdleStep;
        cameraCalibrationRound = CameraCalibrationRound{};
        ShowOverviewPicture();
        if (lastRobotCalibrationSaveFailed || lastCameraCalibrationSaveFailed) {
            Log::Err("[Vision2DApp] Calibration not saved.");
        } else {
            Log::Out("Calibration done");
        }
    } else if (name == names::buttonRestartCamCalibration) {
        EnterCameraCalibration();
    } else {
        return false;
    }
    return true;
}

void Vision2DApp::HandleCalibrationNumber(const std::string& name, double value)
{
    const int step = calibrationStep;
    if (!IsPointStep(step)) {
        return;
    }
    VisionTask::CalibPoint& point = robotCalibrationPoints[step - kFirstPointStep];
    float* coordinate = nullptr;
    if (name == names::PointCoordinateX) {
        coordinate = &point.x;
    } else if (name == names::PointCoordinateY) {
        coordinate = &point.y;
    } else if (name == names::PointCoordinateZ) {
        coordinate = &point.z;
    } else {
        return;
    }
    // A number no float can hold would reach the transformation as inf or NaN.
    if (FitsFloat(value)) {
        *coordinate = static_cast<float>(value);
    }
    SetNumber(name, *coordinate);
}

void Vision2DApp::CaptureRobotCalibrationPoint(int index)
{
    App::DataTypes::Matrix44 pose;
    try {
        pose = GetTcp();
    } catch (const std::exception& e) {
        // One failed read must not end the reader: the point keeps its values.
        Log::Err(std::string("[Vision2DApp] Could not read the tool pose: ") + e.what());
        return;
    }
    VisionTask::CalibPoint& point = robotCalibrationPoints[index];
    point.x = static_cast<float>(pose.values[3]);
    point.y = static_cast<float>(pose.values[7]);
    point.z = static_cast<float>(pose.values[11]);
    point.A = static_cast<float>(pose.GetA());
    point.B = static_cast<float>(pose.GetB());
    point.C = static_cast<float>(pose.GetC());
    SetNumber(names::PointCoordinateX, pose.values[3]);
    SetNumber(names::PointCoordinateY, pose.values[7]);
    SetNumber(names::PointCoordinateZ, pose.values[11]);
}

void Vision2DApp::AdoptRobotCalibrationPoints()
{
    if (!visionTask.determineRobCalibPoints(robotCalibrationPoints)) {
        Log::Out("Accuracy of Points not ok");
        return;
    }
    visionTask.calculateCartAnglesAfterCalibration();
    const bool saved = visionTask.writeCalibPointsToFile("RobCalibrationPoints");
    lastRobotCalibrationSaveFailed = !saved;
    // Points the file does not hold would be gone after a restart: no Next for them.
    transformationReady = saved && visionTask.BuildTransformationMatrix();
}

void Vision2DApp::AdoptCameraCalibrationPoints()
{
    // Only marks the search of this round found consistent: the points loaded
    // from the file and marks judged inaccurate also have a measure.
    if (!cameraCalibrationRound.entered || !visionTask.IsCameraCalibrationValid()) {
        return;
    }
    const double measure = visionTask.getMeasureAccuracy("camera");
    if (!(measure > 0.1 && measure < 2)) {
        return;
    }
    const bool saved = visionTask.writeCalibPointsToFile("CamCalibrationPoints");
    lastCameraCalibrationSaveFailed = !saved;
    if (!saved || !visionTask.BuildTransformationMatrix()) {
        transformationReady = false;
        return;
    }
    transformationReady = true;
    visionTask.SetFilterSuppressBackgroundRemoval(false);
    // Adopted: leaving now keeps the new calibration and its picture.
    cameraCalibrationRound.validAtEntry = true;
    cameraCalibrationRound.restorePicture = false;
}

void Vision2DApp::SelectWizardPicture(const std::string& name)
{
    SetText(names::picture, name);
    std::lock_guard<std::mutex> lock(pictureMutex);
    selectedPicture = name;
}

void Vision2DApp::ShowOverviewPicture() { SelectWizardPicture("overview"); }

void Vision2DApp::EnterCameraCalibration()
{
    SelectWizardPicture("calibration");
    if (!cameraCalibrationRound.entered) {
        // Only the first entry caches: a restart would cache an aborted search's picture.
        cameraCalibrationRound.entered = true;
        cameraCalibrationRound.validAtEntry = visionTask.IsCameraCalibrationValid();
        cameraCalibrationRound.restorePicture = CacheCalibrationPicture();
    }
    visionTask.SetFilterSuppressBackgroundRemoval(true);
    // The main loop searches the marks while the calibration is not valid.
    visionTask.SetCameraCalibrationValid(false);
}

void Vision2DApp::LeaveCameraCalibration(bool allowBackgroundRemovalFirst)
{
    if (allowBackgroundRemovalFirst) {
        visionTask.SetFilterSuppressBackgroundRemoval(false);
    }
    visionTask.ReadCalibrationPicture();
    const CameraCalibrationRound round = cameraCalibrationRound;
    cameraCalibrationRound = CameraCalibrationRound{};
    // Never entered: the validity is not the wizard's to change.
    if (round.entered) {
        visionTask.SetCameraCalibrationValid(round.validAtEntry);
    }
    // The reload below also reads the classes: edits still waiting must reach the file first.
    visionTask.FlushPendingConfigurationWrites(true);
    visionTask.readDataFromXMLFile();
    if (round.entered && round.restorePicture) {
        visionTask.WriteOldCalibrationPicture();
    }
    if (!allowBackgroundRemovalFirst) {
        visionTask.SetFilterSuppressBackgroundRemoval(false);
    }
}
