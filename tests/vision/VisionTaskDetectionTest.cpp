// Detected objects, ranking, the detection snapshot, the class cut-outs and the
// contour evaluation of one pass; the outline record of the contour detector.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tests/support/CaseName.h"
#include "tests/support/ScriptedDetector.h"
#include "tests/support/SyntheticScene.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/VisionTaskSimulationFixture.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "vision/DetectorContour.h"
#include "vision/VisionTaskInternal.h"

using VisionTaskInternal::BuildClassFilteredFrame;

namespace {

// Size and type are compared first because cv::norm needs matching inputs. A NORM_INF of zero
// means the largest absolute difference is zero, so every element is equal.
bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// --- Outline record

struct OutlineCase {
    const char* name;
    cv::Size picture;  // overview size; the line thickness follows its width
    cv::Point roi;     // start of the class pictures
    // The case's name, as the test list shows it.
    friend void PrintTo(const OutlineCase& c, std::ostream* os) { *os << c.name; }
};

// Parameterised over OutlineCase, so each size runs the same outline test.
class OutlineRecordTest : public TempWorkDir, public ::testing::WithParamInterface<OutlineCase> {};

// Two classes on one overview, drawn directly and recorded then replayed.
TEST_P(OutlineRecordTest, ReplayedOutlinesEqualDirectDrawingPixelForPixel)
{
    const OutlineCase& param = GetParam();
    cv::Mat scene = SyntheticScene::Canvas(param.picture.width, param.picture.height);
    // The region runs from roi to the bottom right corner. For example, Standard960 with roi (37,
    // 21) gives 923x519.
    const cv::Rect region(param.roi, cv::Size(param.picture.width - param.roi.x, param.picture.height - param.roi.y));
    const cv::Point2f middle(region.x + region.width / 2.0f, region.y + region.height / 2.0f);
    // For a 519-pixel-high region the bar length is 155.7, placed one length left (red) and one
    // length right (green) of the middle.
    const float length = region.height * 0.3f;
    SyntheticScene::FillPolygon(scene,
                                SyntheticScene::NotchedBar(middle - cv::Point2f(length, 0), length, length / 3, 23),
                                SyntheticScene::Red());
    SyntheticScene::FillPolygon(scene,
                                SyntheticScene::NotchedBar(middle + cv::Point2f(length, 0), length, length / 3, 71),
                                SyntheticScene::Green());
    // A small 9x7 green patch in the region's top left corner, next to the two bars.
    SyntheticScene::FillRect(scene, cv::Rect(region.x + 4, region.y + 4, 9, 7), SyntheticScene::Green());
    // The clone detaches the cut from the scene.
    const cv::Mat cut = scene(region).clone();
    const cv::Mat hsv = SyntheticScene::ToHsv(cut);

    // Each class takes a five-wide hue band starting at its hue, with saturation and value of at
    // least 200.
    auto profileFor = [](int classId, double hue) {
        DetectorContour::RuntimeClassProfile profile;
        profile.classId = classId;
        profile.colorMinH = hue;
        profile.colorMaxH = hue + 5;
        profile.colorMinS = 200;
        profile.colorMinV = 200;
        return profile;
    };
    const DetectorContour::RuntimeClassProfile profiles[] = {profileFor(1, 0),
                                                             profileFor(2, SyntheticScene::kGreenHue)};

    // "direct" draws straight into its pictures. "recording" gets an OutlineRecord and must leave
    // the pictures alone. Both detectors get the same inputs for each class.
    DetectorContour direct;
    cv::Mat directOverlay = scene.clone();
    cv::Mat directPreview = cut.clone();
    cv::Mat directBinary;
    DetectorContour recording;
    DetectorContour::OutlineRecord record;
    recording.outlineRecord = &record;
    cv::Mat recordedOverlay = scene.clone();
    cv::Mat recordedPreview = cut.clone();
    cv::Mat recordedBinary;
    std::size_t candidates = 0;
    for (const auto& profile : profiles) {
        const auto drawn = direct.DetectForClass(profile, directOverlay, cut, hsv, directOverlay, directBinary,
                                                 cv::Point2f(6, 0), param.roi, &directPreview, nullptr, 10);
        const auto kept = recording.DetectForClass(profile, recordedOverlay, cut, hsv, recordedOverlay, recordedBinary,
                                                   cv::Point2f(6, 0), param.roi, &recordedPreview, nullptr, 10);
        // Recording must not change what is detected for a class.
        ASSERT_EQ(drawn.size(), kept.size());
        candidates += kept.size();
    }
    // Three candidates across both classes.
    ASSERT_EQ(candidates, 3u);
    EXPECT_EQ(record.contourCount, 3u);
    // Six strokes for three contours is two strokes per contour.
    EXPECT_EQ(record.strokes.size(), 6u);
    // Nothing was drawn while recording.
    EXPECT_TRUE(SamePixels(recordedOverlay, scene));
    EXPECT_TRUE(SamePixels(recordedPreview, cut));
    // The binary picture is still produced while recording.
    EXPECT_TRUE(SamePixels(recordedBinary, directBinary));

    // Replaying to each target must give the direct drawing exactly.
    record.Draw(DetectorContour::OutlineRecord::Target::Overlay, recordedOverlay);
    record.Draw(DetectorContour::OutlineRecord::Target::Preview, recordedPreview);
    EXPECT_TRUE(SamePixels(recordedOverlay, directOverlay));
    EXPECT_TRUE(SamePixels(recordedPreview, directPreview));
    // Guards against a trivial pass: direct drawing did change the overlay.
    EXPECT_FALSE(SamePixels(directOverlay, scene));

    // A cleared record keeps its buffers and draws nothing.
    record.Clear();
    EXPECT_TRUE(record.Empty());
    cv::Mat untouched = scene.clone();
    record.Draw(DetectorContour::OutlineRecord::Target::Overlay, untouched);
    EXPECT_TRUE(SamePixels(untouched, scene));
}

// Three sizes, because the line thickness follows the width. The roi offsets move the class
// pictures inside the overview, so a replay must apply the same shift.
INSTANTIATE_TEST_SUITE_P(Sizes, OutlineRecordTest,
                         ::testing::Values(OutlineCase{"Thin480", cv::Size(480, 270), cv::Point(0, 0)},
                                           OutlineCase{"Standard960", cv::Size(960, 540), cv::Point(37, 21)},
                                           OutlineCase{"High1280", cv::Size(1280, 720), cv::Point(100, 50)}),
                         CaseName());

// --- Frame builders

TEST(PreparedContourFrameTest, TurnsAdjustsAndBlursWithAnEvenSizeRoundedUp)
{
    cv::Mat picture = SyntheticScene::Canvas(40, 20);
    // Only the 4x2 top left corner is white; the rest of the canvas is 0.
    SyntheticScene::FillRect(picture, cv::Rect(0, 0, 4, 2), SyntheticScene::White());
    Filter filter;
    filter.rotation = 1;
    filter.contrast = 0.5;
    filter.brightness = 10;
    filter.gausBlur = false;
    cv::Mat prepared;
    // With contrast 0.5 and brightness 10, white becomes 0.5 x 255 + 10 = 137.5, which rounds to
    // 138, and black becomes 10.
    filter.Prepare(picture, prepared);
    // A quarter turn swaps the sides: 40 wide by 20 high becomes 20 wide by 40 high.
    ASSERT_EQ(prepared.size(), cv::Size(20, 40));
    // Turned clockwise: the top left corner goes to the top right.
    EXPECT_EQ(prepared.at<cv::Vec3b>(0, 19), cv::Vec3b(138, 138, 138));
    EXPECT_EQ(prepared.at<cv::Vec3b>(39, 0), cv::Vec3b(10, 10, 10));
    // The source is left as it was.
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));

    filter.rotation = 0;
    filter.contrast = 1;
    filter.brightness = 0;
    filter.gausBlur = true;
    // Both 4 and 5 must give a 5x5 kernel. An even size is rounded up to the next odd one, since
    // cv::GaussianBlur throws on even sizes.
    for (const int size : {4, 5}) {
        filter.gausBlurFactor = size;
        cv::Mat expected;
        cv::GaussianBlur(picture, expected, cv::Size(5, 5), 0, 0);
        cv::Mat blurred;
        ASSERT_NO_THROW(filter.Prepare(picture, blurred)) << size;
        EXPECT_TRUE(SamePixels(blurred, expected)) << size;
    }
    cv::Mat none = picture.clone();
    // An empty source empties the output, even one that held a picture.
    filter.Prepare(cv::Mat(), none);
    EXPECT_TRUE(none.empty());
}

