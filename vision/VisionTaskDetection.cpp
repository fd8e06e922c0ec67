// Detected objects of a pass: the class cut-outs, the contour evaluation, robot
// poses, ranking and the snapshot.
#include "vision/VisionTask.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "vision/DetectorContour.h"
#include "vision/Numbers.h"
#include "vision/VisionTaskInternal.h"
#include "vision/VisionTaskPictures.h"

namespace {

// Turns one pass's prepared picture into ranked detected objects and publishes the result.
// EvaluateActiveContourClasses cuts the shared region once and converts it to HSV once, then runs
// the contour detector for each released class with an active colour selection, blanking that
// class's background in copies if asked. Each candidate becomes a DetectedObject whose robot pose
// comes from ComputeObjectPose, and RankDetectedObjects keeps the best kMaxObjects with the
// primary at index 0. Outlines and candidates go into PassPictures for later drawing.
// PublishDetectionSnapshot then copies the result under snapshotMutex, raising a sequence number
// that InvalidateDetectionResults raises as well.
constexpr double kDegreesToRadians = 0.017453292519943295;
// The tolerance handed to the policy when two scores are compared.
constexpr double kRankingEpsilon = 0.000001;
// The ranked list is cut to this many objects.
constexpr std::size_t kMaxObjects = 10;
// The per-class candidate limit handed to DetectForClass.
constexpr unsigned kCandidateBudget = 10;
// An overview narrower than this is scaled up for display: 640 columns gives a scale of 1.5.
constexpr int kOverviewMinColumns = 960;

// The region clamped into the picture.
cv::Rect ClampedRegion(const cv::Mat& picture, const VisionTask::RegionSettings& region)
{
    return Filter::ClampedRegion(cv::Rect(region.startX, region.startY, region.widthX, region.widthY), picture.size());
}

// The pixels of an HSV picture inside a class's background range.
cv::Mat BackgroundMask(const cv::Mat& hsv, const VisionTask::ImageSettings& settings)
{
    // The mask is 255 where all three channels lie within the inclusive bounds; setTo with it
    // blanks exactly those pixels.
    cv::Mat mask;
    cv::inRange(
        hsv, cv::Scalar(settings.colorMinHBackground, settings.colorMinSBackground, settings.colorMinVBackground),
        cv::Scalar(settings.colorMaxHBackground, settings.colorMaxSBackground, settings.colorMaxVBackground), mask);
    return mask;
}

// Scales in float and rounds each coordinate: (100, 50) at 1.5 gives (150, 75).
cv::Point ScaledPoint(const cv::Point& point, float t)
{
    return cv::Point(Numbers::RoundToInt(static_cast<float>(point.x) * t),
                     Numbers::RoundToInt(static_cast<float>(point.y) * t));
}

// Keeps the detector's outline record set for one scope, whatever ends it.
class OutlineRecordScope {
public:
    // Points the detector at the record for the scope's lifetime. Copying is deleted, so only one
    // scope clears the pointer, and the detector never keeps a pointer to outlines after the loop.
    OutlineRecordScope(DetectorContour& detector, DetectorContour::OutlineRecord* record) : detector(detector)
    {
        detector.outlineRecord = record;
    }
    ~OutlineRecordScope() { detector.outlineRecord = nullptr; }
    OutlineRecordScope(const OutlineRecordScope&) = delete;
    OutlineRecordScope& operator=(const OutlineRecordScope&) = delete;

private:
    // A reference, so the detector must outlive the scope.
    DetectorContour& detector;
};

}  // namespace

// --- Frame builders
// ------------------------------------------------------------

namespace VisionTaskInternal {

// An empty prepared picture gives an empty output and an origin of (0, 0). Otherwise regionStart
// is the clamped region's top-left corner in prepared-picture coordinates.
void BuildClassFilteredFrame(const cv::Mat& prepared, const VisionTask::RegionSettings& region,
                             const VisionTask::ImageSettings& imageSettings, cv::Mat& out, cv::Point& regionStart)
{
    if (prepared.empty()) {
        out = cv::Mat();
        regionStart = cv::Point(0, 0);
        return;
    }
    const cv::Rect rect = ClampedRegion(prepared, region);
    regionStart = rect.tl();
    // A fresh picture: the caller may still hand out the previous one.
    out = prepared(rect).clone();
    // Background pixels become black in the copy; the prepared picture itself is not touched.
    if (imageSettings.removeBackground) {
        cv::Mat hsv;
        cv::cvtColor(out, hsv, cv::COLOR_BGR2HSV);
        out.setTo(cv::Scalar::all(0), BackgroundMask(hsv, imageSettings));
    }
}

}  // namespace VisionTaskInternal

