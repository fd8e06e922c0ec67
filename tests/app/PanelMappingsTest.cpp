// Tables for the panel mappings: labels, selector texts, blur steps, messages, click mapping and region rules.
#include "app/PanelMappings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/CaseName.h"
#include "tests/app/ClientTestKit.h"

namespace {

using namespace PanelMappings;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// FpsFromLabel reads only the five exact rate labels: "Maximum", an unknown text and the empty
// string all give 0, and matching is case-sensitive, so "standard (15 fps)" with a small s also
// gives 0.
TEST(PanelLabelsTest, FrameRateLabels)
{
    EXPECT_EQ(FpsFromLabel("Sehr langsam (5 fps)"), 5);
    EXPECT_EQ(FpsFromLabel("Langsam (10 fps)"), 10);
    EXPECT_EQ(FpsFromLabel("Standard (15 fps)"), 15);
    EXPECT_EQ(FpsFromLabel("Schnell (20 fps)"), 20);
    EXPECT_EQ(FpsFromLabel("Sehr schnell (25 fps)"), 25);
    EXPECT_EQ(FpsFromLabel("Maximum"), 0);
    EXPECT_EQ(FpsFromLabel("standard (15 fps)"), 0);
    EXPECT_EQ(FpsFromLabel(""), 0);
}

// AngleRangeFromLabel gives 0 only for the exact text "no angle"; any other unknown text falls
// back to 360, the widest range, including "0-45 degrees" and the differently cased "No Angle".
TEST(PanelLabelsTest, AngleLabels)
{
    EXPECT_EQ(AngleRangeFromLabel("no angle"), 0);
    EXPECT_EQ(AngleRangeFromLabel("0-90 degrees"), 90);
    EXPECT_EQ(AngleRangeFromLabel("0-180 degrees"), 180);
    EXPECT_EQ(AngleRangeFromLabel("0-360 degrees"), 360);
    EXPECT_EQ(AngleRangeFromLabel("0-45 degrees"), 360);
    EXPECT_EQ(AngleRangeFromLabel("No Angle"), 360);
}

TEST(PanelLabelsTest, LabelsOfValues)
{
    // CameraFpsLabel gives "Maximum" for a value with no label of its own: 30 is above the highest
    // listed rate, 25, and 0 is what "Maximum" reads back as.
    EXPECT_EQ(CameraFpsLabel(15), "Standard (15 fps)");
    EXPECT_EQ(CameraFpsLabel(5), "Sehr langsam (5 fps)");
    EXPECT_EQ(CameraFpsLabel(30), "Maximum");
    EXPECT_EQ(CameraFpsLabel(0), "Maximum");
    // The rates come in ascending order with "Maximum" last, and this is the order the dropdown
    // lists them.
    EXPECT_EQ(CameraFpsOptions(),
              (std::list<std::string>{"Sehr langsam (5 fps)", "Langsam (10 fps)", "Standard (15 fps)",
                                      "Schnell (20 fps)", "Sehr schnell (25 fps)", "Maximum"}));
    EXPECT_EQ(AngleRangeLabel(180), "0-180 degrees");
    EXPECT_EQ(AngleRangeLabel(0), "no angle");
    // AngleRangeLabel has no fallback: 45 gives the empty string, while AngleRangeFromLabel reads
    // unknown text as 360.
    EXPECT_EQ(AngleRangeLabel(45), "");
    EXPECT_EQ(AngleRangeOptions(),
              (std::list<std::string>{"no angle", "0-90 degrees", "0-180 degrees", "0-360 degrees"}));
}

// Every option the panel offers reads back as the value that shows it, so a
// value sent out as a label comes back unchanged when the operator picks it.
TEST(PanelLabelsTest, EveryOptionReadsBothWays)
{
    // This round trip holds because "Maximum" reads as 0 and 0 labels back as "Maximum".
    for (const std::string& label : CameraFpsOptions()) {
        SCOPED_TRACE(label);
        EXPECT_EQ(CameraFpsLabel(FpsFromLabel(label)), label);
    }
    // The 360 fallback does not break the round trip, since "0-360 degrees" is itself an option
    // and "no angle" maps to and from 0.
    for (const std::string& label : AngleRangeOptions()) {
        SCOPED_TRACE(label);
        EXPECT_EQ(AngleRangeLabel(AngleRangeFromLabel(label)), label);
    }
}

// PortFromSelectorText reads the leading integer and drops the rest: "12abc" gives 12, text with
// no digits gives 0 and a minus sign is kept.
TEST(PanelLabelsTest, PortText)
{
    EXPECT_EQ(PortFromSelectorText("3"), 3);
    EXPECT_EQ(PortFromSelectorText("12abc"), 12);
    EXPECT_EQ(PortFromSelectorText("abc"), 0);
    EXPECT_EQ(PortFromSelectorText("-2"), -2);
    // A port past the int range saturates at INT_MAX; a class id past that range gives 0 instead.
    EXPECT_EQ(PortFromSelectorText("99999999999999999999"), std::numeric_limits<int>::max());
}

// ParseClassIdFromSelectorText joins digits wherever they stand, so "C1ass 2" gives 12, and
// leading zeros drop, so "007" gives 7.
TEST(PanelLabelsTest, ClassIdFromSelectorText)
{
    EXPECT_EQ(ParseClassIdFromSelectorText("Class 3"), 3);
    EXPECT_EQ(ParseClassIdFromSelectorText("Class"), 0);
    EXPECT_EQ(ParseClassIdFromSelectorText("C1ass 2"), 12);
    EXPECT_EQ(ParseClassIdFromSelectorText("Class 007"), 7);
    EXPECT_EQ(ParseClassIdFromSelectorText("Class 2147483647"), 2147483647);
    // Beyond int: nothing is selected instead of an exception.
    EXPECT_EQ(ParseClassIdFromSelectorText("Class 2147483648"), 0);
    EXPECT_EQ(ParseClassIdFromSelectorText("Class 12345678901"), 0);
    // This has eighteen digits, but the value 4 fits an int, so the range check is on the value
    // and not on the digit count.
    EXPECT_EQ(ParseClassIdFromSelectorText("Class 000000000000000004"), 4);
}

// Names must match exactly: "Red" differs in case, "red " has a trailing blank, and a bare "green"
// fails because only "light green" and "dark green" are listed.
TEST(PanelLabelsTest, ContourColourNames)
{
    for (const char* name : {"red", "orange", "yellow", "light green", "dark green", "cyan", "bluegreen", "blue",
                             "purple", "magenta", "white", "grey", "black"}) {
        EXPECT_TRUE(IsContourColourName(name)) << name;
    }
    for (const char* text : {"TestContours", "MinArea", "Red", "", "green", "red "}) {
        EXPECT_FALSE(IsContourColourName(text)) << text;
    }
}

// An even size is raised to the next odd one before 2 is added, and the result is at least 3: 4
// goes to 5 and then 7, 2 goes to 3 and then 5, and 0 or -6 give 3.
TEST(PanelBlurTest, PlusGivesAnOddSize)
{
    EXPECT_EQ(BlurSizeAfterPlus(1), 3);
    EXPECT_EQ(BlurSizeAfterPlus(3), 5);
    EXPECT_EQ(BlurSizeAfterPlus(4), 7);
    EXPECT_EQ(BlurSizeAfterPlus(2), 5);
    EXPECT_EQ(BlurSizeAfterPlus(0), 3);
    EXPECT_EQ(BlurSizeAfterPlus(-6), 3);
    // INT_MAX is odd, and adding 2 would overflow, so the size stays where it is.
    EXPECT_EQ(BlurSizeAfterPlus(std::numeric_limits<int>::max()), std::numeric_limits<int>::max());
}

// An odd size steps down by 2 (5 to 3) and an even one by 1 to the odd size below (6 to 5). Any
// size under 3 gives nullopt, so 2 never becomes 1.
TEST(PanelBlurTest, MinusStopsBelowThree)
{
    EXPECT_EQ(BlurSizeAfterMinus(3), std::optional<int>(1));
    EXPECT_EQ(BlurSizeAfterMinus(5), std::optional<int>(3));
    EXPECT_EQ(BlurSizeAfterMinus(4), std::optional<int>(3));
    EXPECT_EQ(BlurSizeAfterMinus(6), std::optional<int>(5));
    EXPECT_EQ(BlurSizeAfterMinus(2), std::nullopt);
    EXPECT_EQ(BlurSizeAfterMinus(1), std::nullopt);
    EXPECT_EQ(BlurSizeAfterMinus(-5), std::nullopt);
}

// One table row: the status text the task reports, whether saving worked, and the message the
// operator should see. The name labels the generated test.
struct MessageCase {
    const char* name;
    std::string status;
    bool saved;
    std::string message;
};

// gtest uses this PrintTo to print a failing row's parameter, so it shows the case name instead of
// a byte dump of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ReferenceMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ReferenceMessageTest, FirstMatchingRow)
{
    EXPECT_EQ(ReferenceContourMessage(GetParam().status, GetParam().saved), GetParam().message);
}

// An empty status gives an empty message whichever flag comes with it. The flag decides over the
// wording, so "saved" text with false still reads as a failure. Both camera-frame failures share
// one message, and an empty ROI gets the plain failure message.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceMessageTest,
    ::testing::Values(
        MessageCase{"Empty", "", true, ""}, MessageCase{"EmptyNotSaved", "", false, ""},
        MessageCase{"Saved", "Reference contour saved.", true, "Reference contour saved."},
        MessageCase{"SavedButFailed", "Reference contour saved.", false, "Could not save reference contour."},
        MessageCase{"SavedPrefix", "Saved reference contour for class 2.", true, "Reference contour saved."},
        MessageCase{"Replaced", "Replaced reference contour of class 1.", true, "Reference contour saved."},
        MessageCase{"NotOne", "Reference contour training failed: expected exactly 1 contour, got 3.", false,
                    "Could not save reference contour. Show exactly one object."},
        MessageCase{"Simulation", "Reference contour training is not available in simulation mode.", false,
                    "Reference contour cannot be saved in simulation mode."},
        MessageCase{"NoFrame", "Reference contour training failed: no camera frame available.", false,
                    "Could not save reference contour. No camera image available."},
        MessageCase{"EmptyFrame", "Reference contour training failed: captured frame is empty.", false,
                    "Could not save reference contour. No camera image available."},
        MessageCase{"EmptyRoi", "Reference contour training failed: selected ROI is empty.", false,
                    "Could not save reference contour."},
        // The first matching row wins: a saved text that also names simulation mode.
        MessageCase{"FirstRowWins", "Reference contour saved. (simulation mode)", true, "Reference contour saved."}),
    CaseName());