TEST(ClassFilteredFrameTest, ClampsTheRegionAndBlanksTheBackground)
{
    cv::Mat prepared = SyntheticScene::Canvas(100, 50);
    // Green covers columns 60 to 79 and red covers columns 80 to 99, both on rows 10 to 29.
    SyntheticScene::FillRect(prepared, cv::Rect(60, 10, 20, 20), SyntheticScene::Green());
    SyntheticScene::FillRect(prepared, cv::Rect(80, 10, 20, 20), SyntheticScene::Red());
    VisionTask::ImageSettings keep;
    cv::Mat out;
    cv::Point start(-1, -1);

    // The start is clamped into the picture: x 150 becomes 99 and y -4 becomes 0. Width 0 grows to
    // 1, and height 500 shrinks to the 50 rows available.
    BuildClassFilteredFrame(prepared, VisionTask::RegionSettings{150, -4, 0, 500}, keep, out, start);
    EXPECT_EQ(start, cv::Point(99, 0));
    EXPECT_EQ(out.size(), cv::Size(1, 50));

    // A width of 100 from x 50 runs past the 100-pixel edge, so it is cut to 50.
    BuildClassFilteredFrame(prepared, VisionTask::RegionSettings{50, 5, 100, 30}, keep, out, start);
    EXPECT_EQ(start, cv::Point(50, 5));
    ASSERT_EQ(out.size(), cv::Size(50, 30));
    EXPECT_TRUE(SamePixels(out, prepared(cv::Rect(50, 5, 50, 30))));

    VisionTask::ImageSettings green;
    green.removeBackground = true;
    green.colorMinHBackground = SyntheticScene::kGreenHue - 2;
    green.colorMaxHBackground = SyntheticScene::kGreenHue + 2;
    green.colorMinSBackground = green.colorMinVBackground = 200;
    green.colorMaxSBackground = green.colorMaxVBackground = 255;
    BuildClassFilteredFrame(prepared, VisionTask::RegionSettings{50, 5, 100, 30}, green, out, start);
    // Output (row 10, column 15) is prepared pixel (row 15, column 65), which is green, so it is
    // blanked. Column 35 maps to x 85, which is red, so it stays BGR 0, 0, 255.
    EXPECT_EQ(out.at<cv::Vec3b>(10, 15), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(10, 35), cv::Vec3b(0, 0, 255));
    // The prepared picture keeps its background.
    EXPECT_EQ(prepared.at<cv::Vec3b>(15, 65), cv::Vec3b(0, 255, 0));

    // An empty input empties the output and resets the start to (0, 0) whatever the region.
    BuildClassFilteredFrame(cv::Mat(), VisionTask::RegionSettings{5, 5, 10, 10}, keep, out, start);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(start, cv::Point(0, 0));
}