using VisionTaskInternal::BuildClassFilteredFrame;
using VisionTaskInternal::HasActiveContourSelection;
using VisionTaskInternal::NormalizeRegionSettings;
using VisionTaskInternal::RuntimeProfileOf;

// --- Contour evaluation
// ----------------------------------------------------------

void VisionTask::EvaluateActiveContourClasses()
{
    // Every pass result is cleared first, so an early return leaves empty results. A scale of 0
    // marks the cut-out as unscaled.
    detectedObjects.clear();
    primaryIndex = -1;
    detectionBinaryFrame = cv::Mat();
    filteredDisplayFrame = cv::Mat();
    selectedClassFilteredFrame = cv::Mat();
    selectedClassFilteredFrameScale = 0;
    selectedClassMask = cv::Mat();

    // Only a contour detector is evaluated. Any other detector returns here with the cleared
    // results, and the snapshot is not touched.
    const std::shared_ptr<DetectorContour> contour = std::dynamic_pointer_cast<DetectorContour>(detector);
    if (!contour) {
        return;
    }
    // The outlines go into the pass's record, and what the pictures need to be
    // drawn when shown stays in the pass's sources.
    if (!passPictures) {
        passPictures = std::make_shared<PassPictures>();
    }
    PassPictures& pictures = *passPictures;
    // The PassPictures object is reused across passes and emptied each time.
    pictures.Clear();
    pictures.labeller = contour;

    // The filter's picture is the prepared picture plus the region frame, which
    // lies outside the filter's region; while the shared region lies inside
    // that one, the pass's filtered picture serves without turning, adjusting
    // and blurring a second time.
    cv::Mat prepared;
    if (!frame.empty() && RegionLiesInsideFilterRegion(frame.size())) {
        prepared = frame;
    } else {
        // The unfiltered frame is preferred; frame is used only when no unfiltered frame exists.
        imageFilter.Prepare(unfilteredFrame.empty() ? frame : unfilteredFrame, prepared);
    }
    // The shared region is clamped to the picture actually cut, before any cut is made.
    NormalizeRegionSettings(sharedImageRegion, prepared.cols, prepared.rows);

    // The selected class's cut-out receives the outlines of every searched class.
    cv::Mat selectedCut;
    cv::Point regionStart;
    if (const ObjectClassProfile* selected = GetSelectedObjectClassProfile()) {
        BuildClassFilteredFrame(prepared, sharedImageRegion, selected->imageSettings, selectedCut, regionStart);
    }
    // With no selected profile or an empty prepared picture, a copy of the filtered region frame
    // stands in.
    if (selectedCut.empty()) {
        selectedCut = filteredRegionFrame.clone();
    }
    // Nothing draws on the cut-out, so it may be shared.
    selectedClassFilteredFrame = selectedCut;

    // Every class cuts the same region out of the same picture, so one HSV
    // conversion serves all; a class with background removal blanks its
    // background in a copy (black is black in HSV as well).
    cv::Rect region;
    cv::Mat regionHsv;
    // With an empty prepared picture, region stays empty and every class is skipped in the loop
    // below.
    if (!prepared.empty()) {
        region = ClampedRegion(prepared, sharedImageRegion);
        cv::cvtColor(prepared(region), regionHsv, cv::COLOR_BGR2HSV);
    }

    std::vector<DetectorContour::DetectionCandidate> candidates;
    cv::Mat classCut;
    cv::Mat classHsv;
    {
        const OutlineRecordScope recording(*contour, &pictures.outlines);
        // Classes are visited in release order, which decides the order in which candidates are
        // appended.
        for (const ObjectClassProfile* profile : GetReleasedContourClassProfiles()) {
            const bool isSelected = profile->classId == selectedObjectClassId;
            // A class without an active selection finds nothing; if it is the selected class, it
            // still gets an all-zero mask sized like the cut-out.
            if (!(profile->hasContourSelection && HasActiveContourSelection(profile->contourSettings))) {
                if (isSelected && selectedClassMask.empty()) {
                    selectedClassMask = cv::Mat::zeros(selectedCut.size(), CV_8UC1);
                }
                continue;
            }
            if (prepared.empty()) {
                continue;
            }
            const DetectorContour::RuntimeClassProfile runtime = RuntimeProfileOf(*profile);
            const cv::Point2f offset = TransformOffsetToCamera(profile->offsetX, profile->offsetY, profile->offsetZ);
            const cv::Mat* hsv = &regionHsv;
            // A view into prepared, with no copy. Background removal clones it first, so setTo
            // never blanks the shared picture.
            classCut = prepared(region);
            if (profile->imageSettings.removeBackground) {
                const cv::Mat background = BackgroundMask(regionHsv, profile->imageSettings);
                classCut = classCut.clone();
                classCut.setTo(cv::Scalar::all(0), background);
                // copyTo reuses classHsv's buffer from class to class when the size matches.
                regionHsv.copyTo(classHsv);
                classHsv.setTo(cv::Scalar::all(0), background);
                hsv = &classHsv;
            }
            // Only the selected class gets the mask pointer; the other classes pass nullptr.
            const std::vector<DetectorContour::DetectionCandidate> found = contour->DetectForClass(
                runtime, overviewFrame, classCut, *hsv, overviewFrame, detectionBinaryFrame, offset, region.tl(),
                &selectedCut, isSelected ? &selectedClassMask : nullptr, kCandidateBudget);
            for (const DetectorContour::DetectionCandidate& candidate : found) {
                detectedObjects.push_back(BuildDetectedObject(*profile, profile->classId, candidate.center,
                                                              candidate.angle, candidate.sizeRatio,
                                                              candidate.matchValue));
            }
            candidates.insert(candidates.end(), found.begin(), found.end());
            // Trimming as soon as the list grows past kMaxObjects keeps the insertion sort short.
            // The candidates vector is not trimmed, so the pictures keep every candidate.
            if (detectedObjects.size() > kMaxObjects) {
                RankDetectedObjects();
            }
        }
    }
    // The final ranking also sets primaryIndex, to -1 when nothing was found.
    RankDetectedObjects();

    // Zero-filled when no class wrote a binary frame, sized like the filtered region frame.
    if (detectionBinaryFrame.empty()) {
        detectionBinaryFrame = cv::Mat::zeros(filteredRegionFrame.size(), CV_8UC1);
    }
    if (selectedClassMask.empty()) {
        selectedClassMask = cv::Mat::zeros(filteredRegionFrame.size(), CV_8UC1);
    }

    if (!overviewFrame.empty() && overviewFrame.cols < kOverviewMinColumns) {
        // Example: 640 columns gives t = 960 / 640 = 1.5. The candidate points are scaled now,
        // while the pictures are only flagged for scaling.
        const float t = static_cast<float>(kOverviewMinColumns) / static_cast<float>(overviewFrame.cols);
        // The pictures are enlarged only when drawn, the cut-out when handed out.
        pictures.enlarge = true;
        pictures.scale = t;
        selectedClassFilteredFrameScale = t;
        for (DetectorContour::DetectionCandidate& candidate : candidates) {
            candidate.center = ScaledPoint(candidate.center, t);
            candidate.tip = ScaledPoint(candidate.tip, t);
            candidate.roiOffset = ScaledPoint(candidate.roiOffset, t);
        }
    }
    // Shares pixel data with selectedClassFilteredFrame.
    filteredDisplayFrame = selectedCut;
    pictures.candidates = std::move(candidates);
    pictures.prepared = true;
    SyncLegacyDetectorState();
}

