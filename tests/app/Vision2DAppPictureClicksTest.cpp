// Clicks on the live preview through the fake controller: region corners, colour picks, ignored clicks, unknown states.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tests/app/PanelsTestKit.h"
#include "tests/support/VisionTaskTestAccess.h"

namespace {

using namespace panels_test;

class PictureClicksTest : public PanelsFixture {
protected:
    struct Region {
        int x, y, w, h;
    };
    Region TaskRegion()
    {
        const auto get = [&](const char* n) {
            return static_cast<int>(Task().GetSelectedClassImageFilterParameter(n));
        };
        return {get("StartX"), get("StartY"), get("WidthX"), get("WidthY")};
    }
};

// On the 960x540 overview (640x360 at (0, 60) on the canvas) canvas pixel
// (66, 93) shows picture pixel (99, 50) and (27, 113) shows (41, 80).
TEST_F(PictureClicksTest, CornerPairWithTheCheckboxes)
{
    Start();
    std::vector<tessara::AppAction> actions = Handle({Click(66, 93)});
    Region r = TaskRegion();
    EXPECT_EQ(r.x, 99);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.w, 200);
    EXPECT_EQ(r.h, 100);
    EXPECT_EQ(ChangeNames(actions), (std::vector<std::string>{"StartX", "StartY", "clickImageStart", "clickImageEnd"}));
    EXPECT_EQ(NumbersOf(actions, "StartX"), std::vector<double>{99});
    EXPECT_EQ(NumbersOf(actions, "StartY"), std::vector<double>{50});
    EXPECT_EQ(CheckboxesOf(actions, "clickImageStart"), std::vector<bool>{false});
    EXPECT_EQ(CheckboxesOf(actions, "clickImageEnd"), std::vector<bool>{true});

    // The opposite corner, left of and below the start.
    actions = Handle({Click(27, 113)});
    r = TaskRegion();
    EXPECT_EQ(r.x, 41);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.w, 58);
    EXPECT_EQ(r.h, 30);
    EXPECT_EQ(ChangeNames(actions),
              (std::vector<std::string>{"StartX", "StartY", "WidthX", "WidthY", "clickImageStart", "clickImageEnd"}));
    EXPECT_EQ(NumbersOf(actions, "WidthX"), std::vector<double>{58});
    EXPECT_EQ(NumbersOf(actions, "WidthY"), std::vector<double>{30});
    EXPECT_EQ(CheckboxesOf(actions, "clickImageStart"), std::vector<bool>{true});
    EXPECT_EQ(CheckboxesOf(actions, "clickImageEnd"), std::vector<bool>{false});

    // The checkbox chooses the corner: the next click sets the opposite one again.
    Handle({Checkbox("clickImageEnd", true)});
    Handle({Click(66, 93)});
    r = TaskRegion();
    EXPECT_EQ(r.x, 41);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.w, 58);
    EXPECT_EQ(r.h, 1);
}

TEST_F(PictureClicksTest, SamePixelTwiceGivesOnePixel)
{
    Start();
    Handle({Click(66, 93)});
    const std::vector<tessara::AppAction> actions = Handle({Click(66, 93)});
    const Region r = TaskRegion();
    EXPECT_EQ(r.x, 99);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.w, 1);
    EXPECT_EQ(r.h, 1);
    EXPECT_EQ(NumbersOf(actions, "WidthX"), std::vector<double>{1});
}

TEST_F(PictureClicksTest, NumbersAreReadBackAfterTheClamp)
{
    Start();
    // The start corner near the right edge keeps the old width only as far as the picture goes.
    const std::vector<tessara::AppAction> first = Handle({Click(639, 93)});
    EXPECT_EQ(NumbersOf(first, "StartX"), std::vector<double>{static_cast<double>(TaskRegion().x)});
    const Region r = TaskRegion();
    EXPECT_LE(r.x + r.w, 960);
}

TEST_F(PictureClicksTest, EnlargedOverviewIsScaledBackToTheActivePicture)
{
    qualityProfile = "VeryLow";
    pictureWidth = 480;
    pictureHeight = 270;
    region = cv::Rect(10, 10, 100, 50);
    Start();
    ASSERT_EQ(Task().GetActivePictureSize(), cv::Size(480, 270));
    Vision2DApp::ShownPictureState shown;
    ASSERT_TRUE(app->TryGetShownPictureState("overview", shown));
    ASSERT_EQ(shown.decodedWidth, 960);
    // The overview of the 480x270 picture is enlarged to 960x540; the centre
    // of the canvas is its pixel (480, 270), which is (240, 135) of the picture.
    const std::vector<tessara::AppAction> actions = Handle({Click(0.5, 0.5)});
    EXPECT_EQ(NumbersOf(actions, "StartX"), std::vector<double>{240});
    EXPECT_EQ(NumbersOf(actions, "StartY"), std::vector<double>{135});
    // The last canvas pixel of the picture is the active picture's last pixel.
    Handle({Click(639, 419)});
    const Region r = TaskRegion();
    EXPECT_EQ(r.x, 240);
    EXPECT_EQ(r.y, 135);
    EXPECT_EQ(r.w, 479 - 240);
    EXPECT_EQ(r.h, 269 - 135);
}

