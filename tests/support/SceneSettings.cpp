// The tests' standard scene: settings document, class records, calibration and the red-rectangle picture.
#include "tests/support/SceneSettings.h"

#include <cstdio>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <tinyxml2.h>

#include "tests/support/SyntheticScene.h"

namespace {

std::string Flag(bool value) { return value ? "1" : "0"; }

// A child of "cam1" in "tessara.xml", loaded into `document`; null when the file or the element is missing.
const tinyxml2::XMLElement* Cam1Child(tinyxml2::XMLDocument& document, const std::string& element)
{
    // The element returned lives inside `document`, so callers keep that document alive while they
    // read it; the relative name resolves against the current working directory, which the test
    // fixture sets.
    if (document.LoadFile("tessara.xml") != tinyxml2::XML_SUCCESS) {
        return nullptr;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement("App");
    // Each step accepts a missing parent, so a file without "App" or "cam1" yields null rather
    // than a dereference of null.
    const tinyxml2::XMLElement* cam1 = root ? root->FirstChildElement("cam1") : nullptr;
    return cam1 ? cam1->FirstChildElement(element.c_str()) : nullptr;
}

}  // namespace

const cv::Rect SceneSettings::kRedRectangle(431, 241, 100, 60);

// Hue range 0..10 around kRedHue 0; saturation and value keep the ClassSpec minimum of 200, which
// the pure red of the scenes (S = V = 255) passes.
SceneSettings::ClassSpec SceneSettings::RedClass()
{
    ClassSpec spec;
    spec.classId = 1;
    spec.minH = 0;
    spec.maxH = 10;
    return spec;
}

SceneSettings::ClassSpec SceneSettings::GreenClass()
{
    ClassSpec spec;
    spec.classId = 2;
    // With kGreenHue 60 this gives the hue range 55..65.
    spec.minH = SyntheticScene::kGreenHue - 5;
    spec.maxH = SyntheticScene::kGreenHue + 5;
    return spec;
}

SceneSettings::Calibration SceneSettings::StandardCalibration()
{
    Calibration calibration;
    calibration.marks = {cv::Point2d(0.1, 0.1), cv::Point2d(0.9, 0.1), cv::Point2d(0.1, 0.9), cv::Point2d(0.26, 0.26)};
    // Each robot point is the mark scaled by 1000 with z = 0, e.g. mark (0.1, 0.9) becomes (100,
    // 900, 0) and (0.26, 0.26) becomes (260, 260, 0); marks and robot both hold four entries, so
    // the index stays in range.
    for (std::size_t i = 0; i < calibration.marks.size(); ++i) {
        calibration.robot[i] = cv::Point3d(1000 * calibration.marks[i].x, 1000 * calibration.marks[i].y, 0);
    }
    calibration.a = 180;
    calibration.b = 0;
    calibration.c = 90;
    return calibration;
}

std::string SceneSettings::FormatNumber(double value)
{
    char text[64];
    // Seventeen significant digits are enough for the text to read back as the same double, e.g.
    // 0.1 gives "0.10000000000000001" while 1000 gives "1000"; 64 characters hold any such result.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

SettingsFileBuilder::Attributes SceneSettings::ContourAttributes(const ClassSpec& spec)
{
    const bool taught = spec.taught;
    // An untaught class writes the fixed hue 178..179 and minimum saturation and value 254 instead
    // of its own fields; the maximum saturation and value are always "255", and angleRange is
    // written as an integer.
    return {
        {"ColorMinH", FormatNumber(taught ? spec.minH : 178)},
        {"ColorMinS", FormatNumber(taught ? spec.minS : 254)},
        {"ColorMinV", FormatNumber(taught ? spec.minV : 254)},
        {"ColorMaxH", FormatNumber(taught ? spec.maxH : 179)},
        {"ColorMaxS", "255"},
        {"ColorMaxV", "255"},
        {"TestContours", Flag(spec.testContours)},
        {"MaxContourMatchValue", FormatNumber(spec.maxContourMatchValue)},
        {"FilterByArea", Flag(spec.filterByArea)},
        {"MinArea", FormatNumber(spec.minArea)},
        {"MaxArea", FormatNumber(spec.maxArea)},
        {"AngleRange", std::to_string(spec.angleRange)},
    };
}

SettingsFileBuilder::Attributes SceneSettings::OriginalAttributes(const ClassSpec& spec)
{
    const bool taught = spec.taught;
    // Untaught, the range here is the full one, hue 0..179 with saturation and value from 0,
    // unlike the narrow range in ContourAttributes.
    SettingsFileBuilder::Attributes original = {
        {"ColorMinH", FormatNumber(taught ? spec.minH : 0)},
        {"ColorMinS", FormatNumber(taught ? spec.minS : 0)},
        {"ColorMinV", FormatNumber(taught ? spec.minV : 0)},
        {"ColorMaxH", FormatNumber(taught ? spec.maxH : 179)},
        {"ColorMaxS", "255"},
        {"ColorMaxV", "255"},
        {"FilterByArea", Flag(spec.filterByArea)},
        {"MinArea", FormatNumber(spec.minArea)},
        {"MaxArea", FormatNumber(spec.maxArea)},
        {"ContourRotation", "0"},
    };
    // The attribute is left out entirely for an empty path, and otherwise comes last.
    if (!spec.referencePath.empty()) {
        original.push_back({"ReferenceContourPath", spec.referencePath});
    }
    return original;
}

std::string SceneSettings::ClassXml(const ClassSpec& spec)
{
    // Children are written in this order: offsets, the background part of a filter configuration,
    // then the two contour settings built from the same spec.
    const std::string inner =
        SettingsFileBuilder::ElementXml("OffsetValues",
                                        OffsetAttributes(spec.offsetX, spec.offsetY, spec.offsetZ, spec.offsetAngle)) +
        SettingsFileBuilder::ElementXml("FilterConfiguration", BackgroundAttributes()) +
        SettingsFileBuilder::ElementXml("ContourDetectorSettings", ContourAttributes(spec)) +
        SettingsFileBuilder::ElementXml("OriginalContourSettings", OriginalAttributes(spec));
    const std::string id = std::to_string(spec.classId);
    // An empty name becomes "Class <id>", e.g. "Class 3"; UseReferenceContour mirrors
    // testContours, and HasContourSelection follows taught unless hasContourSelection is set.
    return SettingsFileBuilder::ElementXml(
        "ObjectClass",
        {{"ClassId", id},
         {"ClassName", spec.className.empty() ? "Class " + id : spec.className},
         {"Enabled", Flag(spec.enabled)},
         {"UseReferenceContour", Flag(spec.testContours)},
         {"HasContourSelection", Flag(spec.hasContourSelection.value_or(spec.taught))}},
        inner);
}

void SceneSettings::AddCalibration(SettingsFileBuilder& builder, const Calibration& calibration, int width, int height)
{
    SettingsFileBuilder::Attributes cam;
    SettingsFileBuilder::Attributes rob;
    // Produces P0x..P3y on the camera side and P0x..P3z on the robot side, e.g. mark 1 of the
    // standard calibration gives camera P1x "0.90000000000000002" and robot P1x "900".
    for (std::size_t i = 0; i < calibration.marks.size(); ++i) {
        const std::string p = "P" + std::to_string(i);
        cam.push_back({p + "x", FormatNumber(calibration.marks[i].x)});
        cam.push_back({p + "y", FormatNumber(calibration.marks[i].y)});
        rob.push_back({p + "x", FormatNumber(calibration.robot[i].x)});
        rob.push_back({p + "y", FormatNumber(calibration.robot[i].y)});
        rob.push_back({p + "z", FormatNumber(calibration.robot[i].z)});
    }
    // The picture size is recorded next to normalized marks, so the marks stay fractions of that
    // size; these attributes follow the points.
    cam.insert(cam.end(), {{"CalibRotation", "0"},
                           {"CoordinateSpace", "normalized"},
                           {"CalibrationPictureWidth", std::to_string(width)},
                           {"CalibrationPictureHeight", std::to_string(height)}});
    rob.insert(rob.end(), {{"PA", FormatNumber(calibration.a)},
                           {"PB", FormatNumber(calibration.b)},
                           {"PC", FormatNumber(calibration.c)}});
    builder.Element("CamCalibrationPoints", cam);
    builder.Element("RobCalibrationPoints", rob);
}

SettingsFileBuilder::Attributes SceneSettings::FilterAttributes(double contrast, int blurFactor, int rotation,
                                                                const cv::Rect& region)
{
    // A blurFactor of 0 or less turns blur off and still writes factor "1"; e.g. 5 gives GausBlur
    // "1" and GausBlurFactor "5". The region fills StartX, StartY, WidthX and WidthY.
    SettingsFileBuilder::Attributes attributes = {
        {"Contrast", FormatNumber(contrast)},
        {"Brightness", "0"},
        {"GausBlur", Flag(blurFactor > 0)},
        {"GausBlurFactor", std::to_string(blurFactor > 0 ? blurFactor : 1)},
        {"InvertPicture", "0"},
        {"Rotation", std::to_string(rotation)},
        {"StartX", std::to_string(region.x)},
        {"StartY", std::to_string(region.y)},
        {"WidthX", std::to_string(region.width)},
        {"WidthY", std::to_string(region.height)},
    };
    const SettingsFileBuilder::Attributes background = BackgroundAttributes();
    // The background attributes go after the filter ones, so "FilterConfiguration" of "cam1" ends
    // with the same seven attributes a class's filter configuration has.
    attributes.insert(attributes.end(), background.begin(), background.end());
    return attributes;
}

SettingsFileBuilder::Attributes SceneSettings::BackgroundAttributes()
{
    // All zero with RemoveBackground "0", so background removal is off.
    return {{"RemoveBackground", "0"},    {"ColorMinHBackground", "0"}, {"ColorMinSBackground", "0"},
            {"ColorMinVBackground", "0"}, {"ColorMaxHBackground", "0"}, {"ColorMaxSBackground", "0"},
            {"ColorMaxVBackground", "0"}};
}

SettingsFileBuilder::Attributes SceneSettings::OffsetAttributes(double x, double y, double z, double angle)
{
    return {{"OffsetX", FormatNumber(x)},
            {"OffsetY", FormatNumber(y)},
            {"OffsetZ", FormatNumber(z)},
            {"OffsetAngle", FormatNumber(angle)}};
}

SettingsFileBuilder::Attributes SceneSettings::RuntimeAttributes()
{
    // Fixed values: diagnostic images and debug logging off.
    return {{"EnableDiagnosticImages", "0"}, {"EnableDebugLogging", "0"}, {"RolloutMaxActiveClasses", "5"}};
}

SettingsFileBuilder SceneSettings::Settings() const
{
    SettingsFileBuilder builder;
    // The camera element records pictureWidth and pictureHeight, the same size AddCalibration
    // receives below.
    builder.Element("camera", {{"DetectorType", detectorType},
                               {"Name", "cam"},
                               {"QualityProfile", qualityProfile},
                               {"width", std::to_string(pictureWidth)},
                               {"height", std::to_string(pictureHeight)}});
    if (calibration) {
        AddCalibration(builder, *calibration, pictureWidth, pictureHeight);
    }
    builder.Element("OffsetValues", OffsetAttributes());
    // The whole picture as region: the turned picture's size on a quarter turn.
    const bool quarterTurn = rotation % 2 == 1;
    // E.g. rotation 1 on the default 960x540 picture gives the region 0, 0, 540, 960; rotation 0
    // or 2 keeps 960x540.
    const cv::Rect whole(0, 0, quarterTurn ? pictureHeight : pictureWidth, quarterTurn ? pictureWidth : pictureHeight);
    builder.Element("FilterConfiguration",
                    FilterAttributes(contrast, blurFactor, rotation, region.empty() ? whole : region));
    // Camera-level contour elements are written with no attributes and as self-closing tags.
    builder.Element("ContourDetectorSettings");
    builder.Element("OriginalContourSettings");
    std::string objectClasses;
    // Ids 1 to 5 are always written; an id absent from `classes` becomes a disabled, untaught
    // class, an id outside 1..5 is dropped, and with duplicates the last match wins because the
    // inner loop keeps overwriting.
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
    // SelectedClassId is written as given, without checking that such a class is enabled.
    builder.Element("ObjectClasses", {{"SelectedClassId", std::to_string(selectedClassId)}}, objectClasses);
    builder.Element("RuntimeSettings", RuntimeAttributes());
    return builder;
}

cv::Mat SceneSettings::RedRectangleScene()
{
    // The canvas matches the default pictureWidth and pictureHeight, so the picture fits the
    // standard settings as they are.
    cv::Mat scene = SyntheticScene::Canvas(960, 540);
    SyntheticScene::FillRect(scene, kRedRectangle, SyntheticScene::Red());
    return scene;
}

void SceneSettings::WritePicture(const std::string& path, const cv::Mat& picture)
{
    // cv::imwrite picks the format from the extension of the path and returns false when it cannot
    // write.
    if (!cv::imwrite(path, picture)) {
        throw std::runtime_error("cannot write test picture " + path);
    }
}

std::string SceneSettings::FileAttribute(const std::string& element, const std::string& attribute)
{
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* child = Cam1Child(document, element);
    const char* value = child ? child->Attribute(attribute.c_str()) : nullptr;
    // A missing file, element or attribute and an attribute whose value is empty all give "", so
    // tests cannot tell these cases apart.
    return value ? value : "";
}

std::string SceneSettings::FileElement(const std::string& element)
{
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* child = Cam1Child(document, element);
    if (child == nullptr) {
        return "";
    }
    tinyxml2::XMLPrinter printer;
    // The text is tinyxml2's printout of the element with all its children, formatted by the
    // printer rather than as the builder wrote it, so compare it with another result of this
    // function.
    child->Accept(&printer);
    return printer.CStr();
}
