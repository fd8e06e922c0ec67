// Reference contours: paths, training with its three pictures and status
// texts, loading from disk and from the cache, and failures that must leave
// the previous reference intact.
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "tests/vision/DetectorContourTestKit.h"

namespace fs = std::filesystem;

namespace {

// Two separate red notched bars on a 400x300 canvas, so training finds two contours and must
// refuse. The bars are at most 120x40 = 4800 and 80x30 = 2400 pixels, so an area band of 2500 to
// 10000 keeps only the left one.
cv::Mat TwoBars()
{
    cv::Mat scene = SyntheticScene::Canvas(400, 300);
    SyntheticScene::FillPolygon(scene, SyntheticScene::NotchedBar({100, 150}, 120, 40, 30), SyntheticScene::Red());
    SyntheticScene::FillPolygon(scene, SyntheticScene::NotchedBar({300, 150}, 80, 30, 60), SyntheticScene::Red());
    return scene;
}

}  // namespace

using DetectorContourReferenceTest = DetectorContourTest;

// One row of the path table: the class and configured path going in, then the three paths
// updateReferenceContourPaths must leave behind. An empty path asks for the class default.
struct PathCase {
    int classId;
    const char* path;
    const char* reference;
    const char* drawn;
    const char* binary;
};

// Names each row in test output; an empty configured path is printed as "default path" so the rows
// stay apart.
static void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << "class " << c.classId << " " << (*c.path ? c.path : "default path");
}

class DetectorContourPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DetectorContourPathTest, DerivesTheReferencePaths)
{
    const PathCase& c = GetParam();
    DetectorContour detector;
    detector.selectedClassId = c.classId;
    detector.referenceContourPath = c.path;
    // Derives all three paths from selectedClassId and referenceContourPath in one call; in every
    // row with a configured path, the reference path comes back unchanged.
    detector.updateReferenceContourPaths();
    EXPECT_EQ(detector.referenceContourPath, c.reference);
    EXPECT_EQ(detector.referenceContourDrawnPath, c.drawn);
    EXPECT_EQ(detector.referenceContourBinaryPath, c.binary);
}

// Classes 1, 0 and -4 share the class-1 defaults, while class 3 gets "Class3" in its names. A
// configured path gets "Drawn" or "Bin" before its last dot, so "r.x.jpg" becomes "r.xDrawn.jpg".
// A path with no dot keeps itself as the reference, and its variants gain ".bmp".
INSTANTIATE_TEST_SUITE_P(
    Table, DetectorContourPathTest,
    ::testing::Values(
        PathCase{1, "", "./Data/contourOrig.bmp", "./Data/contourOrigDrawn1.bmp", "./Data/contourOrigBin.bmp"},
        PathCase{0, "", "./Data/contourOrig.bmp", "./Data/contourOrigDrawn1.bmp", "./Data/contourOrigBin.bmp"},
        PathCase{-4, "", "./Data/contourOrig.bmp", "./Data/contourOrigDrawn1.bmp", "./Data/contourOrigBin.bmp"},
        PathCase{3, "", "./Data/contourOrigClass3.bmp", "./Data/contourOrigClass3Drawn.bmp",
                 "./Data/contourOrigClass3Bin.bmp"},
        PathCase{2, "cfg/ref", "cfg/ref", "cfg/refDrawn.bmp", "cfg/refBin.bmp"},
        PathCase{2, "ref.png", "ref.png", "refDrawn.png", "refBin.png"},
        PathCase{5, "/abs/dir/r.x.jpg", "/abs/dir/r.x.jpg", "/abs/dir/r.xDrawn.jpg", "/abs/dir/r.xBin.jpg"},
        // The class-1 default keeps its fixed variants whatever class uses it.
        PathCase{4, "./Data/contourOrig.bmp", "./Data/contourOrig.bmp", "./Data/contourOrigDrawn1.bmp",
                 "./Data/contourOrigBin.bmp"}));

// The variant helper alone: an empty path stays empty and any suffix goes before the extension.
// The "1" of the class-1 drawn name is not added here, as the plain "Drawn" on
// "Data/contourOrig.bmp" shows.
TEST(DetectorContourVariantPath, EmptyAndOtherSuffixes)
{
    EXPECT_EQ(DetectorContour::GetReferenceContourVariantPath("", "Bin"), "");
    EXPECT_EQ(DetectorContour::GetReferenceContourVariantPath("./Data/contourOrig.bmp", "Mask"),
              "./Data/contourOrigMask.bmp");
    EXPECT_EQ(DetectorContour::GetReferenceContourVariantPath("Data/contourOrig.bmp", "Drawn"),
              "Data/contourOrigDrawn.bmp");
}