TEST_F(PictureClicksTest, WithoutAPreviewTheActivePictureLayoutIsUsed)
{
    Start(false);
    const std::vector<tessara::AppAction> actions = Handle({Click(0.5, 0.5)});
    EXPECT_EQ(NumbersOf(actions, "StartX"), std::vector<double>{480});
    EXPECT_EQ(NumbersOf(actions, "StartY"), std::vector<double>{270});

    // No "filtered" layout yet: a click there does nothing.
    Handle({Dropdown("picture", "filtered")});
    Task().SetFilterPickedColor(cv::Vec3i(1, 2, 3));
    EXPECT_TRUE(Handle({Click(0.5, 0.5)}).empty());
    EXPECT_EQ(Task().GetFilterPickedColor(), cv::Vec3i(1, 2, 3));
}

TEST_F(PictureClicksTest, PureRedPicksHueZero)
{
    region = cv::Rect(0, 0, 960, 540);
    Start();
    Handle({Dropdown("picture", "filtered")});
    Refresh();
    // The canvas centre shows picture pixel (480, 270), inside the red rectangle.
    const std::vector<tessara::AppAction> actions = Handle({Click(0.5, 0.5)});
    EXPECT_EQ(ChangeNames(actions), (std::vector<std::string>{"PixelColorH", "PixelColorS", "PixelColorV"}));
    EXPECT_EQ(NumbersOf(actions, "PixelColorH"), std::vector<double>{0});
    EXPECT_EQ(NumbersOf(actions, "PixelColorS"), std::vector<double>{255});
    EXPECT_EQ(NumbersOf(actions, "PixelColorV"), std::vector<double>{255});
    EXPECT_EQ(Task().GetFilterPickedColor(), cv::Vec3i(0, 255, 255));
}

TEST_F(PictureClicksTest, FallbackReadsThePreviewWhereTheUserClicked)
{
    region = cv::Rect(0, 0, 960, 540);
    Start();
    Handle({Dropdown("picture", "filtered")});
    Refresh();
    VisionTaskTestAccess::SelectedClassFilteredFrame(Task()) = cv::Mat();
    // Canvas pixel (320, 240) is red on the preview; the canvas pixel at the
    // picture coordinates (480, 270) would be black.
    const std::vector<tessara::AppAction> actions = Handle({Click(320, 240)});
    const cv::Vec3i picked = Task().GetFilterPickedColor();
    EXPECT_TRUE(picked[0] <= 5 || picked[0] >= 175) << picked;
    EXPECT_GT(picked[1], 200) << picked;
    EXPECT_GT(picked[2], 200) << picked;
    EXPECT_EQ(NumbersOf(actions, "PixelColorV"), std::vector<double>{static_cast<double>(picked[2])});
}

TEST_F(PictureClicksTest, BlobModePicksTheGreyValue)
{
    detectorType = "Blob";
    region = cv::Rect(0, 0, 960, 540);
    cv::imwrite(kSimulationPicture, cv::Mat(540, 960, CV_8UC3, cv::Scalar(77, 77, 77)));
    Start();
    Handle({Dropdown("picture", "filtered")});
    Refresh();
    const std::vector<tessara::AppAction> actions = Handle({Click(0.5, 0.5)});
    EXPECT_EQ(ChangeNames(actions), std::vector<std::string>{"PixelColorGrey"});
    const cv::Vec3i picked = Task().GetFilterPickedColor();
    EXPECT_NEAR(picked[0], 77, 1);
    EXPECT_EQ(picked[1], picked[0]);
    EXPECT_EQ(picked[2], picked[0]);
    EXPECT_EQ(NumbersOf(actions, "PixelColorGrey"), std::vector<double>{static_cast<double>(picked[0])});
}

TEST_F(PictureClicksTest, IgnoredClicksSendNothing)
{
    Start();
    const Region before = TaskRegion();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(Handle({Click(0.5, 0.05)}).empty());                       // grey border
    EXPECT_TRUE(Handle({Click(0.5, 0.5, tessara::NOT_CLICKED)}).empty());  // not clicked
    EXPECT_TRUE(Handle({Click(nan, 0.5)}).empty());                        // no position
    EXPECT_TRUE(Handle({Click(0.5, std::numeric_limits<double>::infinity())}).empty());
    const Region after = TaskRegion();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);

    // A picture without clicks on it.
    Handle({Dropdown("picture", "binaryDetectionFrame")});
    Refresh();
    Vision2DApp::ShownPictureState shown;
    ASSERT_TRUE(app->TryGetShownPictureState("binaryDetectionFrame", shown));
    EXPECT_TRUE(Handle({Click(0.5, 0.5)}).empty());
}

TEST_F(PictureClicksTest, ElementsWithoutAKnownStateAreReported)
{
    Start();
    Handle({NoState("TextWithoutState"), Checkbox("checkboxSomething", true), Text("SomeText", "x")});
    EXPECT_TRUE(log->ErrContains("Got UI update for UI element 'TextWithoutState' with unknown type\n"));
    EXPECT_FALSE(log->ErrContains("'checkboxSomething'"));
    EXPECT_FALSE(log->ErrContains("'SomeText'"));
}

}  // namespace
