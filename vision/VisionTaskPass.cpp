// The detection pass: frame, filter, detection, the UI pictures, cycle-time
// statistics and the status texts.
#include "vision/VisionTask.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/AtomicFile.h"
#include "vision/DetectorContour.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/VisionTaskInternal.h"
#include "vision/VisionTaskPictures.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures in nanoseconds before dividing, so sub-millisecond reads keep their fraction, e.g.
// 1,500,000 ns gives 1.5.
double MillisecondsBetween(Clock::time_point start, Clock::time_point end)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1000000.0;
}

// A double as the default stream format prints it.
std::string DefaultFormat(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Fixed notation with one decimal, e.g. 12.345 gives "12.3".
std::string OneDecimal(double value)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << value;
    return text.str();
}

}  // namespace

// --- The pass ----------------------------------------------------------------

int VisionTask::EvaluatePicture()
{
    // A steady clock, so that a step of the wall clock cannot fake an overrun.
    const Clock::time_point start = Clock::now();
    // The lock is recursive because the pass calls getters that take stateMutex again, such as
    // GetConfiguredMaxCycleTimeMs and EncodeImageForUi.
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    try {
        return RunDetectionPass(start);
    } catch (const std::exception& error) {
        // An OpenCV assertion or a failing camera selection must not end the
        // program.
        if (logIntervals.passFailure.Claim()) {
            Log::Err(std::string("[VisionTask] Detection pass failed: ") + error.what());
        }
        // A failed pass clears the results and returns -1, the same value as a pass without a
        // frame.
        InvalidateDetectionResults();
        return -1;
    }
}

// Runs the steps in this order: apply a waiting camera change, take the frame, reset this pass's
// outputs, filter, detect, store the pictures, then record the timing and publish. It returns the
// number of detected objects.
int VisionTask::RunDetectionPass(std::chrono::steady_clock::time_point start)
{
    // exchange clears the request before it is applied, so a request made while setCameraPort runs
    // stays set for the next pass.
    if (cameraReconfigurationRequested.exchange(false)) {
        setCameraPort(cameraPort);
    }
    if (!TakePassFrame()) {
        return -1;
    }
    // Sources left by an earlier pass are never this pass's.
    if (passPictures) {
        passPictures->prepared = false;
    }

    // Emptied so that a road which does not produce them leaves them empty; StorePassPictures
    // decides what to keep by testing them.
    filteredRegionFrame = cv::Mat();
    filteredDisplayFrame = cv::Mat();
    selectedClassMask = cv::Mat();
    // Into the kept buffer: only this pass reads it.
    frame.copyTo(unfilteredFrame);
    imageFilter.DoFilter(frame, filteredRegionFrame);
    overviewFrame = frame.clone();

    // contourMode only steers how the filtered picture is stored. Which detection road runs
    // depends on whether a contour detector is returned.
    const bool contourMode = GetDetectionMode() == "Contour";
    const std::shared_ptr<DetectorContour> contour = ContourDetectorInContourMode();
    int activeClasses = 1;
    if (contour) {
        // Counted for the statistics as the released classes, at least 1; none released counts as
        // 1.
        activeClasses = std::max(1, static_cast<int>(releasedContourClassIds.size()));
        EvaluateActiveContourClasses();
    } else {
        detectedObjects.clear();
        primaryIndex = -1;
        if (detector) {
            // The detector receives copies of the frame and the filtered region but draws into
            // overviewFrame and detectionBinaryFrame.
            detector->Detect(frame.clone(), filteredRegionFrame.clone(), overviewFrame, detectionBinaryFrame,
                             legacyOffsetInCamera);
        }
        PopulateDetectedObjectsFromLegacyDetector();
    }
    const int result = static_cast<int>(detectedObjects.size());

    StorePassPictures(contourMode);

    // The measured time includes storing the pictures, but in a contour pass their drawing and
    // encoding are deferred.
    RecordPerformanceSample(activeClasses, MillisecondsBetween(start, Clock::now()));
    PublishDetectionSnapshot();
    return result;
}

