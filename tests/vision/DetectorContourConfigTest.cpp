// Settings of the contour detector: start values, parameters by name, named
// colours, colour teach-in, reading the settings file and the writers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <tinyxml2.h>

#include "tests/support/SettingsFileBuilder.h"
#include "tests/vision/DetectorContourTestKit.h"

namespace {

using Attributes = SettingsFileBuilder::Attributes;

// Six bounds of one HSV range, in the order every brace list in these tables uses: hue min and
// max, then saturation, then value. For example, {20, 120, 20, 200, 30, 220} means H 20..120, S
// 20..200 and V 30..220.
struct Range {
    double minH, maxH, minS, maxS, minV, maxV;
};

// Compares each bound with exact equality, so fractional results such as 199.5 or 90.9 must come
// back unrounded. A failure names the one channel and side that differ.
void ExpectRange(const DetectorContour& d, const Range& expected)
{
    EXPECT_EQ(d.colorMinH, expected.minH);
    EXPECT_EQ(d.colorMaxH, expected.maxH);
    EXPECT_EQ(d.colorMinS, expected.minS);
    EXPECT_EQ(d.colorMaxS, expected.maxS);
    EXPECT_EQ(d.colorMinV, expected.minV);
    EXPECT_EQ(d.colorMaxV, expected.maxV);
}

// Assigns the six members directly instead of calling setDetectorParameter, so a start range is
// set without passing any of the setter checks that the parameter table exercises.
void SetRange(DetectorContour& d, const Range& range)
{
    d.colorMinH = range.minH;
    d.colorMaxH = range.maxH;
    d.colorMinS = range.minS;
    d.colorMaxS = range.maxS;
    d.colorMinV = range.minV;
    d.colorMaxV = range.maxV;
}

// The thirteen names that getDetectorParameter serves. "AngleValue" is among them, yet the
// unknown-names test shows that setDetectorParameter ignores it, so it can be read by name but not
// set.
const char* const kParameterNames[] = {
    "ColorMinH",    "ColorMaxH", "ColorMinS", "ColorMaxS",    "ColorMinV",  "ColorMaxV", "MaxContourMatchValue",
    "FilterByArea", "MinArea",   "MaxArea",   "TestContours", "AngleValue", "AngleRange"};

}  // namespace

using DetectorContourConfigTest = DetectorContourTest;

// The default-constructed class profile is the reference, so a start value changed in one of the
// two places and not the other fails here.
TEST_F(DetectorContourConfigTest, FreshDetectorHoldsTheStartValuesOfAClassProfile)
{
    const DetectorContour detector;
    const DetectorContour::RuntimeClassProfile profile;
    EXPECT_EQ(detector.colorMinH, profile.colorMinH);
    EXPECT_EQ(detector.colorMaxH, profile.colorMaxH);
    EXPECT_EQ(detector.colorMinS, profile.colorMinS);
    EXPECT_EQ(detector.colorMaxS, profile.colorMaxS);
    EXPECT_EQ(detector.colorMinV, profile.colorMinV);
    EXPECT_EQ(detector.colorMaxV, profile.colorMaxV);
    EXPECT_EQ(detector.originalColorMinH, profile.originalColorMinH);
    EXPECT_EQ(detector.originalColorMaxV, profile.originalColorMaxV);
    EXPECT_EQ(detector.testContours, profile.testContours);
    EXPECT_EQ(detector.maxContourMatchValue, profile.maxContourMatchValue);
    EXPECT_EQ(detector.filterByArea, profile.filterByArea);
    EXPECT_EQ(detector.minArea, profile.minArea);
    EXPECT_EQ(detector.maxArea, profile.maxArea);
    EXPECT_EQ(detector.originalFilterByArea, profile.originalFilterByArea);
    EXPECT_EQ(detector.originalMinArea, profile.originalMinArea);
    EXPECT_EQ(detector.originalMaxArea, profile.originalMaxArea);
    // These members have no profile counterpart, so their start values are fixed as literals: zero
    // for angles and rotations, class 1, and empty path and status text.
    EXPECT_EQ(detector.angleRange, 0);
    EXPECT_EQ(detector.contourRotation, 0);
    EXPECT_EQ(detector.calibRotation, 0);
    EXPECT_EQ(detector.rotation, 0);
    EXPECT_EQ(detector.referenceAngle, 0);
    EXPECT_EQ(detector.selectedClassId, 1);
    EXPECT_TRUE(detector.referenceContourPath.empty());
    EXPECT_TRUE(detector.trainingStatusText.empty());
}

