// Test access to the vision task's private members and caller's-lock operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/FakeCameraDevice.h"
#include "vision/VisionTask.h"

// Friend of VisionTask. Member accessors return references (use them while no
// other thread runs an operation); the operations run under the state lock,
// as their callers in the task would.
class VisionTaskTestAccess {
public:
    using Profile = VisionTask::ObjectClassProfile;

    // --- Locks ----------------------------------------------------------------
    static std::recursive_mutex& StateMutex(VisionTask& task) { return task.stateMutex; }
    static std::recursive_mutex& CaptureMutex(VisionTask& task) { return task.captureMutex; }

    // --- Members ----------------------------------------------------------------
    static Filter& ImageFilter(VisionTask& task) { return task.imageFilter; }
    static std::shared_ptr<Detector>& DetectorOf(VisionTask& task) { return task.detector; }
    static int& DetectionMode(VisionTask& task) { return task.detectionMode; }
    static std::string& CameraName(VisionTask& task) { return task.cameraName; }
    static std::string& SettingsPath(VisionTask& task) { return task.settingsPath; }
    static int& PictureWidth(VisionTask& task) { return task.pictureWidth; }
    static int& PictureHeight(VisionTask& task) { return task.pictureHeight; }
    static bool& SimulationMode(VisionTask& task) { return task.simulationMode; }
    static int& CalibRotation(VisionTask& task) { return task.calibRotation; }
    static bool& TransformsUsable(VisionTask& task) { return task.transformsUsable; }
    static std::vector<Profile>& Profiles(VisionTask& task) { return task.objectClassProfiles; }
    static int& SelectedId(VisionTask& task) { return task.selectedObjectClassId; }
    static VisionTask::RegionSettings& Region(VisionTask& task) { return task.sharedImageRegion; }
    static double& LegacyOffsetX(VisionTask& task) { return task.legacyOffsetX; }
    static double& LegacyOffsetY(VisionTask& task) { return task.legacyOffsetY; }
    static double& LegacyOffsetZ(VisionTask& task) { return task.legacyOffsetZ; }
    static double& LegacyOffsetAngle(VisionTask& task) { return task.legacyOffsetAngle; }
    static int& RolloutLimit(VisionTask& task) { return task.RolloutMaxActiveClasses; }
    static int& EnabledClassCount(VisionTask& task) { return task.enabledContourClassCount; }
    static std::vector<int>& ReleasedIds(VisionTask& task) { return task.releasedContourClassIds; }
    static bool& DiagnosticImages(VisionTask& task) { return task.EnableDiagnosticImages; }
    static bool& DebugLogging(VisionTask& task) { return task.EnableDebugLogging; }
    static bool& ClassesDirty(VisionTask& task) { return task.objectClassProfilesDirty; }
    static bool& RuntimeDirty(VisionTask& task) { return task.runtimeSettingsDirty; }
    static bool& Initialised(VisionTask& task) { return task.initialised; }
    static cv::Mat& SelectedClassFilteredFrame(VisionTask& task) { return task.selectedClassFilteredFrame; }
    static std::map<std::string, std::vector<unsigned char>>& PictureMap(VisionTask& task) { return task.pictureMap; }
    static bool CachedReferenceValid(VisionTask& task) { return task.cachedReferenceValid; }
    static int CachedReferenceClassId(VisionTask& task) { return task.cachedReferenceClassId; }

    // The published sequence, read under the snapshot lock.
    static std::uint64_t SnapshotSequence(VisionTask& task)
    {
        std::lock_guard<std::mutex> lock(task.snapshotMutex);
        return task.detectionSnapshot.sequence;
    }