// Fills frame from the simulation file, the camera or the fallback picture, and sets the flags
// that GetCameraStatusText reads. It returns false only when none of them gives a picture.
bool VisionTask::TakePassFrame()
{
    if (simulationMode) {
        reconnectAttempts = 0;
        // Simulation reads the file again on every pass.
        loadedFrame = cv::imread(simulationImageFile, cv::IMREAD_COLOR);
        // Shared, not copied: a fresh picture each pass, and nothing reads
        // loadedFrame's pixels after this.
        frame = loadedFrame;
        cameraConnected = !frame.empty();
        captureSucceeded = !frame.empty();
        usingFallbackImage = false;
        if (!frame.empty()) {
            ApplyCameraQualityProfileToFrame(frame);
            return true;
        }
        // The simulation file gave nothing, so the fallback picture is used and the camera counts
        // as not connected.
        loadedFrame = LoadFallbackPicture();
        frame = loadedFrame.clone();
        cameraConnected = false;
        usingFallbackImage = true;
        if (frame.empty()) {
            // Nothing to work on: end as the camera road does, without a line every
            // pass.
            if (logIntervals.captureFailure.Claim()) {
                Log::Err("ERROR! blank frame NoCamera grabbed");
            }
            InvalidateDetectionResults();
            return false;
        }
        Log::Err("ERROR! blank m_frame grabbed");
        return true;
    }

    bool read = false;
    bool opened = false;
    Clock::time_point before;
    Clock::time_point after;
    {
        // Only the read is timed and locked; the timing goes into the failure line.
        std::lock_guard<std::recursive_mutex> captureLock(captureMutex);
        before = Clock::now();
        read = capture->Read(frame);
        after = Clock::now();
        opened = capture->IsOpened();
    }
    if (read && !frame.empty()) {
        usingFallbackImage = false;
        cameraConnected = true;
        captureSucceeded = true;
        reconnectAttempts = 0;
        ApplyCameraQualityProfileToFrame(frame);
        return true;
    }

    // The claim is kept so the blank-fallback line below appears only in the same reporting
    // interval.
    const bool reported = logIntervals.captureFailure.Claim();
    if (reported) {
        Log::Err("[VisionTask] Capture failed (port=" + std::to_string(cameraPort) + ", opened=" +
                 (opened ? "true" : "false") + ", readMs=" + DefaultFormat(MillisecondsBetween(before, after)) +
                 ", reconnectAttempt=" + std::to_string(reconnectAttempts) + ")");
    }
    cameraConnected = false;
    captureSucceeded = false;
    usingFallbackImage = true;
    // The fallback picture comes fitted to the working size already.
    loadedFrame = LoadFallbackPicture();
    frame = loadedFrame.clone();
    if (frame.empty()) {
        // Told together with the capture line, so a lasting failure does not flood
        // the log.
        if (reported) {
            Log::Err("ERROR! blank frame NoCamera grabbed");
        }
        InvalidateDetectionResults();
        return false;
    }
    // A reconnect is tried only when the fallback gave a picture; with none, the pass ends above.
    ReconnectCameraAfterFailedRead();
    return true;
}

// Rate-limited through its own interval. The type is the low 12 bits of the OpenCV flags, which
// hold depth and channel count.
void VisionTask::ReportEncodeFailure(const char* failureText, const cv::Mat& picture)
{
    if (logIntervals.encodeFailure.Claim()) {
        Log::Err(std::string("[VisionTask] ") + failureText + " (port=" + std::to_string(cameraPort) +
                 ", frame=" + std::to_string(picture.cols) + "x" + std::to_string(picture.rows) +
                 ", type=" + std::to_string(picture.flags & 0xFFF) + ")");
    }
}

