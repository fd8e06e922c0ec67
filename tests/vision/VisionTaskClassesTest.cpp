// Object classes: validation and its repair accounting, selection, enabling, rollout and the runtime transfer.
#include "tests/vision/VisionTaskCoreTestKit.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "vision/DetectorContour.h"
#include "vision/VisionTaskInternal.h"

using VisionTaskInternal::GetDefaultReferenceContourPath;
using VisionTaskInternal::HasActiveContourSelection;
using VisionTaskInternal::NormalizeRegionSettings;

namespace {

using Classes = VisionTaskCoreTest;
using Contour = VisionTask::ContourSettings;

// Non-finite values planted in the validation table; each must be replaced by its field's default.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Five records that validation leaves alone: every class with a colour
// selection, class 1 enabled, the region inside a 960x540 picture.
std::vector<VisionTask::ObjectClassProfile> SoundRecords() { return VisionTaskCoreTest::FiveRedClasses(); }

// The state validation gives a class without a colour selection: bounds 178,254,254 to
// 179,255,255, no shape test, and area filtering on with a minimum of 100. The maximum area is
// left for callers to check.
void ExpectNoSelectionState(const Contour& c, const std::string& label)
{
    EXPECT_EQ(c.colorMinH, 178) << label;
    EXPECT_EQ(c.colorMinS, 254) << label;
    EXPECT_EQ(c.colorMinV, 254) << label;
    EXPECT_EQ(c.colorMaxH, 179) << label;
    EXPECT_EQ(c.colorMaxS, 255) << label;
    EXPECT_EQ(c.colorMaxV, 255) << label;
    EXPECT_FALSE(c.testContours) << label;
    EXPECT_TRUE(c.filterByArea) << label;
    EXPECT_EQ(c.minArea, 100) << label;
}

// A selection is any bound set other than the reset state or the full 0..179/0..255 range. Bounds
// are compared with a tolerance: 178.0000005 still counts as the reset state, but 178.00001 counts
// as a selection.
TEST(ClassHelpers, ColourSelectionIsAnythingButTheResetAndFullRanges)
{
    struct Case {
        const char* name;
        std::array<double, 6> range;
        bool selection;
    };
    const Case cases[] = {
        {"reset", {178, 254, 254, 179, 255, 255}, false},
        {"full", {0, 0, 0, 179, 255, 255}, false},
        {"reset within 1e-6", {178.0000005, 254, 254, 179, 255, 254.9999995}, false},
        {"reset off by 1e-5", {178.00001, 254, 254, 179, 255, 255}, true},
        {"red", {0, 200, 200, 10, 255, 255}, true},
    };
    for (const Case& c : cases) {
        // Default settings with only the six colour bounds replaced, so only the range decides the
        // result.
        Contour s;
        s.colorMinH = c.range[0];
        s.colorMinS = c.range[1];
        s.colorMinV = c.range[2];
        s.colorMaxH = c.range[3];
        s.colorMaxS = c.range[4];
        s.colorMaxV = c.range[5];
        EXPECT_EQ(HasActiveContourSelection(s), c.selection) << c.name;
    }
}

// Starts are clamped first into 0..size-1, then widths into 1..size-start. For example, start 2000
// becomes 959, leaving 960-959 = 1, and start 900 with width 300 keeps 960-900 = 60. A picture of
// zero or negative size counts as 1x1.
TEST(ClassHelpers, RegionIsClampedStartFirst)
{
    struct Case {
        const char* name;
        VisionTask::RegionSettings in;
        int width, height;
        VisionTask::RegionSettings out;
    };
    const Case cases[] = {
        {"inside", {10, 20, 100, 50}, 960, 540, {10, 20, 100, 50}},
        {"negative start", {-5, -7, 100, 50}, 960, 540, {0, 0, 100, 50}},
        {"start past the edge", {2000, 600, 100, 50}, 960, 540, {959, 539, 1, 1}},
        {"widths too large", {900, 500, 300, 300}, 960, 540, {900, 500, 60, 40}},
        {"widths zero or less", {0, 0, 0, -4}, 960, 540, {0, 0, 1, 1}},
        {"empty picture counts as 1x1", {3, 3, 10, 10}, 0, -2, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        VisionTask::RegionSettings r = c.in;
        NormalizeRegionSettings(r, c.width, c.height);
        EXPECT_EQ(r.startX, c.out.startX) << c.name;
        EXPECT_EQ(r.startY, c.out.startY) << c.name;
        EXPECT_EQ(r.widthX, c.out.widthX) << c.name;
        EXPECT_EQ(r.widthY, c.out.widthY) << c.name;
    }
}

TEST(ClassHelpers, DefaultNamesAndPaths)
{
    VisionTask task;
    EXPECT_EQ(task.BuildDefaultClassName(4), "Class 4");
    // Class 1's path carries no class suffix, while the others append ClassN to the same base
    // name.
    EXPECT_EQ(GetDefaultReferenceContourPath(1), "./Data/contourOrig.bmp");
    EXPECT_EQ(GetDefaultReferenceContourPath(2), "./Data/contourOrigClass2.bmp");
    EXPECT_EQ(GetDefaultReferenceContourPath(5), "./Data/contourOrigClass5.bmp");
}

TEST_F(Classes, ValidatingAnEmptyListBuildsFiveDefaultClasses)
{
    VisionTask task;
    // Set by hand because this task is not initialised; validation clamps the region against this
    // size.
    Access::PictureWidth(task) = 960;
    Access::PictureHeight(task) = 540;
    LogCapture log;
    // An empty list counts as a repair. Five classes with ids 1 to 5 and default names are built
    // in the reset state, with maximum area 15000, match value 1.1 and angle range 0. Only class 1
    // is enabled, and one fallback line is logged.
    EXPECT_TRUE(Access::Validate(task));
    const auto& profiles = Access::Profiles(task);
    ASSERT_EQ(profiles.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const auto& p = profiles[i];
        const std::string label = "class " + std::to_string(i + 1);
        EXPECT_EQ(p.classId, i + 1) << label;
        EXPECT_EQ(p.className, "Class " + std::to_string(i + 1)) << label;
        ExpectNoSelectionState(p.contourSettings, label);
        EXPECT_EQ(p.contourSettings.maxArea, 15000) << label;
        EXPECT_DOUBLE_EQ(p.contourSettings.maxContourMatchValue, 1.1) << label;
        EXPECT_EQ(p.contourSettings.angleRange, 0) << label;
        EXPECT_FALSE(p.useReferenceContour) << label;
        EXPECT_EQ(p.originalContourSettings.referenceContourPath, GetDefaultPath(i + 1)) << label;
        EXPECT_EQ(p.enabled, i == 0) << label;
    }
    EXPECT_EQ(log.Err(), "VisionTask: no enabled object class configured. Enabling class 1 as fallback.\n");
}

// One row of the validation table: a change to five sound records, what must
// come out, and whether validation reports a repair.
struct ValidationCase {
    const char* name;
    // Runs on the five records and the task before the records are installed, so it can change
    // either.
    std::function<void(std::vector<VisionTask::ObjectClassProfile>&, VisionTask&)> change;
    std::function<void(const std::vector<VisionTask::ObjectClassProfile>&, VisionTask&)> check;
    // The value Validate must return: true only where the change counts as a repair.
    bool repaired;
};

TEST_F(Classes, ValidationRepairsAndClampsByTheTable)
{
    using List = std::vector<VisionTask::ObjectClassProfile>;
    const ValidationCase cases[] = {
        {"sound records", [](List&, VisionTask&) {}, [](const List&, VisionTask&) {}, false},
        {"ids 3, 3, 0, 7, 1",
         [](List& l, VisionTask&) {
             // The copies give ids 3, 3, 1, 1, 1, and renumbering two of them leaves 3, 3, 0, 7,
             // 1. Validation keeps the first record with id 3 and the one with id 1, then creates
             // classes 2, 4 and 5, so class 2 gets the default name and class 4 the reset state.
             List in = {l[2], l[2], l[0], l[0], l[0]};
             in[0].className = "first three";
             in[1].className = "second three";
             in[2].classId = 0;
             in[3].classId = 7;
             in[4].className = "one";
             l = in;
         },
         [](const List& l, VisionTask&) {
             for (int i = 0; i < 5; ++i) {
                 EXPECT_EQ(l[i].classId, i + 1);
             }
             EXPECT_EQ(l[0].className, "one");
             EXPECT_EQ(l[2].className, "first three");
             EXPECT_EQ(l[1].className, "Class 2");
             ExpectNoSelectionState(l[3].contourSettings, "created class 4");
         },
         true},
        {"bounds out of range are clamped, not repaired",
         [](List& l, VisionTask&) {
             // Bounds outside 0..179 for hue or 0..255 for saturation and value are clamped, and
             // clamping alone is not reported as a repair.
             l[0].contourSettings.colorMaxH = 200;
             l[1].contourSettings.colorMinS = -5;
             l[2].imageSettings.colorMaxVBackground = 300;
         },
         [](const List& l, VisionTask&) {
             EXPECT_EQ(l[0].contourSettings.colorMaxH, 179);
             EXPECT_EQ(l[1].contourSettings.colorMinS, 0);
             EXPECT_EQ(l[2].imageSettings.colorMaxVBackground, 255);
         },
         false},
        {"maximum below minimum takes the minimum", [](List& l, VisionTask&) { l[0].contourSettings.colorMaxH = -3; },
         [](const List& l, VisionTask&) {
             EXPECT_EQ(l[0].contourSettings.colorMinH, 0);
             EXPECT_EQ(l[0].contourSettings.colorMaxH, 0);
         },
         false},
        {"angle range, areas and match value",
         [](List& l, VisionTask&) {
             // Angle range 45 becomes 0 while 360 is kept. A minimum area of 500 raises the
             // maximum from 100 to 500, a match value of 0 becomes 1.1, and a negative original
             // area becomes 0. None of these counts as a repair.
             l[0].contourSettings.angleRange = 45;
             l[1].contourSettings.angleRange = 360;
             l[2].contourSettings.minArea = 500;
             l[2].contourSettings.maxArea = 100;
             l[3].contourSettings.maxContourMatchValue = 0;
             l[4].originalContourSettings.minArea = -4;
         },
         [](const List& l, VisionTask&) {
             EXPECT_EQ(l[0].contourSettings.angleRange, 0);
             EXPECT_EQ(l[1].contourSettings.angleRange, 360);
             EXPECT_EQ(l[2].contourSettings.maxArea, 500);
             EXPECT_DOUBLE_EQ(l[3].contourSettings.maxContourMatchValue, 1.1);
             EXPECT_EQ(l[4].originalContourSettings.minArea, 0);
         },
         false},
        {"selection flag on the full range is dropped, range kept",
         [](List& l, VisionTask&) {
             // The full range is not a selection, so class 2's flag is dropped and reported, while
             // the range itself is left for a later pass.
             Contour& c = l[1].contourSettings;
             c.colorMinH = 0;
             c.colorMinS = 0;
             c.colorMinV = 0;
             c.colorMaxH = 179;
             c.colorMaxS = 255;
             c.colorMaxV = 255;
         },
         [](const List& l, VisionTask&) {
             EXPECT_FALSE(l[1].hasContourSelection);
             EXPECT_EQ(l[1].contourSettings.colorMinS, 0);
             EXPECT_EQ(l[1].contourSettings.colorMaxH, 179);
         },
         true},
        {"no selection takes the reset state", [](List& l, VisionTask&) { l[1].hasContourSelection = false; },
         [](const List& l, VisionTask&) { ExpectNoSelectionState(l[1].contourSettings, "class 2"); }, true},
        {"no selection already in the reset state",
         [](List& l, VisionTask&) {
             // Already in the reset state, with the minimum area within tolerance of 100, so
             // nothing needs repair.
             l[1].hasContourSelection = false;
             Contour& c = l[1].contourSettings;
             c.colorMinH = 178;
             c.colorMinS = 254;
             c.colorMinV = 254;
             c.colorMaxH = 179;
             c.colorMaxS = 255;
             c.colorMaxV = 255;
             c.minArea = 100.0000004;
         },
         [](const List& l, VisionTask&) { ExpectNoSelectionState(l[1].contourSettings, "class 2"); }, false},
        {"no-selection minimum above the maximum raises the maximum",
         [](List& l, VisionTask&) {
             // The reset minimum of 100 exceeds the maximum of 50, so the maximum is raised to
             // 100.
             l[1].hasContourSelection = false;
             l[1].contourSettings.minArea = 0;
             l[1].contourSettings.maxArea = 50;
         },
         [](const List& l, VisionTask&) {
             EXPECT_EQ(l[1].contourSettings.minArea, 100);
             EXPECT_EQ(l[1].contourSettings.maxArea, 100);
         },
         true},
        {"reference flag follows the shape test",
         [](List& l, VisionTask&) {
             // An active shape test forces the reference flag on, which counts as a repair.
             l[0].contourSettings.testContours = true;
             l[0].useReferenceContour = false;
         },
         [](const List& l, VisionTask&) { EXPECT_TRUE(l[0].useReferenceContour); }, true},
        {"class without selection loses both shape flags",
         [](List& l, VisionTask&) {
             // Without a selection both shape flags are cleared, whatever they held.
             l[3].hasContourSelection = false;
             l[3].contourSettings.testContours = true;
             l[3].useReferenceContour = true;
         },
         [](const List& l, VisionTask&) {
             EXPECT_FALSE(l[3].contourSettings.testContours);
             EXPECT_FALSE(l[3].useReferenceContour);
         },
         true},
        {"empty name and path get defaults",
         [](List& l, VisionTask&) {
             // The empty name becomes "Class 3" and the empty path becomes class 4's default path.
             l[2].className.clear();
             l[3].originalContourSettings.referenceContourPath.clear();
         },
         [](const List& l, VisionTask&) {
             EXPECT_EQ(l[2].className, "Class 3");
             EXPECT_EQ(l[3].originalContourSettings.referenceContourPath, "./Data/contourOrigClass4.bmp");
         },
         true},
        {"non-finite fields take their defaults",
         [](List& l, VisionTask&) {
             // Each non-finite field takes its default: colour minimum 0, colour maximum 255,
             // match value 1.1, maximum area 15000, offsets 0. This counts as a repair.
             l[0].contourSettings.colorMinH = kNaN;
             l[0].contourSettings.maxContourMatchValue = kInf;
             l[1].contourSettings.maxArea = kNaN;
             l[2].offsetX = kNaN;
             l[2].offsetAngle = -kInf;
             l[3].originalContourSettings.colorMaxV = kNaN;
             l[4].imageSettings.colorMinHBackground = kNaN;
         },
         [](const List& l, VisionTask&) {
             EXPECT_EQ(l[0].contourSettings.colorMinH, 0);
             EXPECT_DOUBLE_EQ(l[0].contourSettings.maxContourMatchValue, 1.1);
             EXPECT_EQ(l[1].contourSettings.maxArea, 15000);
             EXPECT_EQ(l[2].offsetX, 0);
             EXPECT_EQ(l[2].offsetAngle, 0);
             EXPECT_EQ(l[3].originalContourSettings.colorMaxV, 255);
             EXPECT_EQ(l[4].imageSettings.colorMinHBackground, 0);
         },
         true},
        {"region outside the picture",
         [](List&, VisionTask& t) {
             // Unlike colour bounds, a clamped region counts as a repair: 900+200 shrinks to 60
             // and 500+200 to 40.
             Access::Region(t) = {900, 500, 200, 200};
         },
         [](const List&, VisionTask& t) {
             EXPECT_EQ(Access::Region(t).widthX, 60);
             EXPECT_EQ(Access::Region(t).widthY, 40);
         },
         true},
        {"no class enabled enables class 1",
         [](List& l, VisionTask&) {
             // With every class disabled, class 1 alone is enabled again.
             for (auto& p : l) {
                 p.enabled = false;
             }
         },
         [](const List& l, VisionTask&) {
             EXPECT_TRUE(l[0].enabled);
             EXPECT_FALSE(l[1].enabled);
         },
         true},
        {"selected id outside 1 to 5", [](List&, VisionTask& t) { Access::SelectedId(t) = 9; },
         [](const List&, VisionTask& t) { EXPECT_EQ(Access::SelectedId(t), 1); }, true},
    };

    for (const ValidationCase& c : cases) {
        // Each case starts from a fresh task with a 960x540 picture and a full-frame region, so
        // only its own change can trigger a repair.
        VisionTask task;
        Access::PictureWidth(task) = 960;
        Access::PictureHeight(task) = 540;
        Access::Region(task) = {0, 0, 960, 540};
        auto records = SoundRecords();
        c.change(records, task);
        Access::Profiles(task) = records;
        // Keeps validation's messages, such as the enabling fallback, out of the test output.
        LogCapture log;
        EXPECT_EQ(Access::Validate(task), c.repaired) << c.name;
        // Checked before the trace, so a wrong size stops the test before the check indexes five
        // records.
        ASSERT_EQ(Access::Profiles(task).size(), 5u) << c.name;
        SCOPED_TRACE(c.name);
        c.check(Access::Profiles(task), task);
    }
}

TEST_F(Classes, SecondValidationOfADroppedSelectionTakesTheResetRange)
{
    VisionTask task;
    Access::PictureWidth(task) = 960;
    Access::PictureHeight(task) = 540;
    auto records = SoundRecords();
    // Together with the red class's other bounds this gives class 2 the full range while it keeps
    // its selection flag.
    records[1].contourSettings.colorMinS = 0;
    records[1].contourSettings.colorMinV = 0;
    records[1].contourSettings.colorMaxH = 179;
    Access::Profiles(task) = records;
    // The first pass only drops the flag. The second finds a class without a selection outside the
    // reset state and resets it. Only the third finds nothing to repair.
    EXPECT_TRUE(Access::Validate(task));
    EXPECT_FALSE(Access::Profiles(task)[1].hasContourSelection);
    EXPECT_TRUE(Access::Validate(task));
    ExpectNoSelectionState(Access::Profiles(task)[1].contourSettings, "class 2");
    EXPECT_FALSE(Access::Validate(task));
}

TEST_F(Classes, EnablingRollsOutAndWithdrawsResults)
{
    VisionTask task;
    InitTask(task);
    auto records = FiveRedClasses();
    // Four classes stay enabled; with a limit of 2, the two lowest enabled ids, 1 and 3, are
    // released.
    records[1].enabled = false;
    SeedAndPersist(task, records);
    task.SetRolloutMaxActiveClasses(2);

    EXPECT_EQ(Access::ReleasedProfileIds(task), (std::vector<int>{1, 3}));
    EXPECT_EQ(Access::ActiveClassCount(task), 2);
    EXPECT_EQ(task.GetRolloutStatusText(), "Rollout: 4 enabled classes, 2 released, 2 held back, limit 2.");

    struct Case {
        const char* name;
        int classId;
        bool enabled;
        bool accepted;
        std::vector<int> released;
        int enabledCount;
    };
    // Enabling an enabled class is still accepted, marked and snapshotted. Disabling 1 releases 2
    // and 3, and disabling 3 releases 2 and 4. Unknown id 6 is refused and changes nothing.
    const Case cases[] = {
        {"enable class 2", 2, true, true, {1, 2}, 5},   {"enable class 2 again", 2, true, true, {1, 2}, 5},
        {"disable class 1", 1, false, true, {2, 3}, 4}, {"unknown class", 6, true, false, {2, 3}, 4},
        {"disable class 3", 3, false, true, {2, 4}, 3},
    };
    for (const Case& c : cases) {
        Access::ClassesDirty(task) = false;
        const auto sequence = Access::SnapshotSequence(task);
        EXPECT_EQ(task.SetObjectClassEnabled(c.classId, c.enabled), c.accepted) << c.name;
        EXPECT_EQ(Access::ReleasedIds(task), c.released) << c.name;
        EXPECT_EQ(Access::EnabledClassCount(task), c.enabledCount) << c.name;
        EXPECT_EQ(Access::ClassesDirty(task), c.accepted) << c.name;
        EXPECT_EQ(Access::SnapshotSequence(task) - sequence, c.accepted ? 1u : 0u) << c.name;
    }

    // Down to one enabled class, which cannot be disabled.
    EXPECT_TRUE(task.SetObjectClassEnabled(4, false));
    EXPECT_TRUE(task.SetObjectClassEnabled(5, false));
    const auto sequence = Access::SnapshotSequence(task);
    EXPECT_FALSE(task.SetObjectClassEnabled(2, false));
    EXPECT_TRUE(Access::Profiles(task)[1].enabled);
    EXPECT_EQ(Access::SnapshotSequence(task), sequence);
}

TEST_F(Classes, RolloutLimitIsClampedAndMarksTheRuntimeSettings)
{
    VisionTask task;
    InitTask(task);
    SeedAndPersist(task, FiveRedClasses());
    struct Case {
        int requested;
        int stored;
    };
    // The limit clamps to 1..5, so 0 and -3 become 1 and 9 becomes 5. Each call marks the runtime
    // settings dirty and takes one snapshot.
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{9, 5}, Case{3, 3}}) {
        Access::RuntimeDirty(task) = false;
        const auto sequence = Access::SnapshotSequence(task);
        task.SetRolloutMaxActiveClasses(c.requested);
        EXPECT_EQ(Access::RolloutLimit(task), c.stored) << c.requested;
        EXPECT_EQ(Access::ReleasedIds(task).size(), static_cast<std::size_t>(c.stored)) << c.requested;
        EXPECT_TRUE(Access::RuntimeDirty(task)) << c.requested;
        EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u) << c.requested;
    }
}

