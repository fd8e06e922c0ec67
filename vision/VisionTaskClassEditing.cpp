// Editing the selected class by name: detector parameters, colour teach-in, region, background, rotation, offsets.
#include "vision/VisionTask.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "vision/Numbers.h"
#include "vision/VisionTaskInternal.h"

using VisionTaskInternal::NormalizeRegionSettings;

namespace {

// Names that, in contour mode, are read from the selected class record instead of the detector.
bool IsContourParameterName(const std::string& name)
{
    static const char* const kNames[] = {"ColorMinH",    "ColorMinS", "ColorMinV",    "ColorMaxH",
                                         "ColorMaxS",    "ColorMaxV", "TestContours", "MaxContourMatchValue",
                                         "FilterByArea", "MinArea",   "MaxArea",      "AngleRange"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Flags are reported as 1 or 0. Any name not matched earlier falls through to angleRange, so
// callers first check the name with IsContourParameterName.
double ContourParameter(const VisionTask::ContourSettings& c, const std::string& name)
{
    if (name == "ColorMinH")
        return c.colorMinH;
    if (name == "ColorMinS")
        return c.colorMinS;
    if (name == "ColorMinV")
        return c.colorMinV;
    if (name == "ColorMaxH")
        return c.colorMaxH;
    if (name == "ColorMaxS")
        return c.colorMaxS;
    if (name == "ColorMaxV")
        return c.colorMaxV;
    if (name == "TestContours")
        return c.testContours ? 1 : 0;
    if (name == "MaxContourMatchValue")
        return c.maxContourMatchValue;
    if (name == "FilterByArea")
        return c.filterByArea ? 1 : 0;
    if (name == "MinArea")
        return c.minArea;
    if (name == "MaxArea")
        return c.maxArea;
    return static_cast<double>(c.angleRange);
}

// A lower background bound set by value: clamped, its upper bound raised to it.
void SetLowerBound(double& lower, double& upper, double value, double top)
{
    // For example, a hue of 200 with top 179 sets the lower bound to 179 and raises an upper bound
    // of 100 to 179, so the pair never inverts.
    lower = std::clamp(value, 0.0, top);
    if (upper < lower) {
        upper = lower;
    }
}

// An upper background bound set by value: never below its lower bound, at most top.
void SetUpperBound(double lower, double& upper, double value, double top)
{
    // For example, with a lower bound of 40, a value of 30 gives 40, and 300 with top 255 gives
    // 255.
    upper = value < lower ? lower : std::min(value, top);
}

}  // namespace

// Returns -1 without a detector. In contour mode with a selected class, the twelve contour names
// come from that class's record, and every other case asks the detector.
double VisionTask::GetDetectorParameter(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (!detector) {
        return -1;
    }
    if (GetDetectionMode() == "Contour" && IsContourParameterName(name)) {
        if (const ObjectClassProfile* record = GetSelectedObjectClassProfile()) {
            return ContourParameter(record->contourSettings, name);
        }
    }
    return detector->getDetectorParameter(name);
}

// Non-finite values are ignored. The detector is always edited, but the edit is copied into the
// class only in contour mode, where RunDetectorEdit returns true.
void VisionTask::SetDetectorParameter(const std::string& name, double value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // A non-finite value would reach the class record, the file and the poses.
    if (!std::isfinite(value)) {
        return;
    }
    if (RunDetectorEdit([&](Detector& d) { d.setDetectorParameter(name, value); })) {
        AdoptDetectorEditIntoSelectedClass();
    }
}

void VisionTask::AddColorToDetector(const cv::Vec<int, 3>& color)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (!RunDetectorEdit([&](Detector& d) { d.addColorToDetector(color); })) {
        return;
    }
    // A class that gets its first colour is enabled; the synchronised record tells.
    SyncSelectedContourSettingsFromDetector();
    // A class that gains its first colour is switched on, and the runtime class cache is rebuilt
    // so the class takes part in detection.
    ObjectClassProfile* record = GetSelectedObjectClassProfile();
    if (record != nullptr && record->hasContourSelection && !record->enabled) {
        record->enabled = true;
        RebuildContourRuntimeClassCache();
    }
    AdoptDetectorEditIntoSelectedClass();
}

void VisionTask::RemoveColorFromDetector(const cv::Vec<int, 3>& color)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (RunDetectorEdit([&](Detector& d) { d.removeColorFromDetector(color); })) {
        AdoptDetectorEditIntoSelectedClass();
    }
}

