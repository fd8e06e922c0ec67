// Tests of the calibration-mark search of the detector base: finding, ordering, reports, labels.
#include "vision/Detector.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tests/support/CaseName.h"
#include "tests/support/CalibrationTarget.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedDetector.h"

namespace {

// Number of exact matches of line among the captured lines.
int CountLines(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// One search over the whole target picture, as the task does with a whole-picture region.
struct Search {
    bool found = false;
    std::vector<cv::Point2f> points;
    cv::Mat frame;
};

// One search over the whole target picture with no region offset; marks are drawn onto the
// returned frame.
Search RunSearch(Detector& detector, const CalibrationTarget& target)
{
    Search search;
    search.frame = target.Picture();
    // The filtered picture is a copy of the frame; the red circles checked later are looked for on
    // frame.
    cv::Mat filtered = search.frame.clone();
    search.points.push_back({1, 1});  // must be emptied
    // The seeded point lets the callers check that the output list is emptied.
    search.found = detector.getCalibrationPoints(search.frame, filtered, search.points);
    return search;
}

void ExpectPoints(const std::vector<cv::Point2f>& actual, const std::vector<cv::Point2f>& expected, float tolerance)
{
    // Sizes are asserted first so the loop never indexes past either vector; a failed assertion
    // ends only this helper.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, tolerance) << "point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, tolerance) << "point " << i;
    }
}

// OpenCV pixels are in BGR order, so index 2 is red: strong red with weak green and blue.
bool IsRed(const cv::Vec3b& pixel) { return pixel[2] > 200 && pixel[1] < 60 && pixel[0] < 60; }

// Red pixels on the ring of radius about 12 around the point.
bool HasRedCircleAround(const cv::Mat& frame, cv::Point2f centre)
{
    // Scans a 33x33 box around the rounded centre, clipped to the frame; any red pixel in it
    // counts, and the box covers a ring of radius about 12.
    for (int dy = -16; dy <= 16; ++dy) {
        for (int dx = -16; dx <= 16; ++dx) {
            const cv::Point p(cvRound(centre.x) + dx, cvRound(centre.y) + dy);
            if (p.x >= 0 && p.y >= 0 && p.x < frame.cols && p.y < frame.rows && IsRed(frame.at<cv::Vec3b>(p))) {
                return true;
            }
        }
    }
    return false;
}

// --- Search -----------------------------------------------------------------------

TEST(DetectorMarkSearch, FindsAndOrdersTheFourMarks)
{
    LogCapture log;
    ScriptedDetector detector;
    const CalibrationTarget target;
    const Search search = RunSearch(detector, target);
    // Marks come back in the target's order within half a pixel, with one key point per mark and
    // one log line.
    ASSERT_TRUE(search.found);
    ExpectPoints(search.points, target.marks, 0.5f);
    EXPECT_EQ(detector.keyPoints.size(), 4u);
    EXPECT_EQ(log.OutLines(), std::vector<std::string>{"This could be the new reference Points"});
    for (const cv::Point2f& mark : target.marks) {
        EXPECT_TRUE(HasRedCircleAround(search.frame, mark)) << mark;
    }
}

TEST(DetectorMarkSearch, ShiftsMarksByTheRegionStart)
{
    LogCapture log;
    ScriptedDetector detector;
    const CalibrationTarget target;
    cv::Mat frame = target.Picture();
    const cv::Rect region(100, 50, 800, 450);
    cv::Mat filtered = frame(region).clone();
    // The search sees only the cut-out; startX and startY give its origin, so points come back in
    // full-frame coordinates and match the marks unchanged.
    detector.startX = region.x;
    detector.startY = region.y;
    std::vector<cv::Point2f> points;
    ASSERT_TRUE(detector.getCalibrationPoints(frame, filtered, points));
    ExpectPoints(points, target.marks, 0.5f);
}

struct CountCase {
    std::string name;
    std::vector<cv::Point2f> marks;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class MarkCountTable : public ::testing::TestWithParam<CountCase> {};

TEST_P(MarkCountTable, ReportsOncePerEpisode)
{
    LogCapture log;
    ScriptedDetector detector;
    CalibrationTarget wrong;
    // Same picture layout, but with a wrong number of marks.
    wrong.marks = GetParam().marks;

    Search first = RunSearch(detector, wrong);
    EXPECT_FALSE(first.found);
    // A failed search empties the output points, including the seeded one.
    EXPECT_TRUE(first.points.empty());
    // Key points stay as found even though the search fails, and each still gets its circle.
    EXPECT_EQ(detector.keyPoints.size(), wrong.marks.size());
    for (const cv::Point2f& mark : wrong.marks) {
        EXPECT_TRUE(HasRedCircleAround(first.frame, mark)) << mark;
    }
    EXPECT_FALSE(RunSearch(detector, wrong).found);
    // Two failing searches in a row print the message once.
    EXPECT_EQ(CountLines(log.OutLines(), "Can not detect 4 Points"), 1);

    // Four marks end the episode; the next wrong count reports again.
    EXPECT_TRUE(RunSearch(detector, CalibrationTarget()).found);
    // After a successful search, the same wrong picture prints the message again.
    EXPECT_FALSE(RunSearch(detector, wrong).found);
    EXPECT_EQ(CountLines(log.OutLines(), "Can not detect 4 Points"), 2);
}

// Three, five and no marks all count as wrong.
INSTANTIATE_TEST_SUITE_P(Cases, MarkCountTable,
                         ::testing::Values(CountCase{"ThreeMarks", {{200, 400}, {800, 400}, {200, 100}}},
                                           CountCase{"FiveMarks",
                                                     {{200, 400}, {800, 400}, {200, 100}, {320, 340}, {700, 150}}},
                                           CountCase{"NoMarks", {}}),
                         CaseName());

TEST(DetectorMarkSearch, MovesLabelsAwayFromTheRightAndTopEdges)
{
    LogCapture log;
    ScriptedDetector detector;
    CalibrationTarget target;
    // P1 within 50 px of the right edge, P2 above row 20; P3 where the target puts it.
    target.marks = {{200, 400}, {930, 400}, {200, 15}, {346, 323}};
    const Search search = RunSearch(detector, target);
    ASSERT_TRUE(search.found);
    ExpectPoints(search.points, target.marks, 0.5f);
    // Each edge case prints its own line, the x edge before the y edge, and both come before the
    // candidate message.
    EXPECT_EQ(log.OutLines(),
              (std::vector<std::string>{"Punkt liegt am Rand in x richtung ", "Punkt liegt am Rand in y richtung ",
                                        "This could be the new reference Points"}));
    // "P1" is drawn from 50 px left of its mark; nothing red right of the mark's circle.
    const cv::Mat rightOfP1 = search.frame(cv::Rect(945, 380, 15, 40));
    // Looks for strong red in the 15x40 strip right of the P1 circle; with the label moved left,
    // the strip holds none.
    cv::Mat red;
    cv::inRange(rightOfP1, cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), red);
    EXPECT_EQ(cv::countNonZero(red), 0);
}

// --- Ordering -----------------------------------------------------------------------

TEST(DetectorMarkOrdering, EveryInputOrderGivesTheSameMarks)
{
    LogCapture log;
    ScriptedDetector detector;
    const std::vector<cv::Point2f> target = CalibrationTarget().marks;
    // next_permutation from the sorted start walks all 4! = 24 orders exactly once.
    std::vector<int> order{0, 1, 2, 3};
    int orders = 0;
    do {
        std::vector<cv::Point2f> detected;
        for (int i : order) {
            detected.push_back(target[static_cast<std::size_t>(i)]);
        }
        std::vector<cv::Point2f> ordered;
        // The order is printed as four digits to identify the failing permutation.
        ASSERT_TRUE(detector.AssignPoints(detected, ordered))
            << "order " << order[0] << order[1] << order[2] << order[3];
        // Zero tolerance: ordering only rearranges the points, never changes their coordinates.
        ExpectPoints(ordered, target, 0);
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 24);
    // Ordering alone logs nothing.
    EXPECT_TRUE(log.Out().empty());
}

TEST(DetectorMarkOrdering, EqualArmsTakeTheLaterMarkAsFarCorner)
{
    ScriptedDetector detector;
    // Both arms 300 long: the two corners cannot be told apart.
    std::vector<cv::Point2f> detected{{200, 400}, {500, 400}, {200, 100}, {260, 340}};
    std::vector<cv::Point2f> ordered;
    ASSERT_TRUE(detector.AssignPoints(detected, ordered));
    // (500,400) and (200,100) are both 300 from (200,400); the one listed later in the input,
    // (200,100), comes second and the earlier one third, and the inner mark stays last.
    ExpectPoints(ordered, {{200, 400}, {200, 100}, {500, 400}, {260, 340}}, 0);
}

TEST(DetectorMarkOrdering, NoInnerMarkIsReportedOncePerEpisode)
{
    LogCapture log;
    ScriptedDetector detector;
    // A square: every mark has two nearest neighbours and no mark gets three votes.
    std::vector<cv::Point2f> square{{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    // The seeded output shows that a failure leaves it untouched.
    std::vector<cv::Point2f> ordered{{7, 7}};
    EXPECT_FALSE(detector.AssignPoints(square, ordered));
    EXPECT_FALSE(detector.AssignPoints(square, ordered));
    ExpectPoints(ordered, {{7, 7}}, 0);
    // The flag stays set after the first report, so the second call prints nothing.
    EXPECT_TRUE(detector.wrongPointsReported);
    EXPECT_EQ(CountLines(log.OutLines(), "Wrong Points detected"), 1);

    // Coinciding marks have no corner next to the inner one either.
    std::vector<cv::Point2f> same(4, cv::Point2f(5, 5));
    // Four identical points also fail inside the same episode, so no new line appears.
    EXPECT_FALSE(detector.AssignPoints(same, ordered));
    EXPECT_EQ(CountLines(log.OutLines(), "Wrong Points detected"), 1);

    // A search that orders ends the episode.
    RunSearch(detector, CalibrationTarget());
    // The successful ordering inside the search clears the flag, so the next failure reports
    // again.
    EXPECT_FALSE(detector.wrongPointsReported);
    EXPECT_FALSE(detector.AssignPoints(square, ordered));
    EXPECT_EQ(CountLines(log.OutLines(), "Wrong Points detected"), 2);
}

struct NearestCase {
    std::string name;
    cv::Point2f point;
    std::vector<cv::Point2f> list;
    int expected;
};

void PrintTo(const NearestCase& c, std::ostream* out) { *out << c.name; }

class NearestTable : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestTable, PicksTheNearestOtherPoint)
{
    const NearestCase& c = GetParam();
    // ShortestDistPoint returns an index into list, skipping entries at distance zero from the
    // point.
    EXPECT_EQ(ScriptedDetector().ShortestDistPoint(c.point, c.list), c.expected);
}

// Zero distances are skipped wherever they sit, and a tie keeps the earlier index. When every
// entry coincides the last index comes back, and an empty list gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, NearestTable,
                         ::testing::Values(NearestCase{"SkipsThePointItself", {0, 0}, {{0, 0}, {5, 0}, {3, 0}}, 2},
                                           NearestCase{
                                               "ZeroAfterAPositiveDistance", {0, 0}, {{5, 0}, {0, 0}, {6, 0}}, 0},
                                           NearestCase{"TieGoesToTheFirst", {0, 0}, {{3, 0}, {0, 3}, {0, -3}}, 0},
                                           NearestCase{"AllCoincidingGiveTheLast", {1, 1}, {{1, 1}, {1, 1}, {1, 1}}, 2},
                                           NearestCase{"EmptyList", {1, 1}, {}, 0}),
                         CaseName());

// --- Small members ----------------------------------------------------------------

TEST(DetectorMarkSearch, CalibrationParamsAreTheMarkSearchValues)
{
    ScriptedDetector detector;
    cv::SimpleBlobDetector::Params params;
    params.minArea = 1;
    params.filterByArea = true;
    // SetCalibrationParams overwrites the passed struct with the mark-search values and returns
    // true.
    ASSERT_TRUE(detector.SetCalibrationParams(params));
    const cv::SimpleBlobDetector::Params defaults;
    EXPECT_EQ(params.thresholdStep, 2);
    EXPECT_EQ(params.minThreshold, 150);
    EXPECT_EQ(params.maxThreshold, 255);
    EXPECT_EQ(params.minRepeatability, 2u);
    EXPECT_EQ(params.minDistBetweenBlobs, 10);
    EXPECT_FALSE(params.filterByColor);
    // The caller's area filter is switched off, and minArea goes back to the library default.
    EXPECT_FALSE(params.filterByArea);
    EXPECT_EQ(params.minArea, defaults.minArea);
    EXPECT_TRUE(params.filterByCircularity);
    // A circularity of at least 0.9 keeps round marks; the colour, inertia and convexity filters
    // are off.
    EXPECT_EQ(params.minCircularity, 0.9f);
    EXPECT_EQ(params.maxCircularity, 500);
    EXPECT_FALSE(params.filterByInertia);
    EXPECT_FALSE(params.filterByConvexity);
}

TEST(DetectorMarkSearch, KeyPointOutOfRangeIsTheDefault)
{
    ScriptedDetector detector;
    // With one key point stored, indices -1 and 1 both fall outside the list.
    detector.keyPoints = {cv::KeyPoint(3, 4, 5)};
    for (int index : {-1, 1}) {
        // An out-of-range index gives a default-constructed cv::KeyPoint, whose fields are the
        // values checked below.
        const cv::KeyPoint point = detector.GetKeyPoint(index);
        EXPECT_EQ(point.pt, cv::Point2f(0, 0)) << index;
        EXPECT_EQ(point.size, 0) << index;
        EXPECT_EQ(point.angle, -1) << index;
        EXPECT_EQ(point.response, 0) << index;
        EXPECT_EQ(point.octave, 0) << index;
        EXPECT_EQ(point.class_id, -1) << index;
    }
    // Index 0 returns the stored point.
    EXPECT_EQ(detector.GetKeyPoint(0).pt, cv::Point2f(3, 4));
}

TEST(DetectorMarkSearch, WaitMillisReturns)
{
    // Passes if each call returns; both the static member and the unqualified name are called.
    Detector::waitMillis(0);
    Detector::waitMillis(2);
    waitMillis(0);
}

}  // namespace
