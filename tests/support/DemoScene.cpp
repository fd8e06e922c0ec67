// Writing the demo folder: settings file, scene picture, fallback picture and the trained reference contour.
#include "tests/support/DemoScene.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/SyntheticScene.h"
#include "vision/DetectorContour.h"

namespace {

constexpr float kBarLength = 150.0f;
constexpr float kBarWidth = 50.0f;

using Attributes = std::vector<std::pair<std::string, std::string>>;

std::string Element(const std::string& name, const Attributes& attributes, const std::string& inner = "")
{
    std::string xml = "<" + name;
    for (const auto& [key, value] : attributes) {
        xml += " " + key + "=\"" + value + "\"";
    }
    if (inner.empty()) {
        return xml + "/>\n";
    }
    return xml + ">\n" + inner + "</" + name + ">\n";
}

// Pure red as the scene draws it, with room for the encoder's edges.
Attributes ColourRange()
{
    return {{"ColorMinH", "0"},  {"ColorMinS", "150"}, {"ColorMinV", "150"},
            {"ColorMaxH", "10"}, {"ColorMaxS", "255"}, {"ColorMaxV", "255"}};
}

Attributes Join(Attributes first, const Attributes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string ContourSettings(bool testContours)
{
    return Element("ContourDetectorSettings", Join(ColourRange(), {{"TestContours", testContours ? "1" : "0"},
                                                                   {"MaxContourMatchValue", "0.5"},
                                                                   {"FilterByArea", "1"},
                                                                   {"MinArea", "2000"},
                                                                   {"MaxArea", "40000"},
                                                                   {"AngleRange", "360"}}));
}

std::string OriginalSettings(const std::string& path)
{
    return Element("OriginalContourSettings", Join(ColourRange(), {{"FilterByArea", "1"},
                                                                   {"MinArea", "2000"},
                                                                   {"MaxArea", "40000"},
                                                                   {"ContourRotation", "0"},
                                                                   {"ReferenceContourPath", path}}));
}

std::string Offsets()
{
    return Element("OffsetValues", {{"OffsetX", "0"}, {"OffsetY", "0"}, {"OffsetZ", "0"}, {"OffsetAngle", "0"}});
}

std::string ClassBackground()
{
    return Element("FilterConfiguration", {{"RemoveBackground", "0"},
                                           {"ColorMinHBackground", "0"},
                                           {"ColorMinSBackground", "0"},
                                           {"ColorMinVBackground", "0"},
                                           {"ColorMaxHBackground", "0"},
                                           {"ColorMaxSBackground", "0"},
                                           {"ColorMaxVBackground", "0"}});
}

std::string ObjectClass(int id)
{
    const bool first = id == 1;
    const std::string path = first ? "./Data/contourOrig.bmp" : "./Data/contourOrigClass" + std::to_string(id) + ".bmp";
    return Element("ObjectClass",
                   {{"ClassId", std::to_string(id)},
                    {"ClassName", first ? "Red bar" : "Class " + std::to_string(id)},
                    {"Enabled", first ? "1" : "0"},
                    {"UseReferenceContour", first ? "1" : "0"},
                    {"HasContourSelection", first ? "1" : "0"}},
                   Offsets() + ClassBackground() + ContourSettings(first) + OriginalSettings(path));
}

void WritePicture(const std::string& path, const cv::Mat& picture)
{
    if (!cv::imwrite(path, picture)) {
        throw std::runtime_error("DemoScene: could not write " + path);
    }
}

// Restores the working directory on every way out.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& folder) : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous;
};

}  // namespace

std::vector<DemoScene::Bar> DemoScene::Bars()
{
    return {{{190, 140}, 20}, {{560, 120}, 145}, {{800, 330}, 70}, {{330, 400}, 300}};
}

cv::Point2f DemoScene::RobotPosition(cv::Point2f pixel)
{
    return {static_cast<float>(kRobotSide * pixel.x / kWidth), static_cast<float>(kRobotSide * pixel.y / kHeight)};
}

