// The vision task's settings file: what it reads at start, the debounced class
// and runtime writes, the quality profile and the calibration points.
#include "vision/VisionTask.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <set>
#include <vector>

#include <tinyxml2.h>

#include "vision/AtomicFile.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"
#include "vision/VisionRuntimePolicy.h"
#include "vision/VisionTaskInternal.h"

using VisionTaskInternal::GetDefaultReferenceContourPath;
using VisionTaskInternal::HasActiveContourSelection;
using VisionTaskInternal::NormalizeRegionSettings;
using VisionTaskInternal::ResetContourSelection;

namespace {

using Access = SettingsFile::Access;
using Opening = SettingsFile::Opening;
using Clock = std::chrono::steady_clock;

// Writes become due once this much quiet has passed since the last change.
constexpr std::chrono::nanoseconds kQuietTime{149999999};

// Message sets handed to SettingsFile::Access together with an Opening mode; each reader or writer
// passes the set it wants reported when the file, cam1 or a section cannot be had.
const SettingsFile::Messages kTestedLoadMessages{"Could not load file", "", ""};
const SettingsFile::Messages kClassLoadMessages{"Could not load file", "cam1 not found", "cam1 not found"};
const SettingsFile::Messages kStartReadMessages{"Could not find file", "Line App not found", "cam not found"};

// Attribute names indexed by point, then by coordinate; writeCalibPointsToFile and
// readDataFromXMLFile walk the same tables, so a renamed entry changes both the stored and the
// expected name.
const char* const kCamPointAttributes[4][2] = {{"P0x", "P0y"}, {"P1x", "P1y"}, {"P2x", "P2y"}, {"P3x", "P3y"}};
const char* const kRobPointAttributes[4][3] = {
    {"P0x", "P0y", "P0z"}, {"P1x", "P1y", "P1z"}, {"P2x", "P2y", "P2z"}, {"P3x", "P3y", "P3z"}};
// Indexed by class index from 0; the budgets pointer arrays in PersistRuntimeSettings and
// LoadRuntimeSettings list the five MaxCycleTime members in this same order, so the order here
// must match them.
const char* const kCycleTimeAttributes[VisionTask::kClassCount] = {"MaxCycleTimeClass1Ms", "MaxCycleTimeClass2Ms",
                                                                   "MaxCycleTimeClass3Ms", "MaxCycleTimeClass4Ms",
                                                                   "MaxCycleTimeClass5Ms"};

// --- Record helpers: copy the class records to and from elements; none of
// them loads or saves the file.

tinyxml2::XMLElement* EnsureChildElement(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parent,
                                         const char* name)
{
    // Same as SettingsFile::EnsureChild; used where only a document and a parent element are at
    // hand rather than an Access.
    return SettingsFile::EnsureChild(document, parent, name);
}

// The reference size is written only when both sides are positive; readPictureSizeFromFile later
// prefers these two attributes over the camera size, so the region is read back against the
// picture it was written for.
void WriteRegionSettingsToXml(tinyxml2::XMLElement* element, const VisionTask::RegionSettings& region,
                              int referenceWidth, int referenceHeight)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::WriteInt(element, "StartX", region.startX);
    SettingsFile::WriteInt(element, "StartY", region.startY);
    SettingsFile::WriteInt(element, "WidthX", region.widthX);
    SettingsFile::WriteInt(element, "WidthY", region.widthY);
    if (referenceWidth > 0 && referenceHeight > 0) {
        SettingsFile::WriteInt(element, "RoiReferenceWidth", referenceWidth);
        SettingsFile::WriteInt(element, "RoiReferenceHeight", referenceHeight);
    }
}

// Writes the background filter under the same attribute names ReadImageSettingsFromXml reads; a
// null element is skipped.
void WriteImageSettingsToXml(tinyxml2::XMLElement* element, const VisionTask::ImageSettings& settings)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::WriteBool(element, "RemoveBackground", settings.removeBackground);
    SettingsFile::WriteDouble(element, "ColorMinHBackground", settings.colorMinHBackground);
    SettingsFile::WriteDouble(element, "ColorMinSBackground", settings.colorMinSBackground);
    SettingsFile::WriteDouble(element, "ColorMinVBackground", settings.colorMinVBackground);
    SettingsFile::WriteDouble(element, "ColorMaxHBackground", settings.colorMaxHBackground);
    SettingsFile::WriteDouble(element, "ColorMaxSBackground", settings.colorMaxSBackground);
    SettingsFile::WriteDouble(element, "ColorMaxVBackground", settings.colorMaxVBackground);
}

// Counterpart of WriteImageSettingsToXml; a null element leaves settings as the caller passed
// them.
void ReadImageSettingsFromXml(tinyxml2::XMLElement* element, VisionTask::ImageSettings& settings)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::ReadBool(element, "RemoveBackground", settings.removeBackground);
    SettingsFile::ReadDouble(element, "ColorMinHBackground", settings.colorMinHBackground);
    SettingsFile::ReadDouble(element, "ColorMinSBackground", settings.colorMinSBackground);
    SettingsFile::ReadDouble(element, "ColorMinVBackground", settings.colorMinVBackground);
    SettingsFile::ReadDouble(element, "ColorMaxHBackground", settings.colorMaxHBackground);
    SettingsFile::ReadDouble(element, "ColorMaxSBackground", settings.colorMaxSBackground);
    SettingsFile::ReadDouble(element, "ColorMaxVBackground", settings.colorMaxVBackground);
}