// 960 by 540 overview on the canvas: 640 by 360 at (0, 60).
const PreviewCanvas::Layout kWide{960, 540, 640, 480, 0, 60, 640, 360};
// 540 by 960 portrait picture: 270 by 480 at (185, 0).
const PreviewCanvas::Layout kPortrait{540, 960, 640, 480, 185, 0, 270, 480};

// One click row: the layout, the click's x and y, and the expected canvas and picture pixel, or
// nullopt when the click must not reach the picture.
struct ClickCase {
    const char* name;
    PreviewCanvas::Layout layout;
    double x;
    double y;
    std::optional<ClickPixel> expected;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickMappingTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickMappingTest, MapsCanvasToPicture)
{
    const ClickCase& c = GetParam();
    const std::optional<ClickPixel> got = MapClickToPicture(c.layout, c.x, c.y);
    // Presence is asserted first, so the field checks below never dereference an empty optional.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
        EXPECT_EQ(got->canvasX, c.expected->canvasX);
        EXPECT_EQ(got->canvasY, c.expected->canvasY);
        EXPECT_EQ(got->pictureX, c.expected->pictureX);
        EXPECT_EQ(got->pictureY, c.expected->pictureY);
    }
}

// Takes the layout by value and sets one int member through a pointer to member. A row can then
// break a single side of kWide without repeating all eight values.
PreviewCanvas::Layout WithSide(PreviewCanvas::Layout layout, int PreviewCanvas::Layout::*side, int value)
{
    layout.*side = value;
    return layout;
}

