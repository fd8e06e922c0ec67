// Writing the demo folder: settings file, scene picture, fallback picture and the trained reference contour.
#include "tests/support/DemoScene.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/SceneSettings.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/SyntheticScene.h"
#include "vision/DetectorContour.h"

namespace {

// The scene's bars and the one-bar training picture in Prepare both use these sizes, so the
// trained reference has the same shape and size as every bar in the scene.
constexpr float kBarLength = 150.0f;
constexpr float kBarWidth = 50.0f;

// Class 1 finds the red bars by colour, area and shape; classes 2 to 5 hold the same values, switched off.
SceneSettings::ClassSpec DemoClass(int id)
{
    // Only class 1 is named, enabled and given the shape test; ids 2 to 5 keep the same limits
    // with all three switches off.
    const bool first = id == 1;
    // The tests' red class (hue 0 to 10), with room for the encoder's edges in saturation and value.
    SceneSettings::ClassSpec spec = SceneSettings::RedClass();
    spec.minS = 150;
    spec.minV = 150;
    spec.classId = id;
    spec.className = first ? "Red bar" : "";
    spec.enabled = first;
    spec.hasContourSelection = first;
    spec.testContours = first;
    // An upright 150 by 50 bar covers at most 7500 pixels, which the notch only lowers, so each
    // scene bar falls inside the 2000 to 40000 area window.
    spec.maxContourMatchValue = 0.5;
    spec.minArea = 2000;
    spec.maxArea = 40000;
    // A full turn, which covers the bar angles used in Bars(), the largest being 300 degrees.
    spec.angleRange = 360;
    // Class 1 uses the detector's own reference path, so the contour trained in Prepare lands
    // where this class expects it. The other ids get numbered names: id 3 gives
    // "./Data/contourOrigClass3.bmp".
    spec.referencePath = first ? DetectorContour::kClassOneReferenceContourPath
                               : "./Data/contourOrigClass" + std::to_string(id) + ".bmp";
    return spec;
}

// Marks 0, 1, 2 at three corners, mark 3 where the target puts it; the robot area spans the whole picture.
SceneSettings::Calibration DemoCalibration()
{
    SceneSettings::Calibration calibration;
    // Robot points are the marks scaled by kRobotSide with z fixed at 0. For example, (1, 0)
    // becomes (1000, 0, 0) and (0.2, 0.2) becomes (200, 200, 0).
    calibration.marks = {cv::Point2d(0, 0), cv::Point2d(1, 0), cv::Point2d(0, 1), cv::Point2d(0.2, 0.2)};
    // The loop indexes calibration.robot with the same index as the four marks.
    for (std::size_t i = 0; i < calibration.marks.size(); ++i) {
        calibration.robot[i] = cv::Point3d(DemoScene::kRobotSide * calibration.marks[i].x,
                                           DemoScene::kRobotSide * calibration.marks[i].y, 0);
    }
    return calibration;
}

// This builds the single settings text used by both SettingsXml and Prepare; Prepare always passes
// "Contour".
SettingsFileBuilder DemoSettings(const std::string& detectorType)
{
    const int width = DemoScene::kWidth;
    const int height = DemoScene::kHeight;
    SettingsFileBuilder builder;
    // Simulation is on, and SimulationImageFile is the same relative path that Prepare writes the
    // scene picture to.
    builder.Element("camera", {{"DetectorType", detectorType},
                               {"Name", DemoScene::kCameraName},
                               {"CamNumber", "0"},
                               {"Simulation", "1"},
                               {"CamPort", "0"},
                               {"SimulationImageFile", DemoScene::kScenePicture},
                               {"QualityProfile", "Standard"},
                               {"width", std::to_string(width)},
                               {"height", std::to_string(height)}});
    SceneSettings::AddCalibration(builder, DemoCalibration(), width, height);
    builder.Element("OffsetValues", SceneSettings::OffsetAttributes());
    // The region passed here covers the whole picture, from (0, 0) to 960 by 540.
    SettingsFileBuilder::Attributes filter = SceneSettings::FilterAttributes(1, 0, 0, cv::Rect(0, 0, width, height));
    // The blur is off, yet the panel shows size 3 ready for it.
    for (auto& [name, value] : filter) {
        if (name == "GausBlurFactor") {
            value = "3";
        }
    }
    // These are added after FilterAttributes' own entries and state the region's reference size as
    // the full picture.
    filter.push_back({"RoiReferenceWidth", std::to_string(width)});
    filter.push_back({"RoiReferenceHeight", std::to_string(height)});
    builder.Element("FilterConfiguration", filter);
    // Both detector sections come from the same class-1 spec that ObjectClasses lists first, so
    // they cannot disagree with it.
    builder.Element("ContourDetectorSettings", SceneSettings::ContourAttributes(DemoClass(1)));
    builder.Element("OriginalContourSettings", SceneSettings::OriginalAttributes(DemoClass(1)));
    std::string classes;
    // All five class entries are written, ids 1 to 5, but only class 1 is enabled.
    for (int id = 1; id <= 5; ++id) {
        classes += SceneSettings::ClassXml(DemoClass(id));
    }
    builder.Element("ObjectClasses", {{"SelectedClassId", "1"}}, classes);
    builder.Element("RuntimeSettings", SceneSettings::RuntimeAttributes());
    return builder;
}

// Restores the working directory on every way out.
class WorkingDirectory {
public:
    // The old directory is stored before changing into `folder`. If the change throws, the
    // constructor fails without changing anything, so there is nothing to restore.
    explicit WorkingDirectory(const std::string& folder) : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory()
    {
        // This uses the overload that does not throw, because a destructor must not throw. A
        // failed restore is silently dropped.
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
    }
    // A copy would restore the same directory a second time.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous;
};

}  // namespace