// The colour attribute names are the same as those of the original contour settings; they are kept
// apart only by the element they are written into.
void WriteContourSettingsToXml(tinyxml2::XMLElement* element, const VisionTask::ContourSettings& settings)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::WriteDouble(element, "ColorMinH", settings.colorMinH);
    SettingsFile::WriteDouble(element, "ColorMinS", settings.colorMinS);
    SettingsFile::WriteDouble(element, "ColorMinV", settings.colorMinV);
    SettingsFile::WriteDouble(element, "ColorMaxH", settings.colorMaxH);
    SettingsFile::WriteDouble(element, "ColorMaxS", settings.colorMaxS);
    SettingsFile::WriteDouble(element, "ColorMaxV", settings.colorMaxV);
    SettingsFile::WriteBool(element, "TestContours", settings.testContours);
    SettingsFile::WriteDouble(element, "MaxContourMatchValue", settings.maxContourMatchValue);
    SettingsFile::WriteBool(element, "FilterByArea", settings.filterByArea);
    SettingsFile::WriteDouble(element, "MinArea", settings.minArea);
    SettingsFile::WriteDouble(element, "MaxArea", settings.maxArea);
    SettingsFile::WriteInt(element, "AngleRange", settings.angleRange);
}

// A null element returns at once, which LoadObjectClassProfiles relies on to keep its defaults
// when ContourDetectorSettings is absent.
void ReadContourSettingsFromXml(tinyxml2::XMLElement* element, VisionTask::ContourSettings& settings)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::ReadDouble(element, "ColorMinH", settings.colorMinH);
    SettingsFile::ReadDouble(element, "ColorMinS", settings.colorMinS);
    SettingsFile::ReadDouble(element, "ColorMinV", settings.colorMinV);
    SettingsFile::ReadDouble(element, "ColorMaxH", settings.colorMaxH);
    SettingsFile::ReadDouble(element, "ColorMaxS", settings.colorMaxS);
    SettingsFile::ReadDouble(element, "ColorMaxV", settings.colorMaxV);
    SettingsFile::ReadBool(element, "TestContours", settings.testContours);
    SettingsFile::ReadDouble(element, "MaxContourMatchValue", settings.maxContourMatchValue);
    SettingsFile::ReadBool(element, "FilterByArea", settings.filterByArea);
    SettingsFile::ReadDouble(element, "MinArea", settings.minArea);
    SettingsFile::ReadDouble(element, "MaxArea", settings.maxArea);
    SettingsFile::ReadInt(element, "AngleRange", settings.angleRange);
}

// Besides the filter values this carries the class's reference contour path, which
// LoadObjectClassProfiles replaces by the default path when it reads back empty.
void WriteOriginalContourSettingsToXml(tinyxml2::XMLElement* element,
                                       const VisionTask::OriginalContourSettings& settings)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::WriteDouble(element, "ColorMinH", settings.colorMinH);
    SettingsFile::WriteDouble(element, "ColorMinS", settings.colorMinS);
    SettingsFile::WriteDouble(element, "ColorMinV", settings.colorMinV);
    SettingsFile::WriteDouble(element, "ColorMaxH", settings.colorMaxH);
    SettingsFile::WriteDouble(element, "ColorMaxS", settings.colorMaxS);
    SettingsFile::WriteDouble(element, "ColorMaxV", settings.colorMaxV);
    SettingsFile::WriteBool(element, "FilterByArea", settings.filterByArea);
    SettingsFile::WriteDouble(element, "MinArea", settings.minArea);
    SettingsFile::WriteDouble(element, "MaxArea", settings.maxArea);
    SettingsFile::WriteInt(element, "ContourRotation", settings.contourRotation);
    SettingsFile::WriteText(element, "ReferenceContourPath", settings.referenceContourPath);
}

// Counterpart of WriteOriginalContourSettingsToXml, with the same attribute names,
// ReferenceContourPath included.
void ReadOriginalContourSettingsFromXml(tinyxml2::XMLElement* element, VisionTask::OriginalContourSettings& settings)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::ReadDouble(element, "ColorMinH", settings.colorMinH);
    SettingsFile::ReadDouble(element, "ColorMinS", settings.colorMinS);
    SettingsFile::ReadDouble(element, "ColorMinV", settings.colorMinV);
    SettingsFile::ReadDouble(element, "ColorMaxH", settings.colorMaxH);
    SettingsFile::ReadDouble(element, "ColorMaxS", settings.colorMaxS);
    SettingsFile::ReadDouble(element, "ColorMaxV", settings.colorMaxV);
    SettingsFile::ReadBool(element, "FilterByArea", settings.filterByArea);
    SettingsFile::ReadDouble(element, "MinArea", settings.minArea);
    SettingsFile::ReadDouble(element, "MaxArea", settings.maxArea);
    SettingsFile::ReadInt(element, "ContourRotation", settings.contourRotation);
    SettingsFile::ReadText(element, "ReferenceContourPath", settings.referenceContourPath);
}

// Only the four offset fields of the profile are written; a null element is skipped.
void WriteOffsetsToXml(tinyxml2::XMLElement* element, const VisionTask::ObjectClassProfile& profile)
{
    if (element == nullptr) {
        return;
    }
    SettingsFile::WriteDouble(element, "OffsetX", profile.offsetX);
    SettingsFile::WriteDouble(element, "OffsetY", profile.offsetY);
    SettingsFile::WriteDouble(element, "OffsetZ", profile.offsetZ);
    SettingsFile::WriteDouble(element, "OffsetAngle", profile.offsetAngle);
}

// Reads the four offsets under the names WriteOffsetsToXml writes.
void ReadOffsetsFromXml(tinyxml2::XMLElement* element, VisionTask::ObjectClassProfile& profile)
{
    SettingsFile::ReadDouble(element, "OffsetX", profile.offsetX);
    SettingsFile::ReadDouble(element, "OffsetY", profile.offsetY);
    SettingsFile::ReadDouble(element, "OffsetZ", profile.offsetZ);
    SettingsFile::ReadDouble(element, "OffsetAngle", profile.offsetAngle);
}

