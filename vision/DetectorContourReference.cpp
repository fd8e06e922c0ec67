// Reference contour of a class: paths, cache, profile hand-over, training and
// loading.
#include "vision/DetectorContour.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/AtomicFile.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

// One picture of a training: where it goes, what it is, and its temporary
// waiting to replace the target.
struct TrainingPicture {
    // Target file of this picture.
    std::string path;
    // Not owned; the caller's picture must outlive the training call.
    const cv::Mat* picture;
    // Names the picture in the failure status text.
    const char* label;
    // Encoded bytes waiting in a temporary file until Commit or Discard.
    AtomicFile::Pending pending;
};

// Encodes the picture in the format the extension of `target` names; false
// for an extension that names none.
bool EncodePicture(const std::string& target, const cv::Mat& picture, std::vector<unsigned char>& bytes)
{
    // The extension keeps its dot, e.g. ".bmp"; an encoder error thrown as cv::Exception becomes
    // false.
    try {
        return cv::imencode(fs::path(target).extension().string(), picture, bytes);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

// Derives the preview and binary file names from a reference picture path: the class-one path has
// fixed names for "Drawn" and "Bin", and any other path gets the suffix after its stem in the same
// directory, keeping its extension or using .bmp; e.g. ./Data/contourOrigClass3.bmp with "Drawn"
// gives ./Data/contourOrigClass3Drawn.bmp, and an empty path gives an empty string.
std::string DetectorContour::GetReferenceContourVariantPath(const std::string& path, const std::string& suffix)
{
    if (path.empty()) {
        return std::string();
    }
    if (path == kClassOneReferenceContourPath) {
        if (suffix == "Drawn") {
            return "./Data/contourOrigDrawn1.bmp";
        }
        if (suffix == "Bin") {
            return "./Data/contourOrigBin.bmp";
        }
    }
    const fs::path reference(path);
    std::string extension = reference.extension().string();
    if (extension.empty()) {
        extension = ".bmp";
    }
    const fs::path name(reference.stem().string() + suffix + extension);
    return (reference.parent_path() / name).generic_string();
}

void DetectorContour::updateReferenceContourPaths()
{
    // Only an empty path is filled: ids below 2 share the class-one path, and id 4 gives
    // ./Data/contourOrigClass4.bmp; the two variant paths are derived again on each call.
    if (referenceContourPath.empty()) {
        referenceContourPath =
            selectedClassId < 2 ? std::string(kClassOneReferenceContourPath)
                                : (fs::path("./Data") / ("contourOrigClass" + std::to_string(selectedClassId) + ".bmp"))
                                      .generic_string();
    }
    referenceContourDrawnPath = GetReferenceContourVariantPath(referenceContourPath, "Drawn");
    referenceContourBinaryPath = GetReferenceContourVariantPath(referenceContourPath, "Bin");
}

// The cache is keyed by the reference path; an unknown path returns false without touching the
// member list, while a path known to have no contour clears it.
bool DetectorContour::TryUseCachedReferenceContour()
{
    const auto found = referenceContourCache.find(referenceContourPath);
    if (found == referenceContourCache.end() || !found->second.known) {
        return false;
    }
    if (!found->second.hasContour) {
        referenceContours.clear();
        return false;
    }
    referenceContours = found->second.contours;
    referenceAngle = found->second.referenceAngle;
    return !referenceContours.empty();
}

void DetectorContour::StoreReferenceContourInCache()
{
    // operator[] creates the entry when the path has none.
    CachedReferenceContour& entry = referenceContourCache[referenceContourPath];
    entry.contours = referenceContours;
    entry.referenceAngle = referenceAngle;
    entry.hasContour = !referenceContours.empty();
    entry.known = true;
}

void DetectorContour::MarkReferenceContourMissing()
{
    // A known entry with no contour, so TryUseCachedReferenceContour clears the list and returns
    // false for this path.
    referenceContourCache[referenceContourPath] = CachedReferenceContour{Contours(), 0, false, true};
}

int DetectorContour::GetCachedReferenceContourCount() const
{
    // Counts paths known to have a contour; paths recorded as missing are not counted.
    int count = 0;
    for (const auto& entry : referenceContourCache) {
        if (entry.second.known && entry.second.hasContour) {
            ++count;
        }
    }
    return count;
}

void DetectorContour::CopyProfile(const RuntimeClassProfile& profile)
{
    selectedClassId = profile.classId;
    className = profile.className;
    useReferenceContour = profile.useReferenceContour;
    colorMinH = profile.colorMinH;
    colorMinS = profile.colorMinS;
    colorMinV = profile.colorMinV;
    colorMaxH = profile.colorMaxH;
    colorMaxS = profile.colorMaxS;
    colorMaxV = profile.colorMaxV;
    testContours = profile.testContours;
    maxContourMatchValue = profile.maxContourMatchValue;
    filterByArea = profile.filterByArea;
    minArea = profile.minArea;
    maxArea = profile.maxArea;
    angleRange = profile.angleRange;
    originalColorMinH = profile.originalColorMinH;
    originalColorMinS = profile.originalColorMinS;
    originalColorMinV = profile.originalColorMinV;
    originalColorMaxH = profile.originalColorMaxH;
    originalColorMaxS = profile.originalColorMaxS;
    originalColorMaxV = profile.originalColorMaxV;
    originalFilterByArea = profile.originalFilterByArea;
    originalMinArea = profile.originalMinArea;
    originalMaxArea = profile.originalMaxArea;
    // The rotation is stored reduced by Numbers::ReduceQuarterTurns.
    contourRotation = Numbers::ReduceQuarterTurns(profile.contourRotation);
    // An empty path here is filled from the class id by updateReferenceContourPaths.
    referenceContourPath = profile.referenceContourPath;
}

bool DetectorContour::ApplyRuntimeClassProfile(const RuntimeClassProfile& profile)
{
    // The image and calibration rotations are not part of a profile.
    CopyProfile(profile);
    // Paths first, as the cache is keyed by them; then the previous class's contour is dropped so
    // a cache miss leaves the list empty rather than holding another class's shape.
    updateReferenceContourPaths();
    referenceContours.clear();
    return TryUseCachedReferenceContour();
}

bool DetectorContour::ApplyClassProfile(const RuntimeClassProfile& profile)
{
    // Same as ApplyRuntimeClassProfile.
    return ApplyRuntimeClassProfile(profile);
}

bool DetectorContour::EnsureOriginalContourLoaded(bool reloadSettings)
{
    // Memory, then cache, then the picture on disk.
    if (!referenceContours.empty() || TryUseCachedReferenceContour()) {
        return true;
    }
    return createOriginalContouresInternal(cv::Mat(), reloadSettings);
}

// A non-empty frame trains a new reference from it; an empty one loads the reference picture from
// disk, both after reloading settings.
bool DetectorContour::createOriginalContoures(cv::Mat frame) { return createOriginalContouresInternal(frame, true); }

void DetectorContour::DebugLine(const std::string& line) const
{
    if (enableDebugLogging) {
        Log::Out(line);
    }
}

// Ids below 1 are shown as class 1.
std::string DetectorContour::ClassLabel() const { return std::to_string(selectedClassId < 1 ? 1 : selectedClassId); }

bool DetectorContour::MatchesFailedExtraction(const FailedExtraction& failed, const FileStamp& stamp) const
{
    // A failure is reused only for the same file stamp and the same training-time colour bounds
    // and area settings; any change forces a new extraction.
    return failed.stamp == stamp && failed.colors[0] == originalColorMinH && failed.colors[1] == originalColorMinS &&
           failed.colors[2] == originalColorMinV && failed.colors[3] == originalColorMaxH &&
           failed.colors[4] == originalColorMaxS && failed.colors[5] == originalColorMaxV &&
           failed.filterByArea == originalFilterByArea && failed.minArea == originalMinArea &&
           failed.maxArea == originalMaxArea;
}

void DetectorContour::RememberFailedExtraction(const FileStamp& stamp, bool unreadable, std::size_t contourCount)
{
    // One remembered failure per reference path, replaced on each new failure.
    FailedExtraction& failed = failedExtractions[referenceContourPath];
    failed.stamp = stamp;
    failed.colors[0] = originalColorMinH;
    failed.colors[1] = originalColorMinS;
    failed.colors[2] = originalColorMinV;
    failed.colors[3] = originalColorMaxH;
    failed.colors[4] = originalColorMaxS;
    failed.colors[5] = originalColorMaxV;
    failed.filterByArea = originalFilterByArea;
    failed.minArea = originalMinArea;
    failed.maxArea = originalMaxArea;
    failed.unreadable = unreadable;
    failed.contourCount = contourCount;
}

bool DetectorContour::ReportLoadFailure(bool unreadable, std::size_t contourCount, bool loadMode)
{
    // An unreadable picture and a wrong contour count give different status texts; both clear the
    // reference contour and return false.
    if (unreadable) {
        DebugLine("No contour saved right now");
        trainingStatusText = "No reference contour available for class " + ClassLabel() + ".";
    } else {
        DebugLine("original contour could not be clearly identified. Number of contours found" +
                  std::to_string(contourCount));
        trainingStatusText = "Training failed for class " + ClassLabel() + ": expected exactly 1 contour, found " +
                             std::to_string(contourCount) + ".";
    }
    referenceContours.clear();
    // Only in load mode is the path recorded as missing in the cache; a failed training has
    // written nothing, so the cache entry stays as it was.
    if (loadMode) {
        MarkReferenceContourMissing();
    }
    return false;
}

bool DetectorContour::WriteTrainingPictures(const cv::Mat& frame, const cv::Mat& preview, const cv::Mat& objectTurned)
{
    // The reference picture, its preview with the outline, and the turned binary object, each
    // written to its own derived path.
    TrainingPicture pictures[] = {
        {referenceContourPath, &frame, "reference contour image", {}},
        {referenceContourDrawnPath, &preview, "reference contour preview", {}},
        {referenceContourBinaryPath, &objectTurned, "reference contour binary image", {}},
    };
    // Any failure discards all three pending files and sets the status text, so no partial set of
    // new pictures is committed by this step.
    auto fail = [&](const std::string& reason) {
        for (TrainingPicture& picture : pictures) {
            picture.pending.Discard();
        }
        trainingStatusText = "Training failed for class " + ClassLabel() + ": " + reason + ".";
        return false;
    };

    // All three go to temporary files first; the previous set is replaced
    // only once every new picture is on disk.
    for (TrainingPicture& picture : pictures) {
        const fs::path parent = fs::path(picture.path).parent_path();
        if (!parent.empty()) {
            std::error_code error;
            // Errors come back in error instead of as exceptions.
            fs::create_directories(parent, error);
            if (error) {
                return fail(std::string("could not prepare ") + picture.label + " path");
            }
        }
        std::error_code error;
        // A directory at the target path cannot be replaced by a picture.
        if (fs::is_directory(picture.path, error)) {
            return fail(std::string("could not write ") + picture.label);
        }
        picture.pending =
            AtomicFile::Prepare(picture.path, [&picture](const std::string& target, std::vector<unsigned char>& bytes) {
                return EncodePicture(target, *picture.picture, bytes);
            });
        if (!picture.pending.Ready()) {
            return fail(std::string("could not write ") + picture.label);
        }
    }
    // Commits start only after all three pictures have been encoded into temporary files.
    for (TrainingPicture& picture : pictures) {
        if (!picture.pending.Commit()) {
            return fail(std::string("could not write ") + picture.label);
        }
    }
    return true;
}

// An empty frame loads the reference from its picture on disk; a non-empty frame trains from it,
// taking the current settings as training settings and writing the pictures. Both threshold with
// the training-time colours, need exactly one contour, derive the reference angle and store the
// result in the cache.
bool DetectorContour::createOriginalContouresInternal(cv::Mat frame, bool reloadSettings)
{
    DebugLine("Create Original Contour");
    if (reloadSettings) {
        updateFilterParameter();
    }
    updateReferenceContourPaths();

    const bool loadMode = frame.empty();
    bool replaced = false;
    cv::Mat source = frame;
    FileStamp stamp;
    if (loadMode) {
        // A cache hit, contour or known absence, answers without touching the disk.
        if (TryUseCachedReferenceContour()) {
            return true;
        }
        stamp = StampOf(referenceContourPath);
        if (!stamp.exists) {
            DebugLine("Reference contour file missing: " + referenceContourPath);
            trainingStatusText = "No reference contour available for class " + ClassLabel() + ".";
            referenceContours.clear();
            MarkReferenceContourMissing();
            return false;
        }
        // A picture that did not give a contour last time gives the same
        // answer while neither it nor the training-time settings changed. The
        // diagnostic mask needs the real extraction.
        const auto failed = failedExtractions.find(referenceContourPath);
        if (!enableDiagnosticImages && failed != failedExtractions.end() &&
            MatchesFailedExtraction(failed->second, stamp)) {
            return ReportLoadFailure(failed->second.unreadable, failed->second.contourCount, true);
        }
        // Loaded as a three-channel colour picture, as the HSV conversion below expects.
        source = cv::imread(referenceContourPath, cv::IMREAD_COLOR);
        if (source.empty()) {
            RememberFailedExtraction(stamp, true, 0);
            return ReportLoadFailure(true, 0, true);
        }
    } else {
        // Decides between "Saved" and "Replaced" in the status text.
        replaced = SettingsFile::IsRegularFile(referenceContourPath);
        // What the detector uses now becomes what the reference was trained with.
        originalColorMinH = colorMinH;
        originalColorMinS = colorMinS;
        originalColorMinV = colorMinV;
        originalColorMaxH = colorMaxH;
        originalColorMaxS = colorMaxS;
        originalColorMaxV = colorMaxV;
        originalMinArea = minArea;
        originalMaxArea = maxArea;
        originalFilterByArea = filterByArea;
        contourRotation = rotation;
    }

    cv::Mat hsv;
    cv::cvtColor(source, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask;
    cv::inRange(hsv, cv::Scalar(originalColorMinH, originalColorMinS, originalColorMinV, 0),
                cv::Scalar(originalColorMaxH, originalColorMaxS, originalColorMaxV, 0), mask);
    if (enableDiagnosticImages) {
        // A diagnostic picture that cannot be written changes nothing.
        AtomicFile::Write("./Data/Testbild1.bmp",
                          [&mask](const std::string& target, std::vector<unsigned char>& bytes) {
                              return EncodePicture(target, mask, bytes);
                          });
    }
    Contours contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    // Same inclusive bounds as the area test in detection, but with the training-time values.
    if (originalFilterByArea) {
        Contours kept;
        for (Contour& contour : contours) {
            const double area = std::fabs(cv::contourArea(contour));
            if (originalMinArea <= area && area <= originalMaxArea) {
                kept.push_back(std::move(contour));
            }
        }
        contours.swap(kept);
    }
    // Zero or several contours are rejected with their count; only in load mode is the failure
    // remembered against the file stamp.
    if (contours.size() != 1) {
        if (loadMode) {
            RememberFailedExtraction(stamp, false, contours.size());
        }
        return ReportLoadFailure(false, contours.size(), loadMode);
    }

    const cv::RotatedRect box = cv::minAreaRect(contours[0]);
    double angle = box.angle;
    // When the box is wider than tall, 90 degrees is added, so a box with angle 30, width 50 and
    // height 20 gives 120.
    if (box.size.height < box.size.width) {
        angle += 90;
    }

    if (!loadMode) {
        cv::Mat preview = frame.clone();
        cv::drawContours(preview, contours, -1, cv::Scalar(255, 255, 0), 3, cv::LINE_8);
        cv::Mat object = cv::Mat::zeros(mask.size(), mask.type());
        // The filled outline ANDed with the mask keeps the object's own pixels, holes included,
        // and drops other blobs.
        cv::drawContours(object, contours, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        cv::bitwise_and(object, mask, object);
        cv::Mat objectTurned;
        // The binary picture is turned by the box angle truncated toward zero, without the
        // 90-degree adjustment.
        rotateImage(object, static_cast<int>(std::trunc(box.angle)), objectTurned);
        if (!WriteTrainingPictures(frame, preview, objectTurned)) {
            return false;
        }
        // The pictures on disk are new: forget what was known about the old ones.
        failedExtractions.erase(referenceContourPath);
        binaryReferences.erase(referenceContourBinaryPath);
        Log::Out("Parameters Saved as Original Contour Settings");
        trainingStatusText =
            std::string(replaced ? "Replaced" : "Saved") + " reference contour for class " + ClassLabel() + ".";
    }

    DebugLine("__________________Original contour created");
    // The single contour and its angle become the reference and go into the cache under the
    // current path.
    referenceContours = std::move(contours);
    referenceAngle = angle;
    StoreReferenceContourInCache();
    return true;
}
