// The vision engine of one camera: classes, capture, detection pass, calibration and settings.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "datatypes/Matrix44.h"
#include "datatypes/Vector3.h"
#include "vision/Detector.h"
#include "vision/DetectionSnapshot.h"
#include "vision/Filter.h"
#include "vision/LogInterval.h"
#include "vision/CameraDevice.h"
#include "vision/VisionRuntimePolicy.h"

class DetectorContour;
class VisionTaskTestAccess;

// Locks: `stateMutex` (recursive) guards every member; each public operation
// takes it for its whole run, the private ones run under their caller's hold.
// `captureMutex` (recursive) guards `capture`, always taken after `stateMutex`
// and held only around calls on the camera. `snapshotMutex` guards
// `detectionSnapshot`, taken alone or under `stateMutex`; nothing else is
// taken while it is held. `cameraNameMutex` guards `cameraNameCopy` alone.
//
// Sources by concern (each group below names its file):
//   VisionTask.cpp                  lifecycle, detector choice, accessors
//   VisionTaskClasses.cpp           the five class records, selection, rollout
//   VisionTaskClassEditing.cpp      editing the selected class by name
//   VisionTaskReferenceContour.cpp  the selected class's reference contour
//   VisionTaskPersistence.cpp       settings file reads and debounced writes
//   VisionTaskCamera.cpp            camera, quality profiles, picture sizes
//   VisionTaskCalibration.cpp       camera-to-robot calibration
//   VisionTaskDetection.cpp         objects, ranking, snapshot
//   VisionTaskPass.cpp              the detection pass and the UI pictures
//   VisionTaskLegacy.cpp            the single-detector road
class VisionTask {
public:
    // The object classes, with the ids 1 to kClassCount.
    static constexpr int kClassCount = 5;

    // --- Records -----------------------------------------------------------

    // Region of interest in pixels of the active (turned) picture.
    struct RegionSettings {
        int startX = 0;
        int startY = 0;
        int widthX = 0;
        int widthY = 0;
    };

    // Contour-detector settings of a class ("ContourDetectorSettings").
    struct ContourSettings {
        double colorMinH = 0;
        double colorMinS = 0;
        double colorMinV = 0;
        double colorMaxH = 179;
        double colorMaxS = 255;
        double colorMaxV = 255;
        bool testContours = false;
        double maxContourMatchValue = 1.1;
        bool filterByArea = false;
        double minArea = 0;
        double maxArea = 15000;
        int angleRange = 0;  // 0, 90, 180 or 360
    };

    // Settings in force when the class's reference contour was trained ("OriginalContourSettings").
    struct OriginalContourSettings {
        double colorMinH = 0;
        double colorMinS = 0;
        double colorMinV = 0;
        double colorMaxH = 179;
        double colorMaxS = 255;
        double colorMaxV = 255;
        bool filterByArea = false;
        double minArea = 0;
        double maxArea = 15000;
        int contourRotation = 0;
        std::string referenceContourPath;
    };

    // Background removal of a class (its own "FilterConfiguration").
    struct ImageSettings {
        bool removeBackground = false;
        double colorMinHBackground = 0;
        double colorMinSBackground = 0;
        double colorMinVBackground = 0;
        double colorMaxHBackground = 0;
        double colorMaxSBackground = 0;
        double colorMaxVBackground = 0;
    };

    // One object class ("ObjectClass"). A default record has classId 1.
    struct ObjectClassProfile {
        int classId = 1;
        std::string className;  // kept as the settings file keeps texts (validation)
        bool enabled = false;
        bool useReferenceContour = false;  // kept equal to contourSettings.testContours
        bool hasContourSelection = false;
        double offsetX = 0;
        double offsetY = 0;
        double offsetZ = 0;
        double offsetAngle = 0;
        ContourSettings contourSettings;
        OriginalContourSettings originalContourSettings;
        ImageSettings imageSettings;
    };

    // One robot calibration point: position in robot units, angles in degrees.
    struct CalibPoint {
        float x = 0;
        float y = 0;
        float z = 0;
        float A = 0;
        float B = 0;
        float C = 0;
    };

    // One detection of the last pass.
    struct DetectedObject {
        int classId = 0;
        int pixelX = 0;  // centre in the turned picture of the pass
        int pixelY = 0;
        float x = 0;  // robot pose of the grip point
        float y = 0;
        float z = 0;
        float A = 0;
        float B = 0;
        float C = 0;
        double angle = -1;         // in the picture, degrees; -1 without one
        double robotAngle = -1;    // angle offset plus angle; see hasRobotAngle
        double scalePercent = -1;  // -1 without a reference
        double matchValue = -1;    // -1 with the shape test off
        double distance = 0;       // of (x, y, z) from the robot origin
        bool hasRobotAngle = false;
    };

