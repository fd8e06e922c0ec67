// The five object classes: validation, selection, enabling, rollout and the transfer into the runtime state.
#include "vision/VisionTask.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "vision/DetectorContour.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"
#include "vision/VisionTaskInternal.h"

namespace {

// Keeps the per-class profiles consistent and moves the selected one into the runtime detector.
// ValidateObjectClassProfiles rebuilds the list as one record per id from 1 to kClassCount in id
// order, repairs non-finite, out-of-range and contradictory fields, and reports whether anything
// changed. Selecting or enabling a class takes stateMutex, changes the list, then refreshes in
// order: dirty flag, rollout cache where enabling changes, runtime, and detection snapshot.
// RebuildContourRuntimeClassCache turns the enabled flags and the rollout limit into the released
// class ids that detection walks. The two Sync methods copy detector parameters back into the
// selected profile, and the taught values into its original settings.
constexpr double kBoundTolerance = 1e-6;

// An absolute tolerance, so 254.0000005 counts as 254; a NaN is never near anything.
bool Near(double a, double b) { return std::fabs(a - b) <= kBoundTolerance; }

// Compares all six bounds in the array's order: minimum H, S, V, then maximum H, S, V.
bool RangeIs(const VisionTask::ContourSettings& s, const std::array<double, 6>& range)
{
    return Near(s.colorMinH, range[0]) && Near(s.colorMinS, range[1]) && Near(s.colorMinV, range[2]) &&
           Near(s.colorMaxH, range[3]) && Near(s.colorMaxS, range[4]) && Near(s.colorMaxV, range[5]);
}

// The band that ResetContourSelection writes and IsNoSelectionState looks for;
// HasActiveContourSelection treats it as no selection.
constexpr std::array<double, 6> kResetRange{178, 254, 254, 179, 255, 255};
// Spans the whole range ClampBounds allows (H up to 179, S and V up to 255); it also counts as no
// selection.
constexpr std::array<double, 6> kFullRange{0, 0, 0, 179, 255, 255};

// min := clamp(min, 0, top); max := min when below it, else at most top.
void ClampBounds(double& minValue, double& maxValue, double top)
{
    minValue = std::clamp(minValue, 0.0, top);
    // Example with top 179: min 200 and max 150 give min 179, then max 150 is below it and becomes
    // 179.
    maxValue = maxValue < minValue ? minValue : std::min(maxValue, top);
}

// A value no clamp can repair (NaN passes every comparison) becomes the field's default.
bool ReplaceNonFinite(double& value, double fallback)
{
    if (std::isfinite(value)) {
        return false;
    }
    value = fallback;
    return true;
}

// Returns true if any field was replaced. Replacements come from a default-constructed profile,
// except the background bounds, which fall back to 0. Only the double fields listed here are
// checked.
bool ReplaceNonFiniteFields(VisionTask::ObjectClassProfile& record)
{
    const VisionTask::ObjectClassProfile defaults;
    bool repaired = false;
    // The OR keeps the flag set once any single field has been repaired.
    auto fix = [&repaired](double& value, double fallback) { repaired |= ReplaceNonFinite(value, fallback); };

    fix(record.offsetX, defaults.offsetX);
    fix(record.offsetY, defaults.offsetY);
    fix(record.offsetZ, defaults.offsetZ);
    fix(record.offsetAngle, defaults.offsetAngle);

    VisionTask::ContourSettings& c = record.contourSettings;
    const VisionTask::ContourSettings& dc = defaults.contourSettings;
    fix(c.colorMinH, dc.colorMinH);
    fix(c.colorMinS, dc.colorMinS);
    fix(c.colorMinV, dc.colorMinV);
    fix(c.colorMaxH, dc.colorMaxH);
    fix(c.colorMaxS, dc.colorMaxS);
    fix(c.colorMaxV, dc.colorMaxV);
    fix(c.maxContourMatchValue, dc.maxContourMatchValue);
    fix(c.minArea, dc.minArea);
    fix(c.maxArea, dc.maxArea);

    VisionTask::OriginalContourSettings& o = record.originalContourSettings;
    const VisionTask::OriginalContourSettings& dor = defaults.originalContourSettings;
    fix(o.colorMinH, dor.colorMinH);
    fix(o.colorMinS, dor.colorMinS);
    fix(o.colorMinV, dor.colorMinV);
    fix(o.colorMaxH, dor.colorMaxH);
    fix(o.colorMaxS, dor.colorMaxS);
    fix(o.colorMaxV, dor.colorMaxV);
    fix(o.minArea, dor.minArea);
    fix(o.maxArea, dor.maxArea);

    VisionTask::ImageSettings& i = record.imageSettings;
    // The background bounds fall back to 0, and ClampBounds later keeps each maximum at or above
    // its minimum.
    fix(i.colorMinHBackground, 0);
    fix(i.colorMinSBackground, 0);
    fix(i.colorMinVBackground, 0);
    fix(i.colorMaxHBackground, 0);
    fix(i.colorMaxSBackground, 0);
    fix(i.colorMaxVBackground, 0);
    return repaired;
}

constexpr double kNoSelectionMinArea = 100;

// True only for the exact state ResetContourSelection leaves. Validation uses this to tell whether
// a forced reset actually changed anything.
bool IsNoSelectionState(const VisionTask::ContourSettings& s)
{
    return RangeIs(s, kResetRange) && !s.testContours && s.filterByArea && Near(s.minArea, kNoSelectionMinArea);
}

}  // namespace

