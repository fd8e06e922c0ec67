// Test access to the vision task's private members and caller's-lock operations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FakeCameraDevice.h"
#include "vision/VisionTask.h"

// Friend of VisionTask. Member accessors return references (use them while no
// other thread runs an operation); the operations run under the state lock,
// as their callers in the task would.
class VisionTaskTestAccess {
public:
    using Profile = VisionTask::ObjectClassProfile;

    // --- Locks ----------------------------------------------------------------
    static std::recursive_mutex& StateMutex(VisionTask& task) { return task.stateMutex; }
    // InstallFakeCamera takes this lock after the state lock; taking both in that same order
    // elsewhere avoids a lock-order deadlock.
    static std::recursive_mutex& CaptureMutex(VisionTask& task) { return task.captureMutex; }

    // --- Members ----------------------------------------------------------------
    static Filter& ImageFilter(VisionTask& task) { return task.imageFilter; }
    // A reference to the shared pointer itself, so assigning through it replaces the task's
    // detector with no lock held; SetDetector does the same under the state lock.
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
    // Like every member accessor here, no lock is taken, so the reference may only be used while
    // no other thread runs a task operation.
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
    // Returned by value, unlike the members above, so tests can read the reference cache but not
    // change it; DropReferenceCache clears it through the task.
    static bool CachedReferenceValid(VisionTask& task) { return task.cachedReferenceValid; }
    static int CachedReferenceClassId(VisionTask& task) { return task.cachedReferenceClassId; }

    // The published sequence, read under the snapshot lock.
    static std::uint64_t SnapshotSequence(VisionTask& task)
    {
        // The snapshot has its own plain mutex, separate from the recursive state lock, and this
        // method takes only that one.
        std::lock_guard<std::mutex> lock(task.snapshotMutex);
        return task.detectionSnapshot.sequence;
    }

