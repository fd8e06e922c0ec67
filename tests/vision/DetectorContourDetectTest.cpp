// Detection of one class: measurements of known rectangles, area and shape
// tests, candidate budget, masks, grip point, line thickness, labels and the
// single-class Detect.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "tests/vision/DetectorContourTestKit.h"

namespace {

using Candidates = std::vector<DetectorContour::DetectionCandidate>;

// Three red rectangles with contour areas 400, 1600 and 800 (a filled
// rectangle's outline runs through its border pixels' centres).
const cv::Rect kSmall(100, 50, 21, 21);   // centre (110, 60)
// Contour areas follow from the side minus one: kSmall 20*20=400, kLarge 40*40=1600, kWide
// 40*20=800; a centre is the corner plus (side-1)/2, e.g. 100+10=110.
const cv::Rect kLarge(200, 150, 41, 41);  // centre (220, 170), twice the side of kSmall
const cv::Rect kWide(40, 250, 41, 21);    // centre (60, 260)

// Builds the shared three-object scene on a 320 by 300 canvas, so each test that uses it expects
// exactly the areas 400, 800 and 1600.
cv::Mat ThreeRects()
{
    cv::Mat scene = SyntheticScene::Canvas(320, 300);
    for (const cv::Rect& rect : {kSmall, kLarge, kWide}) {
        SyntheticScene::FillRect(scene, rect, SyntheticScene::Red());
    }
    return scene;
}

// Builds a scene holding a single red rectangle, by default on the same 320 by 300 canvas as
// ThreeRects.
cv::Mat OneRect(const cv::Rect& rect, cv::Size size = cv::Size(320, 300))
{
    cv::Mat scene = SyntheticScene::Canvas(size.width, size.height);
    SyntheticScene::FillRect(scene, rect, SyntheticScene::Red());
    return scene;
}

// A set drops the detection order, so centres compare equal whatever order the detector reports
// them in.
std::set<std::pair<int, int>> CentersOf(const Candidates& candidates)
{
    std::set<std::pair<int, int>> centers;
    for (const auto& candidate : candidates) {
        centers.insert({candidate.center.x, candidate.center.y});
    }
    return centers;
}

// A multiset keeps equal areas apart while ignoring order, so two candidates of one area would
// still count twice.
std::multiset<double> AreasOf(const Candidates& candidates)
{
    std::multiset<double> areas;
    for (const auto& candidate : candidates) {
        areas.insert(candidate.area);
    }
    return areas;
}

// Counts pixels that match the BGR colour exactly; the picture must be 8-bit with three channels,
// since each pixel is read as Vec3b.
int CountColor(const cv::Mat& picture, const cv::Vec3b& color)
{
    int count = 0;
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            count += picture.at<cv::Vec3b>(y, x) == color ? 1 : 0;
        }
    }
    return count;
}

// Size and type are compared first because cv::norm on two pictures needs both to agree; an
// infinity norm of zero then means no element differs.
bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

using DetectorContourDetectTest = DetectorContourTest;

// Checks that cv::minAreaRect reports angles in (0, 90], and exactly 90 for every quarter-turn
// multiple, over positive, negative and over-full turns.
TEST_F(DetectorContourDetectTest, MinAreaRectAnglesLieInZeroToNinetyIncluded)
{
    // The angle rules rest on this convention of OpenCV 4.6: an axis-aligned
    // rectangle gives 90, never 0.
    for (double degrees : {0.0, 30.0, 90.0, 120.0, -10.0, 200.0}) {
        cv::Mat scene = SyntheticScene::Canvas(200, 200);
        SyntheticScene::FillPolygon(scene, SyntheticScene::TurnedRect({100, 100}, {80, 30}, degrees),
                                    SyntheticScene::Red());
        cv::Mat mask;
        // BGR bounds that keep only strongly red pixels, the colour SyntheticScene::Red() fills
        // with.
        cv::inRange(scene, cv::Scalar(0, 0, 200), cv::Scalar(10, 10, 255), mask);
        DetectorContour::Contours contours;
        // RETR_LIST returns every contour without hierarchy, and CHAIN_APPROX_NONE keeps every
        // boundary point.
        cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        ASSERT_EQ(contours.size(), 1u);
        const float angle = cv::minAreaRect(contours[0]).angle;
        EXPECT_GT(angle, 0.0f) << degrees;
        EXPECT_LE(angle, 90.0f) << degrees;
        // Adding 360 keeps fmod's remainder non-negative for -10 (350 mod 90 = 80); 0 and 90 give
        // 360 and 450, both multiples of 90, so only they hit the exact check.
        if (std::fmod(degrees + 360, 90) == 0) {
            EXPECT_EQ(angle, 90.0f) << degrees;
        }
    }
}