TEST_F(Classes, RolloutTextOutsideContourMode)
{
    VisionTask task;
    // A default task is not in contour mode, so the text reports the rollout as inactive.
    EXPECT_EQ(task.GetRolloutStatusText(), "Rollout: contour rollout inactive while detector mode is not Contour.");
}

TEST_F(Classes, SelectionReachesOffsetsFilterFileAndDetector)
{
    VisionTask task;
    InitTask(task);
    auto records = FiveRedClasses();
    records[1].offsetX = 10;
    records[1].offsetY = 20;
    records[1].offsetZ = 30;
    records[1].offsetAngle = 40;
    records[1].contourSettings.minArea = 250;
    records[1].contourSettings.angleRange = 180;
    // Order is removeBackground, then the hue, saturation and value minimums, then the three
    // maximums, matching the file attributes checked below.
    records[1].imageSettings = {true, 10, 20, 30, 40, 50, 60};
    SeedAndPersist(task, records);
    Access::Region(task) = {100, 50, 200, 100};
    Access::CalibRotation(task) = 3;

    const auto sequence = Access::SnapshotSequence(task);
    // Selecting class 2 pushes its offsets to the legacy fields and its background with the region
    // to the filter and file. Its contour settings, its reference path and calibration rotation 3
    // go to the detector, with one snapshot in all.
    ASSERT_TRUE(task.SelectObjectClass(2));
    EXPECT_EQ(task.GetSelectedObjectClassId(), 2);
    EXPECT_TRUE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u);

    EXPECT_EQ(Access::LegacyOffsetX(task), 10);
    EXPECT_EQ(Access::LegacyOffsetY(task), 20);
    EXPECT_EQ(Access::LegacyOffsetZ(task), 30);
    EXPECT_EQ(Access::LegacyOffsetAngle(task), 40);

    const Filter& filter = Access::ImageFilter(task);
    EXPECT_EQ(filter.startX, 100);
    EXPECT_EQ(filter.startY, 50);
    EXPECT_EQ(filter.widthX, 200);
    EXPECT_EQ(filter.widthY, 100);
    EXPECT_TRUE(filter.removeBackground);
    EXPECT_EQ(filter.colorMinHBackground, 10);
    EXPECT_EQ(filter.colorMaxVBackground, 60);
    // All eleven region and background values reach the file.
    const std::pair<const char*, const char*> written[] = {
        {"StartX", "100"},
        {"StartY", "50"},
        {"WidthX", "200"},
        {"WidthY", "100"},
        {"RemoveBackground", "1"},
        {"ColorMinHBackground", "10"},
        {"ColorMinSBackground", "20"},
        {"ColorMinVBackground", "30"},
        {"ColorMaxHBackground", "40"},
        {"ColorMaxSBackground", "50"},
        {"ColorMaxVBackground", "60"},
    };
    for (const auto& attribute : written) {
        EXPECT_EQ(SceneSettings::FileAttribute("FilterConfiguration", attribute.first), attribute.second)
            << attribute.first;
    }

    auto contour = std::dynamic_pointer_cast<DetectorContour>(Access::DetectorOf(task));
    ASSERT_NE(contour, nullptr);
    EXPECT_EQ(contour->getDetectorParameter("MinArea"), 250);
    EXPECT_EQ(contour->getDetectorParameter("AngleRange"), 180);
    EXPECT_EQ(contour->referenceContourPath, "./Data/contourOrigClass2.bmp");
    EXPECT_EQ(contour->calibRotation, 3);

    // A later rotation reaches the detector as well.
    task.SetImageRotation(1);
    EXPECT_EQ(contour->rotation, 1);

    Access::ClassesDirty(task) = false;
    // Reselecting the current class is accepted and still marks the classes dirty. Id 6 is refused
    // and the selection stays at 2.
    EXPECT_TRUE(task.SelectObjectClass(2)) << "the selected class again";
    EXPECT_TRUE(Access::ClassesDirty(task));
    EXPECT_FALSE(task.SelectObjectClass(6));
    EXPECT_EQ(task.GetSelectedObjectClassId(), 2);
}

