// Decision rules shared by the vision engine and the app runtime.
#include "vision/VisionRuntimePolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace {

using Profile = VisionRuntimePolicy::CameraQualityProfile;
using ProfileSettings = VisionRuntimePolicy::CameraQualityProfileSettings;
using RuntimeState = VisionRuntimePolicy::CameraRuntimeState;

// One row per quality profile: key is the short name written to the settings file, label the
// dropdown text, and size and JPEG quality are handed out unchanged by
// GetCameraQualityProfileSettings.
struct ProfileRow {
    Profile profile;
    const char* key;
    const char* label;
    int width;
    int height;
    int previewJpegQuality;
};

// In profile order; the index equals the enumerator value.
constexpr std::array<ProfileRow, 4> kProfiles{{
    {Profile::VeryLow, "VeryLow", "Very low (480x270)", 480, 270, 50},
    {Profile::Low, "Low", "Low (640x360)", 640, 360, 60},
    {Profile::Standard, "Standard", "Standard (960x540)", 960, 540, 70},
    {Profile::High, "High", "High (1280x720)", 1280, 720, 80},
}};

// Indexes the table by enumerator value for VeryLow, Low and High. Standard, and any value cast in
// from outside the four, lands on the Standard row, so a stored 7 yields the 960 x 540 settings.
const ProfileRow& RowFor(Profile profile)
{
    switch (profile) {
    case Profile::VeryLow:
    case Profile::Low:
    case Profile::High:
        return kProfiles[static_cast<std::size_t>(profile)];
    default:
        return kProfiles[static_cast<std::size_t>(Profile::Standard)];
    }
}

// Lower-case word for the status line; a value outside the five enumerators gets an empty word.
const char* StateWord(RuntimeState state)
{
    switch (state) {
    case RuntimeState::Starting:
        return "starting";
    case RuntimeState::Running:
        return "running";
    case RuntimeState::Reconnecting:
        return "reconnecting";
    case RuntimeState::Unavailable:
        return "unavailable";
    case RuntimeState::Simulation:
        return "simulation";
    }
    return "";
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Upper bound for class ids and for the rollout limit, never below 1: a highest class id of 0 or
// -3 still admits class 1.
int MaxClassId(int highestClassId) { return std::max(highestClassId, 1); }

}  // namespace

// A non-positive request becomes 1, and anything else is capped at MaxClassId: (5, 3) gives 3, (0,
// 3) gives 1, (2, -1) gives 1.
int VisionRuntimePolicy::ClampRolloutMaxActiveClasses(int requested, int highestClassId)
{
    if (requested <= 0) {
        return 1;
    }
    return std::min(requested, MaxClassId(highestClassId));
}

// Class 0 counts as valid; it is the class paired with "nothing detected" in
// IsDetectionContractSatisfied.
bool VisionRuntimePolicy::IsValidModelClass(int classId, int highestClassId)
{
    return classId >= 0 && classId <= MaxClassId(highestClassId);
}

// Accepts two shapes only: nothing detected with class 0, or one object with a class from 1 up to
// MaxClassId. (0, 2, 3) and (1, 0, 3) both fail, as does any count above 1.
bool VisionRuntimePolicy::IsDetectionContractSatisfied(unsigned detected, int classId, int highestClassId)
{
    if (detected > 1 || !IsValidModelClass(classId, highestClassId)) {
        return false;
    }
    return detected == 0 ? classId == 0 : classId != 0;
}

bool VisionRuntimePolicy::ShouldPublishTargetPosition(unsigned detected, int classId, int highestClassId)
{
    // Stricter than the contract: a position goes out only for exactly one detection whose class
    // is at least 1.
    return detected == 1 && classId >= 1 && classId <= MaxClassId(highestClassId);
}

bool VisionRuntimePolicy::RequiresReferenceContour(bool useReferenceContour) { return useReferenceContour; }

// Never returns 0: a zero request takes the fallback, and a zero fallback becomes 1.
unsigned VisionRuntimePolicy::ClampCandidateBudget(unsigned requested, unsigned fallback)
{
    if (requested != 0) {
        return requested;
    }
    return fallback != 0 ? fallback : 1;
}