    // --- Lifecycle, detector choice and accessors (VisionTask.cpp) ---------

    VisionTask();
    virtual ~VisionTask();
    VisionTask(const VisionTask&) = delete;
    VisionTask& operator=(const VisionTask&) = delete;
    VisionTask(VisionTask&&) = delete;
    VisionTask& operator=(VisionTask&&) = delete;

    // May throw std::runtime_error from the camera set-up; then the task stays uninitialised.
    void Init(std::string detectorType, const std::string& name, int cameraNumber, int cameraPort, bool simulation,
              const std::string& simulationImageFile, std::string settingsPath);
    std::string GetDetectionMode() const;  // "Blob", "Contour" or "false"
    // Only "Name" is known: sets the camera name, kept as the settings file
    // keeps texts (SettingsFile::KeptText), and writes it.
    void SetParameter(std::string name, std::string value);
    void SetDebugLoggingEnabled(bool enabled);
    void SetDiagnosticImagesEnabled(bool enabled);
    void Deinit();
    void Reinit();

    int getCameraPort() const;
    int getCameraNumber() const;
    bool IsCameraConnected() const;
    bool HasSuccessfulCapture() const;
    bool LastFrameUsesFallbackImage() const;
    int GetReconnectAttemptCount() const;
    std::string GetCameraQualityProfileLabel() const;
    int GetPreviewJpegQuality() const;

    bool IsCameraCalibrationValid() const;
    void SetCameraCalibrationValid(bool valid);
    bool HasCameraPointsFound() const;
    void ClearCameraPointsFound();
    // Reads only the name's own copy, so it never waits for a pass.
    std::string GetCameraName() const;
    std::string GetReferenceContourStatusText() const;
    std::map<std::string, std::vector<unsigned char>> CopyPictureMap() const;
    // A deep copy: a pass may write into the task's buffer afterwards.
    cv::Mat CopySelectedClassFilteredFrame() const;
    double GetFilterContrast() const;
    double GetFilterBrightness() const;
    int GetFilterGausBlurFactor() const;
    bool GetFilterInvertPicture() const;
    int GetFilterRotation() const;
    cv::Vec3i GetFilterPickedColor() const;
    void SetFilterPickedColor(cv::Vec3i color);
    void SetFilterContrast(double value);
    void SetFilterBrightness(double value);
    void SetFilterGausBlurFactor(double value);
    void SetFilterInvertPicture(bool value);
    void SetFilterSuppressBackgroundRemoval(bool value);

    // --- Object classes (VisionTaskClasses.cpp) ----------------------------
    // Owns objectClassProfiles, selectedObjectClassId, enabledContourClassCount,
    // releasedContourClassIds, sharedImageRegion and the legacy offsets.
    // Validation rebuilds the list: never keep a record pointer across it.

    // "Class " and the id.
    std::string BuildDefaultClassName(int classId) const;
    int GetSelectedObjectClassId() const;
    std::vector<ObjectClassProfile> GetObjectClassProfiles() const;
    bool SelectObjectClass(int classId);
    bool SetObjectClassEnabled(int classId, bool enabled);
    void SetRolloutMaxActiveClasses(int limit);
    std::string GetRolloutStatusText() const;
    // Pushes the selected class into the offsets, the Filter and the contour detector.
    void ApplySelectedObjectClassProfileToRuntime();

    // --- Editing the selected class (VisionTaskClassEditing.cpp) -----------
    // Keeps no state; works on the class records, the shared region, the
    // legacy offsets, imageFilter and detector.

    double GetDetectorParameter(const std::string& name) const;
    void SetDetectorParameter(const std::string& name, double value);
    void AddColorToDetector(const cv::Vec<int, 3>& color);
    void RemoveColorFromDetector(const cv::Vec<int, 3>& color);
    void AddColorToBackground(const cv::Vec<int, 3>& color);
    double GetSelectedClassImageFilterParameter(const std::string& name) const;
    void SetSelectedClassImageFilterParameter(const std::string& name, double value);
    void SetSelectedClassRegion(int x, int y, int width, int height);
    void SetImageRotation(int rotation);
    double getParameter(std::string name) const;
    // The offsets "OffsetX", "OffsetY", "OffsetZ", "OffsetAngle".
    void SetParameter(std::string name, double value);

