// The vision task's camera-to-robot calibration: mark search, robot points, transforms, pictures.
#include "vision/VisionTask.h"

#include <algorithm>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "datatypes/VectorN.h"
#include "vision/AtomicFile.h"
#include "vision/CalibrationMath.h"
#include "vision/DetectorContour.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/VisionTaskInternal.h"
#include "vision/VisionTaskPicturePaths.h"

namespace {

// Copies only x, y and z of each robot point, in order, so the measures and the transform build
// see robot positions without their angles.
std::vector<App::DataTypes::Vector3> Positions(const std::vector<VisionTask::CalibPoint>& points)
{
    std::vector<App::DataTypes::Vector3> positions;
    positions.reserve(points.size());
    for (const VisionTask::CalibPoint& point : points) {
        positions.emplace_back(point.x, point.y, point.z);
    }
    return positions;
}

// The picture as a BMP through the atomic writer, so a reader never sees half a picture.
bool WriteBmp(const std::string& path, const cv::Mat& picture)
{
    std::vector<unsigned char> bytes;
    // An encoder refusal returns before the atomic writer runs, so the file already on disk stays
    // as it was.
    if (!cv::imencode(".bmp", picture, bytes)) {
        return false;
    }
    return AtomicFile::Write(path, bytes.data(), bytes.size());
}

}  // namespace

using VisionTaskInternal::SameAspect;

// --- The mark search -------------------------------------------------------------

bool VisionTask::determineCamCalibPoints()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Cleared first, so any early return leaves no "found" flag from an earlier search; the result
    // is cameraCalibrationValid, which this method only ever raises, so a failed or imprecise
    // search returns whatever it held before.
    cameraPointsFound = false;
    if (!detector) {
        return false;
    }

    cv::Mat picture;
    // Simulation takes the fixed calibration picture instead of the camera.
    if (simulationMode) {
        picture = cv::imread(VisionTaskPicturePaths::kSimulationCalibration, cv::IMREAD_COLOR);
        if (picture.empty()) {
            Log::Out("Empty Frame");
            return false;
        }
    } else {
        // Taken after stateMutex, as the lock order requires.
        std::lock_guard<std::recursive_mutex> captureLock(captureMutex);
        if (!capture->Read(picture)) {
            Log::Err("DoCalibration(): read failed: no frames have been grabbed!");
            return false;
        }
    }
    // A read reported as successful can still deliver an empty picture.
    if (picture.empty()) {
        Log::Err("ERROR! blank m_frame grabbed");
        return false;
    }

    // The picture is fitted to the quality profile before the search, so the marks are normalised
    // against the working size; outside simulation this may run ChangeWorkingSize.
    ApplyCameraQualityProfileToFrame(picture);
    cv::Mat cutOut;
    imageFilter.DoFilter(picture, cutOut);
    // The detector is given the filter region's origin before it searches the cut-out.
    detector->startX = imageFilter.startX;
    detector->startY = imageFilter.startY;
    std::vector<cv::Point2f> marks;
    if (detector->getCalibrationPoints(picture, cutOut, marks)) {
        // The max(1) guards the divisions below: a mark at (320, 240) in a 640 x 480 picture
        // becomes (0.5, 0.5, 0).
        const int columns = std::max(1, picture.cols);
        const int rows = std::max(1, picture.rows);
        // Cleared only on a successful search, so a failed one keeps the previous camera points.
        camCalibPoints.clear();
        for (const cv::Point2f& mark : marks) {
            camCalibPoints.emplace_back(static_cast<float>(static_cast<double>(mark.x) / columns),
                                        static_cast<float>(static_cast<double>(mark.y) / rows), 0.0f);
        }
        // The points travel with the size they are normalised for.
        camCalibPictureSize = cv::Size(columns, rows);
        cameraPointsFound = true;
        const double measure = CalibrationMath::MeasureAccuracy(camCalibPoints);
        // The range 0.1 to 2 is exclusive; outside it the points are still kept and flagged found,
        // only validity is not raised.
        if (measure > 0.1 && measure < 2) {
            cameraCalibrationValid = true;
        } else {
            Log::Out("Punkte ungenau");
        }
    }

    // The whole map is emptied, so afterwards at most the "calibration" entry remains, even when
    // no marks were found.
    pictureMap.clear();
    std::vector<unsigned char> encoded;
    if (EncodeImageForUi(picture, encoded)) {
        pictureMap["calibration"] = std::move(encoded);
    }
    if (!WriteBmp(VisionTaskPicturePaths::kCalibration, picture)) {
        Log::Err(std::string("VisionTask: could not write ") + VisionTaskPicturePaths::kCalibration);
    }

    // The calibration rotation is recorded from the filter even when the search failed; the
    // transforms and RotatePoints compare it with the filter's later rotation.
    calibRotation = Numbers::ReduceQuarterTurns(imageFilter.rotation);
    if (const std::shared_ptr<DetectorContour> contour = ContourDetectorInContourMode()) {
        contour->SetRotations(imageFilter.rotation, calibRotation);
    }
    return cameraCalibrationValid;
}