// The selected class's copy in the cam1-level elements; the region lives only there.
void WriteLegacyMirror(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* cam1,
                       const VisionTask::ObjectClassProfile& profile, const VisionTask::RegionSettings& region,
                       int pictureWidth, int pictureHeight)
{
    // Each cam1-level child is created when missing, so a file without the legacy sections gains
    // them on the first save.
    WriteOffsetsToXml(EnsureChildElement(document, cam1, "OffsetValues"), profile);
    tinyxml2::XMLElement* filter = EnsureChildElement(document, cam1, "FilterConfiguration");
    // Region and background share one FilterConfiguration element; the picture size passed in
    // becomes the RoiReference attributes there.
    WriteRegionSettingsToXml(filter, region, pictureWidth, pictureHeight);
    WriteImageSettingsToXml(filter, profile.imageSettings);
    WriteContourSettingsToXml(EnsureChildElement(document, cam1, "ContourDetectorSettings"), profile.contourSettings);
    WriteOriginalContourSettingsToXml(EnsureChildElement(document, cam1, "OriginalContourSettings"),
                                      profile.originalContourSettings);
}

// A calibration coordinate; "nan", "inf" or a value beyond float range counts as missing.
bool ReadCalibrationValue(const tinyxml2::XMLElement* element, const char* attribute, double& value)
{
    // The parse goes into a local, so on any rejection the caller's value is left as it was; for
    // example "inf" fails std::isfinite and value keeps what it held before.
    double parsed = 0;
    if (!SettingsFile::ReadDouble(element, attribute, parsed) || !std::isfinite(parsed) ||
        std::fabs(parsed) > static_cast<double>(FLT_MAX)) {
        return false;
    }
    value = parsed;
    return true;
}

// One log line shared by every failing exit of writeCalibPointsToFile.
void ReportCalibrationSaveFailure(const std::string& path)
{
    Log::Err("VisionTask: failed to persist calibration points to " + path);
}

}  // namespace

// --- Leftovers of interrupted saves ---------------------------------------------

void VisionTask::RemoveInterruptedSaveLeftovers()
{
    // Leftovers only take room: a folder that cannot be listed is reported and
    // start-up goes on with what could be read.
    AtomicFile::RemoveLeftovers(settingsPath);
    // A temporary is named ".<file name>.tmp-XXXXXX"; the save's own rule
    // decides which names beside each such file are its leftovers.
    const std::string folder = "./Data";
    // A temporary name ends in ".tmp-" plus six characters, so suffixLength is 5 + 6 = 11.
    const std::string marker = ".tmp-";
    const std::size_t suffixLength = marker.size() + 6;
    // A set, so a file with several leftover temporaries is cleaned once.
    std::set<std::string> targets;
    std::error_code error;
    // The error_code form never throws; the loop stops at the first listing error and the check
    // after it decides whether to report it.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Example: ".cfg.xml.tmp-a1b2c3" has 19 characters; at 19 - 11 = 8 it holds ".tmp-", and
        // substr(1, 19 - 1 - 11 = 7) gives "cfg.xml", so the target is "./Data/cfg.xml". Names of
        // 12 characters or fewer cannot hold a target and are passed over.
        if (name.size() > suffixLength + 1 && name[0] == '.' &&
            name.compare(name.size() - suffixLength, marker.size(), marker) == 0) {
            targets.insert(folder + "/" + name.substr(1, name.size() - 1 - suffixLength));
        }
    }
    // A missing Data folder is not an error here; any other failure to list is logged and the
    // targets found so far are still cleaned.
    if (error && error != std::errc::no_such_file_or_directory) {
        Log::Err("VisionTask: cannot list " + folder + " for leftovers of interrupted saves: " + error.message());
    }
    for (const std::string& target : targets) {
        AtomicFile::RemoveLeftovers(target);
    }
}

// --- Dirty marks and the debounced flush -----------------------------------

void VisionTask::MarkObjectClassProfilesDirty()
{
    // Both marks share one time stamp, so a change of either kind postpones both pending writes
    // until the quiet time has passed again.
    objectClassProfilesDirty = true;
    lastSettingsChangeTime = Clock::now();
}

void VisionTask::MarkRuntimeSettingsDirty()
{
    // Same stamp as the class mark: the debounce in FlushPendingConfigurationWritesLocked counts
    // from whichever change came last.
    runtimeSettingsDirty = true;
    lastSettingsChangeTime = Clock::now();
}

// Takes stateMutex and drops the result, so a caller learns nothing of a write that is still
// waiting or failed.
void VisionTask::FlushPendingConfigurationWrites(bool force)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    FlushPendingConfigurationWritesLocked(force);
}

// Returns true when nothing is pending or every pending write succeeded; false while the quiet
// time runs or when a write failed.
bool VisionTask::FlushPendingConfigurationWritesLocked(bool force)
{
    if (!objectClassProfilesDirty && !runtimeSettingsDirty) {
        return true;
    }
    // Example: with force false and the last change 100 ms ago the difference is not above
    // kQuietTime, so nothing is written and false is returned; force skips the wait entirely.
    if (!force && Clock::now() - lastSettingsChangeTime <= kQuietTime) {
        return false;
    }
    // A failed write keeps its flag and the stamp, so every later flush retries it.
    bool allWritten = true;
    // The two writes are tried independently: a failed class write does not keep the runtime
    // settings from being written.
    if (objectClassProfilesDirty) {
        if (PersistObjectClassProfiles()) {
            objectClassProfilesDirty = false;
        } else {
            allWritten = false;
        }
    }
    if (runtimeSettingsDirty) {
        if (PersistRuntimeSettings()) {
            runtimeSettingsDirty = false;
        } else {
            allWritten = false;
        }
    }
    return allWritten;
}