// The expected pixels match scaling the canvas pixel's centre and truncating. For the centre of
// kWide, 0.5 of 640 by 480 is canvas (320, 240), giving x = 320.5 * 960 / 640 = 480 and y = (240 -
// 60 + 0.5) * 540 / 360 = 270. Huge finite values clamp to the first or last canvas pixel, but
// NaN, infinity, border pixels and layouts with a zero or negative side give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ClickMappingTest,
    ::testing::Values(
        ClickCase{"Centre", kWide, 0.5, 0.5, ClickPixel{320, 240, 480, 270}},
        ClickCase{"Border", kWide, 0.5, 0.05, std::nullopt},
        ClickCase{"LastPixel", kWide, 639, 419, ClickPixel{639, 419, 959, 539}},
        ClickCase{"FirstPixel", kWide, 0, 60, ClickPixel{0, 60, 0, 0}},
        ClickCase{"ExactlyOneIsAFraction", kWide, 1.0, 1.0, std::nullopt},
        ClickCase{"ExactlyOneOnPicture", kWide, 1.0, 0.5, ClickPixel{639, 240, 959, 270}},
        ClickCase{"OneAndAHalfIsAPixel", kWide, 1.5, 100.0, ClickPixel{1, 100, 2, 60}},
        ClickCase{"NegativeClampsToZero", kWide, -20.0, 0.5, ClickPixel{0, 240, 0, 270}},
        ClickCase{"BeyondClampsToLast", kWide, 5000.0, 0.5, ClickPixel{639, 240, 959, 270}},
        ClickCase{"Huge", kWide, 1e300, 0.5, ClickPixel{639, 240, 959, 270}},
        ClickCase{"HugeNegative", kWide, -1e300, 0.5, ClickPixel{0, 240, 0, 270}},
        ClickCase{"NaN", kWide, kNaN, 0.5, std::nullopt}, ClickCase{"NaNY", kWide, 0.5, kNaN, std::nullopt},
        ClickCase{"Infinite", kWide, kInf, 0.5, std::nullopt},
        ClickCase{"PortraitLeftBorder", kPortrait, 184, 10, std::nullopt},
        ClickCase{"PortraitFirst", kPortrait, 185, 0, ClickPixel{185, 0, 0, 0}},
        ClickCase{"PortraitLast", kPortrait, 454, 479, ClickPixel{454, 479, 539, 959}},
        ClickCase{"PortraitRightBorder", kPortrait, 455, 10, std::nullopt},
        ClickCase{"PortraitCentre", kPortrait, 0.5, 0.5, ClickPixel{320, 240, 271, 481}},
        ClickCase{"OnePixelPicture", PreviewCanvas::Layout{1, 1, 640, 480, 0, 0, 640, 480}, 0.5, 0.5,
                  ClickPixel{320, 240, 0, 0}},
        ClickCase{"NoScaledWidth", WithSide(kWide, &PreviewCanvas::Layout::scaledWidth, 0), 0.5, 0.5, std::nullopt},
        ClickCase{"NoDecodedHeight", WithSide(kWide, &PreviewCanvas::Layout::decodedHeight, 0), 0.5, 0.5, std::nullopt},
        ClickCase{"NoCanvas", WithSide(kWide, &PreviewCanvas::Layout::canvasWidth, -1), 0.5, 0.5, std::nullopt}),
    CaseName());