    // --- Reference contour of the selected class (VisionTaskReferenceContour.cpp)
    // Owns the preview cache (cachedReference*) and referenceContourStatusText.

    std::string GetSelectedReferenceContourPath() const;
    std::string GetSelectedReferenceContourDrawnPath() const;
    std::string GetSelectedReferenceContourBinaryPath() const;
    bool HasSelectedReferenceContourSaved() const;
    std::string GetSelectedReferenceContourStatusText() const;
    std::vector<unsigned char> GetSelectedReferenceContourPreviewImage() const;
    // Trains the selected class's reference contour from a fresh camera frame.
    bool SaveAsOriginalContour(int unused);

    // --- Settings persistence (VisionTaskPersistence.cpp) ------------------
    // Owns objectClassProfilesDirty, runtimeSettingsDirty, lastSettingsChangeTime.

    void FlushPendingConfigurationWrites(bool force);
    // An empty class list writes nothing and returns true.
    bool PersistObjectClassProfiles();
    void LoadObjectClassProfiles();
    bool PersistRuntimeSettings();
    void LoadRuntimeSettings();
    bool PersistCameraQualityProfileConfig();
    // True only when the points were saved.
    bool writeCalibPointsToFile(std::string which);
    void readDataFromXMLFile();

    // --- Camera and quality profiles (VisionTaskCamera.cpp) ----------------
    // Owns capture, cameraPort, cameraNumber, cameraQualityProfile, cameraFps,
    // cameraReconfigurationRequested, the picture sizes, the connection flags,
    // reconnectAttempts and the simulation settings.

    // Throws std::runtime_error when no picture at all can be had.
    void setCameraPort(int port);
    void setCameraNumber(int number);
    void SetCameraFps(int fps);
    int GetCameraFps() const;
    void SetCameraQualityProfile(const std::string& text);
    void RequestCameraReconfiguration();
    void ApplyPendingCameraReconfiguration();
    cv::Size GetActivePictureSize() const;

    // --- Camera-to-robot calibration (VisionTaskCalibration.cpp) -----------
    // Owns camCalibPoints, robCalibPoints, robotToCamera, cameraToRobot,
    // calibRotation, cameraCalibrationValid, cameraPointsFound,
    // legacyOffsetInCamera and transformsUsable.

    bool determineCamCalibPoints();
    bool determineRobCalibPoints(std::vector<CalibPoint> points);
    double getMeasureAccuracy(std::vector<App::DataTypes::Vector3> points) const;
    double getMeasureAccuracy(std::vector<CalibPoint> points) const;
    double getMeasureAccuracy(std::string name) const;
    void calculateCartAnglesAfterCalibration();
    bool BuildTransformationMatrix();
    void setOffsetTransformedToCamera();
    void ReadCalibrationPicture();
    void WriteOldCalibrationPicture();

    // --- Detected objects and the snapshot (VisionTaskDetection.cpp) -------
    // Owns detectedObjects, primaryIndex, detectionSnapshot (under snapshotMutex).

    DetectionSnapshot GetDetectionSnapshot() const;
    int GetDetectedObjectClassId() const;
    int GetNumberOfObjects() const;     // 1 when the snapshot holds an object, else 0
    cv::Vec6f GetResultTarget() const;  // x, y, z, A, B, C

    // --- The detection pass and UI pictures (VisionTaskPass.cpp) -----------
    // Owns the work pictures, pictureMap and the performance statistics.

    // Objects after the pass, or -1 when not even the fallback picture could be read.
    int EvaluatePicture();
    bool EncodeImageForUi(const cv::Mat& picture, std::vector<unsigned char>& out) const;
    double GetConfiguredMaxCycleTimeMs(int activeClasses) const;
    std::string GetPerformanceStatusText() const;
    std::string GetCameraStatusText() const;
    void SaveCurrentPic(const std::string& path);
    // Renders, encodes and stores a picture the pass left pending; main thread only.
    bool EncodePendingPicture(const std::string& name, std::vector<unsigned char>& out);

private:
    friend class VisionTaskTestAccess;

    // --- Lifecycle (VisionTask.cpp) -----------------------------------------

