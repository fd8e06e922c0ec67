// The simulation fixture of the vision task: settings file, pictures and an initialised task per test.
#include "tests/support/VisionTaskSimulationFixture.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/SyntheticScene.h"
#include "tests/support/VisionTaskTestAccess.h"

namespace {

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string Flag(bool value) { return value ? "1" : "0"; }

// Camera marks (normalised) and robot points of the fixture's calibration:
// x = 1000 u, y = 1000 v with (u, v) the mark's position in the picture.
const double kMarks[4][2] = {{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.26, 0.26}};

}  // namespace

VisionTaskSimulationFixture::ClassSpec VisionTaskSimulationFixture::RedClass()
{
    ClassSpec spec;
    spec.classId = 1;
    spec.minH = 0;
    spec.maxH = 10;
    return spec;
}

VisionTaskSimulationFixture::ClassSpec VisionTaskSimulationFixture::GreenClass()
{
    ClassSpec spec;
    spec.classId = 2;
    spec.minH = SyntheticScene::kGreenHue - 5;
    spec.maxH = SyntheticScene::kGreenHue + 5;
    return spec;
}

void VisionTaskSimulationFixture::SetUp()
{
    TempWorkDir::SetUp();
    std::filesystem::create_directories("Data");
    cv::Mat fallback(480, 640, CV_8UC3, cv::Scalar(60, 60, 60));
    WritePicture(kFallbackPicture, fallback);
    WriteScene(RedRectangleScene());
    log = std::make_unique<LogCapture>();
}

void VisionTaskSimulationFixture::TearDown()
{
    // The task writes what is pending when it goes, so it goes inside the
    // directory.
    task.reset();
    log.reset();
    TempWorkDir::TearDown();
}

std::string VisionTaskSimulationFixture::ClassXml(const ClassSpec& spec)
{
    const bool taught = spec.taught;
    const std::string reference = spec.referencePath;
    SettingsFileBuilder::Attributes contour = {
        {"ColorMinH", Number(taught ? spec.minH : 178)},
        {"ColorMinS", Number(taught ? spec.minS : 254)},
        {"ColorMinV", Number(taught ? spec.minV : 254)},
        {"ColorMaxH", Number(taught ? spec.maxH : 179)},
        {"ColorMaxS", "255"},
        {"ColorMaxV", "255"},
        {"TestContours", Flag(spec.testContours)},
        {"MaxContourMatchValue", "1.1000000000000001"},
        {"FilterByArea", Flag(spec.filterByArea)},
        {"MinArea", Number(spec.minArea)},
        {"MaxArea", Number(spec.maxArea)},
        {"AngleRange", std::to_string(spec.angleRange)},
    };
    SettingsFileBuilder::Attributes original = {
        {"ColorMinH", Number(taught ? spec.minH : 0)},
        {"ColorMinS", Number(taught ? spec.minS : 0)},
        {"ColorMinV", Number(taught ? spec.minV : 0)},
        {"ColorMaxH", Number(taught ? spec.maxH : 179)},
        {"ColorMaxS", "255"},
        {"ColorMaxV", "255"},
        {"FilterByArea", Flag(spec.filterByArea)},
        {"MinArea", Number(spec.minArea)},
        {"MaxArea", Number(spec.maxArea)},
        {"ContourRotation", "0"},
    };
    if (!reference.empty()) {
        original.push_back({"ReferenceContourPath", reference});
    }
    const std::string inner =
        SettingsFileBuilder::ElementXml("OffsetValues", {{"OffsetX", Number(spec.offsetX)},
                                                         {"OffsetY", Number(spec.offsetY)},
                                                         {"OffsetZ", Number(spec.offsetZ)},
                                                         {"OffsetAngle", Number(spec.offsetAngle)}}) +
        SettingsFileBuilder::ElementXml("FilterConfiguration", {{"RemoveBackground", "0"},
                                                                {"ColorMinHBackground", "0"},
                                                                {"ColorMinSBackground", "0"},
                                                                {"ColorMinVBackground", "0"},
                                                                {"ColorMaxHBackground", "0"},
                                                                {"ColorMaxSBackground", "0"},
                                                                {"ColorMaxVBackground", "0"}}) +
        SettingsFileBuilder::ElementXml("ContourDetectorSettings", contour) +
        SettingsFileBuilder::ElementXml("OriginalContourSettings", original);
    return SettingsFileBuilder::ElementXml("ObjectClass",
                                           {{"ClassId", std::to_string(spec.classId)},
                                            {"ClassName", "Class " + std::to_string(spec.classId)},
                                            {"Enabled", Flag(spec.enabled)},
                                            {"UseReferenceContour", Flag(spec.testContours)},
                                            {"HasContourSelection", Flag(taught)}},
                                           inner);
}