void VisionTask::EncodePassPicture(const std::string& name, const cv::Mat& picture, const char* failureText)
{
    // An absent entry is created before the encoding.
    std::vector<unsigned char>& entry = pictureMap[name];
    if (!EncodeImageForUi(picture, entry)) {
        ReportEncodeFailure(failureText, picture);
    }
}

// Hands this pass's pictures to the UI map. With prepared contour sources, entries are only kept
// and marked pending; otherwise they are encoded at once. It also decides the fate of the previous
// pass's still-waiting entries.
void VisionTask::StorePassPictures(bool contourMode)
{
    // A contour evaluation kept the sources of its pictures, which are drawn
    // when shown; the single-detector road has drawn its overview already.
    PassPictures* pictures = passPictures && passPictures->prepared ? passPictures.get() : nullptr;
    bool wroteOverview = false;
    bool wroteFiltered = false;

    if (!frame.empty()) {
        if (pictures != nullptr) {
            // Keep shares the Mat data and marks the entry pending; the drawn and encoded picture
            // is produced when requested.
            pictures->Keep(PassPictures::kOverview, overviewFrame);
        } else {
            EncodePassPicture("overview", overviewFrame, "Encode overview failed");
        }
        wroteOverview = true;
    }

    // Only a contour evaluation leaves a display picture and a class mask.
    if (pictures != nullptr && !filteredDisplayFrame.empty()) {
        pictures->Keep(PassPictures::kFiltered, filteredDisplayFrame);
        wroteFiltered = true;
    } else if (contourMode) {
        // In contour mode without prepared sources, the plain region picture is encoded only when
        // no filtered entry exists, so an earlier filtered picture stays in place.
        if (pictureMap.count("filtered") == 0 && !filteredRegionFrame.empty()) {
            EncodePassPicture("filtered", filteredRegionFrame, "Encode contour ROI fallback failed");
            wroteFiltered = true;
        }
    } else {
        // On the single-detector road an empty region removes the entry, and both cases count as
        // written.
        if (filteredRegionFrame.empty()) {
            pictureMap.erase("filtered");
        } else {
            EncodePassPicture("filtered", filteredRegionFrame, "Encode ROI failed");
        }
        wroteFiltered = true;
    }

    if (pictures != nullptr && !selectedClassMask.empty()) {
        pictures->Keep(PassPictures::kMask, selectedClassMask);
    } else {
        // Removed when no mask was kept, so a mask from an earlier pass is not shown.
        pictureMap.erase("binaryDetectionFrame");
    }

    // An entry of the last pass that this one leaves in place and that is
    // still waiting is drawn now, while its sources are at hand.
    if (keptPictures) {
        // Entries this pass did not replace and that are still pending are encoded from the old
        // sources before those sources are swapped out.
        if (!wroteOverview) {
            EncodeKeptPicture("overview");
        }
        if (!wroteFiltered) {
            EncodeKeptPicture("filtered");
        }
        // Nothing pending is left in the old set, so a later request cannot draw from it once it
        // becomes the next pass's buffer.
        keptPictures->pending.fill(false);
    }
    if (pictures != nullptr) {
        // The quality is captured now, so a deferred encoding uses the setting of the pass that
        // made the picture.
        pictures->quality =
            VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile).previewJpegQuality;
        for (std::size_t i = 0; i < PassPictures::kEntries.size(); ++i) {
            if (pictures->pending[i]) {
                // An empty byte vector marks the entry as waiting; EncodeKeptPicture and
                // EncodePendingPicture act only on an empty entry.
                pictureMap[PassPictures::kEntries[i].name].clear();
            }
        }
        // This pass's set becomes keptPictures, and the old set is reused as the next pass's
        // buffer.
        std::swap(passPictures, keptPictures);
    }

    // The reference contour preview is replaced or removed on every pass.
    std::vector<unsigned char> preview = GetSelectedReferenceContourPreviewImage();
    if (preview.empty()) {
        pictureMap.erase("originalContour");
    } else {
        pictureMap["originalContour"] = std::move(preview);
    }
}

