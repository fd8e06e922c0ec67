// Editing the selected class: detector parameters, teach-in, region and background, rotation, offsets.
#include "tests/vision/VisionTaskCoreTestKit.h"

#include <limits>

#include "vision/DetectorContour.h"

namespace {

// Non-finite inputs fed to each setter in NonFiniteNumbersAreIgnored; none of them may change a
// record, the region, the dirty flag, the snapshot count or the file.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fixture for edits to the selected class. It holds an initialised task in contour mode with the
// five persisted red classes and class 1 selected. It also views the task's detector as a
// DetectorContour, so tests can read its fields and load other profiles into it.
class ClassEditing : public VisionTaskCoreTest {
protected:
    void SetUp() override
    {
        VisionTaskCoreTest::SetUp();
        InitTask(task);
        SeedAndPersist(task, FiveRedClasses());
        // Set after seeding, so each test starts from the 100,50 rectangle of 200x100 that the
        // rotation test traces its turns from.
        Access::Region(task) = {100, 50, 200, 100};
        contour = std::dynamic_pointer_cast<DetectorContour>(Access::DetectorOf(task));
        // A detector of another type fails SetUp, so no test body runs with a null contour.
        ASSERT_NE(contour, nullptr);
    }

    // Class ids start at 1 and the record for id n sits at index n-1, so this depends on the
    // profiles being kept in id order.
    const VisionTask::ObjectClassProfile& ClassRecord(int id) { return Access::Profiles(task)[id - 1]; }
    // Checks all four region fields and tags each failure with the label, so a failing step in a
    // sequence of turns can be told apart.
    void ExpectRegion(int x, int y, int w, int h, const std::string& label)
    {
        const auto& r = Access::Region(task);
        EXPECT_EQ(r.startX, x) << label;
        EXPECT_EQ(r.startY, y) << label;
        EXPECT_EQ(r.widthX, w) << label;
        EXPECT_EQ(r.widthY, h) << label;
    }

    VisionTask task;
    // Shares the detector with the task, so fields set here are what the task reads back, and the
    // task's changes show up here.
    std::shared_ptr<DetectorContour> contour;
};

TEST_F(ClassEditing, ContourParameterGoesThroughTheDetectorIntoTheSelectedClass)
{
    ASSERT_TRUE(task.SelectObjectClass(2));
    // Clearing the flag and noting the sequence after the selection means the checks below count
    // only what SetDetectorParameter does.
    Access::ClassesDirty(task) = false;
    const auto sequence = Access::SnapshotSequence(task);
    // 250 must land in class 2's record only, while class 1 keeps the seeded 100. The single edit
    // takes exactly one snapshot and drops the cached reference.
    task.SetDetectorParameter("MinArea", 250);
    EXPECT_EQ(ClassRecord(2).contourSettings.minArea, 250);
    EXPECT_EQ(ClassRecord(1).contourSettings.minArea, 100);
    EXPECT_EQ(task.GetDetectorParameter("MinArea"), 250);
    EXPECT_TRUE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u);
    EXPECT_FALSE(Access::CachedReferenceValid(task));

    // The shape test starts off. Switching it on through the detector also sets
    // useReferenceContour on the record. A name the detector does not know reads as -1.
    EXPECT_EQ(task.GetDetectorParameter("TestContours"), 0);
    task.SetDetectorParameter("TestContours", 1);
    EXPECT_EQ(task.GetDetectorParameter("TestContours"), 1);
    EXPECT_TRUE(ClassRecord(2).useReferenceContour);
    EXPECT_EQ(task.GetDetectorParameter("NoSuchName"), -1);
}

TEST_F(ClassEditing, AnEditWhileTheDetectorHoldsAnotherClassKeepsBothClasses)
{
    // A pass leaves the detector configured for the last class it searched.
    auto records = FiveRedClasses();
    // Class 3 gets its own hue range and maximum area, so that copying detector state into the
    // wrong record would show in the checks.
    records[2].contourSettings.colorMinH = 100;
    records[2].contourSettings.colorMaxH = 130;
    records[2].contourSettings.maxArea = 7000;
    // The third argument leaves class 2 selected while the detector below is loaded with class 3's
    // runtime profile.
    SeedAndPersist(task, records, 2);
    DetectorContour::RuntimeClassProfile third;
    third.classId = 3;
    third.colorMinH = 100;
    third.colorMaxH = 130;
    third.colorMinS = 200;
    third.colorMinV = 200;
    third.maxArea = 7000;
    contour->ApplyRuntimeClassProfile(third);

    // Only the edited value may reach class 2. It keeps its hue 0 to 10 and maximum area 200000
    // instead of taking class 3's 100 to 130 and 7000 from the detector, and class 3 keeps its
    // minimum area of 100.
    task.SetDetectorParameter("MinArea", 250);
    const auto& second = ClassRecord(2).contourSettings;
    EXPECT_EQ(second.minArea, 250);
    EXPECT_EQ(second.colorMinH, 0);
    EXPECT_EQ(second.colorMaxH, 10);
    EXPECT_EQ(second.maxArea, 200000);
    EXPECT_EQ(ClassRecord(3).contourSettings.colorMinH, 100);
    EXPECT_EQ(ClassRecord(3).contourSettings.minArea, 100);
}