namespace VisionTaskInternal {

// Leaves maxArea, maxContourMatchValue and angleRange as they were. The minimum of 100 can
// therefore exceed maxArea, which ValidateObjectClassProfiles corrects afterwards.
void ResetContourSelection(VisionTask::ContourSettings& s)
{
    s.colorMinH = kResetRange[0];
    s.colorMinS = kResetRange[1];
    s.colorMinV = kResetRange[2];
    s.colorMaxH = kResetRange[3];
    s.colorMaxS = kResetRange[4];
    s.colorMaxV = kResetRange[5];
    s.testContours = false;
    s.filterByArea = true;
    s.minArea = kNoSelectionMinArea;
}

// Copies the profile field by field. Offsets, the enabled flag and imageSettings are not carried.
// A field added to either settings struct must also be copied here, or the detector never sees it.
DetectorContour::RuntimeClassProfile RuntimeProfileOf(const VisionTask::ObjectClassProfile& record)
{
    const VisionTask::ContourSettings& c = record.contourSettings;
    const VisionTask::OriginalContourSettings& o = record.originalContourSettings;
    DetectorContour::RuntimeClassProfile profile;
    profile.classId = record.classId;
    profile.className = record.className;
    profile.useReferenceContour = record.useReferenceContour;
    profile.colorMinH = c.colorMinH;
    profile.colorMinS = c.colorMinS;
    profile.colorMinV = c.colorMinV;
    profile.colorMaxH = c.colorMaxH;
    profile.colorMaxS = c.colorMaxS;
    profile.colorMaxV = c.colorMaxV;
    profile.testContours = c.testContours;
    profile.maxContourMatchValue = c.maxContourMatchValue;
    profile.filterByArea = c.filterByArea;
    profile.minArea = c.minArea;
    profile.maxArea = c.maxArea;
    profile.angleRange = c.angleRange;
    profile.originalColorMinH = o.colorMinH;
    profile.originalColorMinS = o.colorMinS;
    profile.originalColorMinV = o.colorMinV;
    profile.originalColorMaxH = o.colorMaxH;
    profile.originalColorMaxS = o.colorMaxS;
    profile.originalColorMaxV = o.colorMaxV;
    profile.originalFilterByArea = o.filterByArea;
    profile.originalMinArea = o.minArea;
    profile.originalMaxArea = o.maxArea;
    profile.contourRotation = o.contourRotation;
    profile.referenceContourPath = o.referenceContourPath;
    return profile;
}

bool HasActiveContourSelection(const VisionTask::ContourSettings& settings)
{
    // Looks only at the colour range. Test-contour and area settings do not count, and a range
    // within tolerance of either array is no selection.
    return !RangeIs(settings, kResetRange) && !RangeIs(settings, kFullRange);
}

void NormalizeRegionSettings(VisionTask::RegionSettings& region, int width, int height)
{
    // The region is replaced by its clamped form, so a region reaching past width by height
    // shrinks to the part inside the picture.
    const cv::Rect clamped = Filter::ClampedRegion(cv::Rect(region.startX, region.startY, region.widthX, region.widthY),
                                                   cv::Size(width, height));
    region = VisionTask::RegionSettings{clamped.x, clamped.y, clamped.width, clamped.height};
}

std::string GetDefaultReferenceContourPath(int classId)
{
    if (classId == 1) {
        return DetectorContour::kClassOneReferenceContourPath;
    }
    // For example, class 3 gives "./Data/contourOrigClass3.bmp"; class 1 uses the detector's own
    // constant instead.
    return "./Data/contourOrigClass" + std::to_string(classId) + ".bmp";
}

}  // namespace VisionTaskInternal