// --- Object classes -----------------------------------------------------------

bool VisionTask::PersistObjectClassProfiles()
{
    // stateMutex is recursive, so this may be called from FlushPendingConfigurationWritesLocked
    // and LoadObjectClassProfiles, which already hold it.
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Without records there is nothing to write; replacing the stored classes
    // by none would erase them.
    if (objectClassProfiles.empty()) {
        return true;
    }
    // Returns false without writing when the file or cam1 cannot be had; the dirty flag then stays
    // set for the next flush.
    Access access(settingsPath, Opening::TestedLoad, kTestedLoadMessages);
    if (!access.Ok()) {
        return false;
    }
    tinyxml2::XMLDocument& document = access.Document();
    tinyxml2::XMLElement* cam1 = access.Cam1();
    // ObjectClasses is created when missing; its other children and attributes are kept, only the
    // ObjectClass elements are rebuilt below.
    tinyxml2::XMLElement* classes = EnsureChildElement(document, cam1, "ObjectClasses");

    // The old elements are gathered first and deleted afterwards, since deleting one while walking
    // would leave NextSiblingElement called on a removed node.
    std::vector<tinyxml2::XMLElement*> stale;
    for (tinyxml2::XMLElement* old = classes->FirstChildElement("ObjectClass"); old != nullptr;
         old = old->NextSiblingElement("ObjectClass")) {
        stale.push_back(old);
    }
    for (tinyxml2::XMLElement* old : stale) {
        classes->DeleteChild(old);
    }
    // The selected id lives on ObjectClasses itself, so it survives the deletion of the class
    // elements.
    SettingsFile::WriteInt(classes, "SelectedClassId", selectedObjectClassId);

    // One fresh element per record, in vector order; the class elements carry no region, because
    // the region is shared and written only in the cam1-level mirror.
    for (const ObjectClassProfile& profile : objectClassProfiles) {
        tinyxml2::XMLElement* element = document.NewElement("ObjectClass");
        classes->InsertEndChild(element);
        SettingsFile::WriteInt(element, "ClassId", profile.classId);
        SettingsFile::WriteText(element, "ClassName", profile.className);
        SettingsFile::WriteBool(element, "Enabled", profile.enabled);
        SettingsFile::WriteBool(element, "UseReferenceContour", profile.useReferenceContour);
        SettingsFile::WriteBool(element, "HasContourSelection", profile.hasContourSelection);
        WriteOffsetsToXml(EnsureChildElement(document, element, "OffsetValues"), profile);
        WriteImageSettingsToXml(EnsureChildElement(document, element, "FilterConfiguration"), profile.imageSettings);
        WriteContourSettingsToXml(EnsureChildElement(document, element, "ContourDetectorSettings"),
                                  profile.contourSettings);
        WriteOriginalContourSettingsToXml(EnsureChildElement(document, element, "OriginalContourSettings"),
                                          profile.originalContourSettings);
    }

    // When no record has the selected id, the cam1-level sections keep whatever they held before.
    for (const ObjectClassProfile& profile : objectClassProfiles) {
        if (profile.classId == selectedObjectClassId) {
            WriteLegacyMirror(document, cam1, profile, sharedImageRegion, pictureWidth, pictureHeight);
            break;
        }
    }

    // Save writes the whole document; on failure false keeps objectClassProfilesDirty set so later
    // flushes retry.
    if (!access.Save()) {
        Log::Err("VisionTask: failed to persist object class profiles to " + settingsPath);
        return false;
    }
    return true;
}

// Nothing is written unless the loader or the validation changed something; the log line here
// comes on top of any line PersistObjectClassProfiles itself wrote.
bool VisionTask::PersistNormalizedObjectClassProfilesIfNeeded(bool loaderRepaired, bool validationRepaired)
{
    if (!loaderRepaired && !validationRepaired) {
        return true;
    }
    if (PersistObjectClassProfiles()) {
        return true;
    }
    Log::Err("VisionTask: failed to persist normalized object class profiles to " + settingsPath);
    return false;
}

// Rewrites only SelectedClassId and the cam1-level mirror; the ObjectClass elements are left as
// they are in the file.
void VisionTask::SyncSelectedObjectClassProfileToLegacyConfig()
{
    Access access(settingsPath, Opening::TestedLoad, kTestedLoadMessages);
    if (!access.Ok() || objectClassProfiles.empty()) {
        return;
    }
    const ObjectClassProfile* selected = nullptr;
    for (const ObjectClassProfile& profile : objectClassProfiles) {
        if (profile.classId == selectedObjectClassId) {
            selected = &profile;
            break;
        }
    }
    // A selected id that matches no record leaves the file untouched.
    if (selected == nullptr) {
        return;
    }
    tinyxml2::XMLDocument& document = access.Document();
    SettingsFile::WriteInt(EnsureChildElement(document, access.Cam1(), "ObjectClasses"), "SelectedClassId",
                           selectedObjectClassId);
    WriteLegacyMirror(document, access.Cam1(), *selected, sharedImageRegion, pictureWidth, pictureHeight);
    // A failed save is only logged; no dirty flag is set, so nothing retries this write.
    if (!access.Save()) {
        Log::Err("VisionTask: failed to persist selected legacy class profile to " + settingsPath);
    }
}