// With default settings every candidate is class 1, unturned, with no size ratio and no match
// value, and the tip equals the centre because the grip offset is zero.
TEST_F(DetectorContourDetectTest, KnownRectanglesGiveExactCentresAndAreas)
{
    DetectorContour detector;
    const Run run = Detect(detector, RedProfile(), ThreeRects());
    ASSERT_EQ(run.candidates.size(), 3u);
    EXPECT_EQ(CentersOf(run.candidates), (std::set<std::pair<int, int>>{{110, 60}, {220, 170}, {60, 260}}));
    EXPECT_EQ(AreasOf(run.candidates), (std::multiset<double>{400, 800, 1600}));
    for (const auto& candidate : run.candidates) {
        EXPECT_EQ(candidate.classId, 1);
        EXPECT_EQ(candidate.tip, candidate.center);
        EXPECT_EQ(candidate.angle, 0);
        EXPECT_EQ(candidate.sizeRatio, -1);   // no reference contour
        EXPECT_EQ(candidate.matchValue, -1);  // shape test off
        EXPECT_FALSE(candidate.testContours);
        EXPECT_EQ(candidate.angleRange, 0);
    }
}

// Calls DetectForClass directly so that the whole picture, the class picture and the region offset
// can differ.
TEST_F(DetectorContourDetectTest, PositionsAreShiftedIntoTheWholePicture)
{
    DetectorContour detector;
    const cv::Point roi(30, 40);
    const cv::Mat classPicture = OneRect(kSmall);
    cv::Mat whole = SyntheticScene::Canvas(400, 400);
    Run run;
    const cv::Mat hsv = SyntheticScene::ToHsv(classPicture);
    // The arguments run: profile, whole picture, class picture, HSV of the class picture, overlay,
    // binary, grip offset, region offset, preview, class mask and candidate budget.
    run.candidates = detector.DetectForClass(RedProfile(2), whole, classPicture, hsv, run.overlay, run.binary,
                                             cv::Point2f(10, 0), roi, &run.preview, &run.mask, 10);
    ASSERT_EQ(run.candidates.size(), 1u);
    // The centre (110, 60) shifted by the region (30, 40) gives (140, 100); the grip offset (10,
    // 0) then puts the tip at (150, 100).
    EXPECT_EQ(run.candidates[0].center, cv::Point(140, 100));
    EXPECT_EQ(run.candidates[0].tip, cv::Point(150, 100));
    EXPECT_EQ(run.candidates[0].roiOffset, roi);
    EXPECT_EQ(run.candidates[0].classId, 2);
    // The outline (class 2 draws in green) lands at the shifted place on the
    // overlay (a copy of the whole picture) and in place on the class preview
    // (a copy of the class picture).
    const cv::Point top(kSmall.x + kSmall.width / 2, kSmall.y);
    EXPECT_EQ(run.overlay.size(), whole.size());
    EXPECT_GT(run.overlay.at<cv::Vec3b>(top + roi)[1], 100);
    // The unshifted place on the overlay keeps the blank canvas's zero green, showing the outline
    // was drawn only at the shifted place.
    EXPECT_EQ(run.overlay.at<cv::Vec3b>(top)[1], 0);
    EXPECT_GT(run.preview.at<cv::Vec3b>(top)[1], 100);
    EXPECT_GT(CountColor(run.preview, cv::Vec3b(0, 0, 255)), 0);  // the class picture's own pixels
}