    // --- Caller's-lock operations, under the state lock -------------------------
    static bool Validate(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.ValidateObjectClassProfiles();
    }
    static void RebuildRollout(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.RebuildContourRuntimeClassCache();
    }
    static std::vector<int> ReleasedProfileIds(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        std::vector<int> ids;
        for (const Profile* profile : task.GetReleasedContourClassProfiles()) {
            ids.push_back(profile->classId);
        }
        return ids;
    }
    static int ActiveClassCount(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.GetActiveContourClassCount();
    }
    static void SyncFromDetector(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.SyncSelectedContourSettingsFromDetector();
    }
    static void SyncOriginalAfterTraining(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.SyncSelectedOriginalContourSettingsAfterTraining();
    }
    static bool ReferenceRequired(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.IsSelectedReferenceContourRequired();
    }
    static void DropReferenceCache(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.InvalidateSelectedReferenceContourCache();
    }
    static void MarkClassesDirty(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.MarkObjectClassProfilesDirty();
    }
    static cv::Size ActivePictureSize(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.ActivePictureSize();
    }

    // The classes as the loader leaves them: validated, rollout rebuilt, applied, results withdrawn.
    static void SeedClasses(VisionTask& task, std::vector<Profile> profiles)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.objectClassProfiles = std::move(profiles);
        task.ValidateObjectClassProfiles();
        task.RebuildContourRuntimeClassCache();
        task.ApplySelectedObjectClassProfileToRuntime();
        task.InvalidateDetectionResults();
    }

    // --- Detection and the pass ---------------------------------------------------
    using Object = VisionTask::DetectedObject;
    static std::vector<Object>& DetectedObjects(VisionTask& task) { return task.detectedObjects; }
    static int& PrimaryIndex(VisionTask& task) { return task.primaryIndex; }
    static bool& CameraCalibrationValid(VisionTask& task) { return task.cameraCalibrationValid; }
    static std::vector<VisionTask::CalibPoint>& RobotPoints(VisionTask& task) { return task.robCalibPoints; }
    static cv::Mat& SelectedClassMask(VisionTask& task) { return task.selectedClassMask; }
    static cv::Mat& DetectionBinaryFrame(VisionTask& task) { return task.detectionBinaryFrame; }
    static cv::Mat& FilteredDisplayFrame(VisionTask& task) { return task.filteredDisplayFrame; }
    static double& MaxCycleTimeMs(VisionTask& task, int classes)
    {
        double* budgets[] = {&task.MaxCycleTimeClass1Ms, &task.MaxCycleTimeClass2Ms, &task.MaxCycleTimeClass3Ms,
                             &task.MaxCycleTimeClass4Ms, &task.MaxCycleTimeClass5Ms};
        return *budgets[classes - 1];
    }
    static Object BuildObject(VisionTask& task, const Profile& profile, cv::Point center, double angle,
                              double scalePercent, double matchValue)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.BuildDetectedObject(profile, profile.classId, center, angle, scalePercent, matchValue);
    }
    static bool Preferred(VisionTask& task, const Object& a, const Object& b)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.IsDetectedObjectPreferred(a, b);
    }
    // Seeds the objects of a pass, ranks them as the pass does and publishes.
    static void RankAndPublish(VisionTask& task, std::vector<Object> objects)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.detectedObjects = std::move(objects);
        task.RankDetectedObjects();
        task.PublishDetectionSnapshot();
    }
    static void Invalidate(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.InvalidateDetectionResults();
    }
    static void RecordSample(VisionTask& task, int classes, double milliseconds)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.RecordPerformanceSample(classes, milliseconds);
    }
    static void SetDetector(VisionTask& task, std::shared_ptr<Detector> detector)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.detector = std::move(detector);
    }
    static void PopulateFromLegacyDetector(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.PopulateDetectedObjectsFromLegacyDetector();
    }
    static void SyncLegacyDetector(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.SyncLegacyDetectorState();
    }

    // --- Camera -------------------------------------------------------------------
    // Replaces the task's camera with a scripted one; the task owns it, the
    // pointer stays valid while the task lives and no other device is installed.
    static FakeCameraDevice* InstallFakeCamera(VisionTask& task)
    {
        auto fake = std::make_unique<FakeCameraDevice>();
        FakeCameraDevice* raw = fake.get();
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        std::lock_guard<std::recursive_mutex> captureLock(task.captureMutex);
        task.capture = std::move(fake);
        return raw;
    }
};