// The picture fits the 640 by 480 canvas at its aspect ratio and is centred. For 960 by 540, the
// scale 640/960 gives 640 by 360 and the offset (480 - 360) / 2 = 60. For 540 by 960, the scale
// 480/960 gives 270 by 480 and the offset (640 - 270) / 2 = 185.
TEST(PreviewLayoutTest, LayoutOfThePictureSize)
{
    const PreviewCanvas::Layout wide = LayoutForPictureSize(960, 540);
    EXPECT_EQ(wide.scaledWidth, 640);
    EXPECT_EQ(wide.scaledHeight, 360);
    EXPECT_EQ(wide.canvasOffsetX, 0);
    EXPECT_EQ(wide.canvasOffsetY, 60);
    EXPECT_EQ(wide.decodedWidth, 960);
    EXPECT_EQ(wide.canvasWidth, 640);
    EXPECT_EQ(wide.canvasHeight, 480);

    const PreviewCanvas::Layout portrait = LayoutForPictureSize(540, 960);
    EXPECT_EQ(portrait.scaledWidth, 270);
    EXPECT_EQ(portrait.scaledHeight, 480);
    EXPECT_EQ(portrait.canvasOffsetX, 185);
    EXPECT_EQ(portrait.canvasOffsetY, 0);

    // 480 by 270 (VeryLow) is enlarged to fill the width.
    const PreviewCanvas::Layout small = LayoutForPictureSize(480, 270);
    EXPECT_EQ(small.scaledWidth, 640);
    EXPECT_EQ(small.scaledHeight, 360);

    // A 1 by 300 size is not fitted: the layout takes a full 640 by 480 picture with no offset in
    // its place.
    const PreviewCanvas::Layout none = LayoutForPictureSize(1, 300);
    EXPECT_EQ(none.decodedWidth, 640);
    EXPECT_EQ(none.decodedHeight, 480);
    EXPECT_EQ(none.scaledWidth, 640);
    EXPECT_EQ(none.scaledHeight, 480);
    EXPECT_EQ(none.canvasOffsetX, 0);
    EXPECT_EQ(none.canvasOffsetY, 0);
}

