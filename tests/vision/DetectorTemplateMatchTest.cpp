// Template-match detector: start values, template preparation, matching of
// synthetic templates, pictures too small to match and the empty slots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"
#include "vision/DetectorTemplateMatch.h"
#include "vision/LogInterval.h"

namespace {

// Default template paths that Init reads; SetUp creates the Data directory for them.
const char* const kPath1 = "./Data/contourCase01.bmp";
const char* const kPath2 = "./Data/contourCase02.bmp";

enum class Shape { Bar, Cross };

// A white bar or a white cross on black, inside the template region of a
// 640x480 template picture when `shift` is 0.
void DrawShape(cv::Mat& picture, Shape shape, cv::Point shift)
{
    const cv::Scalar white(255, 255, 255);
    // Bar: x 190..489, y 200..289. Cross: a 300x30 horizontal strip and a 30x190 vertical one
    // meeting at x 325..354, y 230..259. With shift 0, all of it lies inside the template region
    // 140..539 x 130..359.
    if (shape == Shape::Bar) {
        cv::rectangle(picture, cv::Rect(190, 200, 300, 90) + shift, white, cv::FILLED, cv::LINE_8);
    } else {
        cv::rectangle(picture, cv::Rect(190, 230, 300, 30) + shift, white, cv::FILLED, cv::LINE_8);
        cv::rectangle(picture, cv::Rect(325, 150, 30, 190) + shift, white, cv::FILLED, cv::LINE_8);
    }
}

cv::Mat ShapePicture(Shape shape, cv::Size size = cv::Size(640, 480), cv::Point shift = cv::Point(0, 0))
{
    // Black three-channel picture, 640x480 unless another size is given.
    cv::Mat picture(size, CV_8UC3, cv::Scalar(0, 0, 0));
    DrawShape(picture, shape, shift);
    return picture;
}

// An ASSERT in a void helper records the failure and returns from the helper only; the calling
// test keeps going.
void WriteTemplate(const char* path, const cv::Mat& picture) { ASSERT_TRUE(cv::imwrite(path, picture)); }

// Pixels of the overlay in exactly that colour.
int CountColor(const cv::Mat& picture, const cv::Scalar& color)
{
    cv::Mat hits;
    // Lower and upper bound are equal, so only pixels of exactly this colour count.
    cv::inRange(picture, color, color, hits);
    return cv::countNonZero(hits);
}

// BGR order: (0,255,0) is green and (0,0,255) is red.
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kRed(0, 0, 255);

// A fixed clock for the rate-limited line.
long long fakeNowNs = 0;
// Returns the global fake time, so tests move time by changing fakeNowNs.
long long FakeClock() { return fakeNowNs; }

class DetectorTemplateMatchTest : public TempWorkDir {
protected:
    void SetUp() override
    {
        TempWorkDir::SetUp();
        ASSERT_TRUE(std::filesystem::create_directory("Data"));
        // SetClock returns the clock in use, which is kept to restore in TearDown.
        previousClock = LogInterval::SetClock(&FakeClock);
        // Fake time starts at 1000 s, given in nanoseconds.
        fakeNowNs = 1'000'000'000'000LL;
    }
    void TearDown() override
    {
        // Restores the clock before the base teardown, so later tests see the previous one.
        LogInterval::SetClock(previousClock);
        TempWorkDir::TearDown();
    }

    struct Run {
        int result = -1;
        cv::Mat overlay;
    };

    // One Detect with the arguments the detection pass gives it; the result
    // members are preset so that a change would show.
    static Run Detect(DetectorTemplateMatch& detector, const cv::Mat& frame)
    {
        // Values a template match must not touch; the checks after the call fail if Detect writes
        // them.
        detector.detectedCenters = {cv::Point(4, 5)};
        detector.angleValue = 33;
        Run run;
        cv::Mat filtered = frame.clone();
        cv::Mat binary;
        run.result = detector.Detect(frame, filtered, run.overlay, binary, cv::Point2f(0, 0));
        EXPECT_EQ(detector.detectedCenters, std::vector<cv::Point>{cv::Point(4, 5)});
        EXPECT_EQ(detector.angleValue, 33);
        // No binary picture is produced.
        EXPECT_TRUE(binary.empty());
        return run;
    }