// The reference is trained from the 400-area square; quadrupling the area to 1600 gives 200, so
// the ratio follows side length in percent.
TEST_F(DetectorContourDetectTest, SizeRatioIsTwoHundredForADoubledSide)
{
    DetectorContour detector;
    detector.referenceContourPath = "ref.bmp";
    ASSERT_TRUE(Train(detector, OneRect(kSmall)));

    // Shifting the rectangle by (60, 70) keeps its size, so the ratio must stay at 100 wherever
    // the object lies.
    const Run same = Detect(detector, RedProfile(1, "ref.bmp"), OneRect(kSmall + cv::Point(60, 70)));
    ASSERT_EQ(same.candidates.size(), 1u);
    EXPECT_EQ(same.candidates[0].sizeRatio, 100);
    const Run doubled = Detect(detector, RedProfile(1, "ref.bmp"), OneRect(kLarge));
    ASSERT_EQ(doubled.candidates.size(), 1u);
    EXPECT_EQ(doubled.candidates[0].sizeRatio, 200);
}

// Deleting the reference picture after training removes the size ratio, while the shape test still
// yields a match value from what training kept.
TEST_F(DetectorContourDetectTest, WithoutTheReferencePictureTheSizeRatioGoesWhileTheShapeTestStays)
{
    DetectorContour detector;
    detector.referenceContourPath = "ref.bmp";
    ASSERT_TRUE(Train(detector, OneRect(kSmall)));
    std::remove("ref.bmp");

    auto profile = RedProfile(1, "ref.bmp");
    profile.testContours = true;
    const Run run = Detect(detector, profile, OneRect(kLarge));
    ASSERT_EQ(run.candidates.size(), 1u);
    EXPECT_EQ(run.candidates[0].sizeRatio, -1);
    EXPECT_GE(run.candidates[0].matchValue, 0);
    EXPECT_TRUE(run.candidates[0].testContours);
}

// One row of the area table: inclusive bounds and the multiset of areas expected to survive them.
struct AreaCase {
    double minArea;
    double maxArea;
    std::multiset<double> kept;
};

// Gives each parameter row a readable name in test failure output.
static void PrintTo(const AreaCase& c, std::ostream* os) { *os << "area " << c.minArea << ".." << c.maxArea; }

class DetectorContourAreaTest : public DetectorContourTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(DetectorContourAreaTest, KeepsAreasWithinInclusiveBounds)
{
    DetectorContour detector;
    auto profile = RedProfile();
    profile.filterByArea = true;
    profile.minArea = GetParam().minArea;
    profile.maxArea = GetParam().maxArea;
    EXPECT_EQ(AreasOf(Detect(detector, profile, ThreeRects()).candidates), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Table, DetectorContourAreaTest,
                         ::testing::Values(AreaCase{400, 1600, {400, 800, 1600}}, AreaCase{401, 1599, {800}},
                                           AreaCase{800, 800, {800}}, AreaCase{0, 399, {}},
                                           AreaCase{1600, 1e9, {1600}}));

// Fifteen rectangles of widths 30 to 44 in three rows of five; the widest right edge, 320+44=364,
// stays inside the 400 columns.
TEST_F(DetectorContourDetectTest, BudgetLimitsTheCandidatesToTheFirstOnesFound)
{
    cv::Mat scene = SyntheticScene::Canvas(400, 300);
    for (int i = 0; i < 15; ++i) {
        SyntheticScene::FillRect(scene, cv::Rect(20 + 75 * (i % 5), 20 + 90 * (i / 5), 30 + i, 40),
                                 SyntheticScene::Red());
    }
    DetectorContour detector;
    // The trailing arguments are grip offset, region offset and candidate budget; 20 exceeds the
    // 15 objects, so nothing is cut.
    const Run all = Detect(detector, RedProfile(), scene, {0, 0}, {0, 0}, 20);
    ASSERT_EQ(all.candidates.size(), 15u);
    const Run ten = Detect(detector, RedProfile(), scene, {0, 0}, {0, 0}, 10);
    ASSERT_EQ(ten.candidates.size(), 10u);
    // A budget of ten gives the same first ten centres, in the same order, as the unlimited run.
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(ten.candidates[i].center, all.candidates[i].center);
    }
    // A budget of 0 still gives one candidate.
    EXPECT_EQ(Detect(detector, RedProfile(), scene, {0, 0}, {0, 0}, 0).candidates.size(), 1u);
    // Every contour reached the masks, whatever the budget.
    EXPECT_EQ(cv::countNonZero(ten.binary), cv::countNonZero(all.binary));
}