// --- Objects, ranking and publication over an initialised task

using Access = VisionTaskTestAccess;
using Object = VisionTask::DetectedObject;

class VisionTaskObjectsTest : public VisionTaskSimulationFixture {
protected:
    void SetUp() override
    {
        VisionTaskSimulationFixture::SetUp();
        InitTask();
    }

    // Fields that are not given keep the DetectedObject defaults.
    static Object MakeObject(int classId, double match, double distance, int x = 0, int y = 0)
    {
        Object o;
        o.classId = classId;
        o.matchValue = match;
        o.distance = distance;
        o.pixelX = x;
        o.pixelY = y;
        return o;
    }
};

// One pose case: a pixel centre and object angle go in; the expected robot x, y, z and robot angle
// come out. An angle of -1 stands for "no angle".
struct PoseCase {
    const char* name;
    cv::Point center;
    double angle;
    int rotation;  // of the filter; the calibration was made at 0
    int angleRange;
    double offsetAngle;
    float x, y, z;
    double robotAngle;
    bool hasRobotAngle;
    // The case's name, as the test list shows it.
    friend void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }
};

class BuildDetectedObjectTest : public VisionTaskObjectsTest, public ::testing::WithParamInterface<PoseCase> {};

TEST_P(BuildDetectedObjectTest, GivesThePoseOfTheGripPoint)
{
    const PoseCase& c = GetParam();
    Access::ImageFilter(*task).rotation = c.rotation;
    VisionTask::ObjectClassProfile profile;
    profile.classId = 2;
    profile.offsetX = 10;
    profile.offsetY = 0;
    profile.offsetZ = 5;
    profile.offsetAngle = c.offsetAngle;
    profile.contourSettings.angleRange = c.angleRange;
    // Scale 87.5 and match 0.25 must come through unchanged. The offset (10, 0, 5) is applied at
    // the grip point.
    const Object o = Access::BuildObject(*task, profile, c.center, c.angle, 87.5, 0.25);

    EXPECT_EQ(o.classId, 2);
    EXPECT_EQ(o.pixelX, c.center.x);
    EXPECT_EQ(o.pixelY, c.center.y);
    EXPECT_NEAR(o.x, c.x, 1e-3);
    EXPECT_NEAR(o.y, c.y, 1e-3);
    EXPECT_NEAR(o.z, c.z, 1e-3);
    // The orientation is the same in every case, whatever the angle.
    EXPECT_FLOAT_EQ(o.A, 180);
    EXPECT_FLOAT_EQ(o.B, 0);
    EXPECT_FLOAT_EQ(o.C, 90);
    EXPECT_EQ(o.angle, c.angle);
    EXPECT_EQ(o.robotAngle, c.robotAngle);
    EXPECT_EQ(o.hasRobotAngle, c.hasRobotAngle);
    EXPECT_EQ(o.scalePercent, 87.5);
    EXPECT_EQ(o.matchValue, 0.25);
    // The distance is the length of the robot position. For example, (510, 500, 5) gives about
    // 714.23.
    EXPECT_NEAR(o.distance, std::sqrt(double(c.x) * c.x + double(c.y) * c.y + double(c.z) * c.z), 1e-3);
}