using VisionTaskInternal::GetDefaultReferenceContourPath;
using VisionTaskInternal::HasActiveContourSelection;
using VisionTaskInternal::NormalizeRegionSettings;
using VisionTaskInternal::ResetContourSelection;
using VisionTaskInternal::RuntimeProfileOf;

// For example, id 2 gives "Class 2".
std::string VisionTask::BuildDefaultClassName(int classId) const { return "Class " + std::to_string(classId); }

// Takes no lock itself. Afterwards, objectClassProfiles holds exactly kClassCount records ordered
// by id, so any pointer taken into the old vector is invalid. The return value is true whenever
// any record, the shared region or the selection was changed.
bool VisionTask::ValidateObjectClassProfiles()
{
    // A list of the wrong length counts as repaired even when each record in it is sound.
    bool repaired = objectClassProfiles.size() != static_cast<std::size_t>(kClassCount);

    std::array<const ObjectClassProfile*, kClassCount> slots{};
    for (const ObjectClassProfile& record : objectClassProfiles) {
        // An id outside 1..kClassCount is dropped, and so is any later duplicate: the first record
        // with an id wins its slot.
        if (record.classId < 1 || record.classId > kClassCount || slots[record.classId - 1] != nullptr) {
            repaired = true;
            continue;
        }
        slots[record.classId - 1] = &record;
    }

    std::vector<ObjectClassProfile> rebuilt;
    rebuilt.reserve(kClassCount);
    int enabledCount = 0;
    // Each id gets a record; an id with no valid record gets a default profile carrying that id.
    for (int id = 1; id <= kClassCount; ++id) {
        ObjectClassProfile record;
        if (slots[id - 1] != nullptr) {
            record = *slots[id - 1];
        } else {
            record.classId = id;
        }
        repaired |= ReplaceNonFiniteFields(record);
        // The name as the file keeps it, so memory and file hold the same name.
        repaired |= SettingsFile::KeepText(record.className);
        // A name that is empty after KeepText gets the default name, for example "Class 4".
        if (record.className.empty()) {
            record.className = BuildDefaultClassName(id);
            repaired = true;
        }

        ContourSettings& contour = record.contourSettings;
        ClampBounds(contour.colorMinH, contour.colorMaxH, 179);
        ClampBounds(contour.colorMinS, contour.colorMaxS, 255);
        ClampBounds(contour.colorMinV, contour.colorMaxV, 255);
        // The negated test also catches zero and negatives, which become 1.1.
        if (!(contour.maxContourMatchValue > 0)) {
            contour.maxContourMatchValue = 1.1;
        }
        // Negative minimum areas become 0.
        if (!(contour.minArea > 0)) {
            contour.minArea = 0;
        }
        // The maximum is raised to the minimum: min 500 with max 200 gives max 500.
        if (contour.minArea >= contour.maxArea) {
            contour.maxArea = contour.minArea;
        }
        // Only 90, 180 and 360 survive; anything else becomes 0, and BuildDetectedObject then
        // gives no robot angle.
        if (contour.angleRange != 90 && contour.angleRange != 180 && contour.angleRange != 360) {
            contour.angleRange = 0;
        }

        // A set flag with no active range only clears the flag and keeps the settings. A cleared
        // flag always forces the reset state, and counts as a repair only if that state was not
        // already there.
        if (record.hasContourSelection) {
            if (!HasActiveContourSelection(contour)) {
                record.hasContourSelection = false;
                repaired = true;
            }
        } else {
            if (!IsNoSelectionState(contour)) {
                repaired = true;
            }
            ResetContourSelection(contour);
        }
        // The no-selection minimum may pass a smaller maximum; an area filter
        // with min above max would admit nothing once a colour is taught.
        if (contour.minArea >= contour.maxArea) {
            contour.maxArea = contour.minArea;
        }

        // The reference flag follows testContours; after a reset, testContours is false, so the
        // flag is cleared too.
        if (record.useReferenceContour != contour.testContours) {
            record.useReferenceContour = contour.testContours;
            repaired = true;
        }

        OriginalContourSettings& original = record.originalContourSettings;
        ClampBounds(original.colorMinH, original.colorMaxH, 179);
        ClampBounds(original.colorMinS, original.colorMaxS, 255);
        ClampBounds(original.colorMinV, original.colorMaxV, 255);
        if (!(original.minArea > 0)) {
            original.minArea = 0;
        }
        if (original.minArea >= original.maxArea) {
            original.maxArea = original.minArea;
        }
        // An empty path gets the per-class default, so training and loading always have a file
        // name.
        if (original.referenceContourPath.empty()) {
            original.referenceContourPath = GetDefaultReferenceContourPath(record.classId);
            repaired = true;
        }

        ImageSettings& image = record.imageSettings;
        // The background bounds use the same HSV limits as the contour ranges.
        ClampBounds(image.colorMinHBackground, image.colorMaxHBackground, 179);
        ClampBounds(image.colorMinSBackground, image.colorMaxSBackground, 255);
        ClampBounds(image.colorMinVBackground, image.colorMaxVBackground, 255);

        if (record.enabled) {
            ++enabledCount;
        }
        rebuilt.push_back(std::move(record));
    }
    objectClassProfiles = std::move(rebuilt);

    // The one region shared by all classes is clamped to the active picture size; any change to it
    // counts as a repair.
    const RegionSettings before = sharedImageRegion;
    const cv::Size active = ActivePictureSize();
    NormalizeRegionSettings(sharedImageRegion, active.width, active.height);
    if (before.startX != sharedImageRegion.startX || before.startY != sharedImageRegion.startY ||
        before.widthX != sharedImageRegion.widthX || before.widthY != sharedImageRegion.widthY) {
        repaired = true;
    }

    // At least one class must be enabled. front() is class 1, because the list was just rebuilt in
    // id order.
    if (enabledCount == 0) {
        Log::Err("VisionTask: no enabled object class configured. Enabling class 1 as fallback.");
        objectClassProfiles.front().enabled = true;
        repaired = true;
    }

    // An out-of-range selection falls back to class 1.
    if (selectedObjectClassId < 1 || selectedObjectClassId > kClassCount) {
        selectedObjectClassId = 1;
        repaired = true;
    }
    if (GetSelectedObjectClassProfile() == nullptr) {
        selectedObjectClassId = objectClassProfiles.front().classId;
        repaired = true;
    }
    return repaired;
}