TEST_F(ClassEditing, OutsideContourModeOnlyTheDetectorChanges)
{
    // Mode 0 is outside contour mode. Profiles, dirty flag and sequence are captured so that any
    // write to the records would be caught.
    Access::DetectionMode(task) = 0;
    const auto before = Access::Profiles(task);
    Access::ClassesDirty(task) = false;
    const auto sequence = Access::SnapshotSequence(task);

    task.SetDetectorParameter("MinArea", 300);
    task.AddColorToDetector(cv::Vec3i(60, 200, 200));
    // The out-of-range hue 400 resets the selection, which the detector takes as its no-selection
    // hue minimum of 178 while the records stay unchanged.
    task.RemoveColorFromDetector(cv::Vec3i(400, 0, 0));

    EXPECT_EQ(contour->minArea, 300);
    EXPECT_EQ(contour->colorMinH, 178) << "the reset reached the detector";
    EXPECT_EQ(Access::Profiles(task)[0].contourSettings.minArea, before[0].contourSettings.minArea);
    EXPECT_EQ(Access::Profiles(task)[0].contourSettings.colorMaxH, before[0].contourSettings.colorMaxH);
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task), sequence);
    // Outside contour mode the getter reads the detector, so it sees 300 although no record holds
    // it.
    EXPECT_EQ(task.GetDetectorParameter("MinArea"), 300) << "answered by the detector";
}

TEST_F(ClassEditing, TeachInEnablesAClassAndResetKeepsItEnabled)
{
    auto records = FiveRedClasses();
    // Class 4 starts disabled and without a selection, and the seed makes it the selected class,
    // so it is missing from the released ids.
    records[3].enabled = false;
    records[3].hasContourSelection = false;
    SeedAndPersist(task, records, 4);
    ASSERT_EQ(Access::ReleasedIds(task), (std::vector<int>{1, 2, 3, 5}));

    // Teaching hue 60 gives the range 55 to 65, five either side. The teach-in also marks a
    // selection, enables the class and puts it back among the released ids.
    task.AddColorToDetector(cv::Vec3i(60, 200, 200));
    EXPECT_TRUE(ClassRecord(4).hasContourSelection);
    EXPECT_TRUE(ClassRecord(4).enabled);
    EXPECT_EQ(ClassRecord(4).contourSettings.colorMinH, 55);
    EXPECT_EQ(ClassRecord(4).contourSettings.colorMaxH, 65);
    EXPECT_EQ(Access::ReleasedIds(task), (std::vector<int>{1, 2, 3, 4, 5}));

    const auto sequence = Access::SnapshotSequence(task);
    // The reset drops the selection but leaves the class enabled, and costs one snapshot.
    task.RemoveColorFromDetector(cv::Vec3i(400, 0, 0));
    EXPECT_FALSE(ClassRecord(4).hasContourSelection);
    EXPECT_TRUE(ClassRecord(4).enabled);
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u);
}

TEST_F(ClassEditing, NonFiniteNumbersAreIgnored)
{
    const std::string before = ReadFile("tessara.xml");
    const auto records = Access::Profiles(task);
    const auto sequence = Access::SnapshotSequence(task);
    // Each bad value goes to a detector parameter, a region field, a background bound and an
    // offset. Offset and region are then compared with their starting values of 0 and 100.
    for (double bad : {kNaN, kInf, -kInf}) {
        task.SetDetectorParameter("MinArea", bad);
        task.SetSelectedClassImageFilterParameter("StartX", bad);
        task.SetSelectedClassImageFilterParameter("ColorMaxHBackground", bad);
        task.SetParameter(std::string("OffsetX"), bad);
    }
    EXPECT_EQ(Access::Profiles(task)[0].contourSettings.minArea, records[0].contourSettings.minArea);
    EXPECT_EQ(Access::Profiles(task)[0].offsetX, 0);
    EXPECT_EQ(Access::Region(task).startX, 100);
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task), sequence);
    EXPECT_EQ(ReadFile("tessara.xml"), before);
}