// Each case starts from H 20..120, S 20..200, V 30..220, areas 100..5000.
struct ParameterCase {
    const char* name;
    double value;
    const char* readBack;
    double expected;
};

// CTest names numbered cases by their printed form, so it must differ from case to case.
static void PrintTo(const ParameterCase& c, std::ostream* os)
{
    *os << c.name << " " << c.value << " reads " << c.readBack << " " << c.expected;
}

// Each case builds its own detector, so no state passes from one table row to the next.
class DetectorContourParameterTest : public ::testing::TestWithParam<ParameterCase> {};

// Every case starts from the same range and areas, so each expected value in the table can be read
// against them. readBack names the parameter read afterwards; in every listed case it is the one
// that was set.
TEST_P(DetectorContourParameterTest, AcceptsOrResetsAsTheTableSays)
{
    const ParameterCase& c = GetParam();
    DetectorContour detector;
    SetRange(detector, {20, 120, 20, 200, 30, 220});
    detector.minArea = 100;
    detector.maxArea = 5000;
    detector.setDetectorParameter(c.name, c.value);
    EXPECT_EQ(detector.getDetectorParameter(c.readBack), c.expected) << c.name << " " << c.value;
}

// NaN compares false with every number. The table shows the result: ColorMinH and AngleRange read
// 0, and MinArea keeps reading 100.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A lower bound not strictly below its upper bound reads 0 (ColorMinH 120 against max 120). An
// upper bound not strictly above its lower bound, or past its limit, reads 179 for hue and 255 for
// S and V (ColorMaxV 30 against min 30). Rejected areas read 100 and 5000, the start values.
// AngleRange is truncated toward zero: 179.9 becomes 179 and -90.7 becomes -90. FilterByArea is 1
// only for exactly 1, while TestContours 2 reads 1.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectorContourParameterTest,
    ::testing::Values(
        ParameterCase{"ColorMinH", 50, "ColorMinH", 50}, ParameterCase{"ColorMinH", 150, "ColorMinH", 0},
        ParameterCase{"ColorMinH", 120, "ColorMinH", 0}, ParameterCase{"ColorMinH", -1, "ColorMinH", 0},
        ParameterCase{"ColorMinH", kNaN, "ColorMinH", 0}, ParameterCase{"ColorMaxH", 100, "ColorMaxH", 100},
        ParameterCase{"ColorMaxH", 179, "ColorMaxH", 179}, ParameterCase{"ColorMaxH", 180, "ColorMaxH", 179},
        ParameterCase{"ColorMaxH", 20, "ColorMaxH", 179}, ParameterCase{"ColorMaxH", 10, "ColorMaxH", 179},
        ParameterCase{"ColorMinS", 199.5, "ColorMinS", 199.5}, ParameterCase{"ColorMinS", 200, "ColorMinS", 0},
        ParameterCase{"ColorMaxS", 300, "ColorMaxS", 255}, ParameterCase{"ColorMaxS", 10, "ColorMaxS", 255},
        ParameterCase{"ColorMaxS", 255, "ColorMaxS", 255}, ParameterCase{"ColorMinV", 219.5, "ColorMinV", 219.5},
        ParameterCase{"ColorMinV", 220, "ColorMinV", 0}, ParameterCase{"ColorMaxV", 30, "ColorMaxV", 255},
        ParameterCase{"ColorMaxV", 31, "ColorMaxV", 31}, ParameterCase{"TestContours", 2, "TestContours", 1},
        ParameterCase{"TestContours", 0, "TestContours", 0}, ParameterCase{"FilterByArea", 1, "FilterByArea", 1},
        ParameterCase{"FilterByArea", 2, "FilterByArea", 0}, ParameterCase{"FilterByArea", 0.999, "FilterByArea", 0},
        ParameterCase{"MinArea", 0, "MinArea", 100}, ParameterCase{"MinArea", 5000, "MinArea", 100},
        ParameterCase{"MinArea", 4999.5, "MinArea", 4999.5}, ParameterCase{"MinArea", kNaN, "MinArea", 100},
        ParameterCase{"MaxArea", 100, "MaxArea", 5000}, ParameterCase{"MaxArea", 100.5, "MaxArea", 100.5},
        ParameterCase{"AngleRange", 179.9, "AngleRange", 179}, ParameterCase{"AngleRange", -90.7, "AngleRange", -90},
        ParameterCase{"AngleRange", kNaN, "AngleRange", 0},
        ParameterCase{"MaxContourMatchValue", -3, "MaxContourMatchValue", -3}));