int VisionTask::GetSelectedObjectClassId() const
{
    // The lock makes the read consistent with writers that change the selection under the same
    // mutex.
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return selectedObjectClassId;
}

// A linear search that takes no lock. It returns nullptr when no record has the selected id. The
// pointer points into objectClassProfiles and becomes invalid when ValidateObjectClassProfiles
// replaces that vector.
const VisionTask::ObjectClassProfile* VisionTask::GetSelectedObjectClassProfile() const
{
    for (const ObjectClassProfile& record : objectClassProfiles) {
        if (record.classId == selectedObjectClassId) {
            return &record;
        }
    }
    return nullptr;
}

VisionTask::ObjectClassProfile* VisionTask::GetSelectedObjectClassProfile()
{
    // Reuses the const search; the cast is sound because this overload is only reached through a
    // non-const object.
    return const_cast<ObjectClassProfile*>(static_cast<const VisionTask*>(this)->GetSelectedObjectClassProfile());
}

std::vector<VisionTask::ObjectClassProfile> VisionTask::GetObjectClassProfiles() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Returns a copy, so callers can read it after the lock is released.
    return objectClassProfiles;
}

bool VisionTask::SelectObjectClass(int classId)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // An unknown id returns false and leaves the selection, the runtime and the snapshot
    // untouched.
    const bool known = std::any_of(objectClassProfiles.begin(), objectClassProfiles.end(),
                                   [classId](const ObjectClassProfile& record) { return record.classId == classId; });
    if (!known) {
        return false;
    }
    selectedObjectClassId = classId;
    // Marking dirty, pushing the profile into the runtime and then clearing the snapshot keeps old
    // results from being read as the new class's.
    MarkObjectClassProfilesDirty();
    ApplySelectedObjectClassProfileToRuntime();
    InvalidateDetectionResults();
    return true;
}