TEST_F(ClassEditing, RegionAndBackgroundSettersByTable)
{
    struct Case {
        const char* name;
        double value;
        double stored;
    };
    // Rows show the setter's rules on the full 960x540 region: rounding half away from zero (12.5
    // gives 13), starts clamped to 0..959 even for values far past int, widths raised to 1 or cut
    // to 960, 0.5 as the switch point for RemoveBackground, and hue clamped to 0..179, saturation
    // to 0..255.
    const struct {
        const char* parameter;
        std::vector<Case> cases;
    } table[] = {
        {"StartX",
         {{"half rounds away", 12.5, 13},
          {"negative", -3, 0},
          {"past the edge", 5000, 959},
          {"beyond int", 1e300, 959},
          {"below int", -1e300, 0}}},
        {"StartY", {{"rounded", 7.4, 7}, {"negative half", -0.5, 0}}},
        {"WidthX", {{"zero", 0, 1}, {"too wide", 5000, 960}}},
        {"WidthY", {{"zero", 0, 1}, {"fits", 120.6, 121}}},
        {"RemoveBackground", {{"0.4 is off", 0.4, 0}, {"0.6 is on", 0.6, 1}}},
        {"ColorMinHBackground", {{"clamped", 200, 179}, {"negative", -4, 0}}},
        {"ColorMaxSBackground", {{"clamped", 500, 255}}},
        {"ColorMaxHBackground", {{"top", 500, 179}}},
    };
    for (const auto& row : table) {
        for (const Case& c : row.cases) {
            // Each case restarts from the whole picture and a clean flag, so its clamp limits and
            // snapshot count depend on that case alone.
            Access::Region(task) = {0, 0, 960, 540};
            Access::ClassesDirty(task) = false;
            const auto sequence = Access::SnapshotSequence(task);
            task.SetSelectedClassImageFilterParameter(row.parameter, c.value);
            const std::string label = std::string(row.parameter) + ": " + c.name;
            EXPECT_EQ(task.GetSelectedClassImageFilterParameter(row.parameter), c.stored) << label;
            // Clamped or rounded values still count as edits, with one snapshot each.
            EXPECT_TRUE(Access::ClassesDirty(task)) << label;
            EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u) << label;
        }
    }

    // An upper bound below its lower bound takes the lower bound; a raised lower bound raises the upper.
    task.SetSelectedClassImageFilterParameter("ColorMinVBackground", 90);
    EXPECT_EQ(task.GetSelectedClassImageFilterParameter("ColorMaxVBackground"), 90);
    task.SetSelectedClassImageFilterParameter("ColorMaxVBackground", 40);
    EXPECT_EQ(task.GetSelectedClassImageFilterParameter("ColorMaxVBackground"), 90);
    // The corrected upper bound reaches the image filter as well as the record.
    EXPECT_EQ(Access::ImageFilter(task).colorMaxVBackground, 90) << "applied to the filter";

    Access::ClassesDirty(task) = false;
    // An unknown name changes and dirties nothing, and reads back as -1.
    task.SetSelectedClassImageFilterParameter("Unknown", 3);
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(task.GetSelectedClassImageFilterParameter("Unknown"), -1);
}

TEST_F(ClassEditing, WholeRegionIsClampedIntoTheActivePicture)
{
    Access::ClassesDirty(task) = false;
    const auto sequence = Access::SnapshotSequence(task);
    // Start -10 clamps to 0 and width 0 rises to 1. Height 5000 shrinks to 540 minus the start of
    // 20, which is 520. The result goes to the record, the filter and the file.
    task.SetSelectedClassRegion(-10, 20, 0, 5000);
    ExpectRegion(0, 20, 1, 520, "clamped");
    EXPECT_TRUE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u);
    EXPECT_EQ(Access::ImageFilter(task).startY, 20);
    EXPECT_EQ(SceneSettings::FileAttribute("FilterConfiguration", "WidthY"), "520");
}