// Each coordinate is scaled by active over shown size and truncated: 959 * 480 / 960 = 479.5 gives
// 479, and 99 * 270 / 540 = 49.5 gives 49.
TEST(ActivePictureScaleTest, ScalesTheEnlargedOverviewBack)
{
    // A 480 by 270 picture shown as a 960 by 540 overview.
    PixelPoint p = ScalePixelToActivePicture(959, 539, 960, 540, 480, 270);
    EXPECT_EQ(p.x, 479);
    EXPECT_EQ(p.y, 269);
    p = ScalePixelToActivePicture(201, 99, 960, 540, 480, 270);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 49);
    // Equal sizes change nothing.
    p = ScalePixelToActivePicture(201, 99, 960, 540, 960, 540);
    EXPECT_EQ(p.x, 201);
    EXPECT_EQ(p.y, 99);
    // Turned Low: 360 by 640 shown as 960 by 1707.
    p = ScalePixelToActivePicture(959, 1706, 960, 1707, 360, 640);
    EXPECT_EQ(p.x, 359);
    EXPECT_EQ(p.y, 639);
}

// With true, the click (100, 50) becomes the corner and the last two values, truncated, are kept
// as the size. The 10 and 20 do not show in the result.
TEST(RegionClickTest, StartCornerKeepsTheSize)
{
    const RegionRect r = RegionForClick(true, 100, 50, 10, 20, 60.9, 30.2);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.width, 60);
    EXPECT_EQ(r.height, 30);
}

// With false, the corner is the smaller of the start and the click on each axis, and the size is
// their distance. For example, x = min(40, 100) and width = 100 - 40 = 60.
TEST(RegionClickTest, OppositeCornerOnEitherSide)
{
    RegionRect r = RegionForClick(false, 40, 80, 100, 50, 200, 100);
    EXPECT_EQ(r.x, 40);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.width, 60);
    EXPECT_EQ(r.height, 30);

    // The start values 100.8 and 50.9 are truncated to 100 and 50 first, so the width is 300 - 100
    // = 200 and the height is 50 - 20 = 30.
    r = RegionForClick(false, 300, 20, 100.8, 50.9, 200, 100);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 30);

    // The start pixel itself gives a region of one pixel.
    r = RegionForClick(false, 100, 50, 100, 50, 200, 100);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.height, 1);
}

}  // namespace
