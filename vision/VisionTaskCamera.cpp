// The vision task's camera: selection and reconnection, quality profiles, and
// carrying the task's state across a change of the working picture size.
#include "vision/VisionTask.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <tinyxml2.h>

#include "vision/KernelLogScanner.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"
#include "vision/VisionRuntimePolicy.h"
#include "vision/VisionTaskInternal.h"
#include "vision/VisionTaskPicturePaths.h"

namespace {

// Upper bound for the frame rate accepted by SetCameraFps; a request of 45 is stored as 30.
constexpr int kMaxFps = 30;
// Number of reopen attempts ReconnectCameraAfterFailedRead makes before it reports that no
// connection is possible.
constexpr int kReconnectTries = 5;

VisionRuntimePolicy::CameraQualityProfileSettings ProfileSettings(VisionRuntimePolicy::CameraQualityProfile profile)
{
    return VisionRuntimePolicy::GetCameraQualityProfileSettings(profile);
}

// The four-character code goes through the capture's double-valued property setter, so it is
// converted here once for both places that request MJPG.
double MjpgFourcc() { return static_cast<double>(cv::VideoWriter::fourcc('M', 'J', 'P', 'G')); }

// A region value scaled from one side length to another, halves away from zero.
int ScaleRegionValue(int value, int from, int to)
{
    // Divides before multiplying in double precision, so 100 measured in 1280 becomes 50 in 640
    // without integer truncation.
    return Numbers::RoundToInt(static_cast<double>(value) / from * to);
}

}  // namespace

namespace VisionTaskInternal {

// Shrinks a size uniformly until it fits the bounds while keeping its aspect. For example,
// 1920x1080 into 640x640 gives a scale of min(0.333, 0.593), which yields 640x360.
cv::Size FitSizeIntoBounds(const cv::Size& size, int maxWidth, int maxHeight)
{
    // Any non-positive input makes the bounds themselves the result, each raised to at least 1, so
    // callers always get a usable size.
    if (size.width <= 0 || size.height <= 0 || maxWidth <= 0 || maxHeight <= 0) {
        return cv::Size(std::max(maxWidth, 1), std::max(maxHeight, 1));
    }
    // The smaller ratio is the one that makes both sides fit; the other side ends up at or under
    // its bound.
    const double scale =
        std::min(static_cast<double>(maxWidth) / size.width, static_cast<double>(maxHeight) / size.height);
    if (scale >= 1) {
        return size;  // never enlarged
    }
    // Each side is rounded separately and kept at 1 or more, so a very thin picture never
    // collapses to zero pixels.
    return cv::Size(std::max(1, Numbers::RoundToInt(size.width * scale)),
                    std::max(1, Numbers::RoundToInt(size.height * scale)));
}

// Cross-multiplies instead of dividing, so 1280x720 and 640x360 compare exactly (1280*360 ==
// 720*640). The 64-bit products cannot overflow for any pair of int sides.
bool SameAspect(const cv::Size& a, const cv::Size& b)
{
    return static_cast<std::int64_t>(a.width) * b.height == static_cast<std::int64_t>(a.height) * b.width;
}

}  // namespace VisionTaskInternal

using VisionTaskInternal::FitSizeIntoBounds;
using VisionTaskInternal::NormalizeRegionSettings;
using VisionTaskInternal::SameAspect;

// --- Picture sizes ------------------------------------------------------------

cv::Size VisionTask::GetActivePictureSize() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // ActivePictureSize itself takes no lock here, so this public getter holds stateMutex around
    // it.
    return ActivePictureSize();
}

// When the reduced quarter-turn count is odd, the sides swap: 640x480 at one quarter turn gives
// 480x640. Sizes below 1 are raised to 1 first.
cv::Size VisionTask::GetPictureSizeForRotation(int rotation) const
{
    const int width = std::max(pictureWidth, 1);
    const int height = std::max(pictureHeight, 1);
    if (Numbers::ReduceQuarterTurns(rotation) % 2 == 1) {
        return cv::Size(height, width);
    }
    return cv::Size(width, height);
}