TEST_F(Classes, WithoutRecordsSelectionAndEnablingAreRefused)
{
    VisionTask task;
    // A default task has no records, so both calls are refused without marking anything.
    EXPECT_FALSE(task.SelectObjectClass(1));
    EXPECT_FALSE(task.SetObjectClassEnabled(1, true));
    EXPECT_FALSE(Access::ClassesDirty(task));
}

TEST_F(Classes, SyncFromTheDetectorTracksItsColourSelection)
{
    VisionTask task;
    InitTask(task);
    SeedAndPersist(task, FiveRedClasses());
    auto contour = std::dynamic_pointer_cast<DetectorContour>(Access::DetectorOf(task));
    ASSERT_NE(contour, nullptr);

    // A reset in the detector, synced back, clears class 1's selection and gives it the reset hue
    // of 178.
    contour->removeColorFromDetector(cv::Vec3i(400, 0, 0));
    Access::SyncFromDetector(task);
    EXPECT_FALSE(Access::Profiles(task)[0].hasContourSelection);
    EXPECT_EQ(Access::Profiles(task)[0].contourSettings.colorMinH, 178);

    // A taught colour, shape testing and angle range 90 set in the detector sync back as a
    // selection with both values, and the reference flag follows the shape test.
    contour->testContours = true;
    contour->angleRange = 90;
    contour->addColorToDetector(cv::Vec3i(60, 200, 200));
    Access::SyncFromDetector(task);
    const auto& p = Access::Profiles(task)[0];
    EXPECT_TRUE(p.hasContourSelection);
    EXPECT_TRUE(p.contourSettings.testContours);
    EXPECT_TRUE(p.useReferenceContour);
    EXPECT_EQ(p.contourSettings.angleRange, 90);
}