SettingsFileBuilder VisionTaskSimulationFixture::Settings() const
{
    SettingsFileBuilder builder;
    builder.Element("camera", {{"DetectorType", "Contour"},
                               {"Name", "cam"},
                               {"QualityProfile", qualityProfile},
                               {"width", "960"},
                               {"height", "540"}});

    SettingsFileBuilder::Attributes cam = {{"CalibRotation", "0"},
                                           {"CoordinateSpace", "normalized"},
                                           {"CalibrationPictureWidth", "960"},
                                           {"CalibrationPictureHeight", "540"}};
    SettingsFileBuilder::Attributes rob = {{"PA", "180"}, {"PB", "0"}, {"PC", "90"}};
    for (int i = 0; i < 4; ++i) {
        const std::string p = "P" + std::to_string(i);
        cam.push_back({p + "x", Number(kMarks[i][0])});
        cam.push_back({p + "y", Number(kMarks[i][1])});
        rob.push_back({p + "x", Number(1000 * kMarks[i][0])});
        rob.push_back({p + "y", Number(1000 * kMarks[i][1])});
        rob.push_back({p + "z", "0"});
    }
    builder.Element("CamCalibrationPoints", cam);
    builder.Element("RobCalibrationPoints", rob);
    builder.Element("OffsetValues", {{"OffsetX", "0"}, {"OffsetY", "0"}, {"OffsetZ", "0"}, {"OffsetAngle", "0"}});
    builder.Element("FilterConfiguration",
                    {{"Contrast", "1"},
                     {"Brightness", "0"},
                     {"GausBlur", Flag(blurFactor > 0)},
                     {"GausBlurFactor", std::to_string(blurFactor > 0 ? blurFactor : 1)},
                     {"InvertPicture", "0"},
                     {"Rotation", std::to_string(rotation)},
                     {"StartX", std::to_string(region.x)},
                     {"StartY", std::to_string(region.y)},
                     {"WidthX", region.empty() ? (rotation % 2 == 1 ? "540" : "960") : std::to_string(region.width)},
                     {"WidthY", region.empty() ? (rotation % 2 == 1 ? "960" : "540") : std::to_string(region.height)},
                     {"RemoveBackground", "0"},
                     {"ColorMinHBackground", "0"},
                     {"ColorMinSBackground", "0"},
                     {"ColorMinVBackground", "0"},
                     {"ColorMaxHBackground", "0"},
                     {"ColorMaxSBackground", "0"},
                     {"ColorMaxVBackground", "0"}});
    builder.Element("ContourDetectorSettings");
    builder.Element("OriginalContourSettings");

    std::string objectClasses;
    for (int id = 1; id <= 5; ++id) {
        ClassSpec spec;
        spec.classId = id;
        spec.enabled = false;
        spec.taught = false;
        for (const ClassSpec& given : classes) {
            if (given.classId == id) {
                spec = given;
            }
        }
        objectClasses += ClassXml(spec);
    }
    builder.Element("ObjectClasses", {{"SelectedClassId", std::to_string(selectedClassId)}}, objectClasses);
    builder.Element("RuntimeSettings",
                    {{"EnableDiagnosticImages", "0"}, {"EnableDebugLogging", "0"}, {"RolloutMaxActiveClasses", "5"}});
    return builder;
}

void VisionTaskSimulationFixture::InitTask() { InitTask(Settings()); }

void VisionTaskSimulationFixture::InitTask(const SettingsFileBuilder& settings)
{
    settings.Write("tessara.xml");
    task = std::make_unique<VisionTask>();
    task->Init("Contour", "cam", 0, 0, true, kSimulationPicture, "tessara.xml");
}

FakeCameraDevice* VisionTaskSimulationFixture::InitCameraTask()
{
    Settings().Write("tessara.xml");
    task = std::make_unique<VisionTask>();
    FakeCameraDevice* camera = VisionTaskTestAccess::InstallFakeCamera(*task);
    task->Init("Contour", "cam", 0, 0, false, "", "tessara.xml");
    return camera;
}

cv::Mat VisionTaskSimulationFixture::RedRectangleScene()
{
    cv::Mat scene = SyntheticScene::Canvas(960, 540);
    SyntheticScene::FillRect(scene, cv::Rect(431, 241, 100, 60), SyntheticScene::Red());
    return scene;
}

void VisionTaskSimulationFixture::WritePicture(const std::string& path, const cv::Mat& picture)
{
    if (!cv::imwrite(path, picture)) {
        throw std::runtime_error("cannot write test picture " + path);
    }
}

cv::Mat VisionTaskSimulationFixture::DecodedPicture(const std::string& name) const
{
    const auto pictures = task->CopyPictureMap();
    const auto entry = pictures.find(name);
    if (entry == pictures.end()) {
        return cv::Mat();
    }
    std::vector<unsigned char> bytes = entry->second;
    if (bytes.empty() && !task->EncodePendingPicture(name, bytes)) {
        return cv::Mat();
    }
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}