// Centre (480, 270) maps to (500, 500). At angle 0 the x offset of 10 gives 510. At 90 degrees the
// offset turns to (0, -10), giving (500, 490). Angle -1 leaves the offset unturned and gives no
// robot angle, even with range 180. Rotation 1 takes pixel (324, 576) of the turned picture back
// to the calibration frame: base (600, 400) plus the offset. Centre (96, 54) maps to (100, 100),
// the offset turns by 30 degrees, and the robot angle is 30 + 10 = 40. With offset -90 it is 30 -
// 90 = -60, which still counts as an angle.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildDetectedObjectTest,
    ::testing::Values(PoseCase{"AngleZeroAddsTheOffset", {480, 270}, 0, 0, 0, 0, 510, 500, 5, -1, false},
                      PoseCase{"AngleNinetyTurnsTheOffset", {480, 270}, 90, 0, 0, 0, 500, 490, 5, -1, false},
                      PoseCase{"NoAngleLeavesTheOffsetUnturned", {480, 270}, -1, 0, 180, 10, 510, 500, 5, -1, false},
                      PoseCase{"TurnedPictureGoesBackToTheCalibration", {324, 576}, 0, 1, 0, 0, 610, 400, 5, -1, false},
                      PoseCase{"RangeOneEightyAddsTheAngleOffset",
                               {96, 54},
                               30,
                               0,
                               180,
                               10,
                               float(100 + 10 * std::cos(30 * CV_PI / 180)),
                               float(100 - 10 * std::sin(30 * CV_PI / 180)),
                               5,
                               40,
                               true},
                      PoseCase{"NegativeOffsetAngleStillGivesAnAngle",
                               {480, 270},
                               30,
                               0,
                               90,
                               -90,
                               float(500 + 10 * std::cos(30 * CV_PI / 180)),
                               float(500 - 10 * std::sin(30 * CV_PI / 180)),
                               5,
                               -60,
                               true}),
    CaseName());

TEST_F(VisionTaskObjectsTest, RankingPutsAMatchValueFirstHoweverNear)
{
    // A match value of -1 marks an unscored object. Any scored object ranks first, even 5000 away
    // against 0.
    const Object unscored = MakeObject(1, -1, 0);
    const Object scored = MakeObject(1, 0.9, 5000);
    EXPECT_TRUE(Access::Preferred(*task, scored, unscored));
    EXPECT_FALSE(Access::Preferred(*task, unscored, scored));
}