void VisionTask::LoadObjectClassProfiles()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Returns with the current records when the file or cam1 cannot be loaded; the messages name
    // cam1 for the missing cases.
    Access access(settingsPath, Opening::TestedLoad, kClassLoadMessages);
    if (!access.Ok()) {
        return;
    }

    // The single set of settings of a file from before the classes.
    ContourSettings legacyContour;
    // Presence is recorded separately because a missing element leaves legacyContour at its
    // defaults, which must not count as a stored selection for class 1.
    const bool hasLegacyContour = access.Child("ContourDetectorSettings") != nullptr;
    ReadContourSettingsFromXml(access.Child("ContourDetectorSettings"), legacyContour);
    OriginalContourSettings legacyOriginal;
    ReadOriginalContourSettingsFromXml(access.Child("OriginalContourSettings"), legacyOriginal);
    ObjectClassProfile legacyOffsets;
    ReadOffsetsFromXml(access.Child("OffsetValues"), legacyOffsets);
    const cv::Size active = ActivePictureSize();
    // The region starts as the whole active picture; each of the four legacy attributes that is
    // read replaces one field.
    RegionSettings region{0, 0, active.width, active.height};
    tinyxml2::XMLElement* legacyFilter = access.Child("FilterConfiguration");
    SettingsFile::ReadInt(legacyFilter, "StartX", region.startX);
    SettingsFile::ReadInt(legacyFilter, "StartY", region.startY);
    SettingsFile::ReadInt(legacyFilter, "WidthX", region.widthX);
    SettingsFile::ReadInt(legacyFilter, "WidthY", region.widthY);
    ImageSettings legacyBackground;
    ReadImageSettingsFromXml(legacyFilter, legacyBackground);

    // After NormalizeRegionSettings with the active size, this becomes the one region every class
    // uses.
    NormalizeRegionSettings(region, active.width, active.height);
    sharedImageRegion = region;

    // Every class starts from the legacy contour filters and its own default reference path; only
    // class 1 takes over the legacy offsets, background, selection and enabled state. Example:
    // class 3 starts disabled with its contour selection reset.
    std::vector<ObjectClassProfile> defaults;
    for (int id = 1; id <= kClassCount; ++id) {
        ObjectClassProfile profile;
        profile.classId = id;
        profile.className = BuildDefaultClassName(id);
        profile.enabled = id == 1;
        profile.originalContourSettings = legacyOriginal;
        profile.originalContourSettings.referenceContourPath = GetDefaultReferenceContourPath(id);
        profile.contourSettings = legacyContour;
        if (id == 1) {
            // With no legacy ContourDetectorSettings class 1 gets its selection reset as well,
            // instead of a selection judged from default values.
            profile.useReferenceContour = legacyContour.testContours;
            if (hasLegacyContour) {
                profile.hasContourSelection = HasActiveContourSelection(legacyContour);
            } else {
                ResetContourSelection(profile.contourSettings);
            }
            profile.offsetX = legacyOffsets.offsetX;
            profile.offsetY = legacyOffsets.offsetY;
            profile.offsetZ = legacyOffsets.offsetZ;
            profile.offsetAngle = legacyOffsets.offsetAngle;
            profile.imageSettings = legacyBackground;
        } else {
            ResetContourSelection(profile.contourSettings);
        }
        defaults.push_back(profile);
    }
    // The records are replaced by the defaults before reading, so a class absent from the file
    // keeps its default.
    objectClassProfiles = defaults;

    tinyxml2::XMLElement* classes = access.Child("ObjectClasses");
    if (classes != nullptr) {
        SettingsFile::ReadInt(classes, "SelectedClassId", selectedObjectClassId);
    } else {
        // Without ObjectClasses the file is from before the classes, and class 1 is selected.
        selectedObjectClassId = 1;
    }
    // A missing ObjectClasses counts as repaired so that the defaults are written back once.
    bool repaired = classes == nullptr;

    std::set<int> seen;
    // With no ObjectClasses the loop runs zero times.
    for (tinyxml2::XMLElement* element = classes == nullptr ? nullptr : classes->FirstChildElement("ObjectClass");
         element != nullptr; element = element->NextSiblingElement("ObjectClass")) {
        int id = 0;
        // Rejected are elements without ClassId, with an id outside 1 to kClassCount, or with an
        // id already seen. Example: a second element with ClassId 2 is skipped and marks a repair;
        // the first one stands.
        if (!SettingsFile::ReadInt(element, "ClassId", id) || id < 1 || id > kClassCount || !seen.insert(id).second) {
            repaired = true;
            continue;
        }
        // Each stored class is read on top of its own default record.
        ObjectClassProfile profile = defaults[static_cast<std::size_t>(id - 1)];
        SettingsFile::ReadBool(element, "Enabled", profile.enabled);
        ReadOffsetsFromXml(element->FirstChildElement("OffsetValues"), profile);
        tinyxml2::XMLElement* filter = element->FirstChildElement("FilterConfiguration");
        ReadImageSettingsFromXml(filter, profile.imageSettings);
        ReadContourSettingsFromXml(element->FirstChildElement("ContourDetectorSettings"), profile.contourSettings);
        ReadOriginalContourSettingsFromXml(element->FirstChildElement("OriginalContourSettings"),
                                           profile.originalContourSettings);
        SettingsFile::ReadText(element, "ClassName", profile.className);
        SettingsFile::ReadBool(element, "UseReferenceContour", profile.useReferenceContour);
        // Whether the flag was stored decides below whether it must be derived or defaulted.
        const bool selectionRead = SettingsFile::ReadBool(element, "HasContourSelection", profile.hasContourSelection);

        // An empty name falls back to the default name for the id and marks a repair.
        if (profile.className.empty()) {
            profile.className = BuildDefaultClassName(id);
            repaired = true;
        }
        // An empty path falls back to the class's default reference path, so no class is left
        // without a contour file.
        if (profile.originalContourSettings.referenceContourPath.empty()) {
            profile.originalContourSettings.referenceContourPath = GetDefaultReferenceContourPath(id);
            repaired = true;
        }
        if (id == 1) {
            // For class 1 a missing flag is derived from the contour settings that were read.
            if (!selectionRead) {
                profile.hasContourSelection = HasActiveContourSelection(profile.contourSettings);
                repaired = true;
            }
        } else {
            // A class other than 1 without FilterConfiguration gets default background settings
            // and marks a repair so the element is written.
            if (filter == nullptr) {
                profile.imageSettings = ImageSettings{};
                repaired = true;
            }
            if (!selectionRead) {
                profile.hasContourSelection = false;
            }
            // A class other than 1 without a selection has its contour selection reset, and this
            // counts as a repair.
            if (!profile.hasContourSelection) {
                ResetContourSelection(profile.contourSettings);
                repaired = true;
            }
        }
        // useReferenceContour is kept equal to the contour settings' testContours; a mismatch is
        // corrected and marks a repair.
        if (profile.useReferenceContour != profile.contourSettings.testContours) {
            profile.useReferenceContour = profile.contourSettings.testContours;
            repaired = true;
        }
        // Stored at slot id - 1, so the vector stays ordered by id whatever order the elements
        // appear in.
        objectClassProfiles[static_cast<std::size_t>(id - 1)] = profile;
    }

    // The validation's result says whether it changed anything; together with the loader's flag
    // this decides a single rewrite below.
    const bool validationRepaired = ValidateObjectClassProfiles();
    PersistNormalizedObjectClassProfilesIfNeeded(repaired, validationRepaired);
    // The order matters: the class cache is rebuilt from the new records, then the selected class
    // is applied, then detection results from the old settings are dropped.
    RebuildContourRuntimeClassCache();
    ApplySelectedObjectClassProfileToRuntime();
    InvalidateDetectionResults();
}