// Keeps the shared region inside the picture as seen after the given rotation. Starts are clamped
// to the last pixel, and widths are cut at the picture edge.
void VisionTask::NormalizeSharedImageRegionForRotation(int rotation)
{
    const cv::Size size = GetPictureSizeForRotation(rotation);
    RegionSettings& region = sharedImageRegion;
    region.startX = std::clamp(region.startX, 0, size.width - 1);
    region.startY = std::clamp(region.startY, 0, size.height - 1);
    // A non-positive width becomes 1. Otherwise the width is cut to what remains after the start.
    // In 640 wide, startX 600 with widthX 100 leaves 40.
    region.widthX = region.widthX <= 0 ? 1 : std::min(region.widthX, size.width - region.startX);
    region.widthY = region.widthY <= 0 ? 1 : std::min(region.widthY, size.height - region.startY);
}

// The profile's bounds are the size requested from the driver, with each side at least 1.
cv::Size VisionTask::GetFixedCaptureTargetSize() const
{
    const VisionRuntimePolicy::CameraQualityProfileSettings profile = ProfileSettings(cameraQualityProfile);
    return cv::Size(std::max(profile.width, 1), std::max(profile.height, 1));
}

// Brings a delivered frame down to the profile's bounds and decides the working size from it. The
// caller's Mat is resized in place, and an empty frame changes nothing.
void VisionTask::ApplyCameraQualityProfileToFrame(cv::Mat& picture)
{
    if (picture.empty()) {
        return;
    }
    // The size the camera actually delivered is kept before any resizing, so a later profile
    // change can refit from the true source size.
    captureFrameWidth = picture.cols;
    captureFrameHeight = picture.rows;
    const VisionRuntimePolicy::CameraQualityProfileSettings profile = ProfileSettings(cameraQualityProfile);
    const cv::Size target = FitSizeIntoBounds(picture.size(), profile.width, profile.height);
    if (target != picture.size()) {
        // Area interpolation is OpenCV's usual choice for shrinking, and FitSizeIntoBounds never
        // asks for enlargement.
        cv::resize(picture, picture, target, 0, 0, cv::INTER_AREA);
    }
    // A camera that delivers another size than the one asked for (or than
    // before) moves the working size: carry the region and calibration over.
    if (!simulationMode && pictureWidth >= 1 && pictureHeight >= 1 &&
        picture.size() != cv::Size(pictureWidth, pictureHeight)) {
        ChangeWorkingSize(picture.size());
        return;
    }
    // Reached for the first frame, before any working size exists, or in simulation mode, where
    // the frame simply defines the size.
    pictureWidth = picture.cols;
    pictureHeight = picture.rows;
    imageFilter.SetPictureSize(pictureWidth, pictureHeight);
}

// Switches the working size and carries the shared region and calibration across. The state is
// rescaled only when class profiles exist and the size really changes.
void VisionTask::ChangeWorkingSize(const cv::Size& size)
{
    if (!objectClassProfiles.empty() && size != cv::Size(pictureWidth, pictureHeight)) {
        // The old size must be read before pictureWidth and pictureHeight are overwritten further
        // down; otherwise the scaling would be from the new size to itself.
        const int oldWidth = std::max(pictureWidth, 1);
        const int oldHeight = std::max(pictureHeight, 1);
        const bool aspectKept = SameAspect(cv::Size(oldWidth, oldHeight), size);
        ScaleQualityDependentState(oldWidth, oldHeight, size.width, size.height);
        MarkObjectClassProfilesDirty();
        // With an unchanged aspect, the calibration stays valid, so its points are written out and
        // the transform is rebuilt. With a changed aspect, ScaleQualityDependentState has already
        // invalidated it.
        if (aspectKept && !camCalibPoints.empty()) {
            writeCalibPointsToFile("CamCalibrationPoints");
            BuildTransformationMatrix();
        }
    }
    pictureWidth = size.width;
    pictureHeight = size.height;
    imageFilter.SetPictureSize(pictureWidth, pictureHeight);
    // Runs in every case, so the runtime picks up the new size even when no rescaling was needed.
    ApplySelectedObjectClassProfileToRuntime();
}