    LogInterval::Clock previousClock = nullptr;
};

}  // namespace

TEST_F(DetectorTemplateMatchTest, StartValues)
{
    const DetectorTemplateMatch detector;
    EXPECT_EQ(detector.templateBlurSize, 5);
    EXPECT_EQ(detector.matchedTemplateIndex, -1);
    EXPECT_EQ(detector.templatePath1, kPath1);
    EXPECT_EQ(detector.templatePath2, kPath2);
    EXPECT_TRUE(detector.template1.empty());
    EXPECT_TRUE(detector.template2.empty());
    EXPECT_TRUE(detector.matchResult1.empty());
    EXPECT_TRUE(detector.matchResult2.empty());
    // The region is 400x230 from (140, 130), so templates are at most that size.
    EXPECT_EQ(detector.templateRegion, cv::Rect(140, 130, 400, 230));
    EXPECT_STREQ(detector.resultWindowName, "Result window");
    // Normalized squared difference: lower is better, and a perfect match scores 0.
    EXPECT_EQ(detector.matchingMethod, cv::TM_SQDIFF_NORMED);
    EXPECT_FALSE(detector.showWindows);
}

TEST_F(DetectorTemplateMatchTest, InitCutsBinaryTemplatesFromTheRegion)
{
    WriteTemplate(kPath1, ShapePicture(Shape::Bar));
    WriteTemplate(kPath2, ShapePicture(Shape::Cross));
    DetectorTemplateMatch detector;
    LogCapture log;
    // A settings file that does not exist leaves the defaults and logs nothing.
    detector.Init("no such settings file");
    EXPECT_EQ(log.All(), "");

    for (const cv::Mat* templ : {&detector.template1, &detector.template2}) {
        ASSERT_EQ(templ->size(), cv::Size(400, 230));
        ASSERT_EQ(templ->type(), CV_8UC1);
        // Every pixel is 0 or 255, so templates are pure black and white.
        EXPECT_EQ(cv::countNonZero(*templ == 0) + cv::countNonZero(*templ == 255), 400 * 230);
    }
    // The bar's middle is white in template 1 (region origin 140, 130), the
    // cross's empty corner black in template 2.
    EXPECT_EQ(detector.template1.at<uchar>(245 - 130, 340 - 140), 255);
    // Frame point (340, 245) is row 115, column 200 of template 1, with row first in at<>(). (250,
    // 200) lies above the cross's horizontal strip and left of its vertical one, so it is black.
    // (340, 200) lies in the vertical strip.
    EXPECT_EQ(detector.template2.at<uchar>(200 - 130, 250 - 140), 0);
    EXPECT_EQ(detector.template2.at<uchar>(200 - 130, 340 - 140), 255);
}

