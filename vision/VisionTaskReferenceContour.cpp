// The selected class's reference contour: its picture paths, status and preview cache, and training.
#include "vision/VisionTask.h"

#include <opencv2/imgcodecs.hpp>

#include "vision/DetectorContour.h"
#include "vision/Log.h"
#include "vision/SettingsFile.h"
#include "vision/VisionTaskInternal.h"

using VisionTaskInternal::BuildClassFilteredFrame;
using VisionTaskInternal::GetDefaultReferenceContourPath;
using VisionTaskInternal::NormalizeRegionSettings;

namespace {

// Shared by both persistence failures: writing pending class changes before training, and writing
// the trained class settings after it.
const char* const kSettingsNotWritten = "Reference contour training failed: settings could not be written.";

// The Drawn variant, else the reference picture itself; empty when neither reads.
cv::Mat ReadPreviewPicture(const std::string& referencePath)
{
    // Prefers the detector's "Drawn" variant of the reference and falls back to the plain
    // reference picture; both are read as 3-channel colour, so an empty result means neither file
    // could be read.
    cv::Mat picture =
        cv::imread(DetectorContour::GetReferenceContourVariantPath(referencePath, "Drawn"), cv::IMREAD_COLOR);
    if (picture.empty()) {
        picture = cv::imread(referencePath, cv::IMREAD_COLOR);
    }
    return picture;
}

}  // namespace

// True only in contour detection mode with a selected class whose useReferenceContour setting the
// runtime policy counts as required; no selected class gives false.
bool VisionTask::IsSelectedReferenceContourRequired() const
{
    if (GetDetectionMode() != "Contour") {
        return false;
    }
    const ObjectClassProfile* record = GetSelectedObjectClassProfile();
    return record != nullptr && VisionRuntimePolicy::RequiresReferenceContour(record->useReferenceContour);
}

// Clearing the valid flag makes the next status or preview request rebuild the cache even when the
// class id and path are unchanged, for example after training rewrote the same file.
void VisionTask::InvalidateSelectedReferenceContourCache() const
{
    cachedReferenceValid = false;
    cachedReferenceStatusText.clear();
    cachedReferencePreviewJpeg.clear();
}

std::string VisionTask::GetSelectedReferenceContourPath() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    const ObjectClassProfile* record = GetSelectedObjectClassProfile();
    // Without a selected class the answer is class 1's default path, so the Drawn and Bin paths
    // below then also name class 1's variants.
    if (record == nullptr) {
        return GetDefaultReferenceContourPath(1);
    }
    return record->originalContourSettings.referenceContourPath;
}

std::string VisionTask::GetSelectedReferenceContourDrawnPath() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The detector's rule: it writes these pictures.
    return DetectorContour::GetReferenceContourVariantPath(GetSelectedReferenceContourPath(), "Drawn");
}

std::string VisionTask::GetSelectedReferenceContourBinaryPath() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return DetectorContour::GetReferenceContourVariantPath(GetSelectedReferenceContourPath(), "Bin");
}

bool VisionTask::HasSelectedReferenceContourSaved() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // An empty path short-circuits before the file check, so a class with no configured reference
    // counts as not saved.
    const ObjectClassProfile* record = GetSelectedObjectClassProfile();
    return record != nullptr && !record->originalContourSettings.referenceContourPath.empty() &&
           SettingsFile::IsRegularFile(record->originalContourSettings.referenceContourPath);
}

// Both callers hold stateMutex. The cache is keyed only by class id and path (0 and empty when no
// class is selected), so a changed file at the same path, a changed requirement setting or a new
// picture size shows only after InvalidateSelectedReferenceContourCache.
void VisionTask::RefreshSelectedReferenceContourCache() const
{
    const ObjectClassProfile* record = GetSelectedObjectClassProfile();
    const int classId = record != nullptr ? record->classId : 0;
    const std::string path = record != nullptr ? record->originalContourSettings.referenceContourPath : std::string();
    if (cachedReferenceValid && cachedReferenceClassId == classId && cachedReferencePath == path) {
        return;
    }

    std::string status;
    cv::Mat picture;
    const std::string id = std::to_string(classId);
    if (record == nullptr) {
        status = "No class selected.";
    } else if (IsSelectedReferenceContourRequired()) {
        if (!SettingsFile::IsRegularFile(path)) {
            status = "Reference contour missing for class " + id + ".";
        } else {
            picture = ReadPreviewPicture(path);
            status = picture.empty() ? "Reference contour invalid for class " + id + "."
                                     : "Reference contour ready for class " + id + ".";
        }
    } else {
        // An optional reference keeps the "optional" text whether or not a preview picture could
        // be read.
        status = "Reference contour optional for class " + id + ".";
        picture = ReadPreviewPicture(path);
    }
    // A black placeholder keeps the preview non-empty, sized to the last known picture size or
    // 640x480 when a side is unknown; pictureWidth 0 and pictureHeight 0 give 480 rows by 640
    // columns.
    if (picture.empty()) {
        const int rows = pictureHeight > 0 ? pictureHeight : 480;
        const int columns = pictureWidth > 0 ? pictureWidth : 640;
        picture = cv::Mat::zeros(rows, columns, CV_8UC3);
    }

    std::vector<unsigned char> jpeg;
    EncodeImageForUi(picture, jpeg);
    // The key and the results are stored together, and the valid flag is set last.
    cachedReferenceClassId = classId;
    cachedReferencePath = path;
    cachedReferenceStatusText = std::move(status);
    cachedReferencePreviewJpeg = std::move(jpeg);
    cachedReferenceValid = true;
}