// Returns false for an unknown id, or for disabling the only enabled class. Enabling an already
// enabled class still runs the full refresh.
bool VisionTask::SetObjectClassEnabled(int classId, bool enabled)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    int enabledCount = 0;
    ObjectClassProfile* target = nullptr;
    for (ObjectClassProfile& record : objectClassProfiles) {
        if (record.enabled) {
            ++enabledCount;
        }
        // With duplicate ids, the first match is the one changed.
        if (record.classId == classId && target == nullptr) {
            target = &record;
        }
    }
    if (target == nullptr) {
        return false;
    }
    // Example: one class enabled, and that class is the target being disabled. Without this
    // refusal, validation would re-enable class 1 instead.
    if (!enabled && target->enabled && enabledCount == 1) {
        return false;
    }
    target->enabled = enabled;
    // Validation rebuilds the list: `target` is not used after this.
    ValidateObjectClassProfiles();
    MarkObjectClassProfilesDirty();
    RebuildContourRuntimeClassCache();
    ApplySelectedObjectClassProfileToRuntime();
    InvalidateDetectionResults();
    return true;
}

void VisionTask::SetRolloutMaxActiveClasses(int limit)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The policy clamps the limit against kClassCount. This marks the runtime settings dirty, not
    // the profiles.
    RolloutMaxActiveClasses = VisionRuntimePolicy::ClampRolloutMaxActiveClasses(limit, kClassCount);
    MarkRuntimeSettingsDirty();
    RebuildContourRuntimeClassCache();
    InvalidateDetectionResults();
}

// Lists each class's id and enabled flag in list order and lets the policy choose the released
// ids. enabledContourClassCount is cached here and read without a lock by
// GetEnabledContourClassCount.
void VisionTask::RebuildContourRuntimeClassCache()
{
    std::vector<VisionRuntimePolicy::ClassActivationState> states;
    states.reserve(objectClassProfiles.size());
    int enabledCount = 0;
    for (const ObjectClassProfile& record : objectClassProfiles) {
        states.push_back({record.classId, record.enabled});
        if (record.enabled) {
            ++enabledCount;
        }
    }
    enabledContourClassCount = enabledCount;
    releasedContourClassIds = VisionRuntimePolicy::SelectReleasedClassIds(states, RolloutMaxActiveClasses, kClassCount);
}

// Keeps the order of releasedContourClassIds and skips an id with no record. The pointers become
// invalid once the profile list is rebuilt.
std::vector<const VisionTask::ObjectClassProfile*> VisionTask::GetReleasedContourClassProfiles() const
{
    std::vector<const ObjectClassProfile*> released;
    released.reserve(releasedContourClassIds.size());
    for (int id : releasedContourClassIds) {
        for (const ObjectClassProfile& record : objectClassProfiles) {
            if (record.classId == id) {
                released.push_back(&record);
                break;
            }
        }
    }
    return released;
}

// Counts the released classes, which may be fewer than the enabled ones when the rollout limit
// cuts them.
int VisionTask::GetActiveContourClassCount() const { return static_cast<int>(releasedContourClassIds.size()); }

int VisionTask::GetEnabledContourClassCount() const { return enabledContourClassCount; }

std::string VisionTask::GetRolloutStatusText() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Outside contour mode, the status is a fixed text and the cached counts are not reported.
    if (GetDetectionMode() != "Contour") {
        return "Rollout: contour rollout inactive while detector mode is not Contour.";
    }
    return VisionRuntimePolicy::BuildRolloutStatusText(
        enabledContourClassCount, static_cast<int>(releasedContourClassIds.size()), RolloutMaxActiveClasses);
}

