// Tests that damaged or extreme numbers in the settings file neither crash nor
// hang the pre-filter and the contour detector.
#include <chrono>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/SyntheticScene.h"
#include "tests/support/TempWorkDir.h"
#include "vision/DetectorContour.h"
#include "vision/Filter.h"

namespace {

using Attributes = SettingsFileBuilder::Attributes;
using Clock = std::chrono::steady_clock;

// Each value once per attribute.
const char* const kExtremes[] = {"nan", "inf", "-inf", "1e309", "2147483647", "-2147483648", "99999", ""};

// One element of the settings file, with its attributes in the order they are written.
struct Section {
    const char* element;
    Attributes attributes;
};

// A valid file: blur and background removal on, one red class with the area
// test and the 90-degree angle range, a grip offset, calibration rotation.
std::vector<Section> ValidSections()
{
    // Colour limits shared by the contour class and the reference contour; each of the two then
    // appends its own area and angle keys.
    const Attributes colours{{"ColorMinH", "0"},   {"ColorMaxH", "10"},  {"ColorMinS", "200"},
                             {"ColorMaxS", "255"}, {"ColorMinV", "200"}, {"ColorMaxV", "255"}};
    Attributes contour = colours;
    contour.insert(contour.end(), {{"TestContours", "0"},
                                   {"MaxContourMatchValue", "1.1"},
                                   {"FilterByArea", "1"},
                                   {"MinArea", "10"},
                                   {"MaxArea", "15000"},
                                   {"AngleRange", "90"}});
    Attributes original = colours;
    original.insert(original.end(), {{"FilterByArea", "1"},
                                     {"MinArea", "10"},
                                     {"MaxArea", "15000"},
                                     {"ContourRotation", "0"},
                                     {"ReferenceContourPath", "./Data/ref.bmp"}});
    // The region (start 10,5, size 140x80) lies inside the 160x90 camera picture that the test
    // scene also uses.
    return {
        {"FilterConfiguration",
         {{"Contrast", "1"},
          {"Brightness", "0"},
          {"GausBlur", "1"},
          {"GausBlurFactor", "3"},
          {"StartX", "10"},
          {"StartY", "5"},
          {"WidthX", "140"},
          {"WidthY", "80"},
          {"InvertPicture", "0"},
          {"Rotation", "0"},
          {"RemoveBackground", "1"},
          {"ColorMinHBackground", "100"},
          {"ColorMinSBackground", "100"},
          {"ColorMinVBackground", "100"},
          {"ColorMaxHBackground", "130"},
          {"ColorMaxSBackground", "255"},
          {"ColorMaxVBackground", "255"}}},
        {"camera", {{"width", "160"}, {"height", "90"}, {"DetectorType", "Contour"}}},
        {"ContourDetectorSettings", contour},
        {"OriginalContourSettings", original},
        {"OffsetValues", {{"OffsetX", "7"}, {"OffsetY", "-3"}}},
        {"CamCalibrationPoints", {{"CalibRotation", "0"}}},
    };
}

// An attribute to overwrite, named by element and attribute; PrintTo and the suite's name
// generator both join the two with an underscore.
struct Target {
    std::string element;
    std::string attribute;
    // The case's name, as the test list shows it.
    friend void PrintTo(const Target& c, std::ostream* os) { *os << c.element << "_" << c.attribute; }
};

// Every numeric attribute Filter::Init and DetectorContour::Init read.
std::vector<Target> NumericAttributes()
{
    // Built from ValidSections itself, so any attribute added there is covered here as well.
    std::vector<Target> targets;
    for (const Section& section : ValidSections()) {
        for (const auto& attribute : section.attributes) {
            // These two hold texts, not numbers, so no numeric extremes are tried on them.
            if (attribute.first != "DetectorType" && attribute.first != "ReferenceContourPath") {
                targets.push_back({section.element, attribute.first});
            }
        }
    }
    // The valid file has no ObjectClasses element; WriteSettings appends one holding just this
    // attribute.
    targets.push_back({"ObjectClasses", "SelectedClassId"});
    return targets;
}

// Each call rebuilds the valid file from ValidSections(), so the extreme given on one call never
// carries into the next. A target found in no section is written as a new element with only that
// attribute.
void WriteSettings(const Target& target, const std::string& value)
{
    SettingsFileBuilder builder;
    // Marks whether the target matched an existing attribute; when none matched, a separate
    // element is written.
    bool placed = false;
    for (Section& section : ValidSections()) {
        if (section.element == target.element) {
            for (auto& attribute : section.attributes) {
                if (attribute.first == target.attribute) {
                    attribute.second = value;
                    placed = true;
                }
            }
        }
        builder.Element(section.element, section.attributes);
    }
    if (!placed) {
        builder.Element(target.element, {{target.attribute, value}});
    }
    builder.Write();
}

class SettingsExtremesTest : public TempWorkDir, public ::testing::WithParamInterface<Target> {};

// Every extreme is written into the same attribute in turn. The whole path (filter, per-class
// detection, overlay labels, then full Detect) must not throw, and each value must finish within
// five seconds.
TEST_P(SettingsExtremesTest, FilterAndDetectorSurviveEveryExtremeQuickly)
{
    const Target& target = GetParam();
    // A 30x20 red rectangle at 60,30 on the 160x90 canvas gives the valid red limits a shape to
    // find.
    const cv::Mat scene = [] {
        cv::Mat picture = SyntheticScene::Canvas(160, 90);
        SyntheticScene::FillRect(picture, cv::Rect(60, 30, 30, 20), SyntheticScene::Red());
        return picture;
    }();
    for (const char* value : kExtremes) {
        SCOPED_TRACE(target.element + " " + target.attribute + "=\"" + value + "\"");
        WriteSettings(target, value);
        // Held for this value's run only, so the text printed about the bad value is captured
        // there.
        LogCapture log;
        const Clock::time_point start = Clock::now();
        EXPECT_NO_THROW({
            Filter filter;
            filter.Init("tessara.xml");
            cv::Mat picture = scene.clone();
            cv::Mat filtered;
            filter.DoFilter(picture, filtered);

            DetectorContour detector;
            detector.Init("tessara.xml");
            DetectorContour::RuntimeClassProfile profile;
            profile.colorMinH = detector.colorMinH;
            profile.colorMinS = detector.colorMinS;
            profile.colorMinV = detector.colorMinV;
            profile.colorMaxH = detector.colorMaxH;
            profile.colorMaxS = detector.colorMaxS;
            profile.colorMaxV = detector.colorMaxV;
            profile.maxContourMatchValue = detector.maxContourMatchValue;
            profile.filterByArea = detector.filterByArea;
            profile.minArea = detector.minArea;
            profile.maxArea = detector.maxArea;
            profile.angleRange = detector.angleRange;
            profile.contourRotation = detector.contourRotation;
            const cv::Mat classFrame = filtered.empty() ? scene : filtered;
            const cv::Mat hsv = SyntheticScene::ToHsv(classFrame);
            cv::Mat overlay;
            cv::Mat binary;
            const cv::Point2f offset(static_cast<float>(detector.offsetX), static_cast<float>(detector.offsetY));
            const std::vector<DetectorContour::DetectionCandidate> candidates =
                detector.DetectForClass(profile, picture, classFrame, hsv, overlay, binary, offset,
                                        cv::Point(detector.startX, detector.startY), nullptr, nullptr, 10);
            detector.DrawCandidateOverlayLabels(candidates, overlay, &overlay);
            cv::Mat detectOverlay;
            cv::Mat detectBinary;
            detector.Detect(scene.clone(), classFrame, detectOverlay, detectBinary, offset);
        });
        // A hang or a crawl takes far longer; the slack keeps loaded machines quiet.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    }
}

// One test per numeric attribute, named for example FilterConfiguration_Contrast.
INSTANTIATE_TEST_SUITE_P(Attributes, SettingsExtremesTest, ::testing::ValuesIn(NumericAttributes()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return info.param.element + "_" + info.param.attribute;
                         });

// The side is the factor made odd and then capped at the largest odd number not above the
// picture's larger side. Factor 2 gives 3. On 160x90 the cap is 159; on 90x161 it is 161. A factor
// of 0 gives 1, and INT_MAX and INT_MAX - 1 reach the cap without wrapping round when made odd.
TEST(SettingsExtremesBlurTest, KernelSideIsOddAndBoundedByThePicture)
{
    struct Case {
        int factor;
        cv::Size picture;
        int side;
    };
    const Case cases[] = {
        {1, {160, 90}, 1},
        {2, {160, 90}, 3},
        {3, {160, 90}, 3},
        {158, {160, 90}, 159},
        {159, {160, 90}, 159},
        {160, {160, 90}, 159},
        {99999, {160, 90}, 159},
        {INT_MAX, {160, 90}, 159},
        {INT_MAX - 1, {90, 161}, 161},
        {99999, {1, 1}, 1},
        {5, {2, 2}, 1},
        {0, {160, 90}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Filter::BlurKernelSide(c.factor, c.picture), c.side) << c.factor << " " << c.picture;
    }
}

// The region start as Detect() alone meets it in a file that holds little more.
class SettingsExtremesDetectTest : public TempWorkDir {};

// The region start is clamped on read into 0..65535, so INT_MAX gives 65535 and INT_MIN gives 0.
// The 31x21 rectangle at 60,30 has its centre at 75,40, and Detect shifts it by the start, which
// gives 75 + 65535, still well inside an int.
TEST_F(SettingsExtremesDetectTest, AHugeRegionStartIsBoundedBeforeItShiftsTheCentre)
{
    SettingsFileBuilder()
        .Element("FilterConfiguration", {{"StartX", "2147483647"}, {"StartY", "-2147483648"}})
        .Element("ContourDetectorSettings")
        .Write();
    LogCapture log;
    DetectorContour detector;
    detector.Init("tessara.xml");
    EXPECT_EQ(detector.startX, 65535);
    EXPECT_EQ(detector.startY, 0);
    // The file holds no colour limits, so they are chosen here by name.
    detector.setColor("red");
    cv::Mat scene = SyntheticScene::Canvas(160, 90);
    SyntheticScene::FillRect(scene, cv::Rect(60, 30, 31, 21), SyntheticScene::Red());
    cv::Mat overlay;
    cv::Mat binary;
    ASSERT_EQ(detector.Detect(scene, scene, overlay, binary, cv::Point2f(0, 0)), 1);
    EXPECT_EQ(detector.detectedCenters.at(0), cv::Point(75 + 65535, 40));
}

// Infinite and NaN texts are refused, and 1e309, being beyond the double range, reads as infinite.
// Each such value leaves its member as it was: contrast 1, brightness 0, both max areas 15000,
// minArea 0, offsetX 0.
TEST_F(SettingsExtremesDetectTest, NonFiniteNumbersLeaveTheMembersAsTheyWere)
{
    SettingsFileBuilder()
        .Element("FilterConfiguration", {{"Contrast", "inf"}, {"Brightness", "nan"}, {"Rotation", "-1"}})
        .Element("ContourDetectorSettings", {{"MaxArea", "1e309"}, {"MinArea", "-inf"}, {"AngleRange", "90"}})
        .Element("OriginalContourSettings", {{"ContourRotation", "-2147483648"}, {"MaxArea", "nan"}})
        .Element("OffsetValues", {{"OffsetX", "1e309"}, {"OffsetY", "12.5"}})
        .Write();
    LogCapture log;
    Filter filter;
    filter.Init("tessara.xml");
    EXPECT_EQ(filter.contrast, 1);
    EXPECT_EQ(filter.brightness, 0);
    // The detector reduces the same -1 rotation as quarter turns to 3, and reduces ContourRotation
    // INT_MIN to 0; OffsetY 12.5 is finite and taken as it is.
    EXPECT_EQ(filter.rotation, -1);  // the filter reduces it where it turns the picture

    DetectorContour detector;
    detector.Init("tessara.xml");
    EXPECT_EQ(detector.maxArea, 15000);
    EXPECT_EQ(detector.minArea, 0);
    EXPECT_EQ(detector.originalMaxArea, 15000);
    EXPECT_EQ(detector.offsetX, 0);
    EXPECT_EQ(detector.offsetY, 12.5);
    EXPECT_EQ(detector.rotation, 3);
    EXPECT_EQ(detector.contourRotation, 0);
}

}  // namespace