std::string VisionTask::GetSelectedReferenceContourStatusText() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    RefreshSelectedReferenceContourCache();
    return cachedReferenceStatusText;
}

std::vector<unsigned char> VisionTask::GetSelectedReferenceContourPreviewImage() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    RefreshSelectedReferenceContourCache();
    return cachedReferencePreviewJpeg;
}

// The argument is ignored. Each failure goes through fail, which stores the text for the UI and
// returns false.
bool VisionTask::SaveAsOriginalContour(int /*unused*/)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    auto fail = [this](const std::string& text) {
        referenceContourStatusText = text;
        return false;
    };

    if (simulationMode) {
        Log::Err("\nERROR: cannot SaveCurrentPic in Simulation mode!\n");
        return fail("Reference contour training is not available in simulation mode.");
    }
    if (!detector) {
        return fail("Reference contour training failed.");
    }

    cv::Mat picture;
    bool retrieved = false;
    {
        // captureMutex is taken while stateMutex is held. Grab's result is not checked; Retrieve
        // alone decides whether a frame is used.
        std::lock_guard<std::recursive_mutex> captureLock(captureMutex);
        capture->Grab();
        retrieved = capture->Retrieve(picture);
    }
    if (!retrieved) {
        Log::Err("SaveCurrentPic(): read failed: no frames have been grabbed!");
        return fail("Reference contour training failed: no camera frame available.");
    }
    if (picture.empty()) {
        Log::Err("ERROR! blank m_frame grabbed");
        return fail("Reference contour training failed: captured frame is empty.");
    }
    // The camera quality profile is applied to the raw frame before either filtering path below.
    ApplyCameraQualityProfileToFrame(picture);

    cv::Mat trainingPicture;
    const bool contourMode = GetDetectionMode() == "Contour";
    // Contour mode trains on the selected class's filtered region: the shared region is normalized
    // to the prepared frame's size before the cut, and regionStart is not used further here. Other
    // modes filter the whole frame and need no selected class.
    if (contourMode) {
        const ObjectClassProfile* record = GetSelectedObjectClassProfile();
        if (record == nullptr) {
            return fail("Reference contour training failed: no class is selected.");
        }
        cv::Mat prepared;
        imageFilter.Prepare(picture, prepared);
        if (prepared.empty()) {
            return fail("Reference contour training failed: prepared frame is empty.");
        }
        NormalizeRegionSettings(sharedImageRegion, prepared.cols, prepared.rows);
        cv::Point regionStart;
        BuildClassFilteredFrame(prepared, sharedImageRegion, record->imageSettings, trainingPicture, regionStart);
        if (trainingPicture.empty()) {
            return fail("Reference contour training failed: selected ROI is empty.");
        }
        // The selected class's profile is applied to the runtime only after its region cut
        // produced a picture.
        ApplySelectedObjectClassProfileToRuntime();
    } else {
        imageFilter.DoFilter(picture, trainingPicture);
    }

    // The contour detector takes the selected class and its paths from the
    // file: pending class changes must be there first, or the pictures could
    // replace another class's reference.
    if (objectClassProfilesDirty) {
        if (!PersistObjectClassProfiles()) {
            return fail(kSettingsNotWritten);
        }
        objectClassProfilesDirty = false;
    }

    const bool trained = detector->createOriginalContoures(trainingPicture);
    // A contour detector supplies its own training text; other detectors get a generic saved or
    // failed text.
    if (const auto contour = std::dynamic_pointer_cast<DetectorContour>(detector)) {
        referenceContourStatusText = contour->trainingStatusText;
    } else {
        referenceContourStatusText = trained ? "Reference contour saved." : "Reference contour training failed.";
    }
    // A failed training persists nothing; the status text was set just above.
    if (!trained) {
        return false;
    }

    // The trained paths are copied into the class settings. If writing them fails, reloading the
    // profiles from file drops those in-memory changes, so the class record matches the file
    // again.
    SyncSelectedOriginalContourSettingsAfterTraining();
    if (!PersistObjectClassProfiles()) {
        // The pictures are on disk but the class does not say so: not saved.
        referenceContourStatusText = kSettingsNotWritten;
        LoadObjectClassProfiles();
        return false;
    }
    // The path is usually unchanged, so the preview cache is invalidated explicitly to re-read the
    // newly written pictures.
    InvalidateSelectedReferenceContourCache();
    InvalidateDetectionResults();
    return true;
}
