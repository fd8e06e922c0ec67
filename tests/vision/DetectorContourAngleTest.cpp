// Angles of a notched bar in the three angle ranges, the binary reference
// picture of the 360 range, and turning pictures.
#include <ctime>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/vision/DetectorContourTestKit.h"

namespace {

const double kTrainedAt = 20;

// The bar trained at 20 degrees and detected turned further by `turn`.
class DetectorContourAngleTest : public DetectorContourTest {
protected:
    void SetUp() override
    {
        DetectorContourTest::SetUp();
        detector.referenceContourPath = "bar.bmp";
        ASSERT_TRUE(Train(detector, BarScene(kTrainedAt)));
    }

    // The angle of the one candidate of the bar turned by `turn` from its training pose.
    double AngleOf(double turn, int range)
    {
        auto profile = RedProfile(1, "bar.bmp");
        profile.angleRange = range;
        profile.useReferenceContour = true;
        const Run run = Detect(detector, profile, BarScene(kTrainedAt + turn));
        EXPECT_EQ(run.candidates.size(), 1u);
        return run.candidates.empty() ? -1000 : run.candidates[0].angle;
    }

    DetectorContour detector;
};

class DetectorContourTurnTest : public DetectorContourAngleTest, public ::testing::WithParamInterface<double> {};

}  // namespace