// The class mask holds the filled objects, not just their outlines: 441+1681+861 = 2983 pixels.
TEST_F(DetectorContourDetectTest, MasksReceiveTheClassMask)
{
    DetectorContour detector;
    const cv::Mat scene = ThreeRects();
    const int redPixels = 21 * 21 + 41 * 41 + 41 * 21;

    Run fresh = Detect(detector, RedProfile(), scene);
    EXPECT_EQ(fresh.mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(fresh.mask), redPixels);
    EXPECT_TRUE(SamePixels(fresh.binary, fresh.mask));

    // A binary picture of the same size accumulates.
    cv::Mat binary = cv::Mat::zeros(scene.size(), CV_8UC1);
    binary.at<uchar>(0, 0) = 255;
    cv::Mat overlay;
    const cv::Mat hsv = SyntheticScene::ToHsv(scene);
    detector.DetectForClass(RedProfile(), scene, scene, hsv, overlay, binary, {0, 0}, {0, 0}, nullptr, nullptr, 10);
    EXPECT_EQ(cv::countNonZero(binary), redPixels + 1);

    // A class mask whose pixels are shared elsewhere gets a buffer of its own.
    cv::Mat classMask = cv::Mat::zeros(scene.size(), CV_8UC1);
    const cv::Mat sharedView = classMask;
    detector.DetectForClass(RedProfile(), scene, scene, hsv, overlay, binary, {0, 0}, {0, 0}, nullptr, &classMask, 10);
    EXPECT_TRUE(SamePixels(classMask, fresh.mask));
    EXPECT_EQ(cv::countNonZero(sharedView), 0);

    // One of another size or type is replaced by the mask instead of failing.
    for (cv::Mat other : {cv::Mat(cv::Mat::zeros(10, 10, CV_8UC1)), cv::Mat(cv::Mat::zeros(scene.size(), CV_8UC3))}) {
        EXPECT_NO_THROW(detector.DetectForClass(RedProfile(), scene, scene, hsv, overlay, other, {0, 0}, {0, 0},
                                                nullptr, nullptr, 10));
        EXPECT_TRUE(SamePixels(other, fresh.mask));
    }
}

// With no red in the scene there are no candidates, yet both masks still come back scene-sized and
// all zero.
TEST_F(DetectorContourDetectTest, AMaskWithoutContoursStillReachesTheMasks)
{
    DetectorContour detector;
    cv::Mat scene = SyntheticScene::Canvas(120, 80);
    SyntheticScene::FillRect(scene, cv::Rect(10, 10, 30, 30), SyntheticScene::Blue());
    const Run run = Detect(detector, RedProfile(), scene);
    EXPECT_TRUE(run.candidates.empty());
    EXPECT_EQ(run.binary.size(), scene.size());
    EXPECT_EQ(run.mask.size(), scene.size());
    EXPECT_EQ(cv::countNonZero(run.binary), 0);
}

// Turning on the shape test with no reference contour drops every candidate, but the masks are
// still filled before that filtering.
TEST_F(DetectorContourDetectTest, ShapeTestWithoutReferenceSkipsEveryContourButFillsTheMasks)
{
    DetectorContour detector;
    auto profile = RedProfile();
    profile.testContours = true;
    const Run run = Detect(detector, profile, ThreeRects());
    EXPECT_TRUE(run.candidates.empty());
    EXPECT_GT(cv::countNonZero(run.binary), 0);
    EXPECT_GT(cv::countNonZero(run.mask), 0);
}

// When the class requires a reference that cannot be loaded, none of the outputs are created; only
// the status text reports the class number.
TEST_F(DetectorContourDetectTest, AClassThatNeedsItsMissingReferenceTouchesNothing)
{
    LogCapture log;
    DetectorContour detector;
    auto profile = RedProfile(2, "missing.bmp");
    profile.useReferenceContour = true;
    const Run run = Detect(detector, profile, ThreeRects());
    EXPECT_TRUE(run.candidates.empty());
    EXPECT_TRUE(run.binary.empty());
    EXPECT_TRUE(run.overlay.empty());
    EXPECT_TRUE(run.preview.empty());
    EXPECT_TRUE(run.mask.empty());
    EXPECT_EQ(detector.trainingStatusText, "No reference contour available for class 2.");
    EXPECT_EQ(log.All(), "");  // debug lines are off
}

