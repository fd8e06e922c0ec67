// The vision task's lifecycle: initialisation, detector choice, teardown and the plain accessors.
#include "vision/VisionTask.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "vision/DetectorBlob.h"
#include "vision/DetectorContour.h"
#include "vision/DetectorTemplateMatch.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/OpenCvCameraDevice.h"
#include "vision/SettingsFile.h"

// Made here so that the includers of the header need not see OpenCV's video module.
VisionTask::VisionTask() : capture(std::make_unique<OpenCvCameraDevice>()) {}

// Teardown runs only once Init has set initialised; an object whose Init never got that far has
// nothing to flush or release. Pending configuration writes are flushed under stateMutex before
// the camera is released.
VisionTask::~VisionTask()
{
    if (!initialised) {
        return;
    }
    try {
        Log::Out("VisionTask: destructor called...");
        {
            std::lock_guard<std::recursive_mutex> lock(stateMutex);
            FlushPendingConfigurationWritesLocked(true);
            // Cleared before Deinit releases the capture, so IsCameraConnected reads false from
            // this point on.
            cameraConnected = false;
        }
        Deinit();
    } catch (...) {
        // Teardown must not throw; what could not be written stays unwritten.
    }
}

// Holds stateMutex for the whole setup, and the recursive mutex lets the called methods lock it
// again. Order matters: the settings path is stored before any file is touched, leftovers of an
// interrupted save are removed before anything is read, the picture size is known before detector
// and filter are set up, and the configuration is read before the detector's second Init.
// initialised is set before the camera number is written back, so an exception after that point
// still leaves the destructor to flush and release.
void VisionTask::Init(std::string detectorType, const std::string& name, int cameraNumberValue, int cameraPortValue,
                      bool simulation, const std::string& simulationImageFileValue, std::string settingsPathValue)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    cameraName = name;
    {
        std::lock_guard<std::mutex> nameLock(cameraNameMutex);
        cameraNameCopy = name;
    }
    cameraNumber = cameraNumberValue;
    cameraPort = cameraPortValue;
    simulationMode = simulation;
    simulationImageFile = simulationImageFileValue;
    settingsPath = std::move(settingsPathValue);

    Log::Out("CameraApp: Initializing camera...");
    RemoveInterruptedSaveLeftovers();
    readPictureSizeFromFile();
    SetDetectionMode(std::move(detectorType));
    imageFilter.Init(settingsPath);
    // The filter reads the camera's own size; the task's size (which a
    // region reference size may override) is the one both must share.
    if (pictureWidth > 0 && pictureHeight > 0) {
        imageFilter.SetPictureSize(pictureWidth, pictureHeight);
    }
    Log::Out("Start read cam config");
    readDataFromXMLFile();
    if (detector) {
        // Again, so that the detector sees what was just loaded.
        detector->Init(settingsPath);
        ApplyRuntimeSettings();
    }
    setCameraPort(cameraPort);
    BuildTransformationMatrix();
    Log::Out("CamperaApp: Initialized");
    initialised = true;
    WriteToConfig(settingsPath, "camera", "CamNumber", cameraNumber);
    ReadCalibrationPicture();
    setOffsetTransformedToCamera();
}

// Only "Blob" and "Contour" change detectionMode and are written to the settings. Any other text
// keeps the current mode and rebuilds the detector for it, and a mode outside 0, 1 and 2 ends the
// process with exit code 255. Takes no lock itself; Init calls it with stateMutex held.
void VisionTask::SetDetectionMode(std::string type)
{
    Log::Out("Set Detection Mode");
    if (type == "Blob") {
        detectionMode = 0;
        WriteStringToConfig(settingsPath, "DetectorType", "Blob");
    } else if (type == "Contour") {
        detectionMode = 1;
        WriteStringToConfig(settingsPath, "DetectorType", "Contour");
    }

    switch (detectionMode) {
    case 1:
        Log::Out("CameraApp: Initializing m_detector Contour...");
        detector = std::make_shared<DetectorContour>();
        break;
    case 2:
        Log::Out("CameraApp: Initializing m_detector Template Match...");
        detector = std::make_shared<DetectorTemplateMatch>();
        break;
    case 0:
        Log::Out("CameraApp: Initializing m_detector Blob...");
        detector = std::make_shared<DetectorBlob>();
        break;
    default:
        Log::Err("Detector type not implemented!");
        std::exit(255);
    }
    // A freshly built detector first reads the settings file and then receives the current
    // diagnostics flags.
    if (detector) {
        detector->Init(settingsPath);
        ApplyRuntimeSettings();
    }
    // The filter gets the text as passed, even when it matched neither known type.
    imageFilter.detectorType = type;
    ApplySelectedObjectClassProfileToRuntime();
    // Results produced by the previous detector no longer apply.
    InvalidateDetectionResults();
}