VisionRuntimePolicy::CameraQualityProfile VisionRuntimePolicy::ParseCameraQualityProfile(const std::string& text)
{
    std::string lower(text);
    // Through unsigned char: a negative char (any non-ASCII byte) is outside
    // the domain of tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // VeryLow is tested first because "very low" also contains "low"; the sizes 320x240 and
    // 320x180 map to VeryLow as well. Matching is by substring, so dropdown labels parse back:
    // "High (1280x720)" gives High, while "Standard (960x540)", empty text and unknown text all
    // fall through to Standard.
    if (Contains(lower, "verylow") || Contains(lower, "very low") || Contains(lower, "320x240") ||
        Contains(lower, "320x180") || Contains(lower, "480x270")) {
        return CameraQualityProfile::VeryLow;
    }
    if (Contains(lower, "low")) {
        return CameraQualityProfile::Low;
    }
    if (Contains(lower, "high")) {
        return CameraQualityProfile::High;
    }
    return CameraQualityProfile::Standard;
}

VisionRuntimePolicy::CameraQualityProfileSettings VisionRuntimePolicy::GetCameraQualityProfileSettings(
    CameraQualityProfile profile)
{
    // Copies one table row field by field; profile comes from the row, so an out-of-range input
    // reports Standard.
    const ProfileRow& row = RowFor(profile);
    ProfileSettings settings;
    settings.profile = row.profile;
    settings.key = row.key;
    settings.label = row.label;
    settings.width = row.width;
    settings.height = row.height;
    settings.previewJpegQuality = row.previewJpegQuality;
    return settings;
}

std::vector<std::string> VisionRuntimePolicy::BuildCameraQualityProfileOptions()
{
    // Labels in table order, so option index i is the profile whose enumerator value is i.
    std::vector<std::string> options;
    options.reserve(kProfiles.size());
    for (const ProfileRow& row : kProfiles) {
        options.emplace_back(row.label);
    }
    return options;
}

bool VisionRuntimePolicy::ShouldApplyCameraSelection(int requested, int current) { return requested != current; }

// Example: a live image and queued actions both waiting, with the live image sent last, gives
// false, so an action goes next.
bool VisionRuntimePolicy::ShouldPrioritizeLiveImage(bool hasPendingLiveImage, bool hasQueuedActions,
                                                    bool lastActionWasLiveImage)
{
    if (!hasPendingLiveImage) {
        return false;
    }
    if (!hasQueuedActions) {
        return true;
    }
    // Both wait: alternate so neither starves the other.
    return !lastActionWasLiveImage;
}

bool VisionRuntimePolicy::ShouldPublishSerializedUiState(const std::string& lastPublished, const std::string& candidate)
{
    // An empty candidate is never published, and one equal to the last published text is
    // suppressed.
    return !candidate.empty() && candidate != lastPublished;
}

// Checks run in priority order: simulation wins over everything, then a fallback image decides
// between Reconnecting (at least one attempt) and Unavailable. Only a connected camera with a
// successful capture is Running; any other mix reports Starting. Connected, fallback image and 2
// attempts give Reconnecting.
VisionRuntimePolicy::CameraRuntimeState VisionRuntimePolicy::DetermineCameraRuntimeState(
    bool simulation, bool connected, bool usingFallbackImage, bool captureSucceeded, int reconnectAttempts)
{
    if (simulation) {
        return CameraRuntimeState::Simulation;
    }
    if (usingFallbackImage) {
        return reconnectAttempts > 0 ? CameraRuntimeState::Reconnecting : CameraRuntimeState::Unavailable;
    }
    if (connected && captureSucceeded) {
        return CameraRuntimeState::Running;
    }
    return CameraRuntimeState::Starting;
}

// Tie-break chain: a scored candidate beats an unscored one, scores are compared only when both
// have one, then distance, class id, pixel row and pixel column decide. With epsilon 0.01, scores
// 0.100 and 0.105 count as equal and distance decides.
bool VisionRuntimePolicy::IsCandidatePreferred(const RankedDetectionCandidate& a, const RankedDetectionCandidate& b,
                                               double epsilon)
{
    if (a.hasScore != b.hasScore) {
        return a.hasScore;
    }
    if (a.hasScore && std::fabs(a.score - b.score) > epsilon) {
        return a.score < b.score;
    }
    if (std::fabs(a.distance - b.distance) > epsilon) {
        return a.distance < b.distance;
    }
    if (a.classId != b.classId) {
        return a.classId < b.classId;
    }
    if (a.pixelY != b.pixelY) {
        return a.pixelY < b.pixelY;
    }
    return a.pixelX < b.pixelX;
}