// In contour mode, the selected class is loaded into the detector first, so the edit modifies that
// class's values rather than whatever the detector held. The edit runs in every mode, but only
// contour mode reports true.
bool VisionTask::RunDetectorEdit(const std::function<void(Detector&)>& edit)
{
    if (!detector) {
        return false;
    }
    const bool contourMode = GetDetectionMode() == "Contour";
    if (contourMode) {
        ApplySelectedObjectClassProfileToRuntime();
    }
    edit(*detector);
    return contourMode;
}

// The record is refreshed from the detector first; the profiles are then marked for saving, and
// the cached reference contour and stale results are dropped.
void VisionTask::AdoptDetectorEditIntoSelectedClass()
{
    SyncSelectedContourSettingsFromDetector();
    MarkObjectClassProfilesDirty();
    InvalidateSelectedReferenceContourCache();
    InvalidateDetectionResults();
}

// Teaches the selected class's background HSV range from sampled colours. It does nothing when no
// class is selected.
void VisionTask::AddColorToBackground(const cv::Vec<int, 3>& color)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    ObjectClassProfile* record = GetSelectedObjectClassProfile();
    if (record == nullptr) {
        return;
    }
    ImageSettings& image = record->imageSettings;
    // A hue of exactly 400 clears the background teach-in and turns background removal off,
    // instead of widening the range.
    if (color[0] == 400) {
        image.removeBackground = false;
        image.colorMinHBackground = image.colorMinSBackground = image.colorMinVBackground = 0;
        image.colorMaxHBackground = image.colorMaxSBackground = image.colorMaxVBackground = 0;
    } else {
        const double h = color[0];
        const double s = color[1];
        const double v = color[2];
        // A range with all six bounds at zero counts as not yet taught.
        const bool untaught = image.colorMinHBackground == 0 && image.colorMinSBackground == 0 &&
                              image.colorMinVBackground == 0 && image.colorMaxHBackground == 0 &&
                              image.colorMaxSBackground == 0 && image.colorMaxVBackground == 0;
        if (untaught) {
            // The first sample gives a box of ±5 around it, so H 60, S 100, V 200 becomes 55..65,
            // 95..105 and 195..205.
            image.colorMinHBackground = h - 5;
            image.colorMinSBackground = s - 5;
            image.colorMinVBackground = v - 5;
            image.colorMaxHBackground = h + 5;
            image.colorMaxSBackground = s + 5;
            image.colorMaxVBackground = v + 5;
        } else {
            // Later samples only widen the box, so it always covers every sample taught since the
            // last clear.
            image.colorMinHBackground = std::min(image.colorMinHBackground, h - 5);
            image.colorMinSBackground = std::min(image.colorMinSBackground, s - 5);
            image.colorMinVBackground = std::min(image.colorMinVBackground, v - 5);
            image.colorMaxHBackground = std::max(image.colorMaxHBackground, h + 5);
            image.colorMaxSBackground = std::max(image.colorMaxSBackground, s + 5);
            image.colorMaxVBackground = std::max(image.colorMaxVBackground, v + 5);
        }
    }
    MarkObjectClassProfilesDirty();
    ApplySelectedObjectClassProfileToRuntime();
    InvalidateDetectionResults();
}