TEST_F(DetectorTemplateMatchTest, InitThrowsForATemplatePictureItCannotRead)
{
    struct Case {
        const char* name;
        bool first, second;
        const char* message;
    };
    const Case cases[] = {
        {"template 1 missing", false, true,
         "DetectorTemplateMatch: could not read image file './Data/contourCase01.bmp'"},
        {"template 2 missing", true, false,
         "DetectorTemplateMatch: could not read image file './Data/contourCase02.bmp'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed each round because the work directory persists through the loop.
        std::remove(kPath1);
        std::remove(kPath2);
        if (c.first) {
            WriteTemplate(kPath1, ShapePicture(Shape::Bar));
        }
        if (c.second) {
            WriteTemplate(kPath2, ShapePicture(Shape::Cross));
        }
        DetectorTemplateMatch detector;
        try {
            // The settings file is absent here too, so only the template read can throw.
            detector.Init("tessara.xml");
            // Reached only if Init returned without throwing.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST_F(DetectorTemplateMatchTest, InitKeepsWhatOfTheRegionASmallTemplatePictureHolds)
{
    // Cutting region 140..539 x 130..359 from a 300x200 picture keeps 140..299 x 130..199, which
    // is 160x70.
    WriteTemplate(kPath1, ShapePicture(Shape::Bar, cv::Size(300, 200)));
    WriteTemplate(kPath2, ShapePicture(Shape::Cross));
    DetectorTemplateMatch detector;
    ASSERT_NO_THROW(detector.Init("tessara.xml"));
    EXPECT_EQ(detector.template1.size(), cv::Size(160, 70));
    EXPECT_EQ(detector.template2.size(), cv::Size(400, 230));
}

TEST_F(DetectorTemplateMatchTest, DetectTellsWhichTemplateTheFrameHolds)
{
    struct Case {
        const char* name;
        Shape second;  // template 2 (template 1 is always the bar)
        bool drawn;    // frame holds a shape
        Shape inFrame;
        int expectedIndex;
    };
    const Case cases[] = {
        {"bar", Shape::Cross, true, Shape::Bar, 1},
        {"cross", Shape::Cross, true, Shape::Cross, 2},
        {"blank frame", Shape::Cross, false, Shape::Bar, 0},
        {"equal templates: the second wins", Shape::Bar, true, Shape::Bar, 2},
    };
    // Moves the shape 200 right and 100 down in the 960x540 frame, so the best match sits at
    // region origin plus shift, (340, 230).
    const cv::Point shift(200, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTemplate(kPath1, ShapePicture(Shape::Bar));
        WriteTemplate(kPath2, ShapePicture(c.second));
        DetectorTemplateMatch detector;
        // Each case writes fresh templates and builds a new detector.
        detector.Init("tessara.xml");

        cv::Mat frame(540, 960, CV_8UC3, cv::Scalar(0, 0, 0));
        if (c.drawn) {
            DrawShape(frame, c.inFrame, shift);
        }
        const cv::Mat before = frame.clone();
        LogCapture log;
        const Run run = Detect(detector, frame);

        // Detect returns 0 in every case; the matched template is in matchedTemplateIndex (0 for
        // none, else 1 or 2).
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(detector.matchedTemplateIndex, c.expectedIndex);
        // The input frame is left as it was; drawing goes to the overlay.
        EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
        EXPECT_EQ(log.All(), "");
        ASSERT_EQ(run.overlay.size(), frame.size());
        ASSERT_EQ(run.overlay.type(), CV_8UC3);
        // Green text for a match, red for none.
        EXPECT_EQ(CountColor(run.overlay, kGreen) > 0, c.expectedIndex != 0);
        EXPECT_EQ(CountColor(run.overlay, kRed) > 0, c.expectedIndex == 0);

        ASSERT_EQ(detector.matchResult1.type(), CV_32FC1);
        // The result map is frame minus template plus one on each axis: 561x311.
        ASSERT_EQ(detector.matchResult1.size(), cv::Size(960 - 400 + 1, 540 - 230 + 1));
        double min1 = 0;
        double min2 = 0;
        cv::Point loc1;
        cv::Point loc2;
        cv::minMaxLoc(detector.matchResult1, &min1, nullptr, &loc1);
        cv::minMaxLoc(detector.matchResult2, &min2, nullptr, &loc2);
        if (c.expectedIndex != 0) {
            const cv::Point& loc = c.expectedIndex == 1 ? loc1 : loc2;
            EXPECT_LE(std::abs(loc.x - (140 + shift.x)), 1);
            EXPECT_LE(std::abs(loc.y - (130 + shift.y)), 1);
            // A good squared-difference score is near 0, so the smaller minimum must be under 0.1.
            EXPECT_LE(std::min(std::fabs(min1), std::fabs(min2)), 0.1);
        } else {
            // On the blank frame, neither template comes near 0.
            EXPECT_GT(std::fabs(min1), 0.1);
            EXPECT_GT(std::fabs(min2), 0.1);
        }
    }
}

TEST_F(DetectorTemplateMatchTest, APictureSmallerThanATemplateIsNotMatched)
{
    struct Case {
        const char* name;
        bool init;
        cv::Size size;
        const char* line;
    };
    // Widths 270 and 360 are below the template width 400, and height 229 is below 230. Without
    // Init even 960x540 is reported, and so is a 0x0 frame.
    const Case cases[] = {
        {"turned VeryLow frame", true, cv::Size(270, 480),
         "DetectorTemplateMatch: picture 270x480 is smaller than the templates\n"},
        {"turned Low frame", true, cv::Size(360, 640),
         "DetectorTemplateMatch: picture 360x640 is smaller than the templates\n"},
        {"too low", true, cv::Size(960, 229), "DetectorTemplateMatch: picture 960x229 is smaller than the templates\n"},
        {"no templates", false, cv::Size(960, 540),
         "DetectorTemplateMatch: picture 960x540 is smaller than the templates\n"},
        {"empty frame", true, cv::Size(0, 0), "DetectorTemplateMatch: picture 0x0 is smaller than the templates\n"},
    };
    WriteTemplate(kPath1, ShapePicture(Shape::Bar));
    WriteTemplate(kPath2, ShapePicture(Shape::Cross));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new detector in each case logs on its first call, even though the fake clock does not
        // move between cases.
        DetectorTemplateMatch detector;
        if (c.init) {
            detector.Init("tessara.xml");
        }
        cv::Mat frame = ShapePicture(Shape::Bar, c.size);
        LogCapture log;
        Run run;
        // Pictures that are too small return quietly instead of throwing from the matcher.
        ASSERT_NO_THROW(run = Detect(detector, frame));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(detector.matchedTemplateIndex, 0);
        // No matching runs, so no result map is made.
        EXPECT_TRUE(detector.matchResult1.empty());
        // Once per 10 s: the second call within the interval prints nothing.
        fakeNowNs += 9'999'999'999LL;
        // 9.999999999 s after the first line, still inside the 10 s interval, so nothing is
        // printed.
        Detect(detector, frame);
        EXPECT_EQ(log.Err(), c.line);
        // Exactly 10 s after the first line the message prints again, so reaching the boundary
        // counts as elapsed.
        fakeNowNs += 1;
        Detect(detector, frame);
        EXPECT_EQ(log.Err(), std::string(c.line) + c.line);
        // The message goes to standard error only.
        EXPECT_EQ(log.Out(), "");
    }
}

TEST_F(DetectorTemplateMatchTest, ParameterAndColourSlotsDoNothing)
{
    WriteTemplate(kPath1, ShapePicture(Shape::Bar));
    WriteTemplate(kPath2, ShapePicture(Shape::Cross));
    DetectorTemplateMatch detector;
    detector.Init("tessara.xml");
    const cv::Mat template1 = detector.template1.clone();

    // Setting parameters and colours has no visible effect on this detector.
    detector.setDetectorParameter("MinThreshold", 10);
    detector.setDetectorParameter("MaxThreshold", 10);
    detector.addColorToDetector(cv::Vec3i(10, 20, 30));
    detector.removeColorFromDetector(cv::Vec3i(400, 0, 0));
    for (const char* name : {"MinThreshold", "MaxThreshold", "MinArea", "FilterByArea", "AngleValue", ""}) {
        SCOPED_TRACE(name);
        // Every parameter name, even the empty one, reads back as -1.
        EXPECT_EQ(detector.getDetectorParameter(name), -1);
    }
    // createOriginalContoures returns false both for a real picture and for an empty one.
    EXPECT_FALSE(detector.createOriginalContoures(ShapePicture(Shape::Bar)));
    EXPECT_FALSE(detector.createOriginalContoures(cv::Mat()));
    // Template 1 and the blur size are as Init left them; matchedTemplateIndex is still -1 because
    // no Detect ran.
    EXPECT_EQ(cv::norm(detector.template1, template1, cv::NORM_INF), 0);
    EXPECT_EQ(detector.matchedTemplateIndex, -1);
    EXPECT_EQ(detector.templateBlurSize, 5);
    // Passes if the call returns.
    MatchingMethod(3, &detector);
}