// --- Deferred pictures --------------------------------------------------------

void VisionTask::EncodeKeptPicture(const std::string& name)
{
    // Acts only on a pending name whose map entry exists and is still empty; a filled entry has
    // already been encoded.
    const auto entry = pictureMap.find(name);
    if (!keptPictures || !keptPictures->IsPending(name) || entry == pictureMap.end() || !entry->second.empty()) {
        return;
    }
    cv::Mat picture;
    keptPictures->Render(name, picture);
    // Pending is cleared before encoding, so a failing picture is not retried on every call and
    // its entry stays empty.
    keptPictures->SetPending(name, false);
    if (!EncodeWithQuality(picture, keptPictures->quality, entry->second)) {
        // IsPending succeeded, so IndexOf returns a valid index here.
        ReportEncodeFailure(PassPictures::kEntries[PassPictures::IndexOf(name)].failureText, picture);
    }
}

// An empty picture fails without touching out.
bool VisionTask::EncodeWithQuality(const cv::Mat& picture, int quality, std::vector<unsigned char>& out)
{
    if (picture.empty()) {
        return false;
    }
    try {
        return cv::imencode(".jpg", picture, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    } catch (const std::exception&) {
        // A picture the encoder refuses is a failed encoding, reported by the caller.
        return false;
    }
}

// Checks under the lock, then keeps its own pointer to the kept set so that a swap cannot free the
// sources while it draws. It returns true with the bytes whenever the encoding succeeds.
bool VisionTask::EncodePendingPicture(const std::string& name, std::vector<unsigned char>& out)
{
    std::shared_ptr<PassPictures> kept;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex);
        const auto entry = pictureMap.find(name);
        if (!keptPictures || !keptPictures->IsPending(name) || entry == pictureMap.end() || !entry->second.empty()) {
            return false;
        }
        kept = keptPictures;
    }
    // Drawn and encoded without the lock: only the main thread, which also
    // runs the passes, touches the kept sources.
    cv::Mat picture;
    kept->Render(name, picture);
    std::vector<unsigned char> bytes;
    const bool encoded = EncodeWithQuality(picture, kept->quality, bytes);

    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    kept->SetPending(name, false);
    if (!encoded) {
        ReportEncodeFailure(PassPictures::kEntries[PassPictures::IndexOf(name)].failureText, picture);
        return false;
    }
    const auto entry = pictureMap.find(name);
    // The bytes are stored only if no pass replaced the kept set meanwhile and the entry is still
    // empty; otherwise they are only returned.
    if (keptPictures == kept && entry != pictureMap.end() && entry->second.empty()) {
        entry->second = bytes;
    }
    out = std::move(bytes);
    return true;
}

// Each entry gives the map name, the failure text, whether outlines and labels are drawn on it,
// and the outline target. The mask is shown as kept.
const std::array<VisionTask::PassPictures::Entry, 3> VisionTask::PassPictures::kEntries{{
    {"overview", "Encode overview failed", true, DetectorContour::OutlineRecord::Target::Overlay},
    {"filtered", "Encode filtered failed", true, DetectorContour::OutlineRecord::Target::Preview},
    {"binaryDetectionFrame", "Encode binary frame failed", false, DetectorContour::OutlineRecord::Target::Overlay},
}};

// An unknown name yields kEntries.size(), e.g. 3 for "foo", which callers test before indexing.
std::size_t VisionTask::PassPictures::IndexOf(const std::string& name)
{
    std::size_t i = 0;
    while (i < kEntries.size() && name != kEntries[i].name) {
        ++i;
    }
    return i;
}

// Returns the set to its unprepared state: no sources, nothing pending, scale 1 without
// enlargement.
void VisionTask::PassPictures::Clear()
{
    outlines.Clear();
    candidates.clear();
    labeller.reset();
    enlarge = false;
    scale = 1;
    for (cv::Mat& source : sources) {
        source = cv::Mat();
    }
    pending.fill(false);
    prepared = false;
}