TEST_F(VisionTaskObjectsTest, RankingTreatsNearMatchValuesAsEqualThenOrdersByDistanceClassRowColumn)
{
    struct Case {
        const char* name;
        Object a;
        Object b;  // expected first
    };
    const Case cases[] = {
        {"match within 1e-6, then distance", MakeObject(1, 0.2000001, 20), MakeObject(1, 0.2000005, 10)},
        {"clear match difference beats distance", MakeObject(1, 0.3, 1), MakeObject(1, 0.2, 100)},
        {"distance within 1e-6, then class", MakeObject(3, 0.2, 10.0000005), MakeObject(2, 0.2, 10)},
        {"then row", MakeObject(2, -1, 10, 0, 8), MakeObject(2, -1, 10, 50, 7)},
        {"then column", MakeObject(2, -1, 10, 9, 7), MakeObject(2, -1, 10, 8, 7)},
    };
    for (const Case& c : cases) {
        Access::RankAndPublish(*task, {c.a, c.b});
        const std::vector<Object>& ranked = Access::DetectedObjects(*task);
        ASSERT_EQ(ranked.size(), 2u) << c.name;
        EXPECT_EQ(ranked[0].matchValue, c.b.matchValue) << c.name;
        EXPECT_EQ(ranked[0].distance, c.b.distance) << c.name;
        EXPECT_EQ(ranked[0].classId, c.b.classId) << c.name;
        EXPECT_EQ(ranked[0].pixelX, c.b.pixelX) << c.name;
        EXPECT_EQ(Access::PrimaryIndex(*task), 0) << c.name;
    }
}

TEST_F(VisionTaskObjectsTest, RankingKeepsTheOrderOfEqualObjectsAndTheFirstTen)
{
    std::vector<Object> objects;
    // Thirty objects that rank equal; only their scalePercent tells them apart.
    for (int i = 0; i < 30; ++i) {
        Object o = MakeObject(1, 0.5, 100);
        o.scalePercent = i;  // marks the order only
        objects.push_back(o);
    }
    Access::RankAndPublish(*task, objects);
    const std::vector<Object>& ranked = Access::DetectedObjects(*task);
    // Only the first ten ranked objects are kept. Equal objects keep their input order, so
    // scalePercent runs 0 to 9.
    ASSERT_EQ(ranked.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ranked[static_cast<std::size_t>(i)].scalePercent, i);
    }

    // Publishing nothing empties the list and sets the primary index to -1.
    Access::RankAndPublish(*task, {});
    EXPECT_TRUE(Access::DetectedObjects(*task).empty());
    EXPECT_EQ(Access::PrimaryIndex(*task), -1);
}