// Rescales the shared region from the old working size to the new one and invalidates the
// calibration when the aspect changes. It ends by storing the new size in the task and the image
// filter.
void VisionTask::ScaleQualityDependentState(int oldWidth, int oldHeight, int newWidth, int newHeight)
{
    // Degenerate or unchanged sizes skip the scaling: the larger of each pair is kept and the
    // region is only clamped to the active size.
    if (oldWidth < 1 || oldHeight < 1 || newWidth < 1 || newHeight < 1 ||
        (newWidth == oldWidth && newHeight == oldHeight)) {
        pictureWidth = std::max(oldWidth, newWidth);
        pictureHeight = std::max(oldHeight, newHeight);
        const cv::Size active = ActivePictureSize();
        NormalizeRegionSettings(sharedImageRegion, active.width, active.height);
        imageFilter.SetPictureSize(pictureWidth, pictureHeight);
        return;
    }

    // The region is measured in the rotated picture, so under an odd quarter-turn count the axes
    // swap. For example, a 1280x720 camera seen as 720x1280 scales startX against 720.
    const bool turned = Numbers::ReduceQuarterTurns(imageFilter.rotation) % 2 == 1;
    const int fromWidth = turned ? oldHeight : oldWidth;
    const int fromHeight = turned ? oldWidth : oldHeight;
    const int toWidth = turned ? newHeight : newWidth;
    const int toHeight = turned ? newWidth : newHeight;
    RegionSettings& region = sharedImageRegion;
    // Starts stay at 0 or more and widths at 1 or more before the final clamp. With 1280 to 640,
    // startX 100 and widthX 200 become 50 and 100.
    region.startX = std::max(0, ScaleRegionValue(region.startX, fromWidth, toWidth));
    region.startY = std::max(0, ScaleRegionValue(region.startY, fromHeight, toHeight));
    region.widthX = std::max(1, ScaleRegionValue(region.widthX, fromWidth, toWidth));
    region.widthY = std::max(1, ScaleRegionValue(region.widthY, fromHeight, toHeight));
    NormalizeRegionSettings(sharedImageRegion, toWidth, toHeight);

    // A mere scale keeps the calibration usable. A changed aspect clears every flag that lets
    // poses be computed, and it logs only if there was a calibration to lose.
    if (!SameAspect(cv::Size(oldWidth, oldHeight), cv::Size(newWidth, newHeight))) {
        if (cameraCalibrationValid || !camCalibPoints.empty()) {
            Log::Out("Camera calibration invalidated because the picture aspect ratio changed. Please recalibrate "
                     "the camera.");
        }
        cameraCalibrationValid = false;
        cameraPointsFound = false;
        transformsUsable = false;
    }
    pictureWidth = newWidth;
    pictureHeight = newHeight;
    imageFilter.SetPictureSize(newWidth, newHeight);
}

// --- Camera selection -----------------------------------------------------------

void VisionTask::ApplyCameraQualityProfileToCapture()
{
    // Requests MJPG, the profile size and a one-frame buffer. It then reads back what the driver
    // accepted, because drivers may substitute another size.
    const cv::Size wanted = GetFixedCaptureTargetSize();
    capture->Set(cv::CAP_PROP_FOURCC, MjpgFourcc());
    capture->Set(cv::CAP_PROP_FRAME_WIDTH, wanted.width);
    capture->Set(cv::CAP_PROP_FRAME_HEIGHT, wanted.height);
    capture->Set(cv::CAP_PROP_BUFFERSIZE, 1);
    // A rate of 0 means none is requested, leaving the driver's default in place.
    if (cameraFps > 0) {
        capture->Set(cv::CAP_PROP_FPS, cameraFps);
    }
    // A driver that reports no size is taken to deliver the size asked for.
    captureFrameWidth = Numbers::RoundToInt(capture->Get(cv::CAP_PROP_FRAME_WIDTH));
    captureFrameHeight = Numbers::RoundToInt(capture->Get(cv::CAP_PROP_FRAME_HEIGHT));
    // For example, a driver that reports 0 x 0 is recorded as delivering the profile size, such as
    // 1280x720.
    if (captureFrameWidth <= 0) {
        captureFrameWidth = wanted.width;
    }
    if (captureFrameHeight <= 0) {
        captureFrameHeight = wanted.height;
    }
}