bool VisionTask::RegionLiesInsideFilterRegion(const cv::Size& picture) const
{
    // A picture with no area can hold no region.
    if (picture.width < 1 || picture.height < 1) {
        return false;
    }
    VisionTask::RegionSettings shared = sharedImageRegion;
    NormalizeRegionSettings(shared, picture.width, picture.height);
    const cv::Rect region(shared.startX, shared.startY, shared.widthX, shared.widthY);
    const cv::Rect filter(imageFilter.startX, imageFilter.startY, imageFilter.widthX, imageFilter.widthY);
    // The intersection equals the region only when the region lies wholly inside the filter:
    // filter (0,0,640,480) and region (10,10,100,100) give true.
    return filter.width >= 1 && filter.height >= 1 && (region & filter) == region;
}

cv::Mat VisionTask::SelectedClassFilteredFrameAsShown() const
{
    if (selectedClassFilteredFrameScale <= 0 || selectedClassFilteredFrame.empty()) {
        // Unscaled or empty frames are cloned, so callers never hold the stored pixels.
        return selectedClassFilteredFrame.clone();
    }
    cv::Mat shown;
    cv::resize(selectedClassFilteredFrame, shown,
               PassPictures::Scaled(selectedClassFilteredFrame.size(), selectedClassFilteredFrameScale), 0, 0,
               cv::INTER_CUBIC);
    return shown;
}