TEST_F(VisionTaskObjectsTest, RankingSortsAToleranceCycleCleanly)
{
    // a before c by match value, yet c before b and b before a by distance.
    const Object a = MakeObject(1, 0.2, 3);
    const Object b = MakeObject(1, 0.2000008, 2);
    const Object c = MakeObject(1, 0.2000016, 1);
    // a and c differ by 1.6e-6 in match value, more than 1e-6, so the lower match (a) wins. c and
    // b, and b and a, differ by only 8e-7, so the distance decides. The preference therefore goes
    // round in a circle.
    ASSERT_TRUE(Access::Preferred(*task, a, c));
    ASSERT_TRUE(Access::Preferred(*task, c, b));
    ASSERT_TRUE(Access::Preferred(*task, b, a));
    std::vector<Object> objects;
    for (int i = 0; i < 20; ++i) {
        objects.push_back((i % 3 == 0 ? a : (i % 3 == 1 ? b : c)));
        objects.back().pixelX = i;
    }
    // Each pass must give ten distinct objects. Rotating by 7 over 20 items (7 and 20 share no
    // factor) passes through all 20 starting positions before pixelX 0 is at the front again.
    do {
        Access::RankAndPublish(*task, objects);
        const std::vector<Object>& ranked = Access::DetectedObjects(*task);
        ASSERT_EQ(ranked.size(), 10u);
        std::vector<int> seen;
        for (const Object& o : ranked) {
            seen.push_back(o.pixelX);
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
        std::rotate(objects.begin(), objects.begin() + 7, objects.end());
    } while (objects.front().pixelX != 0);
}

TEST_F(VisionTaskObjectsTest, PublicationHoldsThePoseOnlyWithAUsableCalibration)
{
    Object best = MakeObject(2, 0.1, 10);
    best.x = 11;
    best.y = 12;
    best.z = 13;
    best.A = 1;
    best.B = 2;
    best.C = 3;
    best.scalePercent = 95;
    struct Case {
        const char* name;
        bool calibrationValid;
        bool transformsUsable;
        bool hasPosition;
    };
    // The pose is published only when the calibration is valid and the transforms are usable.
    // Otherwise x and C read 0 and hasPosition is false. The score still comes from scalePercent
    // 95.
    for (const Case& c : {Case{"both", true, true, true}, Case{"no calibration", false, true, false},
                          Case{"unusable transforms", true, false, false}}) {
        Access::CameraCalibrationValid(*task) = c.calibrationValid;
        Access::TransformsUsable(*task) = c.transformsUsable;
        Access::RankAndPublish(*task, {best});
        const DetectionSnapshot s = task->GetDetectionSnapshot();
        EXPECT_TRUE(s.hasObject) << c.name;
        EXPECT_EQ(s.classId, 2) << c.name;
        EXPECT_EQ(s.hasPosition, c.hasPosition) << c.name;
        EXPECT_EQ(s.x, c.hasPosition ? 11.0f : 0.0f) << c.name;
        EXPECT_EQ(s.C, c.hasPosition ? 3.0f : 0.0f) << c.name;
        EXPECT_TRUE(s.hasScore) << c.name;
        EXPECT_EQ(s.score, 95) << c.name;
        // The class slot keeps the pose either way.
        const ClassDetectionSlot& slot = s.classSlots[1];
        EXPECT_TRUE(slot.found) << c.name;
        EXPECT_EQ(slot.x, 11.0f) << c.name;
        EXPECT_EQ(slot.C, 3.0f) << c.name;
        // The result target follows the published x.
        EXPECT_EQ(task->GetResultTarget()[0], c.hasPosition ? 11.0f : 0.0f) << c.name;
    }
}

TEST_F(VisionTaskObjectsTest, PublicationCountsPerClassAndFollowsTheAngleFlag)
{
    Object first = MakeObject(1, 0.1, 10);
    first.robotAngle = -30;  // a negative robot angle is still an angle
    first.hasRobotAngle = true;
    Object second = MakeObject(1, 0.2, 10);
    second.robotAngle = 45;
    second.hasRobotAngle = true;
    Object other = MakeObject(4, 0.3, 10);
    other.robotAngle = -1;
    std::vector<Object> seven{first, second, other};
    for (int i = 0; i < 4; ++i) {
        seven.push_back(MakeObject(4, 0.5 + i * 0.01, 10));
    }
    // Match 0.1 puts "first" at the top, so the snapshot takes its robot angle of -30. No scale
    // was set, so the score stays at -1.
    Access::RankAndPublish(*task, seven);
    const DetectionSnapshot s = task->GetDetectionSnapshot();
    EXPECT_TRUE(s.hasAngle);
    EXPECT_EQ(s.angle, -30);
    EXPECT_FALSE(s.hasScore);
    EXPECT_EQ(s.score, -1);
    EXPECT_EQ(task->GetNumberOfObjects(), 1);
    EXPECT_EQ(task->GetDetectedObjectClassId(), 1);
    // Class 1 has "first" and "second". Class 4 has "other" plus the four added objects, five in
    // all.
    const int counts[5] = {2, 0, 0, 5, 0};
    for (int id = 1; id <= 5; ++id) {
        const ClassDetectionSlot& slot = s.classSlots[static_cast<std::size_t>(id - 1)];
        EXPECT_EQ(slot.classId, id);
        EXPECT_EQ(slot.count, counts[id - 1]) << id;
        EXPECT_EQ(slot.found, counts[id - 1] > 0) << id;
    }
    EXPECT_TRUE(s.classSlots[0].hasAngle);
    EXPECT_EQ(s.classSlots[0].angle, -30);
    // Class 4's top object is "other", whose robot angle of -1 carries no angle flag.
    EXPECT_FALSE(s.classSlots[3].hasAngle);
    EXPECT_EQ(s.classSlots[3].angle, -1);
    EXPECT_FALSE(s.classSlots[2].hasAngle);
    EXPECT_EQ(s.classSlots[2].angle, -1);
    EXPECT_EQ(s.classSlots[2].score, -1);
}

TEST_F(VisionTaskObjectsTest, EveryPublicationAndInvalidationRaisesTheSequenceByOne)
{
    const std::uint64_t start = task->GetDetectionSnapshot().sequence;
    Access::RankAndPublish(*task, {MakeObject(1, 0.1, 1)});
    EXPECT_EQ(task->GetDetectionSnapshot().sequence, start + 1);
    // Invalidation raises the sequence and clears the published result, even when it was already
    // empty, but leaves the detected objects in place.
    Access::Invalidate(*task);
    DetectionSnapshot s = task->GetDetectionSnapshot();
    EXPECT_EQ(s.sequence, start + 2);
    EXPECT_FALSE(s.hasObject);
    EXPECT_EQ(task->GetNumberOfObjects(), 0);
    // Already empty, still one more.
    Access::Invalidate(*task);
    EXPECT_EQ(task->GetDetectionSnapshot().sequence, start + 3);
    // Invalidation leaves the objects to the next pass.
    EXPECT_EQ(Access::DetectedObjects(*task).size(), 1u);
    // An empty publication also counts. It gives class 0, angle 0 and score -1.
    Access::RankAndPublish(*task, {});
    s = task->GetDetectionSnapshot();
    EXPECT_EQ(s.sequence, start + 4);
    EXPECT_FALSE(s.hasObject);
    EXPECT_EQ(s.classId, 0);
    EXPECT_EQ(s.angle, 0);
    EXPECT_EQ(s.score, -1);
}

// --- The single-detector road

TEST_F(VisionTaskObjectsTest, LegacyResultBecomesObjectsRankedByDistance)
{
    auto scripted = std::make_shared<ScriptedDetector>();
    // Distances rank the centres: (96, 54) maps near robot x 100 and comes first, then 480, then
    // 960.
    scripted->detectedCenters = {{480, 270}, {96, 54}, {960, 540}};
    scripted->angleValue = 30;
    Access::SetDetector(*task, scripted);
    Access::PopulateFromLegacyDetector(*task);
    const std::vector<Object>& objects = Access::DetectedObjects(*task);
    ASSERT_EQ(objects.size(), 3u);
    const int expectedX[] = {96, 480, 960};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i].pixelX, expectedX[i]);
        EXPECT_EQ(objects[i].classId, 1);  // the selected class
        EXPECT_EQ(objects[i].angle, 30);
        EXPECT_EQ(objects[i].robotAngle, -1);
        EXPECT_FALSE(objects[i].hasRobotAngle);
        EXPECT_EQ(objects[i].scalePercent, -1);
        EXPECT_EQ(objects[i].matchValue, -1);
    }
    EXPECT_NEAR(objects[0].x, 100, 1e-3);
    EXPECT_EQ(Access::PrimaryIndex(*task), 0);

    // Without a class of the selected id: class 1 with the task's legacy offsets,
    // unturned at angle -1.
    Access::Profiles(*task).clear();
    Access::LegacyOffsetX(*task) = 7;
    Access::LegacyOffsetZ(*task) = 2;
    scripted->detectedCenters = {{480, 270}};
    scripted->angleValue = -1;
    Access::PopulateFromLegacyDetector(*task);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].classId, 1);
    EXPECT_EQ(objects[0].angle, -1);
    EXPECT_NEAR(objects[0].x, 507, 1e-3);
    EXPECT_NEAR(objects[0].y, 500, 1e-3);
    EXPECT_NEAR(objects[0].z, 2, 1e-3);

    // Without a detector the list empties and the primary index is -1.
    Access::SetDetector(*task, nullptr);
    Access::PopulateFromLegacyDetector(*task);
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(Access::PrimaryIndex(*task), -1);
}

TEST_F(VisionTaskObjectsTest, SyncWritesTheRankedObjectsIntoTheDetector)
{
    auto scripted = std::make_shared<ScriptedDetector>();
    scripted->detectedCenters = {{1, 1}};
    scripted->angleValue = 12;
    Access::SetDetector(*task, scripted);
    Object a = MakeObject(1, 0.1, 1, 5, 6);
    a.angle = 33;
    // Match 0.1 ranks "a" first. The detector receives the centres in ranked order and the angle
    // of the top object, 33.
    Access::RankAndPublish(*task, {MakeObject(1, 0.2, 1, 7, 8), a});
    Access::SyncLegacyDetector(*task);
    EXPECT_EQ(scripted->detectedCenters, (std::vector<cv::Point>{{5, 6}, {7, 8}}));
    EXPECT_EQ(scripted->angleValue, 33);

    // After an empty ranking the detector's centres are cleared and its angle is 0.
    Access::RankAndPublish(*task, {});
    Access::SyncLegacyDetector(*task);
    EXPECT_TRUE(scripted->detectedCenters.empty());
    EXPECT_EQ(scripted->angleValue, 0);
}

}  // namespace