// --- Runtime settings ---------------------------------------------------------

bool VisionTask::PersistRuntimeSettings()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    Access access(settingsPath, Opening::TestedLoad, kTestedLoadMessages);
    if (!access.Ok()) {
        return false;
    }
    // RuntimeSettings is created when missing, so a first save adds the section.
    tinyxml2::XMLElement* runtime = access.EnsureChild("RuntimeSettings");
    SettingsFile::WriteBool(runtime, "EnableDiagnosticImages", EnableDiagnosticImages);
    SettingsFile::WriteBool(runtime, "EnableDebugLogging", EnableDebugLogging);
    SettingsFile::WriteInt(runtime, "RolloutMaxActiveClasses", RolloutMaxActiveClasses);
    // Same order as kCycleTimeAttributes, so each budget goes to its class's attribute.
    const double* budgets[kClassCount] = {&MaxCycleTimeClass1Ms, &MaxCycleTimeClass2Ms, &MaxCycleTimeClass3Ms,
                                          &MaxCycleTimeClass4Ms, &MaxCycleTimeClass5Ms};
    for (int i = 0; i < kClassCount; ++i) {
        SettingsFile::WriteDouble(runtime, kCycleTimeAttributes[i], *budgets[i]);
    }
    if (!access.Save()) {
        Log::Err("VisionTask: failed to persist runtime settings to " + settingsPath);
        return false;
    }
    return true;
}

void VisionTask::LoadRuntimeSettings()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    bool rewrite = false;
    {
        // The block closes this Access before PersistRuntimeSettings opens the file again for the
        // rewrite.
        Access access(settingsPath, Opening::TestedLoad, kTestedLoadMessages);
        if (!access.Ok()) {
            return;
        }
        tinyxml2::XMLElement* runtime = access.Child("RuntimeSettings");
        // A missing section is written back with the values currently in memory.
        if (runtime == nullptr) {
            rewrite = true;
        } else {
            SettingsFile::ReadBool(runtime, "EnableDiagnosticImages", EnableDiagnosticImages);
            SettingsFile::ReadBool(runtime, "EnableDebugLogging", EnableDebugLogging);
            // The limit starts at the current value; a missing attribute marks a rewrite so it
            // gets stored.
            int limit = RolloutMaxActiveClasses;
            if (!SettingsFile::ReadInt(runtime, "RolloutMaxActiveClasses", limit)) {
                rewrite = true;
            }
            // Any change made by the clamp is written back, so the file holds the value actually
            // used.
            const int clamped = VisionRuntimePolicy::ClampRolloutMaxActiveClasses(limit, kClassCount);
            rewrite = rewrite || clamped != limit;
            RolloutMaxActiveClasses = clamped;
            double* budgets[kClassCount] = {&MaxCycleTimeClass1Ms, &MaxCycleTimeClass2Ms, &MaxCycleTimeClass3Ms,
                                            &MaxCycleTimeClass4Ms, &MaxCycleTimeClass5Ms};
            for (int i = 0; i < kClassCount; ++i) {
                // Example: a stored budget of -5 is read, fails the check, is set back to the
                // value it had before the read and marks a rewrite.
                const double before = *budgets[i];
                // NaN is not above 0 either.
                if (SettingsFile::ReadDouble(runtime, kCycleTimeAttributes[i], *budgets[i]) && !(*budgets[i] > 0)) {
                    *budgets[i] = before;
                    rewrite = true;
                }
            }
        }
    }
    // The rewrite stores the corrected in-memory values; a failure is only logged and loading goes
    // on.
    if (rewrite && !PersistRuntimeSettings()) {
        Log::Err("VisionTask: failed to persist normalized runtime settings to " + settingsPath);
    }
    // Applied whether or not the rewrite succeeded.
    ApplyRuntimeSettings();
    // The released classes follow the limit just read.
    RebuildContourRuntimeClassCache();
}

// --- Camera settings ----------------------------------------------------------