// Mode 2 and any unknown mode read as "false"; ContourDetectorInContourMode relies on the exact
// text "Contour".
std::string VisionTask::GetDetectionMode() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    switch (detectionMode) {
    case 0:
        return "Blob";
    case 1:
        return "Contour";
    default:
        return "false";
    }
}

// Only the parameter "Name" is handled; every other name returns without changing state or writing
// anything.
void VisionTask::SetParameter(std::string name, std::string value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (name != "Name") {
        return;
    }
    Log::Out("Name wird gesetzt");
    // Held as the file keeps it, so the name check answers alike after a restart.
    SettingsFile::KeepText(value);
    cameraName = value;
    {
        std::lock_guard<std::mutex> nameLock(cameraNameMutex);
        cameraNameCopy = value;
    }
    // Writes the kept form, the same text now held in memory.
    WriteStringToConfig(settingsPath, "Name", value);
}

// Only a DetectorContour takes the diagnostics flags; for any other detector, or none, the cast
// yields null and nothing happens.
void VisionTask::ApplyRuntimeSettings()
{
    if (const auto contour = std::dynamic_pointer_cast<DetectorContour>(detector)) {
        contour->SetRuntimeDiagnostics(EnableDiagnosticImages, EnableDebugLogging);
    }
}

// The flag takes effect on the detector at once, besides the runtime settings being marked dirty.
void VisionTask::SetDebugLoggingEnabled(bool enabled)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    EnableDebugLogging = enabled;
    MarkRuntimeSettingsDirty();
    ApplyRuntimeSettings();
}

void VisionTask::SetDiagnosticImagesEnabled(bool enabled)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    EnableDiagnosticImages = enabled;
    MarkRuntimeSettingsDirty();
    ApplyRuntimeSettings();
    // Unlike debug logging, this also drops the cached selected reference contour.
    InvalidateSelectedReferenceContourCache();
}

// Locks stateMutex, then captureMutex; Reinit takes them in the same order. Only an opened capture
// is released, so a second call leaves the device alone.
void VisionTask::Deinit()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    Log::Out("VisionTask: Deinitializing...");
    std::lock_guard<std::recursive_mutex> captureLock(captureMutex);
    if (capture->IsOpened()) {
        capture->Release();
    }
}

void VisionTask::Reinit()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    std::lock_guard<std::recursive_mutex> captureLock(captureMutex);
    Log::Out("VisionTask: Reinitializing...");
    // Deinit locks both mutexes again, which the recursive mutexes allow; the 100 ms pause keeps
    // both held, and nothing here opens the camera again.
    Deinit();
    waitMillis(100);
}

// Width and height are at least 1 each. When the filter rotation reduces to an odd number of
// quarter turns they swap, so 960 x 540 turned by one quarter gives 540 x 960.
cv::Size VisionTask::ActivePictureSize() const
{
    const int width = std::max(pictureWidth, 1);
    const int height = std::max(pictureHeight, 1);
    if (Numbers::ReduceQuarterTurns(imageFilter.rotation) % 2 == 1) {
        return cv::Size(height, width);
    }
    return cv::Size(width, height);
}