// --- Robot points and the measures ---------------------------------------------------

bool VisionTask::determineRobCalibPoints(std::vector<CalibPoint> points)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // A refused set must not reach the poses (their angles come from point 0), so the
    // previous points stay.
    if (points.size() != 4) {
        return false;
    }
    // The negated test also rejects a NaN measure; the robot range, up to 2.5, is wider than the
    // camera's 2.
    const double measure = CalibrationMath::MeasureAccuracy(Positions(points));
    if (!(measure > 0.1 && measure < 2.5)) {
        return false;
    }
    // The points are taken only after both checks passed.
    robCalibPoints = std::move(points);
    return true;
}

double VisionTask::getMeasureAccuracy(std::vector<App::DataTypes::Vector3> points) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The vector overloads read no member but still take the state lock.
    return CalibrationMath::MeasureAccuracy(points);
}

double VisionTask::getMeasureAccuracy(std::vector<CalibPoint> points) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    return CalibrationMath::MeasureAccuracy(Positions(points));
}

double VisionTask::getMeasureAccuracy(std::string name) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Only "camera" (the normalised picture points) or "robot" (the positions) are known; any
    // other name returns -1.
    if (name == "camera") {
        return CalibrationMath::MeasureAccuracy(camCalibPoints);
    }
    if (name == "robot") {
        return CalibrationMath::MeasureAccuracy(Positions(robCalibPoints));
    }
    Log::Out("Error name of points invalid");
    return -1;
}

void VisionTask::calculateCartAnglesAfterCalibration()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // An empty list keeps its angles untouched.
    if (robCalibPoints.empty()) {
        return;
    }
    // The circular mean: a downward tool has C near +-180, where an arithmetic mean of
    // 179.99 and -179.99 would turn it over.
    std::vector<float> a;
    std::vector<float> b;
    std::vector<float> c;
    for (const CalibPoint& point : robCalibPoints) {
        a.push_back(point.A);
        b.push_back(point.B);
        c.push_back(point.C);
    }
    // All three means are taken before any point is overwritten, so each mean sees the original
    // angles.
    const float meanA = static_cast<float>(CalibrationMath::CircularMeanDegrees(a));
    const float meanB = static_cast<float>(CalibrationMath::CircularMeanDegrees(b));
    const float meanC = static_cast<float>(CalibrationMath::CircularMeanDegrees(c));
    // Afterwards every point carries the same A, B and C.
    for (CalibPoint& point : robCalibPoints) {
        point.A = meanA;
        point.B = meanB;
        point.C = meanC;
    }
}

// --- The transforms ----------------------------------------------------------------

cv::Size VisionTask::GetCalibrationCoordinatePictureSize() const
{
    const VisionRuntimePolicy::CameraQualityProfileSettings profile =
        VisionRuntimePolicy::GetCameraQualityProfileSettings(cameraQualityProfile);
    // A size not yet known falls back to the quality profile, and each side is at least 1; with
    // calibRotation 1, a 640 x 480 picture gives 480 x 640.
    const int width = std::max(1, pictureWidth > 0 ? pictureWidth : profile.width);
    const int height = std::max(1, pictureHeight > 0 ? pictureHeight : profile.height);
    if (Numbers::ReduceQuarterTurns(calibRotation) % 2 == 1) {
        return {height, width};
    }
    return {width, height};
}

cv::Size VisionTask::GetCamCalibPictureSize() const
{
    // Only a fully known stored size is used.
    if (camCalibPictureSize.width > 0 && camCalibPictureSize.height > 0) {
        return camCalibPictureSize;
    }
    return GetCalibrationCoordinatePictureSize();
}

bool VisionTask::CamCalibPointsFitPictureAspect() const
{
    // Points without a recorded size are accepted rather than rejected.
    if (camCalibPictureSize.width < 1 || camCalibPictureSize.height < 1) {
        return true;
    }
    return SameAspect(camCalibPictureSize, GetCalibrationCoordinatePictureSize());
}