// --- Objects
// ---------------------------------------------------------------------

void VisionTask::ComputeObjectPose(const ObjectClassProfile& profile, const cv::Point& center, double angle,
                                   DetectedObject& object)
{
    cv::Point2f p(static_cast<float>(center.x), static_cast<float>(center.y));
    // The point is turned by the quarter turns between the filter rotation and the calibration
    // rotation before the transform; a k of 0 leaves it as it is.
    const int k = Numbers::ReduceQuarterTurns(imageFilter.rotation - calibRotation);
    if (k > 0) {
        RotatePoints(p, k);
    }
    const cv::Point3f robot = TransformToRobot(p.x, p.y, 0);

    double sn = 0;
    double cs = 1;
    // A negative angle means no angle, so the offsets are applied unturned (sin 0, cos 1).
    if (angle >= 0) {
        sn = std::sin(angle * kDegreesToRadians);
        cs = std::cos(angle * kDegreesToRadians);
    }
    // The offsets turn with the object: offset (10, 0) at 90 degrees adds about 0 to x and
    // subtracts 10 from y.
    object.x = static_cast<float>(robot.x + (profile.offsetX * cs + profile.offsetY * sn));
    object.y = static_cast<float>(robot.y + (profile.offsetY * cs - profile.offsetX * sn));
    object.z = static_cast<float>(robot.z + profile.offsetZ);

    // The orientation comes from the first robot calibration point, or is zero without one.
    if (!robCalibPoints.empty()) {
        object.A = robCalibPoints.front().A;
        object.B = robCalibPoints.front().B;
        object.C = robCalibPoints.front().C;
    } else {
        object.A = object.B = object.C = 0;
    }

    // The distance from the robot origin, summed in float with fused multiply-adds.
    float sum = object.y * object.y;
    sum = std::fma(object.x, object.x, sum);
    sum = std::fma(object.z, object.z, sum);
    object.distance = static_cast<double>(std::sqrt(sum));
}

VisionTask::DetectedObject VisionTask::BuildDetectedObject(const ObjectClassProfile& profile, int classId,
                                                           const cv::Point& center, double angle, double scalePercent,
                                                           double matchValue)
{
    DetectedObject object;
    object.classId = classId;
    object.pixelX = center.x;
    object.pixelY = center.y;
    object.angle = angle;
    // -1 with hasRobotAngle left false means no robot angle.
    object.robotAngle = -1;
    object.scalePercent = scalePercent;
    object.matchValue = matchValue;
    ComputeObjectPose(profile, center, angle, object);
    // Only contour mode builds objects here, so only here is there a robot angle;
    // it may be negative with a negative angle offset, hence the flag.
    if (profile.contourSettings.angleRange > 0 && angle >= 0) {
        object.robotAngle = profile.offsetAngle + angle;
        object.hasRobotAngle = true;
    }
    return object;
}

// --- Ranking
// ---------------------------------------------------------------------

bool VisionTask::HasContourQualityScore(const DetectedObject& object) const { return object.matchValue >= 0; }

// Maps each object to a ranking candidate. The score is matchValue, and an object counts as having
// one only when that value is non-negative.
bool VisionTask::IsDetectedObjectPreferred(const DetectedObject& a, const DetectedObject& b) const
{
    auto ranked = [this](const DetectedObject& o) {
        VisionRuntimePolicy::RankedDetectionCandidate candidate;
        candidate.hasScore = HasContourQualityScore(o);
        candidate.score = o.matchValue;
        candidate.distance = o.distance;
        candidate.classId = o.classId;
        candidate.pixelX = o.pixelX;
        candidate.pixelY = o.pixelY;
        return candidate;
    };
    return VisionRuntimePolicy::IsCandidatePreferred(ranked(a), ranked(b), kRankingEpsilon);
}