// index must be below kEntries.size(); it is not checked. The Mat assignment shares the pixels.
void VisionTask::PassPictures::Keep(std::size_t index, const cv::Mat& picture)
{
    sources[index] = picture;
    pending[index] = true;
}

bool VisionTask::PassPictures::IsPending(const std::string& name) const
{
    const std::size_t i = IndexOf(name);
    return i < kEntries.size() && pending[i];
}

void VisionTask::PassPictures::SetPending(const std::string& name, bool value)
{
    const std::size_t i = IndexOf(name);
    if (i < kEntries.size()) {
        pending[i] = value;
    }
}

// Returns false for an unknown or non-pending name. An undrawn or empty source is handed out
// sharing its data.
bool VisionTask::PassPictures::Render(const std::string& name, cv::Mat& picture) const
{
    const std::size_t i = IndexOf(name);
    if (i >= kEntries.size() || !pending[i]) {
        return false;
    }
    const Entry& entry = kEntries[i];
    if (!entry.drawn || sources[i].empty()) {
        picture = sources[i];
        return true;
    }
    // The order of the detection: outlines, enlargement, labels.
    picture = sources[i].clone();
    outlines.Draw(entry.target, picture);
    if (enlarge) {
        // For example, 640x480 at scale 1.5 becomes 960x720.
        cv::resize(picture, picture, Scaled(picture.size(), scale), 0, 0, cv::INTER_CUBIC);
    }
    if (labeller) {
        // Overlay pictures get the labels drawn on them; for the preview target, the picture goes
        // in as the third argument with an empty second one.
        if (entry.target == DetectorContour::OutlineRecord::Target::Overlay) {
            labeller->DrawCandidateOverlayLabels(candidates, picture, nullptr);
        } else {
            cv::Mat none;
            labeller->DrawCandidateOverlayLabels(candidates, none, &picture);
        }
    }
    return true;
}

cv::Size VisionTask::PassPictures::Scaled(const cv::Size& size, float t)
{
    return cv::Size(Numbers::RoundToInt(static_cast<float>(size.width) * t),
                    Numbers::RoundToInt(static_cast<float>(size.height) * t));
}

// --- UI pictures -------------------------------------------------------------

bool VisionTask::EncodeImageForUi(const cv::Mat& picture, std::vector<unsigned char>& out) const
{
    // The quality is read under the lock; the encoding runs outside it.
    if (picture.empty()) {
        return false;
    }
    int quality = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex);
        quality = VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile).previewJpegQuality;
    }
    return EncodeWithQuality(picture, quality, out);
}

// --- Statistics --------------------------------------------------------------

void VisionTask::RecordPerformanceSample(int activeClasses, double milliseconds)
{
    const int n = activeClasses < 1 ? 1 : activeClasses;
    lastActiveClassCount = n;
    // Counts below 1 count as 1. Counts above kClassCount share the last slot, while
    // lastActiveClassCount keeps the true number.
    const std::size_t i = static_cast<std::size_t>(std::min(n, kClassCount) - 1);
    lastCycleTimeMs = milliseconds;
    const int count = ++cycleSampleCount[i];
    lastCycleTimeByClassCount[i] = milliseconds;
    if (count == 1) {
        meanCycleTimeMs[i] = milliseconds;
        peakCycleTimeMs[i] = milliseconds;
    } else {
        // A running mean, e.g. a mean of 10 over 3 samples and a new 14 gives (30 + 14) / 4 = 11.
        meanCycleTimeMs[i] = (meanCycleTimeMs[i] * (count - 1) + milliseconds) / count;
        peakCycleTimeMs[i] = std::max(peakCycleTimeMs[i], milliseconds);
    }
    // False for NaN as well.
    lastCycleWithinBudget = milliseconds <= GetConfiguredMaxCycleTimeMs(n);
}