std::string DemoScene::SettingsXml(const std::string& detectorType)
{
    std::string classes;
    for (int id = 1; id <= 5; ++id) {
        classes += ObjectClass(id);
    }
    const std::string size = std::to_string(kWidth);
    const std::string height = std::to_string(kHeight);
    const std::string cam1 =
        Element("camera", {{"DetectorType", detectorType},
                           {"Name", kCameraName},
                           {"CamNumber", "0"},
                           {"Simulation", "1"},
                           {"CamPort", "0"},
                           {"SimulationImageFile", kScenePicture},
                           {"QualityProfile", "Standard"},
                           {"width", size},
                           {"height", height}}) +
        // Marks 0, 1, 2 at three corners, mark 3 where the target puts it.
        Element("CamCalibrationPoints", {{"P0x", "0"},
                                         {"P0y", "0"},
                                         {"P1x", "1"},
                                         {"P1y", "0"},
                                         {"P2x", "0"},
                                         {"P2y", "1"},
                                         {"P3x", "0.2"},
                                         {"P3y", "0.2"},
                                         {"CalibRotation", "0"},
                                         {"CoordinateSpace", "normalized"},
                                         {"CalibrationPictureWidth", size},
                                         {"CalibrationPictureHeight", height}}) +
        Element("RobCalibrationPoints", {{"P0x", "0"},
                                         {"P0y", "0"},
                                         {"P0z", "0"},
                                         {"P1x", "1000"},
                                         {"P1y", "0"},
                                         {"P1z", "0"},
                                         {"P2x", "0"},
                                         {"P2y", "1000"},
                                         {"P2z", "0"},
                                         {"P3x", "200"},
                                         {"P3y", "200"},
                                         {"P3z", "0"},
                                         {"PA", "0"},
                                         {"PB", "0"},
                                         {"PC", "0"}}) +
        Offsets() +
        Element("FilterConfiguration", {{"Contrast", "1"},
                                        {"Brightness", "0"},
                                        {"GausBlur", "0"},
                                        {"GausBlurFactor", "3"},
                                        {"InvertPicture", "0"},
                                        {"Rotation", "0"},
                                        {"StartX", "0"},
                                        {"StartY", "0"},
                                        {"WidthX", size},
                                        {"WidthY", height},
                                        {"RoiReferenceWidth", size},
                                        {"RoiReferenceHeight", height},
                                        {"RemoveBackground", "0"}}) +
        ContourSettings(true) + OriginalSettings("./Data/contourOrig.bmp") +
        Element("ObjectClasses", {{"SelectedClassId", "1"}}, classes) +
        Element("RuntimeSettings",
                {{"EnableDiagnosticImages", "0"}, {"EnableDebugLogging", "0"}, {"RolloutMaxActiveClasses", "5"}});
    return "<?xml version=\"1.0\"?>\n<App>\n" + Element("cam1", {}, cam1) + "</App>\n";
}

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
    std::filesystem::create_directories(std::filesystem::path(folder) / "Data");
    WorkingDirectory inside(folder);
    {
        std::ofstream file("tessara.xml", std::ios::binary | std::ios::trunc);
        file << SettingsXml();
        if (!file.flush()) {
            throw std::runtime_error("DemoScene: could not write tessara.xml");
        }
    }
    WritePicture(kScenePicture, ScenePicture());
    WritePicture("./Data/NoCamera.bmp", cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(90, 90, 90)));

    cv::Mat one = SyntheticScene::Canvas(kWidth, kHeight);
    SyntheticScene::FillPolygon(
        one, SyntheticScene::NotchedBar(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), kBarLength, kBarWidth, 0),
        SyntheticScene::Red());
    DetectorContour detector;
    detector.Init("tessara.xml");
    if (!detector.createOriginalContoures(one)) {
        throw std::runtime_error("DemoScene: training the reference contour failed: " + detector.trainingStatusText);
    }
}