    void SetDetectionMode(std::string type);
    void ApplyRuntimeSettings();
    // The active picture size under the caller's hold (pictureWidth/Height
    // raised to 1, swapped for rotation 1 or 3); shared by every group.
    cv::Size ActivePictureSize() const;
    // A held copy of the detector when the mode is "Contour" and it is a
    // DetectorContour; null otherwise.
    std::shared_ptr<DetectorContour> ContourDetectorInContourMode() const;
    // One number into the child `element` of "cam1", created when missing.
    static void WriteToConfig(std::string path, std::string element, const char* attribute, double value);
    // One text into "camera"; never creates it.
    static void WriteStringToConfig(std::string path, const char* attribute, std::string value);

    // --- Object classes (VisionTaskClasses.cpp) ----------------------------

    bool ValidateObjectClassProfiles();
    const ObjectClassProfile* GetSelectedObjectClassProfile() const;
    ObjectClassProfile* GetSelectedObjectClassProfile();
    void RebuildContourRuntimeClassCache();
    std::vector<const ObjectClassProfile*> GetReleasedContourClassProfiles() const;
    int GetActiveContourClassCount() const;
    int GetEnabledContourClassCount() const;
    void SyncSelectedContourSettingsFromDetector();
    void SyncSelectedOriginalContourSettingsAfterTraining();

    // --- Editing the selected class (VisionTaskClassEditing.cpp) -----------

    // Runs an edit on the detector; in contour mode the selected class goes
    // into the detector first, so that the edit starts from that class.
    // False, without running it, when there is no detector; else whether the
    // mode is "Contour" (the edit then belongs to the selected class).
    bool RunDetectorEdit(const std::function<void(Detector&)>& edit);
    // The end of an edit through the contour detector: its settings into the
    // selected class, the class marked changed, the reference preview dropped
    // and the results withdrawn.
    void AdoptDetectorEditIntoSelectedClass();

    // --- Reference contour (VisionTaskReferenceContour.cpp) ----------------

    bool IsSelectedReferenceContourRequired() const;
    void InvalidateSelectedReferenceContourCache() const;
    void RefreshSelectedReferenceContourCache() const;

    // --- Settings persistence (VisionTaskPersistence.cpp) ------------------

    void MarkObjectClassProfilesDirty();
    void MarkRuntimeSettingsDirty();
    bool FlushPendingConfigurationWritesLocked(bool force);
    bool PersistNormalizedObjectClassProfilesIfNeeded(bool loaderRepaired, bool validationRepaired);
    void SyncSelectedObjectClassProfileToLegacyConfig();
    void readPictureSizeFromFile();
    // Removes the temporary files that interrupted saves left beside the
    // settings file and the pictures in "./Data"; Init calls it before reading.
    void RemoveInterruptedSaveLeftovers();

    // --- Camera and quality profiles (VisionTaskCamera.cpp) ----------------

    void ApplyCameraQualityProfileToCapture();
    // Fits a picture into the profile's box and adopts its size; outside
    // simulation, once a working size is known, a fitted size other than it
    // (a camera delivering another size) runs ChangeWorkingSize.
    void ApplyCameraQualityProfileToFrame(cv::Mat& picture);
    // Carries the region, the classes' dirty mark and the calibration over to
    // a new working size and adopts it, as a camera selection does.
    void ChangeWorkingSize(const cv::Size& size);
    // "./Data/NoCamera.bmp" ready for use: scaled to the working size (fitted
    // into the profile only while none is known), the sizes left alone; empty
    // when it cannot be read. Not to be fitted again.
    cv::Mat LoadFallbackPicture();
    // The camera selection after its flags: the port written when the file
    // holds another, the simulation picture, the camera or the fallback opened.
    // Throws std::runtime_error when no picture at all can be had.
    void OpenSelectedCamera();
    void WriteCameraPortIfChanged();
    void ScaleQualityDependentState(int oldWidth, int oldHeight, int newWidth, int newHeight);
    cv::Size GetPictureSizeForRotation(int rotation) const;
    void NormalizeSharedImageRegionForRotation(int rotation);
    cv::Size GetFixedCaptureTargetSize() const;
    // The reconnection rule after a failed camera read.
    void ReconnectCameraAfterFailedRead();
    void CheckForUsbBandwidthConflict();

    // --- Camera-to-robot calibration (VisionTaskCalibration.cpp) -----------