    // --- Caller's-lock operations, under the state lock -------------------------
    static bool Validate(VisionTask& task)
    {
        // The state mutex is recursive, so this lock does no harm if the called method locks it
        // again on the same thread.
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
        // The profile pointers are dereferenced only while the lock is held; the vector returned
        // holds copies of the ids.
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
        // The selected class's contour settings are taken from the current detector, so set the
        // detector first when a test needs a particular one.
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
        // The whole vector is replaced and prepared under one lock, so no operation on another
        // thread sees the new profiles half prepared; unlike Validate, the result of the
        // validation is dropped here.
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.objectClassProfiles = std::move(profiles);
        task.ValidateObjectClassProfiles();
        task.RebuildContourRuntimeClassCache();
        task.ApplySelectedObjectClassProfileToRuntime();
        // Withdrawn last, so no result of a detection made with the earlier classes survives the
        // change.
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
    // classes must be 1 to 5 and picks the budget from the array, e.g. 3 gives
    // MaxCycleTimeClass3Ms; any other value indexes outside it.
    static double& MaxCycleTimeMs(VisionTask& task, int classes)
    {
        double* budgets[] = {&task.MaxCycleTimeClass1Ms, &task.MaxCycleTimeClass2Ms, &task.MaxCycleTimeClass3Ms,
                             &task.MaxCycleTimeClass4Ms, &task.MaxCycleTimeClass5Ms};
        // A reference, so a test can set the budget as well as read it.
        return *budgets[classes - 1];
    }
    static Object BuildObject(VisionTask& task, const Profile& profile, cv::Point center, double angle,
                              double scalePercent, double matchValue)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // The profile's own classId is passed as the class id, so the object carries the id of the
        // profile it was built from.
        return task.BuildDetectedObject(profile, profile.classId, center, angle, scalePercent, matchValue);
    }
    static bool Preferred(VisionTask& task, const Object& a, const Object& b)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Both objects are compared with the task's own ordering, under the state lock.
        return task.IsDetectedObjectPreferred(a, b);
    }
    // Seeds the objects of a pass, ranks them as the pass does and publishes.
    static void RankAndPublish(VisionTask& task, std::vector<Object> objects)
    {
        // The seeded objects replace any left by an earlier pass; ranking comes before publishing,
        // so the published snapshot reflects the ranked order.
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.detectedObjects = std::move(objects);
        task.RankDetectedObjects();
        task.PublishDetectionSnapshot();
    }
    // Replaces the published snapshot by a chosen one, as a reader sees it
    // (for the application object's tests).
    static void PublishSnapshot(VisionTask& task, const DetectionSnapshot& snapshot)
    {
        // Only the snapshot lock is taken: detectedObjects and the rest of the state stay as they
        // are, so the snapshot may disagree with them.
        std::lock_guard<std::mutex> lock(task.snapshotMutex);
        task.detectionSnapshot = snapshot;
    }
    static void Invalidate(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.InvalidateDetectionResults();
    }
    static void RecordSample(VisionTask& task, int classes, double milliseconds)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // The sample is recorded as the task records one, under the state lock.
        task.RecordPerformanceSample(classes, milliseconds);
    }
    static void SetDetector(VisionTask& task, std::shared_ptr<Detector> detector)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // The argument is moved in, so it is left empty; the old detector goes away when its last
        // shared owner drops it.
        task.detector = std::move(detector);
    }
    static void PopulateFromLegacyDetector(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Fills the detected objects from the legacy detector, so seed the detector with
        // SetDetector beforehand when a test needs a particular one.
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
        // The fake is created before the locks are taken, and the raw pointer is read before the
        // unique_ptr is moved into the task.
        auto fake = std::make_unique<FakeCameraDevice>();
        FakeCameraDevice* raw = fake.get();
        // Both locks are held, the state lock first and then the capture lock, so neither a state
        // operation nor a capture in progress sees the device change.
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        std::lock_guard<std::recursive_mutex> captureLock(task.captureMutex);
        // The device installed before is destroyed here, while both locks are still held.
        task.capture = std::move(fake);
        return raw;
    }

    // --- Camera-to-robot calibration ------------------------------------------------
    static App::DataTypes::Matrix44& CameraToRobot(VisionTask& task) { return task.cameraToRobot; }
    static App::DataTypes::Matrix44& RobotToCamera(VisionTask& task) { return task.robotToCamera; }
    static cv::Point2f& LegacyOffsetInCamera(VisionTask& task) { return task.legacyOffsetInCamera; }
    static cv::Size& CamCalibPictureSize(VisionTask& task) { return task.camCalibPictureSize; }
    static cv::Point3f ToRobot(VisionTask& task, double x, double y, double z)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // The result comes from the task's current calibration members, so set them before
        // calling.
        return task.TransformToRobot(x, y, z);
    }
    static cv::Point3f ToCamera(VisionTask& task, double x, double y, double z)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.TransformToCamera(x, y, z);
    }
    static cv::Point2f OffsetToCamera(VisionTask& task, double x, double y, double z)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.TransformOffsetToCamera(x, y, z);
    }
    // The pixel after RotatePoints(pixel, quarterTurns).
    static cv::Point2f Rotated(VisionTask& task, cv::Point2f pixel, int quarterTurns)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // RotatePoints changes the point in place; this changes the copy taken as the argument,
        // which is returned, and the caller's point stays as it was.
        task.RotatePoints(pixel, quarterTurns);
        return pixel;
    }
    static cv::Size CalibrationPictureSize(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.GetCalibrationCoordinatePictureSize();
    }

    // --- Settings persistence and the camera --------------------------------------
    static std::chrono::steady_clock::time_point& LastSettingsChange(VisionTask& task)
    {
        // A reference with no lock taken, like the member accessors above.
        return task.lastSettingsChangeTime;
    }
    // Moves the change stamp into the past, as if that much quiet had passed.
    static void AgeSettingsChange(VisionTask& task, std::chrono::nanoseconds age)
    {
        // Subtracting moves the stamp earlier, so code that measures the time since the last
        // change sees it as older by age; no lock is taken.
        task.lastSettingsChangeTime -= age;
    }
    static void MarkRuntimeDirty(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Marks the runtime settings dirty through the task, under the state lock.
        task.MarkRuntimeSettingsDirty();
    }
    static bool FlushLocked(VisionTask& task, bool force)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // force is passed through unchanged, and the task's own result is returned.
        return task.FlushPendingConfigurationWritesLocked(force);
    }
    static bool PersistNormalizedIfNeeded(VisionTask& task, bool loaderRepaired, bool validationRepaired)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Both repair flags are passed as given, so a test can choose which repair the task
        // believes took place.
        return task.PersistNormalizedObjectClassProfilesIfNeeded(loaderRepaired, validationRepaired);
    }
    static void SyncLegacyConfig(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.SyncSelectedObjectClassProfileToLegacyConfig();
    }
    static void ReadPictureSize(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Reads the picture size as the task does, so the settings file must already be written.
        task.readPictureSizeFromFile();
    }
    static void RemoveSaveLeftovers(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Works on the files of the current working directory, the temporary one in the fixture.
        task.RemoveInterruptedSaveLeftovers();
    }
    static VisionRuntimePolicy::CameraQualityProfile& QualityProfile(VisionTask& task)
    {
        return task.cameraQualityProfile;
    }
    static int& CameraFps(VisionTask& task) { return task.cameraFps; }
    static int& CameraPort(VisionTask& task) { return task.cameraPort; }
    // An atomic member, so it can be read and set from any thread without the state lock.
    static std::atomic<bool>& ReconfigurationRequested(VisionTask& task) { return task.cameraReconfigurationRequested; }
    static int& CaptureFrameWidth(VisionTask& task) { return task.captureFrameWidth; }
    static int& CaptureFrameHeight(VisionTask& task) { return task.captureFrameHeight; }
    static std::vector<App::DataTypes::Vector3>& CamPoints(VisionTask& task) { return task.camCalibPoints; }
    static std::vector<VisionTask::CalibPoint>& RobPoints(VisionTask& task) { return task.robCalibPoints; }
    static bool& CalibrationValid(VisionTask& task) { return task.cameraCalibrationValid; }
    static bool& PointsFound(VisionTask& task) { return task.cameraPointsFound; }
    // The frame is a cv::Mat, so a copy made through this reference shares its pixels unless
    // cloned.
    static cv::Mat& LoadedFrame(VisionTask& task) { return task.loadedFrame; }
    static bool& CameraConnected(VisionTask& task) { return task.cameraConnected; }
    static bool& UsingFallbackImage(VisionTask& task) { return task.usingFallbackImage; }
    static int& ReconnectAttempts(VisionTask& task) { return task.reconnectAttempts; }
    static std::string& SimulationImageFile(VisionTask& task) { return task.simulationImageFile; }
    static std::string& KernelLogPath(VisionTask& task) { return task.kernelLogPath; }
    // The picture is passed by reference and changed in place by the task's quality profile.
    static void FitFrame(VisionTask& task, cv::Mat& picture)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        task.ApplyCameraQualityProfileToFrame(picture);
    }
    static void ScaleState(VisionTask& task, int oldWidth, int oldHeight, int newWidth, int newHeight)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Old and new sizes are passed as given, so a test can scale by any ratio, e.g. 640x480 to
        // 1280x960.
        task.ScaleQualityDependentState(oldWidth, oldHeight, newWidth, newHeight);
    }
    static void NormalizeRegionForRotation(VisionTask& task, int rotation)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // rotation is passed unchanged; the task normalises its shared image region for it.
        task.NormalizeSharedImageRegionForRotation(rotation);
    }
    static cv::Size PictureSizeForRotation(VisionTask& task, int rotation)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Uses the task's current picture size, so set PictureWidth and PictureHeight beforehand
        // when a test needs particular ones.
        return task.GetPictureSizeForRotation(rotation);
    }
    static cv::Size FixedCaptureTarget(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        return task.GetFixedCaptureTargetSize();
    }
    static cv::Mat LoadFallback(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Loads the picture from the path the task itself uses; in the fixture that is the grey
        // picture written at SetUp.
        return task.LoadFallbackPicture();
    }
    static void ReconnectAfterFailedRead(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // With the fake camera installed, the reconnection runs against it.
        task.ReconnectCameraAfterFailedRead();
    }
    static void CheckUsbConflict(VisionTask& task)
    {
        std::lock_guard<std::recursive_mutex> lock(task.stateMutex);
        // Runs the task's own check under the state lock, as the task would.
        task.CheckForUsbBandwidthConflict();
    }
};