TEST_F(ClassEditing, BackgroundTeachInWidensAndResets)
{
    Access::ClassesDirty(task) = false;
    const auto sequence = Access::SnapshotSequence(task);
    // The first colour 90,100,120 sets a band of five either side on each channel: hue 85..95,
    // saturation 95..105, value 115..125.
    task.AddColorToBackground(cv::Vec3i(90, 100, 120));
    EXPECT_TRUE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u);
    // A reference into class 1's record, so the later checks see the values after each call.
    const auto& image = ClassRecord(1).imageSettings;
    EXPECT_EQ(image.colorMinHBackground, 85);
    EXPECT_EQ(image.colorMaxHBackground, 95);
    EXPECT_EQ(image.colorMinSBackground, 95);
    EXPECT_EQ(image.colorMaxSBackground, 105);
    EXPECT_EQ(image.colorMinVBackground, 115);
    EXPECT_EQ(image.colorMaxVBackground, 125);

    // A second colour only widens the bands: hue max goes to 105, saturation min to 85 and value
    // max to 205, and the filter gets the widened bound.
    task.AddColorToBackground(cv::Vec3i(100, 90, 200));
    EXPECT_EQ(image.colorMinHBackground, 85);
    EXPECT_EQ(image.colorMaxHBackground, 105);
    EXPECT_EQ(image.colorMinSBackground, 85);
    EXPECT_EQ(image.colorMaxSBackground, 105);
    EXPECT_EQ(image.colorMaxVBackground, 205);
    EXPECT_EQ(Access::ImageFilter(task).colorMaxVBackground, 205);

    // Removal is switched on first, so the reset can be seen to turn it off as well as zero the
    // bounds.
    task.SetSelectedClassImageFilterParameter("RemoveBackground", 1);
    task.AddColorToBackground(cv::Vec3i(400, 0, 0));
    EXPECT_FALSE(image.removeBackground);
    EXPECT_EQ(image.colorMinHBackground, 0);
    EXPECT_EQ(image.colorMaxVBackground, 0);
}

TEST_F(ClassEditing, RotationTurnsTheRegionWithThePicture)
{
    Access::ClassesDirty(task) = false;
    const auto sequence = Access::SnapshotSequence(task);
    // A quarter turn of the 960x540 picture maps the rectangle to x = 540-(50+100) = 390 and y =
    // 100, with width and height swapped. The picture becomes 540x960, and the rotation reaches
    // the filter and the file.
    task.SetImageRotation(1);
    ExpectRegion(390, 100, 100, 200, "one quarter turn");
    EXPECT_TRUE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u);
    EXPECT_EQ(Access::ImageFilter(task).startX, 390) << "the turned region reaches the filter";
    EXPECT_EQ(task.GetFilterRotation(), 1);
    EXPECT_EQ(SceneSettings::FileAttribute("FilterConfiguration", "Rotation"), "1");
    EXPECT_EQ(Access::ActivePictureSize(task), cv::Size(540, 960));

    // Turns are measured from the unturned picture: two quarters give 960-(100+200) = 660 and
    // 540-(50+100) = 390, and going on round to 0 restores the start.
    task.SetImageRotation(2);
    ExpectRegion(660, 390, 200, 100, "half turn");
    task.SetImageRotation(3);
    task.SetImageRotation(0);
    ExpectRegion(100, 50, 200, 100, "four turns");

    // Rotation is kept modulo 4, so -1 is stored as 3, giving x = 50 and y = 960-(100+200) = 660.
    task.SetImageRotation(-1);
    EXPECT_EQ(task.GetFilterRotation(), 3);
    ExpectRegion(50, 660, 100, 200, "three turns");
}

TEST_F(ClassEditing, SameRotationChangesNothing)
{
    task.SetImageRotation(1);
    Access::ClassesDirty(task) = false;
    const std::string before = ReadFile("tessara.xml");
    const auto sequence = Access::SnapshotSequence(task);
    // 5 reduces to the current rotation 1, so nothing is turned, written, dirtied or snapshotted.
    task.SetImageRotation(5);
    EXPECT_EQ(ReadFile("tessara.xml"), before);
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task), sequence);
}

TEST_F(ClassEditing, OffsetsBelongToTheSelectedClass)
{
    ASSERT_TRUE(task.SelectObjectClass(3));
    Access::ClassesDirty(task) = false;
    const auto sequence = Access::SnapshotSequence(task);
    // Offsets are stored on class 3 only and mirrored into the legacy fields. Each of the two
    // edits takes its own snapshot.
    task.SetParameter(std::string("OffsetZ"), 12.0);
    task.SetParameter(std::string("OffsetAngle"), -90.0);
    EXPECT_EQ(ClassRecord(3).offsetZ, 12);
    EXPECT_EQ(ClassRecord(3).offsetAngle, -90);
    EXPECT_EQ(ClassRecord(1).offsetZ, 0);
    EXPECT_EQ(Access::LegacyOffsetZ(task), 12);
    EXPECT_EQ(task.getParameter("OffsetZ"), 12);
    EXPECT_EQ(task.getParameter("OffsetAngle"), -90);
    EXPECT_TRUE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 2u);

    // Selecting class 1 reloads the legacy offsets from its record, which holds zeros.
    ASSERT_TRUE(task.SelectObjectClass(1));
    EXPECT_EQ(Access::LegacyOffsetZ(task), 0);
    EXPECT_EQ(Access::LegacyOffsetAngle(task), 0);

    // "Offset" is not a known name: it reads -1 and setting it marks nothing.
    EXPECT_EQ(task.getParameter("Offset"), -1);
    Access::ClassesDirty(task) = false;
    task.SetParameter(std::string("Offset"), 3.0);
    EXPECT_FALSE(Access::ClassesDirty(task));

    Access::DetectionMode(task) = 0;
    EXPECT_EQ(task.getParameter("OffsetAngle"), 0) << "Blob mode has no angle offset";
}