TEST_F(Classes, SyncAfterTrainingRecordsTheTrainingSettings)
{
    VisionTask task;
    Access::PictureWidth(task) = 960;
    Access::PictureHeight(task) = 540;
    auto records = FiveRedClasses();
    // Emptied so the sync can be seen filling in class 4's default path.
    records[3].originalContourSettings.referenceContourPath.clear();
    records[3].contourSettings.colorMinH = 20;
    records[3].contourSettings.maxArea = 9000;
    Access::Profiles(task) = records;
    Access::SelectedId(task) = 4;
    Access::ImageFilter(task).rotation = 2;
    // Copies selected class 4's current contour settings into its original settings, with area
    // filtering on and filter rotation 2 recorded as the contour rotation.
    Access::SyncOriginalAfterTraining(task);
    const auto& o = Access::Profiles(task)[3].originalContourSettings;
    EXPECT_EQ(o.referenceContourPath, "./Data/contourOrigClass4.bmp");
    EXPECT_EQ(o.colorMinH, 20);
    EXPECT_EQ(o.maxArea, 9000);
    EXPECT_TRUE(o.filterByArea);
    EXPECT_EQ(o.contourRotation, 2);

    // A path that is already set survives a later sync.
    Access::Profiles(task)[3].originalContourSettings.referenceContourPath = "./Data/own.bmp";
    Access::SyncOriginalAfterTraining(task);
    EXPECT_EQ(Access::Profiles(task)[3].originalContourSettings.referenceContourPath, "./Data/own.bmp");
}

}  // namespace