void VisionTask::RankDetectedObjects()
{
    // The tolerance makes the order intransitive (0.2, 0.2000008 and
    // 0.2000016 may form a cycle), which the standard sorts forbid. A stable
    // insertion sort is sound for any relation, and the list stays short.
    for (std::size_t i = 1; i < detectedObjects.size(); ++i) {
        // Walks left while object i is preferred over its neighbour. rotate then moves i to
        // position j and shifts the rest right in their order, so ties keep their place.
        std::size_t j = i;
        while (j > 0 && IsDetectedObjectPreferred(detectedObjects[i], detectedObjects[j - 1])) {
            --j;
        }
        if (j != i) {
            std::rotate(detectedObjects.begin() + static_cast<std::ptrdiff_t>(j),
                        detectedObjects.begin() + static_cast<std::ptrdiff_t>(i),
                        detectedObjects.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    if (detectedObjects.size() > kMaxObjects) {
        detectedObjects.resize(kMaxObjects);
    }
    // The best object is always first, so the primary index is 0 whenever any object remains.
    primaryIndex = detectedObjects.empty() ? -1 : 0;
}

const VisionTask::DetectedObject* VisionTask::GetPrimaryDetectedObject() const
{
    // Guards against -1 and against an index left past the end of a trimmed list.
    if (primaryIndex < 0 || static_cast<std::size_t>(primaryIndex) >= detectedObjects.size()) {
        return nullptr;
    }
    return &detectedObjects[static_cast<std::size_t>(primaryIndex)];
}

// --- Snapshot
// --------------------------------------------------------------------

void VisionTask::PublishDetectionSnapshot()
{
    // The snapshot is built without the lock; only the final copy is locked.
    DetectionSnapshot snapshot;
    if (const DetectedObject* best = GetPrimaryDetectedObject()) {
        snapshot.hasObject = true;
        snapshot.classId = best->classId;
        // Until a calibration and its transforms stand, a pose would be
        // normalised pixels next to the robot base.
        if (cameraCalibrationValid && transformsUsable) {
            snapshot.hasPosition = true;
            snapshot.x = best->x;
            snapshot.y = best->y;
            snapshot.z = best->z;
            snapshot.A = best->A;
            snapshot.B = best->B;
            snapshot.C = best->C;
        }
        if (best->hasRobotAngle) {
            snapshot.hasAngle = true;
            snapshot.angle = best->robotAngle;
        }
        // The score field carries scalePercent; a negative value means no score.
        if (best->scalePercent >= 0) {
            snapshot.hasScore = true;
            snapshot.score = best->scalePercent;
        }
    }
    // Each class counts all its objects. The first object of a class in ranked order fills its
    // slot, so the slot holds that class's best object. Ids outside the slot array are ignored.
    for (const DetectedObject& object : detectedObjects) {
        if (object.classId < 1 || object.classId > static_cast<int>(snapshot.classSlots.size())) {
            continue;
        }
        ClassDetectionSlot& slot = snapshot.classSlots[static_cast<std::size_t>(object.classId - 1)];
        ++slot.count;
        if (slot.found) {
            continue;
        }
        slot.found = true;
        slot.x = object.x;
        slot.y = object.y;
        slot.z = object.z;
        slot.A = object.A;
        slot.B = object.B;
        slot.C = object.C;
        slot.angle = object.robotAngle;
        slot.score = object.scalePercent;
        slot.hasAngle = object.hasRobotAngle;
    }
    std::lock_guard<std::mutex> lock(snapshotMutex);
    // Each publish raises the sequence, so a reader can tell a new result from one it has already
    // seen.
    snapshot.sequence = detectionSnapshot.sequence + 1;
    detectionSnapshot = snapshot;
}

void VisionTask::InvalidateDetectionResults()
{
    std::lock_guard<std::mutex> lock(snapshotMutex);
    // Clearing also raises the sequence, so the empty state is told apart from the last result.
    const std::uint64_t sequence = detectionSnapshot.sequence + 1;
    detectionSnapshot = DetectionSnapshot();
    detectionSnapshot.sequence = sequence;
}

DetectionSnapshot VisionTask::GetDetectionSnapshot() const
{
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return detectionSnapshot;
}

int VisionTask::GetDetectedObjectClassId() const
{
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return detectionSnapshot.classId;
}

int VisionTask::GetNumberOfObjects() const
{
    std::lock_guard<std::mutex> lock(snapshotMutex);
    // At most one object is reported, however many were detected.
    return detectionSnapshot.hasObject ? 1 : 0;
}

cv::Vec6f VisionTask::GetResultTarget() const
{
    std::lock_guard<std::mutex> lock(snapshotMutex);
    const DetectionSnapshot& s = detectionSnapshot;
    // Returns the stored pose fields as they are, even when hasPosition is false.
    return cv::Vec6f(s.x, s.y, s.z, s.A, s.B, s.C);
}