cv::Mat VisionTask::LoadFallbackPicture()
{
    cv::Mat picture = cv::imread(VisionTaskPicturePaths::kFallback, cv::IMREAD_COLOR);
    if (picture.empty()) {
        return picture;
    }
    // The stand-in picture must not redefine the size the region and the
    // calibration are measured in.
    if (pictureWidth >= 1 && pictureHeight >= 1) {
        const cv::Size working(pictureWidth, pictureHeight);
        if (picture.size() != working) {
            cv::resize(picture, picture, working, 0, 0, cv::INTER_AREA);
        }
        return picture;
    }
    // Without a working size yet, the picture goes through the profile like a camera frame and so
    // establishes the working size.
    ApplyCameraQualityProfileToFrame(picture);
    return picture;
}

// Writes the port to the settings only when the stored value differs or cannot be read, so
// repeated reopens leave the file untouched.
void VisionTask::WriteCameraPortIfChanged()
{
    {
        // The braces end this read access before WriteToConfig opens the file again.
        SettingsFile::Access access(settingsPath, SettingsFile::Opening::ExistenceTest);
        int stored = 0;
        if (SettingsFile::ReadInt(access.Child("camera"), "CamPort", stored) && stored == cameraPort) {
            return;
        }
    }
    WriteToConfig(settingsPath, "camera", "CamPort", cameraPort);
}

// Selecting a port reopens the camera at once and restarts the reconnect counter, so a new port
// gets the full number of attempts.
void VisionTask::setCameraPort(int port)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    cameraPort = port;
    captureSucceeded = false;
    reconnectAttempts = 0;
    OpenSelectedCamera();
}

// Opens the simulation image, the selected V4L2 camera or the fallback picture, in that order of
// preference. It throws only when the picture that would be shown cannot be loaded.
void VisionTask::OpenSelectedCamera()
{
    WriteCameraPortIfChanged();
    Log::Out("CameraApp: setCamPort." + std::to_string(cameraPort));

    if (simulationMode) {
        Log::Out("VisionTask: starting with simulation image file " + simulationImageFile);
        loadedFrame = cv::imread(simulationImageFile, cv::IMREAD_COLOR);
        if (loadedFrame.empty()) {
            throw std::runtime_error("VisionTask: Could not load simulation image file '" + simulationImageFile + "'");
        }
        // The simulation image defines the working size through the same profile fitting as camera
        // frames.
        ApplyCameraQualityProfileToFrame(loadedFrame);
        cameraConnected = true;
        usingFallbackImage = false;
        return;
    }

    bool opened = false;
    {
        // The capture object is shared with the frame-reading side, so the release, configuration
        // and reopen happen under captureMutex as one step.
        std::lock_guard<std::recursive_mutex> captureLock(captureMutex);
        capture->Release();
        // FOURCC and FPS are set before Open and again inside ApplyCameraQualityProfileToCapture
        // after it succeeds.
        capture->Set(cv::CAP_PROP_FOURCC, MjpgFourcc());
        if (cameraFps > 0) {
            capture->Set(cv::CAP_PROP_FPS, cameraFps);
        }
        opened = capture->Open(cameraPort, cv::CAP_V4L2);
        if (opened) {
            ApplyCameraQualityProfileToCapture();
        }
    }

    if (opened) {
        cameraConnected = true;
        usingFallbackImage = false;
        const VisionRuntimePolicy::CameraQualityProfileSettings profile = ProfileSettings(cameraQualityProfile);
        // The working size is the reported capture size fitted into the profile bounds. This is
        // the same rule ApplyCameraQualityProfileToFrame applies to each delivered frame, so the
        // first frame normally causes no further size change.
        ChangeWorkingSize(FitSizeIntoBounds(cv::Size(std::max(captureFrameWidth, 1), std::max(captureFrameHeight, 1)),
                                            profile.width, profile.height));
        std::ostringstream line;
        line << "Frame size: " << static_cast<double>(captureFrameWidth) << " x "
             << static_cast<double>(captureFrameHeight);
        Log::Out(line.str());
        return;
    }

    Log::Err("ERROR! Unable to open camera");
    cameraConnected = false;
    usingFallbackImage = true;
    // The fallback is resized to the current working size if one exists, so the region and
    // calibration keep their meaning.
    loadedFrame = LoadFallbackPicture();
    if (loadedFrame.empty()) {
        throw std::runtime_error(std::string("VisionTask: Could not load fallback image '") +
                                 VisionTaskPicturePaths::kFallback + "'");
    }
}