// Null unless the mode reads "Contour" and the detector really is a DetectorContour;
// GetDetectionMode locks stateMutex itself.
std::shared_ptr<DetectorContour> VisionTask::ContourDetectorInContourMode() const
{
    if (GetDetectionMode() != "Contour") {
        return nullptr;
    }
    return std::dynamic_pointer_cast<DetectorContour>(detector);
}

// Thin pass-through to SettingsFile; the path comes from the caller, not from settingsPath.
void VisionTask::WriteToConfig(std::string path, std::string element, const char* attribute, double value)
{
    SettingsFile::WriteTaskValue(path, element, attribute, value);
}

void VisionTask::WriteStringToConfig(std::string path, const char* attribute, std::string value)
{
    SettingsFile::WriteTaskString(path, attribute, value);
}

// --- Plain getters -----------------------------------------------------------

int VisionTask::getCameraPort() const
{
    // Like the getters below, reads under stateMutex; Init holds that lock for its whole run, so a
    // call during setup waits until it finishes.
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return cameraPort;
}

int VisionTask::getCameraNumber() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return cameraNumber;
}

bool VisionTask::IsCameraConnected() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return cameraConnected;
}

bool VisionTask::HasSuccessfulCapture() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return captureSucceeded;
}

bool VisionTask::LastFrameUsesFallbackImage() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return usingFallbackImage;
}

int VisionTask::GetReconnectAttemptCount() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return reconnectAttempts;
}

std::string VisionTask::GetCameraQualityProfileLabel() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // A profile value outside the four yields the Standard label, through the policy's fallback
    // row.
    return VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile).label;
}

int VisionTask::GetPreviewJpegQuality() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Same lookup; an out-of-range profile gives Standard's quality of 70.
    return VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile).previewJpegQuality;
}

// --- Accessors for the application object ------------------------------------

bool VisionTask::IsCameraCalibrationValid() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return cameraCalibrationValid;
}

void VisionTask::SetCameraCalibrationValid(bool valid)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    cameraCalibrationValid = valid;
}

bool VisionTask::HasCameraPointsFound() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return cameraPointsFound;
}

void VisionTask::ClearCameraPointsFound()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    cameraPointsFound = false;
}

std::string VisionTask::GetCameraName() const
{
    // Takes only cameraNameMutex, so it answers even while Init or another holder of stateMutex is
    // running.
    std::lock_guard<std::mutex> nameLock(cameraNameMutex);
    return cameraNameCopy;
}

std::string VisionTask::GetReferenceContourStatusText() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return referenceContourStatusText;
}

std::map<std::string, std::vector<unsigned char>> VisionTask::CopyPictureMap() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Returns a copy made under the lock, so the caller uses the pictures without holding
    // stateMutex.
    return pictureMap;
}

cv::Mat VisionTask::CopySelectedClassFilteredFrame() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return SelectedClassFilteredFrameAsShown();
}

double VisionTask::GetFilterContrast() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return imageFilter.contrast;
}

double VisionTask::GetFilterBrightness() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return imageFilter.brightness;
}

int VisionTask::GetFilterGausBlurFactor() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return imageFilter.gausBlurFactor;
}

bool VisionTask::GetFilterInvertPicture() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return imageFilter.invertPicture;
}

int VisionTask::GetFilterRotation() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return imageFilter.rotation;
}

cv::Vec3i VisionTask::GetFilterPickedColor() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return imageFilter.pickedColor;
}

// Stored directly, whereas contrast, brightness, blur and inversion go through the filter's
// setters.
void VisionTask::SetFilterPickedColor(cv::Vec3i color)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    imageFilter.pickedColor = color;
}

void VisionTask::SetFilterContrast(double value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    imageFilter.setContrast(value);
}

void VisionTask::SetFilterBrightness(double value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    imageFilter.setBrightness(value);
}

void VisionTask::SetFilterGausBlurFactor(double value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    imageFilter.setGausBlurFactor(value);
}

void VisionTask::SetFilterInvertPicture(bool value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    imageFilter.setInvertPicture(value);
}

void VisionTask::SetFilterSuppressBackgroundRemoval(bool value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Plain field write as well, with no setter involved.
    imageFilter.suppressBackgroundRemoval = value;
}