TEST_P(DetectorContourTurnTest, AngleFollowsTheTurnInEachRange)
{
    const double turn = GetParam();
    for (int range : {90, 180, 360}) {
        const double angle = AngleOf(turn, range);
        EXPECT_GE(angle, 0) << "range " << range;
        EXPECT_LT(angle, range) << "range " << range;
        EXPECT_LE(AngleGap(angle, turn, range), 1) << "turn " << turn << " range " << range << " angle " << angle;
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, DetectorContourTurnTest,
                         ::testing::Values(0.0, 35.0, 70.0, 110.0, 145.0, 200.0, 250.0, 290.0, 325.0));

TEST_F(DetectorContourAngleTest, AQuarterTurnOfThePictureSinceTrainingAddsNinetyDegrees)
{
    detector.SetRotations(1, 1);  // contourRotation stays 0 from the profile
    EXPECT_LE(AngleGap(AngleOf(35, 180), 125, 180), 1);
}

TEST_F(DetectorContourAngleTest, FullRangeWithoutReferenceContourGivesMinusOne)
{
    DetectorContour fresh;
    auto profile = RedProfile(1, "other.bmp");
    profile.angleRange = 360;
    const Run run = Detect(fresh, profile, BarScene(50));
    ASSERT_EQ(run.candidates.size(), 1u);
    EXPECT_EQ(run.candidates[0].angle, -1);
}

TEST_F(DetectorContourAngleTest, FullRangeWithoutBinaryPictureGivesMinusOne)
{
    ASSERT_EQ(detector.referenceContourBinaryPath, "barBin.bmp");
    std::filesystem::remove("barBin.bmp");
    {
        LogCapture log;
        EXPECT_EQ(AngleOf(110, 360), -1);
        EXPECT_EQ(log.All(), "");
    }
    detector.SetRuntimeDiagnostics(false, true);
    LogCapture log;
    EXPECT_EQ(AngleOf(110, 360), -1);
    EXPECT_TRUE(log.OutContains("Reference contour binary file missing: barBin.bmp\n"));
    // Ranges that do not use the picture are unaffected.
    EXPECT_LE(AngleGap(AngleOf(110, 180), 110, 180), 1);
}

TEST_F(DetectorContourAngleTest, AChangedBinaryPictureIsReadAgain)
{
    EXPECT_LE(AngleGap(AngleOf(100, 360), 100, 360), 1);
    // The reference picture turned by half a turn flips the decision.
    cv::Mat binary = cv::imread("barBin.bmp", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(binary.empty());
    cv::rotate(binary, binary, cv::ROTATE_180);
    ASSERT_TRUE(cv::imwrite("barBin.bmp", binary));
    // Same size: the time must tell the change, even on a coarse clock.
    const auto later = std::filesystem::last_write_time("barBin.bmp") + std::chrono::seconds(10);
    std::filesystem::last_write_time("barBin.bmp", later);
    EXPECT_LE(AngleGap(AngleOf(100, 360), 280, 360), 1);
}

TEST_F(DetectorContourAngleTest, CalculateAngleMeasuresTheContourAtTheIndex)
{
    const cv::Mat scene = BarScene(kTrainedAt + 70);
    cv::Mat mask;
    cv::inRange(SyntheticScene::ToHsv(scene), cv::Scalar(0, 200, 200), cv::Scalar(10, 255, 255), mask);
    DetectorContour::Contours contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(contours.size(), 1u);
    contours.insert(contours.begin(), DetectorContour::Contour{{0, 0}, {5, 0}, {5, 5}});
    detector.angleRange = 180;
    EXPECT_LE(AngleGap(detector.calculateAngle(contours, 1, mask), 70, 180), 1);
    detector.angleRange = 45;
    EXPECT_EQ(detector.calculateAngle(contours, 1, mask), 0);
}

TEST(DetectorContourRotateImage, TurnsWithoutCuttingThenCropsToContent)
{
    DetectorContour detector;
    cv::Mat out;

    // Nothing to crop to: the whole turned canvas comes back, 90 degrees
    // swapping columns and rows.
    detector.rotateImage(cv::Mat::zeros(50, 100, CV_8UC1), 90, out);
    EXPECT_EQ(out.size(), cv::Size(50, 100));
    EXPECT_EQ(cv::countNonZero(out), 0);
    detector.rotateImage(cv::Mat::zeros(50, 100, CV_8UC1), 30, out);
    EXPECT_GT(out.cols, 100);
    EXPECT_GT(out.rows, 50);

    // By 0 degrees the picture is cropped to its non-zero pixels.
    cv::Mat block = cv::Mat::zeros(50, 100, CV_8UC1);
    block(cv::Rect(10, 5, 20, 8)).setTo(255);
    detector.rotateImage(block, 0, out);
    EXPECT_EQ(out.size(), cv::Size(20, 8));
    EXPECT_EQ(cv::countNonZero(out), 20 * 8);

    // A quarter turn counter-clockwise as seen: a block at the right end ends at the top.
    cv::Mat bar = cv::Mat::zeros(50, 100, CV_8UC1);
    bar(cv::Rect(10, 20, 80, 10)).setTo(255);
    bar(cv::Rect(80, 10, 10, 30)).setTo(255);
    detector.rotateImage(bar, 90, out);
    EXPECT_NEAR(out.cols, 30, 1);
    EXPECT_NEAR(out.rows, 80, 1);
    EXPECT_GT(cv::countNonZero(out.rowRange(0, 10)), cv::countNonZero(out.rowRange(out.rows - 10, out.rows)));

    // The source may also be the destination.
    detector.rotateImage(out, 180, out);
    EXPECT_GT(cv::countNonZero(out.rowRange(out.rows - 10, out.rows)), cv::countNonZero(out.rowRange(0, 10)));
}

TEST(DetectorContourRotateImage, CropsPicturesOfEveryDepthAlike)
{
    // Only 8-bit masks reach it from the detection, but the crop must not
    // depend on the depth: a wider one is cropped the same, not misread.
    DetectorContour detector;
    for (const int degrees : {0, 90, 30}) {
        cv::Mat block = cv::Mat::zeros(50, 100, CV_8UC1);
        block(cv::Rect(10, 5, 20, 8)).setTo(200);
        cv::Mat expected;
        detector.rotateImage(block, degrees, expected);
        for (const int depth : {CV_16U, CV_32F}) {
            cv::Mat wide;
            block.convertTo(wide, depth);
            cv::Mat out;
            ASSERT_NO_THROW(detector.rotateImage(wide, degrees, out)) << degrees << " depth " << depth;
            EXPECT_EQ(out.type(), wide.type());
            EXPECT_EQ(out.size(), expected.size()) << degrees << " depth " << depth;
            EXPECT_EQ(cv::countNonZero(out), cv::countNonZero(expected)) << degrees << " depth " << depth;
        }
    }
}