double VisionTask::GetConfiguredMaxCycleTimeMs(int activeClasses) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The count is clamped to 1..kClassCount; 5 and any higher count use the fifth limit.
    switch (std::clamp(activeClasses, 1, kClassCount)) {
    case 1:
        return MaxCycleTimeClass1Ms;
    case 2:
        return MaxCycleTimeClass2Ms;
    case 3:
        return MaxCycleTimeClass3Ms;
    case 4:
        return MaxCycleTimeClass4Ms;
    default:
        return MaxCycleTimeClass5Ms;
    }
}

std::string VisionTask::GetPerformanceStatusText() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (lastActiveClassCount < 1) {
        return "Perf: no samples yet. Diagnostics off by default for runtime use.";
    }
    // The text shows the true class count, but the statistics come from the clamped slot.
    const int k = std::clamp(lastActiveClassCount, 1, kClassCount);
    const std::size_t i = static_cast<std::size_t>(k - 1);
    std::string text = "Perf: " + std::to_string(lastActiveClassCount) + " active class" +
                       (lastActiveClassCount == 1 ? "" : "es") + ", last " + OneDecimal(lastCycleTimeMs) + " ms";
    if (cycleSampleCount[i] > 0) {
        text += ", avg " + OneDecimal(meanCycleTimeMs[i]) + " ms, max " + OneDecimal(peakCycleTimeMs[i]) + " ms";
    }
    text += ", limit " + OneDecimal(GetConfiguredMaxCycleTimeMs(k)) + " ms, status " +
            (lastCycleWithinBudget ? "OK" : "OVER") + ", diag " + (EnableDiagnosticImages ? "on" : "off") + ", logs " +
            (EnableDebugLogging ? "on" : "off");
    return text;
}

std::string VisionTask::GetCameraStatusText() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    const VisionRuntimePolicy::CameraRuntimeState state = VisionRuntimePolicy::DetermineCameraRuntimeState(
        simulationMode, cameraConnected, usingFallbackImage, captureSucceeded, reconnectAttempts);
    std::string text = VisionRuntimePolicy::BuildCameraStatusText(state, cameraPort, cameraNumber);
    // Width and height are shown as at least 1.
    text += " Quality " + VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile).key + " (" +
            std::to_string(std::max(pictureWidth, 1)) + "x" + std::to_string(std::max(pictureHeight, 1)) + ").";
    // Shown while a requested camera change waits for the next pass.
    if (cameraReconfigurationRequested.load()) {
        text += " Applying new camera quality...";
    }
    return text;
}

// --- One camera frame to a file ----------------------------------------------

void VisionTask::SaveCurrentPic(const std::string& path)
{
    // Reads a new frame straight from the camera rather than reusing the pass's frame. The frame
    // gets the quality profile applied and is written through AtomicFile. Simulation mode refuses.
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (simulationMode) {
        Log::ErrPart("\nERROR: cannot SaveCurrentPic in Simulation mode!\n\n");
        return;
    }
    cv::Mat picture;
    bool read = false;
    {
        std::lock_guard<std::recursive_mutex> captureLock(captureMutex);
        read = capture->Read(picture);
    }
    if (!read) {
        Log::Err("SaveCurrentPic(): read failed: no frames have been grabbed!");
        return;
    }
    if (picture.empty()) {
        Log::Err("ERROR! blank m_frame grabbed");
        return;
    }
    ApplyCameraQualityProfileToFrame(picture);
    // The format follows the extension; the outcome is not looked at.
    AtomicFile::Write(path, [&picture](const std::string& target, std::vector<unsigned char>& bytes) {
        // The extension of the name that AtomicFile hands in chooses the encoder, e.g. ".png".
        return cv::imencode(std::filesystem::path(target).extension().string(), picture, bytes);
    });
    Log::OutPart("\nPicture saved as " + path + "\n\n");
}