TEST_F(DetectorContourReferenceTest, TrainingWritesThreePicturesThenReplaces)
{
    LogCapture log;
    DetectorContour detector;
    detector.selectedClassId = 2;
    // The first argument ends up as contourRotation, which is checked after training.
    detector.SetRotations(3, 0);
    detector.minArea = 10;
    detector.maxArea = 90000;
    detector.filterByArea = true;
    // One bar turned 30 degrees in the middle of a 400x400 black scene.
    const cv::Mat scene = BarScene(30);
    ASSERT_TRUE(Train(detector, scene));
    EXPECT_EQ(detector.trainingStatusText, "Saved reference contour for class 2.");
    // Without debug logging, the save message is the only captured output line.
    EXPECT_EQ(log.Out(), "Parameters Saved as Original Contour Settings\n");
    // Class 2 puts "Class2" into all three names, and these three files are all that Data holds.
    EXPECT_EQ(ListDir("Data"), (std::vector<std::string>{"contourOrigClass2.bmp", "contourOrigClass2Bin.bmp",
                                                         "contourOrigClass2Drawn.bmp"}));
    // The training picture itself, the preview with the contour drawn, the turned object.
    const cv::Mat stored = cv::imread("./Data/contourOrigClass2.bmp", cv::IMREAD_COLOR);
    // BMP is lossless, so the stored training picture must match the scene pixel for pixel.
    EXPECT_EQ(cv::norm(stored, scene, cv::NORM_INF), 0);
    const cv::Mat preview = cv::imread("./Data/contourOrigClass2Drawn.bmp", cv::IMREAD_COLOR);
    // The preview is the scene with the found contour drawn on it, so it must differ somewhere.
    EXPECT_GT(cv::norm(preview, scene, cv::NORM_INF), 0);
    const cv::Mat binary = cv::imread("./Data/contourOrigClass2Bin.bmp", cv::IMREAD_GRAYSCALE);
    EXPECT_GT(cv::countNonZero(binary), 0);
    // The binary picture is a cut-out around the object with some set pixels, smaller than the
    // full scene.
    EXPECT_LT(binary.cols * binary.rows, scene.cols * scene.rows);

    // The settings in use became the training-time settings.
    EXPECT_EQ(detector.originalColorMinS, 195);
    // 195 is the saturation floor the red preset left on the detector, copied into the
    // training-time settings; the area band and the area flag are copied the same way.
    EXPECT_EQ(detector.originalMaxArea, 90000);
    EXPECT_TRUE(detector.originalFilterByArea);
    EXPECT_EQ(detector.contourRotation, 3);
    // Training stores one contour and adds one cache entry for the class path.
    ASSERT_EQ(detector.referenceContours.size(), 1u);
    EXPECT_EQ(detector.GetCachedReferenceContourCount(), 1);

    // A second training of the same class overwrites the three files in place and reports
    // "Replaced" instead of "Saved".
    ASSERT_TRUE(Train(detector, BarScene(60)));
    EXPECT_EQ(detector.trainingStatusText, "Replaced reference contour for class 2.");
    EXPECT_EQ(ListDir("Data").size(), 3u);
}

TEST_F(DetectorContourReferenceTest, TrainingCreatesAMissingDirectory)
{
    DetectorContour detector;
    detector.referenceContourPath = "deep/er/ref.png";
    // Both missing directory levels are created before the three pictures are written.
    ASSERT_TRUE(Train(detector, BarScene(30)));
    EXPECT_EQ(ListDir("deep/er"), (std::vector<std::string>{"ref.png", "refBin.png", "refDrawn.png"}));
}

TEST_F(DetectorContourReferenceTest, TrainedReferenceLoadsFromDiskAndThenFromTheCache)
{
    DetectorContour trainer;
    trainer.selectedClassId = 3;
    // Class 3 with no configured path writes ./Data/contourOrigClass3.bmp, the path the profile
    // below names.
    ASSERT_TRUE(Train(trainer, BarScene(30)));

    DetectorContour detector;
    const auto profile = RedProfile(3, "./Data/contourOrigClass3.bmp");
    // A fresh detector has nothing cached for this path, so applying the profile returns false and
    // leaves loading to the next call.
    EXPECT_FALSE(detector.ApplyRuntimeClassProfile(profile));
    // An empty picture makes the call read the reference from the profile's path instead of
    // training on a scene.
    ASSERT_TRUE(detector.createOriginalContouresInternal(cv::Mat(), false));
    EXPECT_EQ(detector.referenceContours, trainer.referenceContours);
    EXPECT_EQ(detector.referenceAngle, trainer.referenceAngle);
    // A load leaves the status text as it was.
    EXPECT_TRUE(detector.trainingStatusText.empty());

    // Another class in between empties the reference; coming back takes it from the cache.
    EXPECT_FALSE(detector.ApplyRuntimeClassProfile(RedProfile(4, "elsewhere.bmp")));
    // The switch to class 4 finds nothing cached and clears the loaded contours.
    EXPECT_TRUE(detector.referenceContours.empty());
    // With the files gone, the true result below can only come from the cache that the disk load
    // filled.
    fs::remove_all("Data");
    EXPECT_TRUE(detector.ApplyRuntimeClassProfile(profile));
    EXPECT_EQ(detector.referenceContours, trainer.referenceContours);
    EXPECT_TRUE(detector.EnsureOriginalContourLoaded(false));
    // The failed switch to class 4 added no entry, so the cache still holds one path.
    EXPECT_EQ(detector.GetCachedReferenceContourCount(), 1);
}