// The four region names read the shared region, which exists even when no class is selected.
// Background values need a selected class, and unknown names give -1.
double VisionTask::GetSelectedClassImageFilterParameter(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (name == "StartX")
        return sharedImageRegion.startX;
    if (name == "StartY")
        return sharedImageRegion.startY;
    if (name == "WidthX")
        return sharedImageRegion.widthX;
    if (name == "WidthY")
        return sharedImageRegion.widthY;
    const ObjectClassProfile* record = GetSelectedObjectClassProfile();
    if (record == nullptr) {
        return -1;
    }
    const ImageSettings& image = record->imageSettings;
    if (name == "RemoveBackground")
        return image.removeBackground ? 1 : 0;
    if (name == "ColorMinHBackground")
        return image.colorMinHBackground;
    if (name == "ColorMinSBackground")
        return image.colorMinSBackground;
    if (name == "ColorMinVBackground")
        return image.colorMinVBackground;
    if (name == "ColorMaxHBackground")
        return image.colorMaxHBackground;
    if (name == "ColorMaxSBackground")
        return image.colorMaxSBackground;
    if (name == "ColorMaxVBackground")
        return image.colorMaxVBackground;
    return -1;
}

void VisionTask::SetSelectedClassImageFilterParameter(const std::string& name, double value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (!std::isfinite(value)) {
        return;
    }
    // Values are rounded before use, so 12.5 for StartX becomes 13.
    const int n = Numbers::RoundToInt(value);
    // StartX is normalized against ActivePictureSize, while the other three region names are
    // normalized through the rotation-aware picture size.
    if (name == "StartX") {
        sharedImageRegion.startX = std::max(n, 0);
        const cv::Size active = ActivePictureSize();
        NormalizeRegionSettings(sharedImageRegion, active.width, active.height);
    } else if (name == "StartY") {
        sharedImageRegion.startY = std::max(n, 0);
        NormalizeSharedImageRegionForRotation(imageFilter.rotation);
    } else if (name == "WidthX") {
        sharedImageRegion.widthX = n > 0 ? n : 1;
        NormalizeSharedImageRegionForRotation(imageFilter.rotation);
    } else if (name == "WidthY") {
        sharedImageRegion.widthY = n > 0 ? n : 1;
        NormalizeSharedImageRegionForRotation(imageFilter.rotation);
    } else {
        ObjectClassProfile* record = GetSelectedObjectClassProfile();
        if (record == nullptr) {
            return;
        }
        ImageSettings& image = record->imageSettings;
        if (name == "RemoveBackground") {
            image.removeBackground = value > 0.5;
        } else if (name == "ColorMinHBackground") {
            // Hue bounds top out at 179, which matches OpenCV's 8-bit HSV hue range; saturation
            // and value top out at 255.
            SetLowerBound(image.colorMinHBackground, image.colorMaxHBackground, value, 179);
        } else if (name == "ColorMinSBackground") {
            SetLowerBound(image.colorMinSBackground, image.colorMaxSBackground, value, 255);
        } else if (name == "ColorMinVBackground") {
            SetLowerBound(image.colorMinVBackground, image.colorMaxVBackground, value, 255);
        } else if (name == "ColorMaxHBackground") {
            SetUpperBound(image.colorMinHBackground, image.colorMaxHBackground, value, 179);
        } else if (name == "ColorMaxSBackground") {
            SetUpperBound(image.colorMinSBackground, image.colorMaxSBackground, value, 255);
        } else if (name == "ColorMaxVBackground") {
            SetUpperBound(image.colorMinVBackground, image.colorMaxVBackground, value, 255);
        } else {
            // Unknown names return before anything is marked for saving or re-applied.
            return;
        }
    }
    MarkObjectClassProfilesDirty();
    ApplySelectedObjectClassProfileToRuntime();
    InvalidateDetectionResults();
}

// Sets the whole shared region in one step. Negative starts become 0 and sizes become at least 1,
// and the result is then clamped to the active picture. With no classes, nothing changes.
void VisionTask::SetSelectedClassRegion(int x, int y, int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (objectClassProfiles.empty()) {
        return;
    }
    sharedImageRegion = RegionSettings{std::max(x, 0), std::max(y, 0), std::max(width, 1), std::max(height, 1)};
    const cv::Size active = ActivePictureSize();
    NormalizeRegionSettings(sharedImageRegion, active.width, active.height);
    MarkObjectClassProfilesDirty();
    ApplySelectedObjectClassProfileToRuntime();
    InvalidateDetectionResults();
}