bool VisionTask::PersistCameraQualityProfileConfig()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Only the camera element is looked for; without it nothing is written and false is returned.
    Access access(settingsPath, Opening::TestedLoad, kTestedLoadMessages);
    tinyxml2::XMLElement* camera = access.Child("camera");
    if (camera == nullptr) {
        return false;
    }
    // The stored width and height are the profile's own, so after this call the file's size always
    // matches the chosen profile.
    const VisionRuntimePolicy::CameraQualityProfileSettings profile =
        VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile);
    SettingsFile::WriteText(camera, "QualityProfile", profile.key);
    SettingsFile::WriteInt(camera, "width", profile.width);
    SettingsFile::WriteInt(camera, "height", profile.height);
    if (!access.Save()) {
        Log::Err("VisionTask: failed to persist camera quality profile to " + settingsPath);
        return false;
    }
    return true;
}

void VisionTask::readPictureSizeFromFile()
{
    using Profile = VisionRuntimePolicy::CameraQualityProfile;
    // Start-up read: a missing file is reported with kStartReadMessages and the current size is
    // kept.
    Access access(settingsPath, Opening::ExistenceTest, kStartReadMessages);
    if (!access.Ok()) {
        return;
    }
    tinyxml2::XMLElement* camera = access.Child("camera");
    if (camera == nullptr) {
        Log::OutPart("camera not found");
        return;
    }
    std::string profileText;
    // A stored profile wins; without one the profile is derived from the size further down.
    const bool hasProfile = SettingsFile::ReadText(camera, "QualityProfile", profileText);
    if (hasProfile) {
        cameraQualityProfile = VisionRuntimePolicy::ParseCameraQualityProfile(profileText);
    }
    int fps = 0;
    // Only positive values are taken and they are capped at 30; for example 60 becomes 30 and 0
    // leaves cameraFps unchanged.
    if (SettingsFile::ReadInt(camera, "CameraFps", fps) && fps > 0) {
        cameraFps = std::min(fps, 30);
    }
    SettingsFile::ReadInt(camera, "width", pictureWidth);
    SettingsFile::ReadInt(camera, "height", pictureHeight);
    if (!hasProfile) {
        // Examples: 1280 x 720 gives High, 960 x 540 Standard, 640 x 360 Low, 320 x 240 VeryLow;
        // either side alone can raise the profile, so 1280 x 480 is High.
        if (pictureWidth > 1279 || pictureHeight > 719) {
            cameraQualityProfile = Profile::High;
        } else if (pictureHeight > 539 || pictureWidth > 959) {
            cameraQualityProfile = Profile::Standard;
        } else if (pictureHeight > 359 || pictureWidth > 639) {
            cameraQualityProfile = Profile::Low;
        } else {
            cameraQualityProfile = Profile::VeryLow;
        }
    }
    // A size below 1 on either side is replaced by the size of the profile chosen above.
    if (pictureWidth < 1 || pictureHeight < 1) {
        const VisionRuntimePolicy::CameraQualityProfileSettings profile =
            VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile);
        pictureWidth = profile.width;
        pictureHeight = profile.height;
    }
    // A reference size stored with the region overrides the camera size when both sides are at
    // least 1, so the region matches the picture it was saved against.
    tinyxml2::XMLElement* filter = access.Child("FilterConfiguration");
    if (filter != nullptr) {
        int referenceWidth = 0;
        int referenceHeight = 0;
        SettingsFile::ReadInt(filter, "RoiReferenceWidth", referenceWidth);
        SettingsFile::ReadInt(filter, "RoiReferenceHeight", referenceHeight);
        if (referenceWidth >= 1 && referenceHeight >= 1) {
            pictureWidth = referenceWidth;
            pictureHeight = referenceHeight;
        }
    }
    // The filter gets the final size after every override above.
    imageFilter.SetPictureSize(pictureWidth, pictureHeight);
}

// --- Calibration points -------------------------------------------------------

bool VisionTask::writeCalibPointsToFile(std::string which)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The file must already exist; nothing here creates it.
    Access access(settingsPath, Opening::ExistenceTest, SettingsFile::writerMessages);
    if (!access.Ok()) {
        ReportCalibrationSaveFailure(settingsPath);
        return false;
    }
    // A value of which other than the two names changes nothing, yet the document is still saved
    // and true is returned.
    if (which == "CamCalibrationPoints") {
        tinyxml2::XMLElement* element = access.Child("CamCalibrationPoints");
        if (element == nullptr) {
            Log::OutPart("CamCalibrationPoints not found");
            ReportCalibrationSaveFailure(settingsPath);
            return false;
        }
        // Fewer than four points writes nothing; points past the fourth are not stored.
        if (camCalibPoints.size() < 4) {
            ReportCalibrationSaveFailure(settingsPath);
            return false;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            SettingsFile::WriteFloat(element, kCamPointAttributes[k][0], camCalibPoints[k].x);
            SettingsFile::WriteFloat(element, kCamPointAttributes[k][1], camCalibPoints[k].y);
        }
        // CoordinateSpace "normalized" tells readDataFromXMLFile not to divide the points by a
        // picture size again.
        SettingsFile::WriteInt(element, "CalibRotation", calibRotation);
        SettingsFile::WriteText(element, "CoordinateSpace", "normalized");
        // The picture size the points belong to is stored with them, so readDataFromXMLFile can
        // restore camCalibPictureSize.
        const cv::Size size = GetCamCalibPictureSize();
        SettingsFile::WriteInt(element, "CalibrationPictureWidth", size.width);
        SettingsFile::WriteInt(element, "CalibrationPictureHeight", size.height);
    } else if (which == "RobCalibrationPoints") {
        tinyxml2::XMLElement* element = access.Child("RobCalibrationPoints");
        if (element == nullptr) {
            Log::OutPart("RobCalibrationPoints not found");
            ReportCalibrationSaveFailure(settingsPath);
            return false;
        }
        if (robCalibPoints.size() < 4) {
            ReportCalibrationSaveFailure(settingsPath);
            return false;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            SettingsFile::WriteFloat(element, kRobPointAttributes[k][0], robCalibPoints[k].x);
            SettingsFile::WriteFloat(element, kRobPointAttributes[k][1], robCalibPoints[k].y);
            SettingsFile::WriteFloat(element, kRobPointAttributes[k][2], robCalibPoints[k].z);
        }
        // One set of angles is written, taken from the first point; the reader copies it into
        // every point.
        SettingsFile::WriteFloat(element, "PA", robCalibPoints[0].A);
        SettingsFile::WriteFloat(element, "PB", robCalibPoints[0].B);
        SettingsFile::WriteFloat(element, "PC", robCalibPoints[0].C);
    }
    if (!access.Save()) {
        ReportCalibrationSaveFailure(settingsPath);
        return false;
    }
    return true;
}