TEST_F(DetectorContourReferenceTest, InitLoadsTheReferenceOfTheFile)
{
    DetectorContour trainer;
    ASSERT_TRUE(Train(trainer, BarScene(30)));
    // The file has original-contour settings but no class list, so the detector stays on class 1
    // and its default path.
    WriteFile("tessara.xml", "<App><cam1><FilterConfiguration Rotation=\"0\"/><OffsetValues/><CamCalibrationPoints/>"
                             "<ContourDetectorSettings/><OriginalContourSettings ColorMinH=\"0\" ColorMaxH=\"10\" "
                             "ColorMinS=\"200\" ColorMinV=\"200\"/></cam1></App>");
    DetectorContour detector;
    // Init reads the file and then loads the reference that the default-class trainer wrote to
    // that path.
    detector.Init("tessara.xml");
    EXPECT_EQ(detector.referenceContourPath, "./Data/contourOrig.bmp");
    EXPECT_EQ(detector.referenceContours, trainer.referenceContours);
}

class DetectorContourTrainingCountTest : public DetectorContourTest, public ::testing::WithParamInterface<int> {};

TEST_P(DetectorContourTrainingCountTest, NotExactlyOneContourFailsAndWritesNothing)
{
    const int objects = GetParam();
    DetectorContour detector;
    detector.selectedClassId = 2;
    // Zero objects is an empty canvas and two objects is TwoBars; the count in the expected status
    // text comes from the parameter.
    const cv::Mat scene = objects == 0 ? SyntheticScene::Canvas(200, 200) : TwoBars();
    EXPECT_FALSE(Train(detector, scene));
    EXPECT_EQ(detector.trainingStatusText,
              "Training failed for class 2: expected exactly 1 contour, found " + std::to_string(objects) + ".");
    // The contour count is checked before anything is written, so not even the Data directory
    // appears.
    EXPECT_FALSE(FileExists("Data"));
    EXPECT_TRUE(detector.referenceContours.empty());
    // A failed training does not mark the path in the cache.
    EXPECT_TRUE(detector.referenceContourCache.empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, DetectorContourTrainingCountTest, ::testing::Values(0, 2));

TEST_F(DetectorContourReferenceTest, AreaFilterAtTrainingPicksTheOneBarInBounds)
{
    DetectorContour detector;
    detector.filterByArea = true;
    // The band drops the 80x30 bar (2400 at most) and keeps the 120x40 one, leaving exactly one
    // contour.
    detector.minArea = 2500;
    detector.maxArea = 10000;
    EXPECT_TRUE(Train(detector, TwoBars()));
}

TEST_F(DetectorContourReferenceTest, PathWithoutExtensionFailsWithoutThrowing)
{
    DetectorContour detector;
    detector.referenceContourPath = "cfg/ref";
    bool trained = true;
    // A path without an extension gives no image format; the failure must come back as status
    // text, not as an exception.
    EXPECT_NO_THROW(trained = Train(detector, BarScene(30)));
    EXPECT_FALSE(trained);
    EXPECT_EQ(detector.trainingStatusText, "Training failed for class 1: could not write reference contour image.");
    // Nothing is left in cfg after the failed write, and no contour is stored.
    EXPECT_TRUE(ListDir("cfg").empty());
    EXPECT_TRUE(detector.referenceContours.empty());
}

TEST_F(DetectorContourReferenceTest, AFailedWriteKeepsThePreviousSetWhole)
{
    DetectorContour detector;
    detector.referenceContourPath = "set/ref.bmp";
    ASSERT_TRUE(Train(detector, BarScene(30)));
    const std::string oldPicture = ReadFile("set/ref.bmp");
    const std::string oldPreview = ReadFile("set/refDrawn.bmp");
    // Snapshot of the first set's bytes and contours, compared after the failing retrain.
    const DetectorContour::Contours oldContours = detector.referenceContours;

    // The binary picture's place is taken by a directory, so its write fails last.
    fs::remove("set/refBin.bmp");
    // A directory cannot be opened as a file, so writing the binary picture fails while the other
    // two writes have nothing in their way.
    fs::create_directory("set/refBin.bmp");
    EXPECT_FALSE(Train(detector, BarScene(75)));
    EXPECT_EQ(detector.trainingStatusText,
              "Training failed for class 1: could not write reference contour binary image.");
    // The first two pictures still hold the first training's bytes, so the new ones were not left
    // in place and the set on disk stays consistent.
    EXPECT_EQ(ReadFile("set/ref.bmp"), oldPicture);
    EXPECT_EQ(ReadFile("set/refDrawn.bmp"), oldPreview);
    EXPECT_EQ(ListDir("set"), (std::vector<std::string>{"ref.bmp", "refBin.bmp", "refDrawn.bmp"}));
    EXPECT_EQ(detector.referenceContours, oldContours);
    // The cache entry for the path still holds the first contours, so reusing it restores the same
    // set.
    EXPECT_TRUE(detector.TryUseCachedReferenceContour());
    EXPECT_EQ(detector.referenceContours, oldContours);
}

TEST_F(DetectorContourReferenceTest, MissingPictureIsMarkedAndPickedUpOnceWritten)
{
    LogCapture log;
    DetectorContour detector;
    // later.bmp does not exist yet, so the load below fails and sets the status text.
    detector.ApplyRuntimeClassProfile(RedProfile(3, "later.bmp"));
    EXPECT_FALSE(detector.createOriginalContouresInternal(cv::Mat(), false));
    EXPECT_EQ(detector.trainingStatusText, "No reference contour available for class 3.");
    // Planting a contour shows that the failed cache lookup empties the reference instead of
    // keeping old contours.
    detector.referenceContours = {{{0, 0}, {1, 1}}};
    EXPECT_FALSE(detector.TryUseCachedReferenceContour());
    EXPECT_TRUE(detector.referenceContours.empty());
    // Without debug logging the failure writes nothing to either stream.
    EXPECT_EQ(log.All(), "");

    ASSERT_TRUE(cv::imwrite("later.bmp", BarScene(40)));
    // Once the file exists the next load reads it, so the earlier miss does not block later
    // attempts.
    EXPECT_TRUE(detector.createOriginalContouresInternal(cv::Mat(), false));
    EXPECT_EQ(detector.referenceContours.size(), 1u);
}

TEST_F(DetectorContourReferenceTest, DebugLinesAppearOnlyWithDebugLogging)
{
    WriteFile("broken.bmp", "not a picture");
    struct Case {
        const char* path;
        std::string lines;
    };
    // Expected debug output for each failing path: a missing file is named, while an unreadable
    // one gives the generic line.
    const Case cases[] = {
        {"gone.bmp", "Create Original Contour\nReference contour file missing: gone.bmp\n"},
        {"broken.bmp", "Create Original Contour\nNo contour saved right now\n"},
    };
    for (const Case& c : cases) {
        for (const bool debug : {false, true}) {
            LogCapture log;
            DetectorContour detector;
            // The second argument turns debug logging on; the first, diagnostic pictures, stays
            // off.
            detector.SetRuntimeDiagnostics(false, debug);
            detector.ApplyRuntimeClassProfile(RedProfile(0, c.path));
            EXPECT_FALSE(detector.createOriginalContouresInternal(cv::Mat(), false));
            // Class 0 is reported as class 1, matching the path table, where class 0 uses the
            // class-1 defaults.
            EXPECT_EQ(detector.trainingStatusText, "No reference contour available for class 1.");
            // Lines appear only with debug logging; the path is streamed to identify the failing
            // case.
            EXPECT_EQ(log.Out(), debug ? c.lines : "") << c.path;
        }
    }

    LogCapture log;
    DetectorContour detector;
    detector.SetRuntimeDiagnostics(false, true);
    ASSERT_TRUE(Train(detector, BarScene(30)));
    // A successful training with debug logging adds a start line and an end line around the save
    // message.
    EXPECT_EQ(log.Out(), "Create Original Contour\nParameters Saved as Original Contour Settings\n"
                         "__________________Original contour created\n");
    log.Clear();
    EXPECT_FALSE(Train(detector, TwoBars()));
    // The count is printed with no space before it, exactly as expected here.
    EXPECT_EQ(log.Out(), "Create Original Contour\n"
                         "original contour could not be clearly identified. Number of contours found2\n");
}

TEST_F(DetectorContourReferenceTest, APictureThatDoesNotExtractFailsAlikeUntilItOrTheSettingsChange)
{
    ASSERT_TRUE(cv::imwrite("two.bmp", TwoBars()));
    DetectorContour detector;
    const auto profile = RedProfile(2, "two.bmp");
    const std::string failure = "Training failed for class 2: expected exactly 1 contour, found 2.";
    for (int frame = 0; frame < 3; ++frame) {
        // Clearing the text each frame shows that the failure is reported again, not left over
        // from the previous frame.
        detector.trainingStatusText.clear();
        // A failed extraction is never cached, so each frame misses the cache and rereads the
        // picture.
        EXPECT_FALSE(detector.ApplyRuntimeClassProfile(profile));
        EXPECT_FALSE(detector.createOriginalContouresInternal(cv::Mat(), false));
        EXPECT_EQ(detector.trainingStatusText, failure);
        EXPECT_TRUE(detector.referenceContours.empty());
    }

    // Other training-time settings can make the same picture extract.
    auto filtered = profile;
    // Same picture, but the training-time area band 2500..10000 drops the smaller bar and leaves
    // one contour.
    filtered.originalFilterByArea = true;
    filtered.originalMinArea = 2500;
    filtered.originalMaxArea = 10000;
    detector.ApplyRuntimeClassProfile(filtered);
    EXPECT_TRUE(detector.createOriginalContouresInternal(cv::Mat(), false));

    // A new picture under the path is read again.
    ASSERT_TRUE(cv::imwrite("three.bmp", TwoBars()));
    DetectorContour other;
    const auto three = RedProfile(2, "three.bmp");
    other.ApplyRuntimeClassProfile(three);
    EXPECT_FALSE(other.createOriginalContouresInternal(cv::Mat(), false));
    ASSERT_TRUE(cv::imwrite("replacement.bmp", BarScene(30, cv::Size(400, 300))));
    // The rename puts a single-bar picture under the old name; the next load reads it fresh and
    // succeeds.
    fs::rename("replacement.bmp", "three.bmp");
    other.ApplyRuntimeClassProfile(three);
    EXPECT_TRUE(other.createOriginalContouresInternal(cv::Mat(), false));
}

TEST_F(DetectorContourReferenceTest, DiagnosticPicturesWriteTheTrainingMask)
{
    // The mask goes to ./Data/Testbild1.bmp, so Data must exist; the reference sits at ref.bmp, so
    // nothing else lands in Data.
    fs::create_directory("Data");
    DetectorContour detector;
    detector.referenceContourPath = "ref.bmp";
    ASSERT_TRUE(Train(detector, BarScene(30)));
    // Without diagnostic pictures, training does not write the mask.
    EXPECT_FALSE(FileExists("./Data/Testbild1.bmp"));
    // The first argument turns on diagnostic pictures; debug logging stays off.
    detector.SetRuntimeDiagnostics(true, false);
    ASSERT_TRUE(Train(detector, BarScene(30)));
    const cv::Mat mask = cv::imread("./Data/Testbild1.bmp", cv::IMREAD_GRAYSCALE);
    // The mask has the scene's full size, 400x400, unlike the cropped binary picture.
    EXPECT_EQ(mask.size(), cv::Size(400, 400));
    EXPECT_GT(cv::countNonZero(mask), 0);
}

TEST_F(DetectorContourReferenceTest, TrainingThroughTheSlotReadsTheSettingsFirst)
{
    // The file sets rotation 2, calibration rotation 1 and selected class 4, with no colour
    // settings.
    WriteFile("tessara.xml", "<App><cam1><FilterConfiguration Rotation=\"2\"/><OffsetValues/><CamCalibrationPoints "
                             "CalibRotation=\"1\"/><ObjectClasses SelectedClassId=\"4\"/></cam1></App>");
    DetectorContour detector;
    detector.settingsPath = "tessara.xml";
    UseRed(detector);
    // The public slot reads settingsPath before training, so the rotations and the class come from
    // the file.
    ASSERT_TRUE(detector.createOriginalContoures(BarScene(30)));
    EXPECT_EQ(detector.rotation, 2);
    EXPECT_EQ(detector.contourRotation, 2);
    EXPECT_EQ(detector.calibRotation, 1);
    EXPECT_EQ(detector.trainingStatusText, "Saved reference contour for class 4.");
    // Class 4 from the file decides the written names.
    EXPECT_TRUE(FileExists("./Data/contourOrigClass4Bin.bmp"));
}