// Stores the camera number and writes it to the settings; unlike setCameraPort, it does not reopen
// the camera.
void VisionTask::setCameraNumber(int number)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    cameraNumber = number;
    WriteToConfig(settingsPath, "camera", "CamNumber", number);
}

void VisionTask::SetCameraFps(int fps)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The rate is clamped to 0..30, where 0 means no rate is requested and removes the stored
    // attribute. An unchanged value returns before any file access.
    fps = std::clamp(fps, 0, kMaxFps);
    if (fps == cameraFps) {
        return;
    }
    cameraFps = fps;
    {
        SettingsFile::Access access(settingsPath, SettingsFile::Opening::TestedLoad);
        tinyxml2::XMLElement* camera = access.Child("camera");
        if (camera != nullptr) {
            if (fps > 0) {
                SettingsFile::WriteInt(camera, "CameraFps", fps);
            } else {
                camera->DeleteAttribute("CameraFps");
            }
            if (!access.Save()) {
                SettingsFile::ReportSaveFailure("VisionTask", "CameraFps", settingsPath);
            }
        }
    }
    // The reopen is only flagged here; ApplyPendingCameraReconfiguration performs it later through
    // setCameraPort.
    cameraReconfigurationRequested.store(true);
}

int VisionTask::GetCameraFps() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return cameraFps;
}

// Switches the quality profile and rescales the dependent state to match. The result is persisted,
// and if either write fails, the in-memory state is restored and rewritten.
void VisionTask::SetCameraQualityProfile(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    const VisionRuntimePolicy::CameraQualityProfile wanted = VisionRuntimePolicy::ParseCameraQualityProfile(text);
    if (wanted == cameraQualityProfile) {
        return;
    }

    // Everything ScaleQualityDependentState or the persisting can change is snapshotted, so a
    // failed write can restore it exactly.
    const VisionRuntimePolicy::CameraQualityProfile previousProfile = cameraQualityProfile;
    const std::vector<ObjectClassProfile> previousClasses = objectClassProfiles;
    const std::vector<App::DataTypes::Vector3> previousCamPoints = camCalibPoints;
    const RegionSettings previousRegion = sharedImageRegion;
    const int previousPictureWidth = pictureWidth;
    const int previousPictureHeight = pictureHeight;
    const int previousCaptureWidth = captureFrameWidth;
    const int previousCaptureHeight = captureFrameHeight;

    const VisionRuntimePolicy::CameraQualityProfileSettings oldProfile = ProfileSettings(cameraQualityProfile);
    const VisionRuntimePolicy::CameraQualityProfileSettings newProfile = ProfileSettings(wanted);
    // The refit starts from the size the camera last delivered. Without one, it uses the old
    // profile's size, so 1920x1080 delivered and a 640x640 profile give 640x360.
    const cv::Size source = captureFrameWidth > 0 && captureFrameHeight > 0
                                ? cv::Size(captureFrameWidth, captureFrameHeight)
                                : cv::Size(std::max(oldProfile.width, 1), std::max(oldProfile.height, 1));
    const cv::Size target = FitSizeIntoBounds(source, newProfile.width, newProfile.height);

    cameraQualityProfile = wanted;
    const int oldWidth = std::max(pictureWidth, 1);
    const int oldHeight = std::max(pictureHeight, 1);
    // A non-positive target counts as aspect kept; ScaleQualityDependentState then takes its
    // degenerate branch and invalidates nothing.
    const bool aspectKept =
        target.width <= 0 || target.height <= 0 || SameAspect(cv::Size(oldWidth, oldHeight), target);
    ScaleQualityDependentState(oldWidth, oldHeight, target.width, target.height);

    // Both writes are attempted even if the first one fails, and success requires both.
    const bool classesWritten = PersistObjectClassProfiles();
    const bool profileWritten = PersistCameraQualityProfileConfig();
    if (classesWritten && profileWritten) {
        ApplySelectedObjectClassProfileToRuntime();
        if (aspectKept && !camCalibPoints.empty()) {
            writeCalibPointsToFile("CamCalibrationPoints");
            BuildTransformationMatrix();
        }
        InvalidateSelectedReferenceContourCache();
        InvalidateDetectionResults();
        return;
    }

    // Roll back; a calibration invalidated by an aspect change stays invalid.
    cameraQualityProfile = previousProfile;
    objectClassProfiles = previousClasses;
    camCalibPoints = previousCamPoints;
    sharedImageRegion = previousRegion;
    pictureWidth = previousPictureWidth;
    pictureHeight = previousPictureHeight;
    captureFrameWidth = previousCaptureWidth;
    captureFrameHeight = previousCaptureHeight;
    // The restored size is pushed to the image filter before the old state is rewritten and
    // re-applied to the runtime.
    imageFilter.SetPictureSize(pictureWidth, pictureHeight);
    PersistObjectClassProfiles();
    PersistCameraQualityProfileConfig();
    ApplySelectedObjectClassProfileToRuntime();
    BuildTransformationMatrix();
    InvalidateDetectionResults();
}