std::vector<DemoScene::Bar> DemoScene::Bars()
{
    // Centres are scene pixels and angles are in degrees; the first bar sits at (190, 140),
    // rotated 20 degrees.
    return {{{190, 140}, 20}, {{560, 120}, 145}, {{800, 330}, 70}, {{330, 400}, 300}};
}

cv::Point2f DemoScene::RobotPosition(cv::Point2f pixel)
{
    // Each axis is scaled by kRobotSide over the picture size and computed in double before
    // narrowing to float. The centre (480, 270) maps to (500, 500).
    return {static_cast<float>(kRobotSide * pixel.x / kWidth), static_cast<float>(kRobotSide * pixel.y / kHeight)};
}

std::string DemoScene::SettingsXml(const std::string& detectorType) { return DemoSettings(detectorType).Xml(); }

cv::Mat DemoScene::ScenePicture()
{
    cv::Mat scene = SyntheticScene::Canvas(kWidth, kHeight);
    for (const Bar& bar : Bars()) {
        SyntheticScene::FillPolygon(scene, SyntheticScene::NotchedBar(bar.center, kBarLength, kBarWidth, bar.degrees),
                                    SyntheticScene::Red());
    }
    return scene;
}

void DemoScene::Prepare(const std::string& folder)
{
    // This also creates `folder` itself and does nothing when it exists. It must come first,
    // because changing into a missing directory throws.
    std::filesystem::create_directories(std::filesystem::path(folder) / "Data");
    // From here until the function returns, every relative path such as "./Data/..." resolves
    // inside `folder`, even when an exception leaves the function.
    WorkingDirectory inside(folder);
    // The file has to exist before detector.Init below reads it back.
    DemoSettings("Contour").Write("tessara.xml");
    SceneSettings::WritePicture(kScenePicture, ScenePicture());
    // A plain grey picture of the same 960 by 540 size.
    SceneSettings::WritePicture("./Data/NoCamera.bmp", cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(90, 90, 90)));

    // One unrotated bar at the picture centre (480, 270), drawn the same way as the scene's bars.
    cv::Mat one = SyntheticScene::Canvas(kWidth, kHeight);
    SyntheticScene::FillPolygon(
        one, SyntheticScene::NotchedBar(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), kBarLength, kBarWidth, 0),
        SyntheticScene::Red());
    DetectorContour detector;
    detector.Init("tessara.xml");
    // On failure the detector's own status text goes into the exception. `inside` still restores
    // the working directory.
    if (!detector.createOriginalContoures(one)) {
        throw std::runtime_error("DemoScene: training the reference contour failed: " + detector.trainingStatusText);
    }
}