void VisionTask::readDataFromXMLFile()
{
    Log::Out("read CamConfig");
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    {
        // The Access lives in this block, so it is closed before the class and runtime loaders
        // open the file themselves.
        Access access(settingsPath, Opening::ExistenceTest, kStartReadMessages);
        if (!access.Ok()) {
            return;
        }
        // Old points and size are cleared first, so a missing section leaves that side empty
        // rather than keeping earlier values.
        camCalibPoints.clear();
        camCalibPictureSize = cv::Size(0, 0);
        robCalibPoints.clear();

        // A missing side leaves its points empty; the classes are read all the
        // same, so that a later write cannot replace them by defaults.
        tinyxml2::XMLElement* cam = access.Child("CamCalibrationPoints");
        if (cam == nullptr) {
            Log::OutPart("CamCalibrationPoints not found");
        } else {
            // x and y are declared once for all four points, so a coordinate that cannot be read
            // keeps the value of the previous point, or 0 for the first.
            double x = 0;
            double y = 0;
            for (const auto& names : kCamPointAttributes) {
                ReadCalibrationValue(cam, names[0], x);
                ReadCalibrationValue(cam, names[1], y);
                camCalibPoints.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
            }
            int rotation = 0;
            // Only a stored rotation is taken; it is reduced with Numbers::ReduceQuarterTurns
            // before use.
            if (SettingsFile::ReadInt(cam, "CalibRotation", rotation)) {
                calibRotation = Numbers::ReduceQuarterTurns(rotation);
            }
            std::string space;
            SettingsFile::ReadText(cam, "CoordinateSpace", space);
            // The picture size the points are normalised for stays with them, so a
            // build can refuse points of another aspect (0 x 0: not known, no check).
            int width = 0;
            int height = 0;
            SettingsFile::ReadInt(cam, "CalibrationPictureWidth", width);
            SettingsFile::ReadInt(cam, "CalibrationPictureHeight", height);
            // Both sides must be at least 1; otherwise the size stays 0 x 0, meaning not known.
            camCalibPictureSize = width >= 1 && height >= 1 ? cv::Size(width, height) : cv::Size(0, 0);
            // Any CoordinateSpace other than "normalized", an absent one included, is taken as
            // pixels. Example: (640, 360) in a 1280 x 720 picture becomes (0.5, 0.5).
            if (space != "normalized") {
                // An old file in pixels of the calibration picture.
                if (width < 1 || height < 1) {
                    // Without a stored size the points are divided by
                    // GetCalibrationCoordinatePictureSize instead.
                    const cv::Size size = GetCalibrationCoordinatePictureSize();
                    width = size.width;
                    height = size.height;
                }
                for (App::DataTypes::Vector3& point : camCalibPoints) {
                    // std::max keeps the divisor at least 1 even when the fallback size is 0.
                    point.x = static_cast<float>(static_cast<double>(point.x) / std::max(width, 1));
                    point.y = static_cast<float>(static_cast<double>(point.y) / std::max(height, 1));
                }
                camCalibPictureSize = cv::Size(std::max(width, 1), std::max(height, 1));
                // The converted points are written back marked normalized, so the conversion
                // happens only once per file.
                writeCalibPointsToFile("CamCalibrationPoints");
            }
        }

        tinyxml2::XMLElement* rob = access.Child("RobCalibrationPoints");
        if (rob == nullptr) {
            Log::OutPart("RobCalibrationPoints not found");
        } else {
            // The angles are read once and copied into every robot point.
            double a = 0;
            double b = 0;
            double c = 0;
            ReadCalibrationValue(rob, "PA", a);
            ReadCalibrationValue(rob, "PB", b);
            ReadCalibrationValue(rob, "PC", c);
            double x = 0;
            double y = 0;
            double z = 0;
            for (const auto& names : kRobPointAttributes) {
                // As for the camera side, x, y and z carry over from the previous point when a
                // value cannot be read.
                ReadCalibrationValue(rob, names[0], x);
                ReadCalibrationValue(rob, names[1], y);
                ReadCalibrationValue(rob, names[2], z);
                CalibPoint point;
                point.x = static_cast<float>(x);
                point.y = static_cast<float>(y);
                point.z = static_cast<float>(z);
                point.A = static_cast<float>(a);
                point.B = static_cast<float>(b);
                point.C = static_cast<float>(c);
                robCalibPoints.push_back(point);
            }
        }
    }
    // Called after the block so each loader opens the file on its own; runtime settings come after
    // the classes because they rebuild the class cache with the limit just read.
    LoadObjectClassProfiles();
    LoadRuntimeSettings();
    setOffsetTransformedToCamera();
}