// "OffsetX" names a member set to 7, yet it reads -1, so only the listed parameter names are
// served. "colorminh" shows that name matching is case sensitive, and "bluegreen" is no named
// colour, so none of the five calls changes the range.
TEST_F(DetectorContourConfigTest, UnknownNamesChangeNothingAndReadAsMinusOne)
{
    DetectorContour detector;
    SetRange(detector, {20, 120, 20, 200, 30, 220});
    detector.offsetX = 7;
    for (const char* name : {"OffsetX", "colorminh", "", "AngleValue", "bluegreen"}) {
        detector.setDetectorParameter(name, 42);
    }
    ExpectRange(detector, {20, 120, 20, 200, 30, 220});
    // angleValue stays 0 even though getDetectorParameter does serve "AngleValue".
    EXPECT_EQ(detector.angleValue, 0);
    EXPECT_EQ(detector.getDetectorParameter("OffsetX"), -1);
    EXPECT_EQ(detector.getDetectorParameter("StartX"), -1);
    // Every known name reads its member, none of them -1 here.
    for (const char* name : kParameterNames) {
        EXPECT_NE(detector.getDetectorParameter(name), -1) << name;
    }
}

// One name and the range it must produce. For a name that is not a colour, the expected range is
// the unchanged start range.
struct NamedColorCase {
    const char* name;
    Range range;
};

// Prints only the name. The test names themselves come from the generator passed to the
// instantiation.
static void PrintTo(const NamedColorCase& c, std::ostream* os) { *os << c.name; }

class DetectorContourNamedColorTest : public ::testing::TestWithParam<NamedColorCase> {};

// The value 123 plays no part: a colour name replaces all six bounds with that colour's fixed
// range.
TEST_P(DetectorContourNamedColorTest, SetsTheColoursRange)
{
    DetectorContour detector;
    SetRange(detector, {20, 120, 20, 200, 30, 220});
    detector.setDetectorParameter(GetParam().name, 123);
    ExpectRange(detector, GetParam().range);
}