    cv::Point3f TransformToRobot(double x, double y, double z);
    cv::Point3f TransformToCamera(double x, double y, double z);
    cv::Point2f TransformOffsetToCamera(double x, double y, double z);
    void RotatePoints(cv::Point2f& point, int quarterTurns);
    cv::Size GetCalibrationCoordinatePictureSize() const;
    // The size (calibration orientation) the camera points are normalised for,
    // as the settings file keeps it with them; GetCalibrationCoordinatePictureSize()
    // when it is not known.
    cv::Size GetCamCalibPictureSize() const;
    // False when the camera points were normalised for a picture of another
    // aspect than GetCalibrationCoordinatePictureSize(); true when not known.
    bool CamCalibPointsFitPictureAspect() const;

    // --- Detected objects and the snapshot (VisionTaskDetection.cpp) -------

    void EvaluateActiveContourClasses();
    DetectedObject BuildDetectedObject(const ObjectClassProfile& profile, int classId, const cv::Point& center,
                                       double angle, double scalePercent, double matchValue);
    void RankDetectedObjects();
    bool IsDetectedObjectPreferred(const DetectedObject& a, const DetectedObject& b) const;
    bool HasContourQualityScore(const DetectedObject& object) const;
    // Robot pose, orientation and distance of an object at that centre and
    // picture angle; the contour and the single-detector roads share it.
    void ComputeObjectPose(const ObjectClassProfile& profile, const cv::Point& center, double angle,
                           DetectedObject& object);
    const DetectedObject* GetPrimaryDetectedObject() const;
    void PublishDetectionSnapshot();
    void InvalidateDetectionResults();

    // --- The detection pass (VisionTaskPass.cpp) ---------------------------

    void RecordPerformanceSample(int activeClasses, double milliseconds);
    // The pass after the state lock is taken; may throw, EvaluatePicture catches.
    int RunDetectionPass(std::chrono::steady_clock::time_point start);
    // The pass's frame from the simulation picture, the camera or the fallback
    // picture; false (results invalidated) when there is none at all.
    bool TakePassFrame();
    // The picture map entries of one pass.
    void StorePassPictures(bool contourMode);
    // Encodes into the entry, with the rate-limited failure line.
    void EncodePassPicture(const std::string& name, const cv::Mat& picture, const char* failureText);
    void ReportEncodeFailure(const char* failureText, const cv::Mat& picture);
    // JPEG at that quality; false (no exception) when the encoder refuses the picture.
    static bool EncodeWithQuality(const cv::Mat& picture, int quality, std::vector<unsigned char>& out);
    // Draws and encodes a still pending entry of the kept pictures into the map.
    void EncodeKeptPicture(const std::string& name);

    // Deferred pictures: a contour pass records its outlines instead of
    // drawing them and leaves "overview", "filtered" and "binaryDetectionFrame"
    // as empty entries whose sources it keeps (PassPictures,
    // vision/VisionTaskPictures.h); EncodePendingPicture draws and encodes one
    // of them when it is shown. The pass fills `passPictures` and swaps it with
    // `keptPictures` only at its end.
    struct PassPictures;
    // The enlargement of the overview, which selectedClassFilteredFrame is
    // left without; 0 when it is as shown.
    float selectedClassFilteredFrameScale = 0;
    // selectedClassFilteredFrame as the picture "filtered" shows it: a fresh copy, enlarged as the overview.
    cv::Mat SelectedClassFilteredFrameAsShown() const;
    // The shared region, normalised to that picture, lies inside the filter's
    // region, so the filter's region frame does not reach into it.
    bool RegionLiesInsideFilterRegion(const cv::Size& picture) const;
    std::shared_ptr<PassPictures> passPictures;
    std::shared_ptr<PassPictures> keptPictures;

    // --- The single-detector road (VisionTaskLegacy.cpp) -------------------

    void SyncLegacyDetectorState();
    void PopulateDetectedObjectsFromLegacyDetector();

    // --- Members, in declaration order --------------------------------------