using EditingWithoutRecords = VisionTaskCoreTest;

TEST_F(EditingWithoutRecords, OffsetsGoStraightToTheFileAndClassOperationsDoNothing)
{
    VisionTask task;
    InitTask(task);
    Access::Profiles(task).clear();
    Access::ClassesDirty(task) = false;
    const auto sequence = Access::SnapshotSequence(task);

    // Without records the offsets go to the legacy fields and the OffsetValues entries of the
    // file. Each edit takes a snapshot, but the classes stay clean.
    task.SetParameter(std::string("OffsetX"), 7.5);
    task.SetParameter(std::string("OffsetAngle"), 30.0);
    EXPECT_EQ(Access::LegacyOffsetX(task), 7.5);
    EXPECT_EQ(task.getParameter("OffsetX"), 7.5);
    EXPECT_EQ(task.getParameter("OffsetAngle"), 30);
    EXPECT_EQ(SceneSettings::FileAttribute("OffsetValues", "OffsetX"), "7.5");
    EXPECT_EQ(SceneSettings::FileAttribute("OffsetValues", "OffsetAngle"), "30");
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 2u);

    // Class-only calls do nothing and the background flag reads -1, while WidthX still sets and
    // reads back through the shared region.
    task.AddColorToBackground(cv::Vec3i(90, 100, 120));
    task.SetSelectedClassRegion(0, 0, 10, 10);
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(task.GetSelectedClassImageFilterParameter("RemoveBackground"), -1);
    task.SetSelectedClassImageFilterParameter("WidthX", 300);
    EXPECT_EQ(task.GetSelectedClassImageFilterParameter("WidthX"), 300);

    // The rotation turns the filter but not the shared region.
    const auto region = Access::Region(task);
    Access::ClassesDirty(task) = false;
    const auto turnSequence = Access::SnapshotSequence(task);
    // The turn reaches the filter and takes one snapshot but leaves the region and the class flag
    // as they were.
    task.SetImageRotation(1);
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(Access::SnapshotSequence(task) - turnSequence, 1u);
    EXPECT_EQ(task.GetFilterRotation(), 1);
    EXPECT_EQ(Access::Region(task).startX, region.startX);
    EXPECT_EQ(Access::Region(task).widthX, region.widthX);
}

TEST_F(EditingWithoutRecords, MarkedEditsWithoutRecordsKeepTheStoredClasses)
{
    VisionTask task;
    InitTask(task);
    SeedAndPersist(task, FiveRedClasses());
    ASSERT_EQ(StoredClassCount(), 5);
    Access::Profiles(task).clear();

    task.SetDetectorParameter("MinArea", 300);
    task.SetSelectedClassImageFilterParameter("StartX", 5);
    ASSERT_TRUE(Access::ClassesDirty(task));
    // The forced flush must not write the empty list over the stored file. All five classes and
    // their names survive, and the flag is cleared.
    task.FlushPendingConfigurationWrites(true);
    EXPECT_EQ(StoredClassCount(), 5);
    EXPECT_EQ(ClassAttribute(3, nullptr, "ClassName"), "Class 3");
    EXPECT_FALSE(Access::ClassesDirty(task));
}

TEST(ClassEditingWithoutDetector, DetectorOperationsDoNothing)
{
    // Not initialised, so there is no detector: the getter answers -1 and the other calls change
    // nothing.
    VisionTask task;
    EXPECT_EQ(task.GetDetectorParameter("MinArea"), -1);
    task.SetDetectorParameter("MinArea", 5);
    task.AddColorToDetector(cv::Vec3i(1, 2, 3));
    task.RemoveColorFromDetector(cv::Vec3i(400, 0, 0));
    EXPECT_FALSE(VisionTaskTestAccess::ClassesDirty(task));
}

}  // namespace