void VisionTask::SetImageRotation(int rotation)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    const int requested = Numbers::ReduceQuarterTurns(rotation);
    const int present = Numbers::ReduceQuarterTurns(imageFilter.rotation);
    // Rotations are compared after reduction, so a request equal to the present turn does nothing.
    if (requested == present) {
        return;
    }
    if (!objectClassProfiles.empty()) {
        // The region turns with the picture so that it keeps covering the same part of the scene.
        const cv::Size current = ActivePictureSize();
        NormalizeRegionSettings(sharedImageRegion, current.width, current.height);
        // The region is turned by the difference between the requested and present rotation, one
        // quarter turn per loop.
        const int turns = Numbers::ReduceQuarterTurns(requested - present);
        int t = current.height;
        int u = current.width;
        for (int i = 0; i < turns; ++i) {
            const RegionSettings r = sharedImageRegion;
            // For each quarter turn, the new x is the old height minus the region's bottom edge.
            // In a 640x480 picture, (100, 50, 200, 100) becomes (330, 100, 100, 200) in the
            // 480x640 result.
            RegionSettings turned{std::max(t - r.startY - r.widthY, 0), std::max(r.startX, 0), std::max(r.widthY, 1),
                                  std::max(r.widthX, 1)};
            NormalizeRegionSettings(turned, t, u);
            sharedImageRegion = turned;
            std::swap(t, u);
        }
        // After the loop, u and t hold the turned picture's width and height, so this final clamp
        // uses the new frame.
        NormalizeRegionSettings(sharedImageRegion, u, t);
        MarkObjectClassProfilesDirty();
    }
    // The filter is turned even when no classes exist; only the region handling depends on
    // classes.
    imageFilter.setRotation(requested);
    ApplySelectedObjectClassProfileToRuntime();
    InvalidateDetectionResults();
}

// Offsets come from the selected class, or from the legacy values when no class is selected. Blob
// mode always reports an angle offset of 0, and unknown names give -1.
double VisionTask::getParameter(std::string name) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    const ObjectClassProfile* record = GetSelectedObjectClassProfile();
    if (name == "OffsetX")
        return record != nullptr ? record->offsetX : legacyOffsetX;
    if (name == "OffsetY")
        return record != nullptr ? record->offsetY : legacyOffsetY;
    if (name == "OffsetZ")
        return record != nullptr ? record->offsetZ : legacyOffsetZ;
    if (name == "OffsetAngle") {
        if (GetDetectionMode() == "Blob") {
            return 0;
        }
        return record != nullptr ? record->offsetAngle : legacyOffsetAngle;
    }
    return -1;
}

void VisionTask::SetParameter(std::string name, double value)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    double* legacy = nullptr;
    // A pointer to member selects the same offset field in whichever record ends up selected.
    double ObjectClassProfile::*field = nullptr;
    if (name == "OffsetX") {
        legacy = &legacyOffsetX;
        field = &ObjectClassProfile::offsetX;
    } else if (name == "OffsetY") {
        legacy = &legacyOffsetY;
        field = &ObjectClassProfile::offsetY;
    } else if (name == "OffsetZ") {
        legacy = &legacyOffsetZ;
        field = &ObjectClassProfile::offsetZ;
    } else if (name == "OffsetAngle") {
        legacy = &legacyOffsetAngle;
        field = &ObjectClassProfile::offsetAngle;
    } else {
        return;
    }
    // The name is checked before the value, so unknown names and non-finite values both return
    // without any change.
    if (!std::isfinite(value)) {
        return;
    }
    const bool planeOffset = name != "OffsetAngle";
    *legacy = value;
    // The legacy value is always updated. The class record gets the value when a class is
    // selected; otherwise, the value goes straight to the settings file.
    if (ObjectClassProfile* record = GetSelectedObjectClassProfile()) {
        record->*field = value;
        MarkObjectClassProfilesDirty();
    } else {
        WriteToConfig(settingsPath, "OffsetValues", name.c_str(), value);
    }
    // Only the X, Y and Z offsets are transformed into camera terms; the angle offset is stored as
    // it stands.
    if (planeOffset) {
        setOffsetTransformedToCamera();
    }
    InvalidateDetectionResults();
}