// The reference is a 100 by 30 bar turned 25 degrees; the scene holds the same bar turned 70
// degrees and a bar three times as long, so only the turned copy should pass.
TEST_F(DetectorContourDetectTest, ShapeTestAcceptsTheTrainedBarAndRefusesAMuchLongerOne)
{
    DetectorContour detector;
    detector.referenceContourPath = "bar.bmp";
    cv::Mat training = SyntheticScene::Canvas(300, 300);
    SyntheticScene::FillPolygon(training, SyntheticScene::TurnedRect({150, 150}, {100, 30}, 25), SyntheticScene::Red());
    ASSERT_TRUE(Train(detector, training));

    cv::Mat scene = SyntheticScene::Canvas(600, 400);
    SyntheticScene::FillPolygon(scene, SyntheticScene::TurnedRect({120, 120}, {100, 30}, 70), SyntheticScene::Red());
    SyntheticScene::FillPolygon(scene, SyntheticScene::TurnedRect({380, 280}, {300, 30}, 25), SyntheticScene::Red());
    auto profile = RedProfile(1, "bar.bmp");
    profile.testContours = true;
    profile.maxContourMatchValue = 0.1;
    const Run run = Detect(detector, profile, scene);
    ASSERT_EQ(run.candidates.size(), 1u);
    EXPECT_NEAR(run.candidates[0].center.x, 120, 1);
    EXPECT_NEAR(run.candidates[0].center.y, 120, 1);
    // The match value of the accepted bar serves as the exact threshold below.
    const double match = run.candidates[0].matchValue;
    EXPECT_GE(match, 0);
    EXPECT_LT(match, 0.1);

    // The limit itself is refused, anything above it accepted.
    profile.maxContourMatchValue = match;
    EXPECT_TRUE(Detect(detector, profile, scene).candidates.empty());
    // std::nextafter gives the next double above the match value, the smallest limit that still
    // accepts it, so the comparison is strictly less than.
    profile.maxContourMatchValue = std::nextafter(match, 1.0);
    EXPECT_EQ(Detect(detector, profile, scene).candidates.size(), 1u);
}

// A 60 by 1 line yields a contour of zero area; it must give no candidate, leaving only the square
// at (110, 60).
TEST_F(DetectorContourDetectTest, AContourWithoutAreaGivesNoCandidate)
{
    cv::Mat scene = OneRect(kSmall);
    SyntheticScene::FillRect(scene, cv::Rect(40, 200, 60, 1), SyntheticScene::Red());  // a line one pixel high
    DetectorContour detector;
    const Run run = Detect(detector, RedProfile(), scene);
    ASSERT_EQ(run.candidates.size(), 1u);
    EXPECT_EQ(run.candidates[0].center, cv::Point(110, 60));
}

// A wide rectangle lies at 90 degrees in the 180 range, a tall one at 0.
struct GripCase {
    cv::Rect rect;
    int rotation;
    int contourRotation;
    int calibRotation;
    double angle;
    cv::Point tipOffset;
};

// Names each grip case by rectangle size and the three rotations so failing rows can be told
// apart.
static void PrintTo(const GripCase& c, std::ostream* os)
{
    *os << c.rect.width << "x" << c.rect.height << " rotation " << c.rotation << " contour " << c.contourRotation
        << " calibration " << c.calibRotation;
}

class DetectorContourGripTest : public DetectorContourTest, public ::testing::WithParamInterface<GripCase> {};

// A 180 range is set so the wide and tall rectangles get different angles and the tip offset
// visibly turns.
TEST_P(DetectorContourGripTest, OffsetTurnsWithTheObject)
{
    const GripCase& c = GetParam();
    DetectorContour detector;
    detector.SetRotations(c.rotation, c.calibRotation);
    auto profile = RedProfile();
    profile.angleRange = 180;
    profile.contourRotation = c.contourRotation;
    const Run run = Detect(detector, profile, OneRect(c.rect), cv::Point2f(10, 0));
    ASSERT_EQ(run.candidates.size(), 1u);
    EXPECT_EQ(run.candidates[0].angle, c.angle);
    // The tip minus the centre isolates the turned grip offset from the object's position.
    EXPECT_EQ(run.candidates[0].tip - run.candidates[0].center, c.tipOffset);
}