    Filter imageFilter;
    std::shared_ptr<Detector> detector;
    std::string cameraName = "na";
    int cameraNumber = 0;
    int cameraPort = 0;
    std::string settingsPath = "na";
    VisionRuntimePolicy::CameraQualityProfile cameraQualityProfile =
        VisionRuntimePolicy::CameraQualityProfile::Standard;
    int cameraFps = 0;
    std::atomic<bool> cameraReconfigurationRequested{false};
    // The camera; OpenCV's video capture (made by the constructor) unless a test installs another device.
    std::unique_ptr<CameraDevice> capture;
    std::recursive_mutex captureMutex;
    int pictureWidth = 0;
    int pictureHeight = 0;
    int captureFrameWidth = 0;
    int captureFrameHeight = 0;
    int calibRotation = 0;
    RegionSettings sharedImageRegion{0, 0, 640, 480};
    cv::Point2f legacyOffsetInCamera{0, 0};
    int detectionMode = 0;  // 0 blob, 1 contour, 2 template match
    std::vector<App::DataTypes::Vector3> camCalibPoints;
    std::vector<CalibPoint> robCalibPoints;
    App::DataTypes::Matrix44 robotToCamera;
    App::DataTypes::Matrix44 cameraToRobot;
    cv::Mat frame;
    cv::Mat unfilteredFrame;
    cv::Mat loadedFrame;
    cv::Mat overviewFrame;
    cv::Mat filteredRegionFrame;
    cv::Mat filteredDisplayFrame;
    cv::Mat selectedClassFilteredFrame;
    cv::Mat selectedClassMask;
    cv::Mat detectionBinaryFrame;
    bool cameraConnected = false;
    bool captureSucceeded = false;
    bool usingFallbackImage = true;
    bool simulationMode = false;
    std::string simulationImageFile;
    std::map<std::string, std::vector<unsigned char>> pictureMap;
    bool cameraCalibrationValid = true;
    bool cameraPointsFound = false;
    double legacyOffsetX = 0;
    double legacyOffsetY = 0;
    double legacyOffsetZ = 0;
    double legacyOffsetAngle = 0;
    std::vector<ObjectClassProfile> objectClassProfiles;
    int selectedObjectClassId = 1;
    int enabledContourClassCount = 0;
    std::vector<int> releasedContourClassIds;
    std::vector<DetectedObject> detectedObjects;
    int primaryIndex = -1;
    mutable std::mutex snapshotMutex;
    DetectionSnapshot detectionSnapshot;
    std::string referenceContourStatusText = "No reference contour trained yet.";
    bool EnableDiagnosticImages = false;
    bool EnableDebugLogging = false;
    int RolloutMaxActiveClasses = kClassCount;
    double MaxCycleTimeClass1Ms = 130;
    double MaxCycleTimeClass2Ms = 150;
    double MaxCycleTimeClass3Ms = 170;
    double MaxCycleTimeClass4Ms = 190;
    double MaxCycleTimeClass5Ms = 210;
    std::array<int, kClassCount> cycleSampleCount{};
    std::array<double, kClassCount> lastCycleTimeByClassCount{};
    std::array<double, kClassCount> meanCycleTimeMs{};
    std::array<double, kClassCount> peakCycleTimeMs{};
    double lastCycleTimeMs = 0;
    int lastActiveClassCount = 0;  // 0: no pass measured yet
    bool lastCycleWithinBudget = true;
    int reconnectAttempts = 0;
    mutable std::recursive_mutex stateMutex;
    bool objectClassProfilesDirty = false;
    bool runtimeSettingsDirty = false;
    std::chrono::steady_clock::time_point lastSettingsChangeTime = std::chrono::steady_clock::now();
    bool initialised = false;
    mutable int cachedReferenceClassId = 0;
    mutable std::string cachedReferencePath;
    mutable std::string cachedReferenceStatusText;
    mutable std::vector<unsigned char> cachedReferencePreviewJpeg;
    mutable bool cachedReferenceValid = false;

    // Set by a successful transform build, cleared by a failed one and by an
    // aspect change; poses are published only while it and
    // cameraCalibrationValid are both set.
    bool transformsUsable = false;
    // The picture size (calibration orientation) the camera points are
    // normalised for: set by the loader and the search; 0 x 0 when not known.
    cv::Size camCalibPictureSize{0, 0};
    // The camera name for GetCameraName, set with cameraName.
    mutable std::mutex cameraNameMutex;
    std::string cameraNameCopy = "na";

    // Camera group: the kernel log read for a USB bandwidth conflict.
    std::string kernelLogPath = "/dev/kmsg";

    // The task's rate-limit stamps, one per repeated line or check (one task
    // per process, so they act process-wide; each group adds its own).
    struct LogIntervals {
        LogInterval usbConflictCheck;  // CheckForUsbBandwidthConflict
        LogInterval captureFailure;    // the pass's capture line and its "no picture at all" line
        LogInterval encodeFailure;     // shared by the pass's encoding failure lines
        LogInterval passFailure;       // "[VisionTask] Detection pass failed: "
    };
    LogIntervals logIntervals;
};

static_assert(std::tuple_size<decltype(DetectionSnapshot::classSlots)>::value == VisionTask::kClassCount,
              "the snapshot holds one slot per class");