bool VisionTask::BuildTransformationMatrix()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    Log::Out("Build Transformation Matrix");
    // Fewer than three of either kind cannot span a frame; the old matrices stay but are marked
    // unusable.
    if (camCalibPoints.size() < 3 || robCalibPoints.size() < 3) {
        transformsUsable = false;
        return false;
    }
    // Points of another aspect would map every pixel to a wrong pose: this counts as the
    // aspect change that made them stale, so neither a rebuild nor a restart revives them.
    if (!CamCalibPointsFitPictureAspect()) {
        Log::Out("Camera calibration invalidated because the picture aspect ratio changed. Please recalibrate the "
                 "camera.");
        // Clearing the validity is what keeps these stale points from being revived by a later
        // rebuild.
        cameraCalibrationValid = false;
        cameraPointsFound = false;
        transformsUsable = false;
        return false;
    }

    CalibrationMath::Transforms built;
    // Each failure outcome clears transformsUsable and leaves the previous matrices in place
    // unused.
    switch (CalibrationMath::BuildTransforms(camCalibPoints, Positions(robCalibPoints), built)) {
    case CalibrationMath::BuildOutcome::Built:
        break;
    case CalibrationMath::BuildOutcome::TooFewPoints:
        transformsUsable = false;
        return false;
    case CalibrationMath::BuildOutcome::NotFinite:
        Log::Err("VisionTask: calibration points are not finite");
        transformsUsable = false;
        return false;
    case CalibrationMath::BuildOutcome::CameraFrameSingular:
        Log::Out("________________________________________________________________________ Exeption______________");
        transformsUsable = false;
        return false;
    case CalibrationMath::BuildOutcome::RobotFrameSingular:
        Log::Out("Determinatne is zero: Invalid Points");
        transformsUsable = false;
        return false;
    }
    // The matrices are replaced only when the build succeeded.
    cameraToRobot = built.cameraToRobot;
    robotToCamera = built.robotToCamera;
    transformsUsable = true;
    // The camera-space offset depends on robotToCamera, so it is recomputed after the new matrix
    // is in place.
    setOffsetTransformedToCamera();
    return true;
}

cv::Point3f VisionTask::TransformToRobot(double x, double y, double z)
{
    // Pixels are divided by the calibration-orientation size to match the normalised camera
    // points: (320, 240) in 640 x 480 becomes (0.5, 0.5).
    const cv::Size size = GetCalibrationCoordinatePictureSize();
    const float u = static_cast<float>(static_cast<double>(static_cast<float>(x)) / size.width);
    const float v = static_cast<float>(static_cast<double>(static_cast<float>(y)) / size.height);
    // A homogeneous w of 1 lets the matrix's translation act.
    const App::DataTypes::VectorN robot = cameraToRobot * App::DataTypes::VectorN{u, v, static_cast<float>(z), 1.0f};
    return {robot.values[0], robot.values[1], robot.values[2]};
}

cv::Point3f VisionTask::TransformToCamera(double x, double y, double z)
{
    const cv::Size size = GetCalibrationCoordinatePictureSize();
    // The inverse of TransformToRobot: the result is scaled back to pixels in x and y, while z is
    // left unscaled.
    const App::DataTypes::VectorN o =
        robotToCamera *
        App::DataTypes::VectorN{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1.0f};
    return {static_cast<float>(static_cast<double>(size.width) * o.values[0]),
            static_cast<float>(static_cast<double>(size.height) * o.values[1]), o.values[2]};
}

cv::Point2f VisionTask::TransformOffsetToCamera(double x, double y, double z)
{
    // Taking the difference of two transformed points cancels the translation, leaving only the
    // offset's direction and length in pixels.
    const cv::Point3f origin = TransformToCamera(0, 0, 0);
    const cv::Point3f end = TransformToCamera(x, y, z);
    const cv::Point2f d(end.x - origin.x, end.y - origin.y);
    // This sense of turn is matched by the contour detector's negation for odd turns; the two
    // change together or not at all.
    return CalibrationMath::TurnVector(d, Numbers::ReduceQuarterTurns(imageFilter.rotation - calibRotation));
}

void VisionTask::setOffsetTransformedToCamera()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The legacy offsets, stored in camera pixels for the single-detector road.
    legacyOffsetInCamera = TransformOffsetToCamera(legacyOffsetX, legacyOffsetY, legacyOffsetZ);
}

void VisionTask::RotatePoints(cv::Point2f& point, int quarterTurns)
{
    // Takes no lock; it relies on the caller's hold for the picture size and both rotations.
    point = CalibrationMath::RotatePoint(point, quarterTurns, pictureWidth, pictureHeight, imageFilter.rotation,
                                         calibRotation);
}

// --- Calibration pictures ------------------------------------------------------------

void VisionTask::ReadCalibrationPicture()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Unlike the search, this keeps the other picture map entries and replaces only "calibration".
    const cv::Mat picture = cv::imread(VisionTaskPicturePaths::kCalibration, cv::IMREAD_COLOR);
    if (picture.empty()) {
        Log::Out("No Frame");
        return;
    }
    std::vector<unsigned char> encoded;
    if (EncodeImageForUi(picture, encoded)) {
        pictureMap["calibration"] = std::move(encoded);
    }
}

void VisionTask::WriteOldCalibrationPicture()
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // A missing cached picture returns silently, leaving both the file and the map unchanged.
    const cv::Mat picture = cv::imread(VisionTaskPicturePaths::kCalibrationCache, cv::IMREAD_COLOR);
    if (picture.empty()) {
        return;
    }
    // The cached copy overwrites the current calibration picture before being shown.
    if (!WriteBmp(VisionTaskPicturePaths::kCalibration, picture)) {
        Log::Err(std::string("VisionTask: could not write ") + VisionTaskPicturePaths::kCalibration);
    }
    std::vector<unsigned char> encoded;
    if (EncodeImageForUi(picture, encoded)) {
        pictureMap["calibration"] = std::move(encoded);
    }
}