// Same corner and swapped sides, so only the orientation differs between the two grip rectangles.
const cv::Rect kTall(100, 100, 21, 41);
const cv::Rect kWideGrip(100, 100, 41, 21);

// Unturned, (10, 0) stays for a tall rectangle and becomes (0, 10) for a wide one; the rotation
// rows show each combination flipping or turning that offset.
INSTANTIATE_TEST_SUITE_P(
    QuarterTurns, DetectorContourGripTest,
    ::testing::Values(GripCase{kTall, 0, 0, 0, 0, {10, 0}}, GripCase{kWideGrip, 0, 0, 0, 90, {0, 10}},
                      // Picture turned an odd number of quarter turns against the calibration.
                      GripCase{kTall, 1, 1, 0, 0, {-10, 0}}, GripCase{kWideGrip, 1, 1, 2, 90, {0, -10}},
                      // Picture turned since training: a quarter turn more.
                      GripCase{kTall, 1, 0, 1, 90, {0, 10}}, GripCase{kWideGrip, 3, 2, 1, 0, {10, 0}}));

// With the profile's default angle range the wide rectangle reports angle 0 and the grip offset
// (10, 0) is applied as given.
TEST_F(DetectorContourDetectTest, OffsetWithoutAngleRangeIsNotTurned)
{
    // The wide rectangle would lie at 90 degrees in the 180 range.
    DetectorContour detector;
    const Run run = Detect(detector, RedProfile(), OneRect(kWideGrip), cv::Point2f(10, 0));
    ASSERT_EQ(run.candidates.size(), 1u);
    EXPECT_EQ(run.candidates[0].angle, 0);
    EXPECT_EQ(run.candidates[0].tip - run.candidates[0].center, cv::Point(10, 0));
}

// Table of overlay widths to thicknesses: 400 and below, including 0, give 1; 600 and 640 give 2;
// 1000 and 1280 give 3; 1599 to 1601 give 4.
TEST_F(DetectorContourDetectTest, LineThicknessFollowsTheOverlayWidth)
{
    const std::pair<int, int> cases[] = {{399, 1},  {400, 1},  {600, 2},  {640, 2},  {1000, 3},
                                         {1280, 3}, {1599, 4}, {1600, 4}, {1601, 4}, {0, 1}};
    for (const auto& [columns, thickness] : cases) {
        EXPECT_EQ(DetectorContour::OverlayLineThickness(columns), thickness) << columns;
    }
}

// The single-class Detect runs with the detector's own settings, yet labels results class 1 and
// shifts them by startX and startY.
TEST_F(DetectorContourDetectTest, SingleClassDetectUsesClassOneAndTheRegionStart)
{
    cv::Mat scene = SyntheticScene::Canvas(320, 300);
    SyntheticScene::FillPolygon(scene, SyntheticScene::TurnedRect({100, 100}, {80, 30}, 30), SyntheticScene::Green());
    SyntheticScene::FillRect(scene, kLarge, SyntheticScene::Green());
    DetectorContour detector;
    // Sets the detector's colour to green so both green objects, the 30-degree bar and kLarge, are
    // found.
    detector.setColorValue(SyntheticScene::kGreenHue, 255, 255);
    detector.selectedClassId = 3;
    detector.startX = 30;
    detector.startY = 40;
    detector.angleRange = 90;
    cv::Mat overlay;
    cv::Mat binary;
    EXPECT_EQ(detector.Detect(scene, scene, overlay, binary, cv::Point2f(0, 0)), 2);
    ASSERT_EQ(detector.detectedCenters.size(), 2u);
    // kLarge's centre (220, 170) plus the start (30, 40) gives (250, 210).
    EXPECT_EQ(std::count(detector.detectedCenters.begin(), detector.detectedCenters.end(), cv::Point(250, 210)), 1);
    // Outlines in class 1's red, not in class 3's colour (the only one with blue).
    std::vector<cv::Mat> channels;
    cv::split(overlay, channels);
    EXPECT_GT(cv::countNonZero(channels[2]), 0);
    EXPECT_EQ(cv::countNonZero(channels[0]), 0);
    // Which object comes first is not fixed, so the expected angle follows from the first centre:
    // 30 for the turned bar, 0 for the axis-aligned square in the 90 range.
    const bool turnedFirst = detector.detectedCenters[0] != cv::Point(250, 210);
    EXPECT_NEAR(detector.angleValue, turnedFirst ? 30 : 0, 1);
    EXPECT_NEAR(detector.getDetectorParameter("AngleValue"), detector.angleValue, 0);

    // A class that needs its missing reference finds nothing and clears the results.
    detector.useReferenceContour = true;
    detector.referenceContourPath = "missing.bmp";
    EXPECT_EQ(detector.Detect(scene, scene, overlay, binary, cv::Point2f(0, 0)), 0);
    EXPECT_TRUE(detector.detectedCenters.empty());
    EXPECT_EQ(detector.angleValue, 0);
}