// The saturated colours share S 195..255 and differ in their hue window. White, grey and black
// share H 0..20 and S 0..80 and differ only in V. Dark green and grey both use V 47..207.
// "bluegreen" and "Red" keep the start range, so the capitalised spelling does not match "red".
INSTANTIATE_TEST_SUITE_P(Table, DetectorContourNamedColorTest,
                         ::testing::Values(NamedColorCase{"red", {0, 20, 195, 255, 175, 255}},
                                           NamedColorCase{"orange", {0, 35, 195, 255, 175, 255}},
                                           NamedColorCase{"yellow", {10, 50, 195, 255, 175, 255}},
                                           NamedColorCase{"light green", {40, 80, 195, 255, 175, 255}},
                                           NamedColorCase{"dark green", {40, 80, 195, 255, 47, 207}},
                                           NamedColorCase{"cyan", {70, 110, 195, 255, 175, 255}},
                                           NamedColorCase{"blue", {100, 140, 195, 255, 175, 255}},
                                           NamedColorCase{"purple", {115, 155, 195, 255, 175, 255}},
                                           NamedColorCase{"magenta", {130, 170, 195, 255, 175, 255}},
                                           NamedColorCase{"white", {0, 20, 0, 80, 175, 255}},
                                           NamedColorCase{"grey", {0, 20, 0, 80, 47, 207}},
                                           NamedColorCase{"black", {0, 20, 0, 80, 0, 80}},
                                           NamedColorCase{"bluegreen", {20, 120, 20, 200, 30, 220}},
                                           NamedColorCase{"Red", {20, 120, 20, 200, 30, 220}}),
                         [](const ::testing::TestParamInfo<NamedColorCase>& info) {
                             // "light green" is no valid test name; colour names are case sensitive, so "red" and "Red" stay apart.
                             std::string name = info.param.name;
                             // The lambda takes unsigned char so that isalnum never receives a
                             // negative char value, which would be undefined. Every other
                             // character becomes '_', turning "light green" into "light_green".
                             std::replace_if(
                                 name.begin(), name.end(), [](unsigned char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

// A colour with hue 400, above the hue limit of 179, resets the range to {178, 179, 254, 255, 254,
// 255} and logs "REST COLOR ". The next added colour is then treated as the first.
TEST_F(DetectorContourConfigTest, TeachInStartsAfterResetWidensAndResetsAgain)
{
    LogCapture log;
    DetectorContour detector;
    SetRange(detector, {20, 120, 20, 200, 30, 220});

    detector.removeColorFromDetector(cv::Vec3i(400, 0, 0));
    EXPECT_EQ(log.Out(), "REST COLOR \n");
    ExpectRange(detector, {178, 179, 254, 255, 254, 255});

    log.Clear();
    // The first colour after the reset gives a window of plus and minus 5 on each channel: H 100
    // becomes 95..105, S 200 becomes 195..205 and V 50 becomes 45..55.
    detector.addColorToDetector(cv::Vec3i(100, 200, 50));
    EXPECT_EQ(log.Out(), "First Color after reset\n");
    ExpectRange(detector, {95, 105, 195, 205, 45, 55});

    log.Clear();
    // Later colours only widen the range. H 110 pushes the upper hue bound to 115 and S 210 pushes
    // the upper saturation bound to 215; V 40 lowers the value bound to 35. Bounds that already
    // cover the new window stay, and nothing is logged.
    detector.addColorToDetector(cv::Vec3i(110, 210, 40));
    EXPECT_EQ(log.Out(), "");
    ExpectRange(detector, {95, 115, 195, 215, 35, 55});

    // A colour already covered +-5 changes nothing.
    detector.addColorToDetector(cv::Vec3i(100, 200, 45));
    ExpectRange(detector, {95, 115, 195, 215, 35, 55});

    detector.removeColorFromDetector(cv::Vec3i(400, 1, 1));
    // The window is clamped. H 2 and V 3 would reach below zero and stop at 0, and S 253 would
    // pass 255 and stops there, giving {0, 7, 248, 255, 0, 8}.
    detector.addColorToDetector(cv::Vec3i(2, 253, 3));
    ExpectRange(detector, {0, 7, 248, 255, 0, 8});
}

// With every upper bound at 5, writing a lower bound of 178 first would put min above max, which
// the parameter table shows the setter rejects. The sentinel still comes out whole here.
TEST_F(DetectorContourConfigTest, ResetWorksFromAnyRangeBecauseUpperBoundsGoFirst)
{
    DetectorContour detector;
    SetRange(detector, {0, 5, 0, 5, 0, 5});
    detector.removeColorFromDetector(cv::Vec3i(400, 0, 0));
    ExpectRange(detector, {178, 179, 254, 255, 254, 255});
}

// A range before, an HSV colour to remove and the range expected after. A channel whose colour
// value lies outside its range keeps its bounds.
struct RemoveCase {
    Range before;
    cv::Vec3i color;
    Range after;
};

static void PrintTo(const RemoveCase& c, std::ostream* os)
{
    const Range& r = c.before;
    *os << "HSV " << c.color[0] << "/" << c.color[1] << "/" << c.color[2] << " off H " << r.minH << ".." << r.maxH
        << " S " << r.minS << ".." << r.maxS << " V " << r.minV << ".." << r.maxV;
}

// Each case starts a new detector from its own before range.
class DetectorContourRemoveColorTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(DetectorContourRemoveColorTest, CutsAtTheNearerEdge)
{
    DetectorContour detector;
    SetRange(detector, GetParam().before);
    detector.removeColorFromDetector(GetParam().color);
    ExpectRange(detector, GetParam().after);
}

// Traced with H 90..120: hue 100 is 10 from the lower edge and 20 from the upper, so the lower
// bound moves to 102, two past the colour. Hue 110 sets the upper bound to 108, and hue 105, 15
// from each edge, moves the upper one to 103. In 100..102, hue 101 ties, and an upper bound of 99
// would fall below the minimum, so it goes to 179. S 250 in 250..252 is nearer the lower edge, a
// new minimum of 252 would meet the maximum, so it goes to 0.
INSTANTIATE_TEST_SUITE_P(Table, DetectorContourRemoveColorTest,
                         ::testing::Values(
                             // Nearer lower edge; S and V lie outside their ranges and stay.
                             RemoveCase{{90, 120, 10, 200, 10, 200}, {100, 300, 300}, {102, 120, 10, 200, 10, 200}},
                             // Nearer upper edge.
                             RemoveCase{{90, 120, 10, 200, 10, 200}, {110, 300, 300}, {90, 108, 10, 200, 10, 200}},
                             // A tie moves the upper edge.
                             RemoveCase{{90, 120, 10, 200, 10, 200}, {105, 300, 300}, {90, 103, 10, 200, 10, 200}},
                             // Distances on truncated bounds: 90.9 counts as 90, 120.9 as 120.
                             RemoveCase{
                                 {90.9, 120.9, 10, 200, 10, 200}, {105, 300, 300}, {90.9, 103, 10, 200, 10, 200}},
                             // All three channels inside.
                             RemoveCase{{90, 120, 10, 200, 10, 200}, {100, 190, 20}, {102, 120, 10, 188, 22, 200}},
                             // Too narrow a range: the new bound fails its check and goes to the extreme.
                             RemoveCase{{100, 102, 10, 200, 10, 200}, {101, 300, 300}, {100, 179, 10, 200, 10, 200}},
                             RemoveCase{{90, 120, 250, 252, 10, 200}, {300, 250, 300}, {90, 120, 0, 252, 10, 200}}));

namespace {

// A settings file with every element the detector reads, cam1-level values
// differing from those of the classes.
SettingsFileBuilder FullSettings(const std::set<std::string>& leaveOut = {}, const std::string& selected = "2")
{
    // leaveOut names elements to omit, and two names are special. "ObjectClasses" drops the whole
    // class block, and "class2sections" keeps class 2 but empties it. selected becomes the
    // SelectedClassId attribute.
    SettingsFileBuilder builder;
    // Captures leaveOut and builder by reference and adds an element only when its name is not
    // left out.
    auto add = [&](const std::string& name, const Attributes& attributes) {
        if (leaveOut.count(name) == 0) {
            builder.Element(name, attributes);
        }
    };
    add("FilterConfiguration", {{"StartX", "5"}, {"StartY", "7"}, {"Rotation", "1"}});
    add("OffsetValues", {{"OffsetX", "3.5"}, {"OffsetY", "-4"}});
    add("CamCalibrationPoints", {{"CalibRotation", "3"}});
    // These cam1-level values (colours 1..6, areas 11..22) differ from every class value, so a
    // test can tell which level a member was read from.
    add("ContourDetectorSettings", {{"ColorMinH", "1"},
                                    {"ColorMaxH", "2"},
                                    {"ColorMinS", "3"},
                                    {"ColorMaxS", "4"},
                                    {"ColorMinV", "5"},
                                    {"ColorMaxV", "6"},
                                    {"TestContours", "0"},
                                    {"MaxContourMatchValue", "0.5"},
                                    {"FilterByArea", "0"},
                                    {"MinArea", "11"},
                                    {"MaxArea", "22"},
                                    {"AngleRange", "90"}});
    add("OriginalContourSettings",
        {{"ColorMinH", "7"}, {"MinArea", "33"}, {"ContourRotation", "2"}, {"ReferenceContourPath", "cam1ref.bmp"}});
    // ObjectClasses is built outside the add lambda because its children are nested XML strings,
    // and its own leaveOut check still applies.
    if (leaveOut.count("ObjectClasses") == 0) {
        // Class 2 spells its booleans "true" and "TRUE", so the Init test also checks that both
        // spellings read as true.
        const std::string classTwo =
            leaveOut.count("class2sections")
                ? ""
                : SettingsFileBuilder::ElementXml("ContourDetectorSettings", {{"ColorMinH", "40"},
                                                                              {"ColorMaxH", "80"},
                                                                              {"ColorMinS", "50"},
                                                                              {"ColorMaxS", "250"},
                                                                              {"ColorMinV", "60"},
                                                                              {"ColorMaxV", "240"},
                                                                              {"TestContours", "true"},
                                                                              {"MaxContourMatchValue", "0.25"},
                                                                              {"FilterByArea", "TRUE"},
                                                                              {"MinArea", "100"},
                                                                              {"MaxArea", "900"},
                                                                              {"AngleRange", "360"}}) +
                      SettingsFileBuilder::ElementXml("OriginalContourSettings",
                                                      {{"ColorMinH", "41"},
                                                       {"ColorMaxH", "81"},
                                                       {"MinArea", "101"},
                                                       {"ContourRotation", "1"},
                                                       {"ReferenceContourPath", "class2ref.bmp"}}) +
                      SettingsFileBuilder::ElementXml("OffsetValues", {{"OffsetX", "12"}, {"OffsetY", "13"}});
        // Class 1 carries only ColorMinH and MinArea, both 10, so the fallback test can see that
        // attributes a class lacks keep their start values.
        builder.Element(
            "ObjectClasses", {{"SelectedClassId", selected}},
            SettingsFileBuilder::ElementXml(
                "ObjectClass", {{"ClassId", "1"}},
                SettingsFileBuilder::ElementXml("ContourDetectorSettings", {{"ColorMinH", "10"}, {"MinArea", "10"}})) +
                SettingsFileBuilder::ElementXml("ObjectClass", {{"ClassId", "2"}}, classTwo));
    }
    return builder;
}

}  // namespace

// FilterConfiguration and CamCalibrationPoints exist only at cam1 level, so startX, startY,
// rotation and calibRotation come from cam1 even with class 2 selected. The binary path is the
// reference path with "Bin" inserted before the extension: class2ref.bmp gives class2refBin.bmp.
TEST_F(DetectorContourConfigTest, InitReadsTheSelectedClassesOwnSections)
{
    FullSettings().Write();
    LogCapture log;
    DetectorContour detector;
    detector.Init("tessara.xml");
    EXPECT_EQ(log.Out(), "");
    EXPECT_EQ(detector.settingsPath, "tessara.xml");
    EXPECT_EQ(detector.selectedClassId, 2);
    ExpectRange(detector, {40, 80, 50, 250, 60, 240});
    EXPECT_TRUE(detector.testContours);
    EXPECT_EQ(detector.maxContourMatchValue, 0.25);
    EXPECT_TRUE(detector.filterByArea);
    EXPECT_EQ(detector.minArea, 100);
    EXPECT_EQ(detector.maxArea, 900);
    EXPECT_EQ(detector.angleRange, 360);
    EXPECT_EQ(detector.startX, 5);
    EXPECT_EQ(detector.startY, 7);
    EXPECT_EQ(detector.rotation, 1);
    EXPECT_EQ(detector.calibRotation, 3);
    EXPECT_EQ(detector.originalColorMinH, 41);
    EXPECT_EQ(detector.originalColorMaxH, 81);
    EXPECT_EQ(detector.originalMinArea, 101);
    EXPECT_EQ(detector.contourRotation, 1);
    EXPECT_EQ(detector.offsetX, 12);
    EXPECT_EQ(detector.offsetY, 13);
    EXPECT_EQ(detector.referenceContourPath, "class2ref.bmp");
    EXPECT_EQ(detector.referenceContourBinaryPath, "class2refBin.bmp");
    // The closing load found no picture.
    EXPECT_EQ(detector.trainingStatusText, "No reference contour available for class 2.");
}

TEST_F(DetectorContourConfigTest, InitFallsBackToCam1AndTreatsSelectedIdZeroAsOne)
{
    // Class 2 selected but without sections of its own: the cam1 elements count.
    FullSettings({"class2sections"}).Write();
    DetectorContour detector;
    detector.Init("tessara.xml");
    ExpectRange(detector, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(detector.offsetX, 3.5);
    EXPECT_EQ(detector.referenceContourPath, "cam1ref.bmp");

    // A selected id of "0" is read as class 1, whose colorMinH and minArea of 10 then take effect.
    FullSettings({}, "0").Write();
    DetectorContour classOne;
    classOne.Init("tessara.xml");
    EXPECT_EQ(classOne.selectedClassId, 1);
    EXPECT_EQ(classOne.colorMinH, 10);
    EXPECT_EQ(classOne.minArea, 10);
    // Attributes class 1 lacks keep their start values.
    EXPECT_EQ(classOne.colorMaxH, 179);
}

// The element left out, the message Init logs, and which of three cam1 groups were read before it
// stopped. The groups are colours (colorMinH 1), region (startX 5) and original settings
// (originalMinArea 33).
struct InitStopCase {
    const char* leaveOut;
    const char* message;
    bool colorsRead;
    bool regionRead;
    bool originalRead;
};

static void PrintTo(const InitStopCase& c, std::ostream* os) { *os << "without " << c.leaveOut; }

class DetectorContourInitStopTest : public DetectorContourTest, public ::testing::WithParamInterface<InitStopCase> {};

TEST_P(DetectorContourInitStopTest, StopsAtTheMissingElementWithItsMessage)
{
    const InitStopCase& c = GetParam();
    // ObjectClasses is left out as well, so only cam1 elements are read and the values 1, 5 and 33
    // can be told apart from start values.
    FullSettings({c.leaveOut, "ObjectClasses"}).Write();
    LogCapture log;
    DetectorContour detector;
    detector.Init("tessara.xml");
    EXPECT_EQ(log.Out(), c.message);
    EXPECT_EQ(detector.colorMinH == 1, c.colorsRead);
    EXPECT_EQ(detector.startX == 5, c.regionRead);
    EXPECT_EQ(detector.originalMinArea == 33, c.originalRead);
    // offsetX stays 0 in every case, because either OffsetValues is the missing element or Init
    // stops before reaching it.
    EXPECT_EQ(detector.offsetX, 0);
    // The reference contour is not looked for after an early return.
    EXPECT_TRUE(detector.trainingStatusText.empty());
}

// The flags follow the read order: ContourDetectorSettings, FilterConfiguration,
// OriginalContourSettings, then OffsetValues. A missing element leaves every later group at its
// start values. These messages carry no trailing newline, unlike the teach-in output.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectorContourInitStopTest,
    ::testing::Values(InitStopCase{"ContourDetectorSettings", "ContourDetector Settings not found", false, false,
                                   false},
                      InitStopCase{"FilterConfiguration", "FilterConfiguration not found", true, false, false},
                      InitStopCase{"OriginalContourSettings", "OriginalContourSettings not found", true, true, false},
                      InitStopCase{"OffsetValues", "OffsetValues not found", true, true, true}),
    [](const ::testing::TestParamInfo<InitStopCase>& info) { return std::string("Without") + info.param.leaveOut; });

TEST_F(DetectorContourConfigTest, InitWithoutUsableFileReportsAndKeepsTheStartValues)
{
    struct Case {
        const char* content;  // nullptr: no file at all
        const char* message;
    };
    // The case without content comes first because later cases leave tessara.xml behind. A
    // truncated document also reports "cam1 not found" rather than "Could not find file".
    const Case cases[] = {
        {nullptr, "Could not find file"},
        {"<?xml version=\"1.0\"?>\n<App>\n</App>\n", "cam1 not found"},
        {"<?xml version=\"1.0\"?>\n<App><cam1>", "cam1 not found"},
    };
    for (const Case& c : cases) {
        if (c.content != nullptr) {
            WriteFile("tessara.xml", c.content);
        }
        LogCapture log;
        DetectorContour detector;
        detector.Init("tessara.xml");
        EXPECT_EQ(log.Out(), c.message);
        // settingsPath is stored even when the file cannot be used, and colorMaxH keeps its start
        // value of 179.
        EXPECT_EQ(detector.settingsPath, "tessara.xml");
        EXPECT_EQ(detector.colorMaxH, 179);
    }
}

// updateFilterParameter reads from settingsPath, so the path must be set beforehand. It takes the
// values of the class the file selects (class 2 here, hence maxArea 900 and angle range 360), but
// leaves the colour range and the original colours alone.
TEST_F(DetectorContourConfigTest, UpdateFilterParameterRereadsAllButTheColourRange)
{
    FullSettings().Write();
    DetectorContour detector;
    detector.settingsPath = "tessara.xml";
    SetRange(detector, {90, 100, 90, 100, 90, 100});
    detector.updateFilterParameter();
    ExpectRange(detector, {90, 100, 90, 100, 90, 100});
    EXPECT_EQ(detector.calibRotation, 3);
    EXPECT_EQ(detector.rotation, 1);
    EXPECT_EQ(detector.angleRange, 360);
    EXPECT_EQ(detector.maxArea, 900);
    EXPECT_EQ(detector.referenceContourPath, "class2ref.bmp");
    // The drawn path is derived like the binary path, with "Drawn" inserted before the extension.
    EXPECT_EQ(detector.referenceContourDrawnPath, "class2refDrawn.bmp");
    // Training-time colours are not read here either.
    EXPECT_EQ(detector.originalColorMinH, 0);

    FullSettings({"CamCalibrationPoints"}).Write();
    LogCapture log;
    detector.calibRotation = 0;
    detector.angleRange = 0;
    // Without CamCalibrationPoints the reread logs the message and stops. angleRange, read as 360
    // on the first call, now stays at the 0 set before, so the angle range is taken after that
    // element.
    detector.updateFilterParameter();
    EXPECT_EQ(log.Out(), "CamCalibrationPoints not found");
    EXPECT_EQ(detector.calibRotation, 0);
    EXPECT_EQ(detector.angleRange, 0);
}

TEST_F(DetectorContourConfigTest, SetRotationsReplacesBothRotations)
{
    DetectorContour detector;
    // The first argument is rotation and the second is calibRotation.
    detector.SetRotations(3, 1);
    EXPECT_EQ(detector.rotation, 3);
    EXPECT_EQ(detector.calibRotation, 1);
}

// Before the writes, neither cam1 nor class 1 has OriginalContourSettings, so the writer must
// create the element under both. selectedClassId decides which class is written.
TEST_F(DetectorContourConfigTest, WriterPutsTheValueIntoTheClassAndCam1CreatingElements)
{
    FullSettings({"OriginalContourSettings"}).Write();
    DetectorContour detector;
    detector.settingsPath = "tessara.xml";
    detector.selectedClassId = 1;
    detector.WriteToConfig("OriginalContourSettings", "MinArea", 0.2);
    detector.WriteStringToConfig("OriginalContourSettings", "ReferenceContourPath", "cfg/new.png");
    // Writing ReferenceContourPath also updates the member and derives the binary path:
    // cfg/new.png gives cfg/newBin.png.
    EXPECT_EQ(detector.referenceContourPath, "cfg/new.png");
    EXPECT_EQ(detector.referenceContourBinaryPath, "cfg/newBin.png");

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile("tessara.xml"), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* cam1 = document.FirstChildElement("App")->FirstChildElement("cam1");
    tinyxml2::XMLElement* classOne = GetObjectClassElementById(cam1, 1);
    ASSERT_NE(classOne, nullptr);
    for (tinyxml2::XMLElement* parent : {cam1, classOne}) {
        tinyxml2::XMLElement* element = parent->FirstChildElement("OriginalContourSettings");
        ASSERT_NE(element, nullptr);
        // 0.2 is written with seventeen significant digits, enough for the text to read back as
        // the same double.
        EXPECT_STREQ(element->Attribute("MinArea"), "0.20000000000000001");
        EXPECT_STREQ(element->Attribute("ReferenceContourPath"), "cfg/new.png");
    }
    // The other class is untouched.
    EXPECT_EQ(GetObjectClassElementById(cam1, 2)->FirstChildElement("OriginalContourSettings")->Attribute("MinArea"),
              std::string("101"));
}

// Without a file the writer logs and does not create one. Without cam1 it writes nothing and logs
// nothing, leaving the file byte for byte unchanged.
TEST_F(DetectorContourConfigTest, WriterWithoutFileOrCam1WritesNothing)
{
    LogCapture log;
    DetectorContour detector;
    detector.settingsPath = "tessara.xml";
    detector.WriteToConfig("OffsetValues", "OffsetX", 1);
    EXPECT_EQ(log.Out(), "Could not find file");
    EXPECT_FALSE(FileExists("tessara.xml"));

    SettingsFileBuilder().WithoutCam1().Write();
    const std::string before = ReadFile("tessara.xml");
    log.Clear();
    detector.WriteStringToConfig("OffsetValues", "OffsetX", "1");
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(ReadFile("tessara.xml"), before);

    // SaveContourParameters still returns true and logs its message when the file has no cam1.
    EXPECT_TRUE(detector.SaveContourParameters());
    EXPECT_EQ(log.Out(), "Parameters Saved as Original Contour Settings\n");
}

TEST_F(DetectorContourConfigTest, ObjectClassElementIsFoundByItsId)
{
    tinyxml2::XMLDocument document;
    // The four classes test the id match. "x" and a missing ClassId match no id, not even 0. Of
    // the two classes with id 3, the first in document order is returned.
    ASSERT_EQ(document.Parse("<cam1><ObjectClasses>"
                             "<ObjectClass ClassId=\"x\" tag=\"bad\"/><ObjectClass tag=\"none\"/>"
                             "<ObjectClass ClassId=\"3\" tag=\"first\"/><ObjectClass ClassId=\"3\" tag=\"second\"/>"
                             "</ObjectClasses></cam1>"),
              tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* cam1 = document.FirstChildElement("cam1");
    ASSERT_NE(GetObjectClassElementById(cam1, 3), nullptr);
    EXPECT_STREQ(GetObjectClassElementById(cam1, 3)->Attribute("tag"), "first");
    EXPECT_EQ(GetObjectClassElementById(cam1, 0), nullptr);
    EXPECT_EQ(GetObjectClassElementById(cam1, 4), nullptr);
    // A null parent, or a cam1 without ObjectClasses below, yields nullptr instead of failing.
    EXPECT_EQ(GetObjectClassElementById(nullptr, 3), nullptr);

    tinyxml2::XMLDocument bare;
    ASSERT_EQ(bare.Parse("<cam1/>"), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(GetObjectClassElementById(bare.FirstChildElement("cam1"), 1), nullptr);
}