void VisionTask::RequestCameraReconfiguration() { cameraReconfigurationRequested.store(true); }

void VisionTask::ApplyPendingCameraReconfiguration()
{
    // exchange clears the flag while reading it, so any number of requests made before this call
    // causes a single reopen.
    if (cameraReconfigurationRequested.exchange(false)) {
        setCameraPort(cameraPort);
    }
}

// --- Reconnection -----------------------------------------------------------------

void VisionTask::ReconnectCameraAfterFailedRead()
{
    // After the last attempt, this branch runs once: it reports the failure, checks the kernel
    // log, and moves the counter past the limit so nothing repeats.
    if (reconnectAttempts == kReconnectTries) {
        Log::Err("no connection possible");
        CheckForUsbBandwidthConflict();
        reconnectAttempts = kReconnectTries + 1;
        return;
    }
    // Attempts 0 through 4 each wait 100 ms and reopen. With kReconnectTries 5, the sixth failed
    // read reaches the report above.
    if (reconnectAttempts >= 0 && reconnectAttempts < kReconnectTries) {
        Log::Err("try to connect again");
        // sleep_for resumes after a signal until the whole time has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        OpenSelectedCamera();
        ++reconnectAttempts;
    }
    // Past the last attempt: nothing until the port is selected again or a frame is read.
}

void VisionTask::CheckForUsbBandwidthConflict()
{
    KernelLogScanner scanner(kernelLogPath);
    // The log is opened before the claim is made, so an unreadable log does not use up the claim;
    // a refused claim also ends the check.
    if (!scanner.Open() || !logIntervals.usbConflictCheck.Claim()) {
        return;
    }
    // Only the tail of the kernel log is scanned, and the warning is printed only when a conflict
    // is found there.
    if (!scanner.ReadTail().ConflictSeen()) {
        return;
    }
    Log::Err("[VisionTask] WARNING: USB xHCI conflict detected for camera port " + std::to_string(cameraPort) + ".");
    Log::Err("[VisionTask] A camera with a built-in microphone (e.g. ELP 4K USB Camera) may be");
    Log::Err("[VisionTask] reserving isochronous USB bandwidth that prevents stable multi-camera");
    Log::Err("[VisionTask] operation on a shared USB 2.0 bus.");
    Log::Err("[VisionTask] Solution: run 'sudo bash install.sh' from the app directory to disable");
    Log::Err("[VisionTask] the camera's audio interface, or use cameras without built-in microphones.");
}