// Draws labels straight from a hand-made candidate, with no detection run.
TEST_F(DetectorContourDetectTest, LabelsMarkTheTipAndShowAreaOnlyWithTheShapeTest)
{
    DetectorContour detector;
    DetectorContour::DetectionCandidate candidate;
    candidate.classId = 2;
    candidate.center = cv::Point(100, 100);
    candidate.tip = cv::Point(120, 100);
    candidate.roiOffset = cv::Point(20, 10);
    candidate.area = 1234;
    const cv::Vec3b classTwo(0, 200, 0);
    // Counts lit values from a given row down, reshaped to one channel so all colour channels
    // count.
    auto pixelsBelow = [](const cv::Mat& picture, int fromRow) {
        return cv::countNonZero(picture.rowRange(fromRow, picture.rows).reshape(1));
    };

    cv::Mat overlay = cv::Mat::zeros(300, 300, CV_8UC3);
    cv::Mat second = cv::Mat::zeros(300, 300, CV_8UC3);
    detector.DrawCandidateOverlayLabels({}, overlay, &second);
    EXPECT_EQ(cv::countNonZero(overlay.reshape(1)), 0);

    detector.DrawCandidateOverlayLabels({candidate}, overlay, &second);
    // The tip (120, 100) is marked in class 2's colour on the main overlay.
    EXPECT_EQ(overlay.at<cv::Vec3b>(100, 120), classTwo);
    // The second picture gets the tip shifted back by the region offset: (120, 100) minus (20, 10)
    // is (100, 90), read here as row 90, column 100.
    EXPECT_EQ(second.at<cv::Vec3b>(90, 100), classTwo);
    EXPECT_EQ(pixelsBelow(overlay, 150), 0);  // only the marker and "C2"

    // Enabling the shape test on the candidate adds the area text, the only drawing below row 150.
    candidate.testContours = true;
    overlay.setTo(0);
    detector.DrawCandidateOverlayLabels({candidate}, overlay, nullptr);
    EXPECT_GT(pixelsBelow(overlay, 150), 0);  // "area:1234" 50 rows below the centre

    // Nothing to draw on: nothing happens.
    cv::Mat empty;
    EXPECT_NO_THROW(detector.DrawCandidateOverlayLabels({candidate}, empty, nullptr));
    EXPECT_TRUE(empty.empty());
}

// With no reference contours, the match value is -1 rather than a computed distance.
TEST_F(DetectorContourDetectTest, MatchValueAndMatchingNeedAReference)
{
    DetectorContour detector;
    const DetectorContour::Contour square{{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    EXPECT_EQ(detector.GetContourMatchValue(square), -1);

    LogCapture log;
    detector.referenceContourPath = "none.bmp";
    // A reference path that does not exist yields no matches and the logged notice.
    EXPECT_TRUE(detector.MatchContours({square}).empty());
    EXPECT_TRUE(log.OutContains("no original Frame saved, Original contour created\n"));

    detector.referenceContours = {square};
    detector.maxContourMatchValue = 0.01;
    // Identical contours match with value 0.
    EXPECT_EQ(detector.GetContourMatchValue(square), 0);
    const DetectorContour::Contour longBar{{0, 0}, {200, 0}, {200, 10}, {0, 10}};
    // Of a long bar, the square and a one-point contour, only the square stays under the 0.01
    // limit.
    const DetectorContour::Contours matching = detector.MatchContours({longBar, square, {{1, 1}}});
    ASSERT_EQ(matching.size(), 1u);
    EXPECT_EQ(matching[0], square);
}
