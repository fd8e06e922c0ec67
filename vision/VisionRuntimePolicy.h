// Decision rules shared by the vision engine and the app runtime.
#pragma once

#include <string>
#include <vector>

// Small decision rules shared by the vision engine and the app runtime, kept
// in one place so both sides decide alike. Every function is pure: no state,
// no files, no logging, no locks. Nothing of this type is ever constructed.
class VisionRuntimePolicy {
public:
    VisionRuntimePolicy() = delete;

    // Fixed underlying type: values read from elsewhere may be cast in and
    // must map to Standard when they are not one of the four.
    enum class CameraQualityProfile : int {
        VeryLow = 0,   // 480 x 270
        Low = 1,       // 640 x 360
        Standard = 2,  // 960 x 540, start value and fallback
        High = 3,      // 1280 x 720
    };

    struct CameraQualityProfileSettings {
        CameraQualityProfile profile = CameraQualityProfile::Standard;
        std::string key;    // short name, stored in the settings file
        std::string label;  // text of the quality dropdown
        int width = 0;      // picture size the vision task works on
        int height = 0;
        int previewJpegQuality = 0;  // JPEG quality of every picture sent to the UI
    };

    enum class CameraRuntimeState : int {
        Starting = 0,
        Running = 1,
        Reconnecting = 2,
        Unavailable = 3,
        Simulation = 4,
    };

    struct ClassActivationState {
        int classId = 0;
        bool enabled = false;
    };

    struct RankedDetectionCandidate {
        bool hasScore = false;  // score is meaningful only when set
        double score = 0.0;     // shape-match value, smaller is better
        double distance = 0.0;  // from the robot origin, smaller is better
        int classId = 0;
        int pixelX = 0;
        int pixelY = 0;
    };

    // Result contract of the app function.
    static int ClampRolloutMaxActiveClasses(int requested, int highestClassId);
    static bool IsValidModelClass(int classId, int highestClassId);
    static bool IsDetectionContractSatisfied(unsigned detected, int classId, int highestClassId);
    static bool ShouldPublishTargetPosition(unsigned detected, int classId, int highestClassId);

    static bool RequiresReferenceContour(bool useReferenceContour);
    static unsigned ClampCandidateBudget(unsigned requested, unsigned fallback);

    // Camera quality profiles.
    static CameraQualityProfile ParseCameraQualityProfile(const std::string& text);
    static CameraQualityProfileSettings GetCameraQualityProfileSettings(CameraQualityProfile profile);
    static std::vector<std::string> BuildCameraQualityProfileOptions();
    static bool ShouldApplyCameraSelection(int requested, int current);

    // Outgoing UI traffic.
    static bool ShouldPrioritizeLiveImage(bool hasPendingLiveImage, bool hasQueuedActions, bool lastActionWasLiveImage);
    static bool ShouldPublishSerializedUiState(const std::string& lastPublished, const std::string& candidate);

    static CameraRuntimeState DetermineCameraRuntimeState(bool simulation, bool connected, bool usingFallbackImage,
                                                          bool captureSucceeded, int reconnectAttempts);

    // Strict "a goes before b"; differences of at most epsilon count as equal.
    static bool IsCandidatePreferred(const RankedDetectionCandidate& a, const RankedDetectionCandidate& b,
                                     double epsilon);

    // Status lines.
    static std::string BuildCameraStatusText(CameraRuntimeState state, int port, int cameraNumber);
    static std::string BuildRolloutStatusText(int enabledClasses, int releasedClasses, int limit);

    // Ids of the enabled classes released for detection, in input order.
    static std::vector<int> SelectReleasedClassIds(const std::vector<ClassActivationState>& classes,
                                                   int maxActiveClasses, int highestClassId);

    // Pictures for the UI.
    static std::vector<std::string> BuildSelectablePictureNames(bool includeBinaryDetectionFrame);
    static std::string ResolveShownPicture(const std::string& wanted, const std::vector<std::string>& available);
};