// Simulation leaves out port and camera; Running on port 5 with camera 1 reads "Camera status:
// running on port 5 (camera 1)."
std::string VisionRuntimePolicy::BuildCameraStatusText(CameraRuntimeState state, int port, int cameraNumber)
{
    std::string text = "Camera status: ";
    text += StateWord(state);
    if (state == CameraRuntimeState::Simulation) {
        text += ".";
        return text;
    }
    text += " on port " + std::to_string(port) + " (camera " + std::to_string(cameraNumber) + ").";
    return text;
}

// Clamps before printing: enabled at least 0, released between 0 and enabled, limit at least 1.
// (3, 1, 2) gives "Rollout: 3 enabled classes, 1 released, 2 held back, limit 2."; the plural
// follows the raw enabledClasses.
std::string VisionRuntimePolicy::BuildRolloutStatusText(int enabledClasses, int releasedClasses, int limit)
{
    const int enabled = std::max(enabledClasses, 0);
    const int released = std::max(std::min(releasedClasses, enabled), 0);
    const int shownLimit = std::max(limit, 1);

    std::string text = "Rollout: " + std::to_string(enabled) + " enabled class";
    if (enabledClasses != 1) {
        text += "es";
    }
    text += ", " + std::to_string(released) + " released";
    if (enabled > released) {
        text += ", " + std::to_string(enabled - released) + " held back";
    }
    text += ", limit " + std::to_string(shownLimit) + ".";
    return text;
}

std::vector<int> VisionRuntimePolicy::SelectReleasedClassIds(const std::vector<ClassActivationState>& classes,
                                                             int maxActiveClasses, int highestClassId)
{
    // Capacity follows the same rule as ClampRolloutMaxActiveClasses.
    const int capacity = maxActiveClasses > 0 ? std::min(maxActiveClasses, MaxClassId(highestClassId)) : 1;

    std::vector<int> released;
    for (const ClassActivationState& state : classes) {
        // Stops once capacity is reached, so with capacity 2 only the first two qualifying
        // entries, in input order, are released.
        if (static_cast<int>(released.size()) >= capacity) {
            break;
        }
        // The upper bound here is the raw highestClassId, not MaxClassId, so with highestClassId 0
        // nothing is released. Duplicate ids are not merged, and each one uses a slot.
        if (!state.enabled || state.classId < 1 || state.classId > highestClassId) {
            continue;
        }
        released.push_back(state.classId);
    }
    return released;
}

std::vector<std::string> VisionRuntimePolicy::BuildSelectablePictureNames(bool includeBinaryDetectionFrame)
{
    // Dropdown order; the binary detection frame, when included, sits third.
    std::vector<std::string> names{"overview", "filtered"};
    if (includeBinaryDetectionFrame) {
        names.emplace_back("binaryDetectionFrame");
    }
    names.emplace_back("calibration");
    names.emplace_back("originalContour");
    return names;
}

// Keeps the wanted name if it is in the list; otherwise returns the first available name in
// fallback order, or an empty string when none is available, including for an empty list.
std::string VisionRuntimePolicy::ResolveShownPicture(const std::string& wanted,
                                                     const std::vector<std::string>& available)
{
    const auto isAvailable = [&available](const std::string& name) {
        return std::find(available.begin(), available.end(), name) != available.end();
    };
    if (isAvailable(wanted)) {
        return wanted;
    }
    // Fallback order differs from the dropdown order: the binary frame is a
    // debugging aid and only shown when nothing else is there.
    static const char* const kFallbackOrder[] = {"overview", "filtered", "calibration", "originalContour",
                                                 "binaryDetectionFrame"};
    for (const char* name : kFallbackOrder) {
        if (isAvailable(name)) {
            return name;
        }
    }
    return std::string();
}