// Without a selected profile, only the contour step and the cache invalidation run. The reference
// contour cache is invalidated on every call, whether or not a profile was found.
void VisionTask::ApplySelectedObjectClassProfileToRuntime()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (const ObjectClassProfile* record = GetSelectedObjectClassProfile()) {
        legacyOffsetX = record->offsetX;
        legacyOffsetY = record->offsetY;
        legacyOffsetZ = record->offsetZ;
        legacyOffsetAngle = record->offsetAngle;

        const cv::Size active = ActivePictureSize();
        // The region is clamped before it reaches the filter, so the filter never gets a rectangle
        // outside the active picture.
        NormalizeRegionSettings(sharedImageRegion, active.width, active.height);
        imageFilter.setStartX(sharedImageRegion.startX);
        imageFilter.setStartY(sharedImageRegion.startY);
        imageFilter.setWidthX(sharedImageRegion.widthX);
        imageFilter.setWidthY(sharedImageRegion.widthY);

        const ImageSettings& image = record->imageSettings;
        // The filter takes numbers, so the flag is passed as 1 or 0.
        imageFilter.setFilterParameter("RemoveBackground", image.removeBackground ? 1 : 0);
        imageFilter.setFilterParameter("ColorMinHBackground", image.colorMinHBackground);
        imageFilter.setFilterParameter("ColorMinSBackground", image.colorMinSBackground);
        imageFilter.setFilterParameter("ColorMinVBackground", image.colorMinVBackground);
        imageFilter.setFilterParameter("ColorMaxHBackground", image.colorMaxHBackground);
        imageFilter.setFilterParameter("ColorMaxSBackground", image.colorMaxSBackground);
        imageFilter.setFilterParameter("ColorMaxVBackground", image.colorMaxVBackground);

        // Runs after the legacy offsets above are set.
        setOffsetTransformedToCamera();
    }

    if (const std::shared_ptr<DetectorContour> contour = ContourDetectorInContourMode()) {
        // Taken afresh: the filter setters above never rebuild the list, but
        // nothing is gained by keeping a pointer across them.
        if (const ObjectClassProfile* record = GetSelectedObjectClassProfile()) {
            contour->ApplyRuntimeClassProfile(RuntimeProfileOf(*record));
        }
        // Runs after the class profile has been applied.
        ApplyRuntimeSettings();
        // Angles and grip points follow a turned picture or a new calibration at once.
        contour->SetRotations(imageFilter.rotation, calibRotation);
    }

    InvalidateSelectedReferenceContourCache();
}

// Copies the detector's current parameters into the selected profile. It does nothing outside
// contour mode, without a detector, or with no selected profile, and takes no lock itself.
void VisionTask::SyncSelectedContourSettingsFromDetector()
{
    if (GetDetectionMode() != "Contour" || !detector) {
        return;
    }
    ObjectClassProfile* record = GetSelectedObjectClassProfile();
    if (record == nullptr) {
        return;
    }
    ContourSettings& c = record->contourSettings;
    c.colorMinH = detector->getDetectorParameter("ColorMinH");
    c.colorMinS = detector->getDetectorParameter("ColorMinS");
    c.colorMinV = detector->getDetectorParameter("ColorMinV");
    c.colorMaxH = detector->getDetectorParameter("ColorMaxH");
    c.colorMaxS = detector->getDetectorParameter("ColorMaxS");
    c.colorMaxV = detector->getDetectorParameter("ColorMaxV");
    // Flags stored as doubles count as set above 0.5.
    c.testContours = detector->getDetectorParameter("TestContours") > 0.5;
    record->useReferenceContour = c.testContours;
    c.maxContourMatchValue = detector->getDetectorParameter("MaxContourMatchValue");
    c.filterByArea = detector->getDetectorParameter("FilterByArea") > 0.5;
    c.minArea = detector->getDetectorParameter("MinArea");
    c.maxArea = detector->getDetectorParameter("MaxArea");
    // Not checked here; a later validation turns any value other than 90, 180 or 360 into 0.
    c.angleRange = Numbers::TruncToInt(detector->getDetectorParameter("AngleRange"));
    // The selection flag is recomputed from the colour range just read, so it cannot contradict
    // it.
    record->hasContourSelection = HasActiveContourSelection(c);
}

// Copies the taught contour values into the original settings, together with the filter's current
// rotation. The reference path is kept unless it is empty.
void VisionTask::SyncSelectedOriginalContourSettingsAfterTraining()
{
    ObjectClassProfile* record = GetSelectedObjectClassProfile();
    if (record == nullptr) {
        return;
    }
    const ContourSettings& c = record->contourSettings;
    OriginalContourSettings& o = record->originalContourSettings;
    o.colorMinH = c.colorMinH;
    o.colorMinS = c.colorMinS;
    o.colorMinV = c.colorMinV;
    o.colorMaxH = c.colorMaxH;
    o.colorMaxS = c.colorMaxS;
    o.colorMaxV = c.colorMaxV;
    o.filterByArea = c.filterByArea;
    o.minArea = c.minArea;
    o.maxArea = c.maxArea;
    o.contourRotation = imageFilter.rotation;
    if (o.referenceContourPath.empty()) {
        // selectedObjectClassId equals the record's classId here, because that id is how the
        // record was found.
        o.referenceContourPath = GetDefaultReferenceContourPath(selectedObjectClassId);
    }
}
