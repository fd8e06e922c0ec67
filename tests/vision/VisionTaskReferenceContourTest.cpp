// The selected class's reference contour: variant paths, status and preview cache, training and its failures.
#include "tests/vision/VisionTaskCoreTestKit.h"

#include <filesystem>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/ScriptedDetector.h"
#include "vision/DetectorContour.h"

namespace {

using ReferenceContour = VisionTaskCoreTest;

// Reshaping to one channel folds the colour channels together, so minMaxLoc, which takes a single
// channel, sees every channel value. The picture counts as black when its brightest value on any
// channel is below 8.
bool IsBlack(const cv::Mat& picture)
{
    double maximum = 0;
    cv::minMaxLoc(picture.reshape(1), nullptr, &maximum);
    return maximum < 8;  // JPEG leaves black nearly black
}

// A black 960x540 frame with a red square.
cv::Mat RedSquareFrame(const cv::Rect& square = cv::Rect(400, 200, 100, 100))
{
    cv::Mat frame = SyntheticScene::Canvas(960, 540);
    SyntheticScene::FillRect(frame, square, SyntheticScene::Red());
    return frame;
}

// The cases show the rule. The variant goes after the stem and before the extension, and a path
// with no extension gets ".bmp". Only the class-1 name "contourOrig" gets "Drawn1" rather than
// "Drawn". An empty path gives an empty path for any variant.
TEST(ReferenceContourPaths, VariantsFollowTheDetectorsRule)
{
    struct Case {
        const char* path;
        const char* variant;
        const char* expected;
    };
    const Case cases[] = {
        {"./Data/contourOrig.bmp", "Drawn", "./Data/contourOrigDrawn1.bmp"},
        {"./Data/contourOrig.bmp", "Bin", "./Data/contourOrigBin.bmp"},
        {"./Data/contourOrig.bmp", "Other", "./Data/contourOrigOther.bmp"},
        {"./Data/contourOrigClass4.bmp", "Drawn", "./Data/contourOrigClass4Drawn.bmp"},
        {"./Data/contourOrigClass4.bmp", "Bin", "./Data/contourOrigClass4Bin.bmp"},
        {"./Data/shape.png", "Bin", "./Data/shapeBin.png"},
        {"./Data/shape", "Drawn", "./Data/shapeDrawn.bmp"},
        {"", "Drawn", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectorContour::GetReferenceContourVariantPath(c.path, c.variant), c.expected)
            << c.path << " " << c.variant;
    }
}

// Even with no class selected, the path getters return class 1's default names.
TEST_F(ReferenceContour, WithoutAClassTheStatusSaysSoAndThePreviewIsBlack)
{
    VisionTask task;
    EXPECT_EQ(task.GetSelectedReferenceContourPath(), "./Data/contourOrig.bmp");
    EXPECT_EQ(task.GetSelectedReferenceContourDrawnPath(), "./Data/contourOrigDrawn1.bmp");
    EXPECT_EQ(task.GetSelectedReferenceContourBinaryPath(), "./Data/contourOrigBin.bmp");
    EXPECT_FALSE(task.HasSelectedReferenceContourSaved());
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "No class selected.");
    const cv::Mat preview = Decode(task.GetSelectedReferenceContourPreviewImage());
    // Before the picture width and height are known, the black preview is 640x480. Once they are
    // set, it takes the picture size, as the second task below checks.
    ASSERT_EQ(preview.size(), cv::Size(640, 480)) << "no picture size yet";
    EXPECT_TRUE(IsBlack(preview));

    VisionTask sized;
    Access::PictureWidth(sized) = 960;
    Access::PictureHeight(sized) = 540;
    EXPECT_EQ(Decode(sized.GetSelectedReferenceContourPreviewImage()).size(), cv::Size(960, 540));
}

// Records are zero-based, so records[2] is class 3. With testContours and useReferenceContour both
// set, that class requires a reference contour. The third SeedAndPersist argument selects class 3,
// as the status texts confirm.
TEST_F(ReferenceContour, StatusAndPreviewByClassState)
{
    VisionTask task;
    InitTask(task);
    auto records = FiveRedClasses();
    records[2].contourSettings.testContours = true;
    records[2].useReferenceContour = true;
    SeedAndPersist(task, records, 3);

    EXPECT_TRUE(Access::ReferenceRequired(task));
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour missing for class 3.");
    EXPECT_TRUE(IsBlack(Decode(task.GetSelectedReferenceContourPreviewImage())));
    EXPECT_FALSE(task.HasSelectedReferenceContourSaved());

    // Written by anything but training: the cached line stays until the cache is dropped.
    cv::imwrite("./Data/contourOrigClass3.bmp", cv::Mat(40, 80, CV_8UC3, cv::Scalar(0, 200, 0)));
    // The saved check looks at the disk on every call. The status text comes from a cache, so it
    // still reports "missing".
    EXPECT_TRUE(task.HasSelectedReferenceContourSaved());
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour missing for class 3.");
    // Selecting the already selected class again refreshes the cached status.
    ASSERT_TRUE(task.SelectObjectClass(3));
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour ready for class 3.");
    cv::Mat preview = Decode(task.GetSelectedReferenceContourPreviewImage());
    // cv::Mat(40, 80) has 40 rows and 80 columns, so its size reads as 80x40.
    EXPECT_EQ(preview.size(), cv::Size(80, 40)) << "the reference picture without a Drawn variant";

    cv::imwrite("./Data/contourOrigClass3Drawn.bmp", cv::Mat(30, 60, CV_8UC3, cv::Scalar(200, 0, 0)));
    // The Drawn file only shows up after the cache is dropped. The preview then prefers it over
    // the reference picture itself.
    Access::DropReferenceCache(task);
    preview = Decode(task.GetSelectedReferenceContourPreviewImage());
    EXPECT_EQ(preview.size(), cv::Size(60, 30)) << "the Drawn variant first";
    EXPECT_FALSE(IsBlack(preview));

    // The path still names a regular file, but it does not decode as a picture, which the status
    // reports as invalid rather than missing.
    WriteFile("./Data/contourOrigClass3.bmp", "not a picture");
    std::filesystem::remove("./Data/contourOrigClass3Drawn.bmp");
    Access::DropReferenceCache(task);
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour invalid for class 3.");

    // Optional classes show what exists without judging it.
    ASSERT_TRUE(task.SelectObjectClass(2));
    // Class 2 has no reference requirement. Its Drawn file is shown even though no class-2
    // reference picture exists.
    cv::imwrite("./Data/contourOrigClass2Drawn.bmp", cv::Mat(20, 20, CV_8UC3, cv::Scalar(0, 0, 200)));
    Access::DropReferenceCache(task);
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour optional for class 2.");
    EXPECT_EQ(Decode(task.GetSelectedReferenceContourPreviewImage()).size(), cv::Size(20, 20));

    // Outside Contour mode every class is optional.
    ASSERT_TRUE(task.SelectObjectClass(3));
    // Mode 0 is not Contour mode. The drop is needed because a mode change alone leaves the cached
    // line in place.
    Access::DetectionMode(task) = 0;
    Access::DropReferenceCache(task);
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour optional for class 3.");
}

TEST_F(ReferenceContour, CacheKeyIsTheClassAndItsPath)
{
    VisionTask task;
    InitTask(task);
    SeedAndPersist(task, FiveRedClasses(), 2);
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour optional for class 2.");
    // The status query above filled the cache for class 2.
    ASSERT_TRUE(Access::CachedReferenceValid(task));
    EXPECT_EQ(Access::CachedReferenceClassId(task), 2);

    // A new path is a new key; other changes need a drop.
    cv::imwrite("./Data/other.bmp", cv::Mat(10, 30, CV_8UC3, cv::Scalar(0, 200, 0)));
    // Profiles[1] is class 2. A changed path changes the cache key, so the next preview reloads
    // without a drop.
    Access::Profiles(task)[1].originalContourSettings.referenceContourPath = "./Data/other.bmp";
    EXPECT_EQ(Decode(task.GetSelectedReferenceContourPreviewImage()).size(), cv::Size(30, 10));
    Access::Profiles(task)[1].useReferenceContour = true;
    // Turning on useReferenceContour changes neither the class nor the path. The stale "optional"
    // line is therefore kept.
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour optional for class 2.");

    // Changing the selected id changes the key, so the status is rebuilt for class 4.
    Access::SelectedId(task) = 4;
    EXPECT_EQ(task.GetSelectedReferenceContourStatusText(), "Reference contour optional for class 4.");

    // Applying the class, the Contour-mode edits and the diagnostics switch drop it.
    task.ApplySelectedObjectClassProfileToRuntime();
    EXPECT_FALSE(Access::CachedReferenceValid(task));
    // Each status query refills the cache, so every one of the following calls is shown to drop it
    // on its own.
    task.GetSelectedReferenceContourStatusText();
    task.SetDetectorParameter("MinArea", 120);
    EXPECT_FALSE(Access::CachedReferenceValid(task));
    task.GetSelectedReferenceContourStatusText();
    task.AddColorToDetector(cv::Vec3i(5, 220, 220));
    EXPECT_FALSE(Access::CachedReferenceValid(task));
    task.GetSelectedReferenceContourStatusText();
    task.RemoveColorFromDetector(cv::Vec3i(5, 220, 220));
    EXPECT_FALSE(Access::CachedReferenceValid(task));
}

TEST_F(ReferenceContour, SavedMeansARegularFileAtTheClassPath)
{
    VisionTask task;
    InitTask(task);
    SeedAndPersist(task, FiveRedClasses());
    EXPECT_FALSE(task.HasSelectedReferenceContourSaved());
    // A folder that carries a picture name is not a regular file, so it does not count as saved.
    std::filesystem::create_directories("./Data/folder.bmp");
    Access::Profiles(task)[0].originalContourSettings.referenceContourPath = "./Data/folder.bmp";
    EXPECT_FALSE(task.HasSelectedReferenceContourSaved());
    // An empty path counts as not saved.
    Access::Profiles(task)[0].originalContourSettings.referenceContourPath.clear();
    EXPECT_FALSE(task.HasSelectedReferenceContourSaved());
    // The file is written while the path is empty. Restoring the path then makes the saved check
    // see it.
    cv::imwrite("./Data/contourOrig.bmp", RedSquareFrame());
    Access::Profiles(task)[0].originalContourSettings.referenceContourPath = "./Data/contourOrig.bmp";
    EXPECT_TRUE(task.HasSelectedReferenceContourSaved());
}

// Training needs a camera: the tests switch simulation off and feed a scripted one.
class Training : public VisionTaskCoreTest {
protected:
    // The fake camera is installed only after the classes are seeded. It is opened, and simulation
    // is turned off last, because training refuses to run in simulation mode.
    void SetUp() override
    {
        VisionTaskCoreTest::SetUp();
        InitTask(task);
        SeedAndPersist(task, FiveRedClasses());
        camera = Access::InstallFakeCamera(task);
        camera->Open(0, 0);
        Access::SimulationMode(task) = false;
    }

    VisionTask task;
    FakeCameraDevice* camera = nullptr;
};

TEST_F(Training, RedSquareIsSavedThenReplacedAndTheClassesWrittenAtOnce)
{
    // The stored class-1 hue maximum starts at 179. After training it holds the range the detector
    // learned from the red square.
    ASSERT_EQ(ClassAttribute(1, "OriginalContourSettings", "ColorMaxH"), "179");
    // One frame is queued for each of the two training runs. The second frame's square has a
    // different place and size.
    camera->QueueFrames({RedSquareFrame(), RedSquareFrame(cv::Rect(300, 100, 120, 120))});
    const auto sequence = Access::SnapshotSequence(task);

    ASSERT_TRUE(task.SaveAsOriginalContour(0)) << task.GetReferenceContourStatusText();
    EXPECT_EQ(task.GetReferenceContourStatusText(), "Saved reference contour for class 1.");
    EXPECT_TRUE(FileExists("./Data/contourOrig.bmp"));
    EXPECT_TRUE(FileExists("./Data/contourOrigDrawn1.bmp"));
    EXPECT_TRUE(FileExists("./Data/contourOrigBin.bmp"));
    EXPECT_EQ(ClassAttribute(1, "OriginalContourSettings", "ColorMaxH"), "10");
    EXPECT_EQ(ClassAttribute(1, "OriginalContourSettings", "ColorMinS"), "200");
    const auto& original = Access::Profiles(task)[0].originalContourSettings;
    EXPECT_EQ(original.colorMaxH, 10);
    EXPECT_TRUE(original.filterByArea);
    EXPECT_EQ(original.contourRotation, 0);
    EXPECT_FALSE(Access::CachedReferenceValid(task));
    // The sequence rises by exactly one, so the trained settings reach the file in a single write.
    EXPECT_EQ(Access::SnapshotSequence(task) - sequence, 1u);
    EXPECT_TRUE(task.HasSelectedReferenceContourSaved());

    ASSERT_TRUE(task.SaveAsOriginalContour(0));
    EXPECT_EQ(task.GetReferenceContourStatusText(), "Replaced reference contour for class 1.");
    // Each training run retrieves exactly one camera frame.
    EXPECT_EQ(camera->Count(FakeCameraDevice::Kind::Retrieve), 2);
}

TEST_F(Training, PendingSelectionIsWrittenBeforeTheDetectorTrains)
{
    // Selecting class 2 leaves the class list dirty. Training must write it first so the detector
    // trains for class 2.
    ASSERT_TRUE(task.SelectObjectClass(2));
    ASSERT_TRUE(Access::ClassesDirty(task));
    camera->QueueFrame(RedSquareFrame());

    ASSERT_TRUE(task.SaveAsOriginalContour(0)) << task.GetReferenceContourStatusText();
    EXPECT_EQ(task.GetReferenceContourStatusText(), "Saved reference contour for class 2.");
    EXPECT_TRUE(FileExists("./Data/contourOrigClass2.bmp"));
    // Class 2's pictures use its own "Class2" name, and class 1's default file stays absent.
    EXPECT_FALSE(FileExists("./Data/contourOrig.bmp"));
    EXPECT_FALSE(Access::ClassesDirty(task));
    EXPECT_EQ(ClassAttribute(2, "OriginalContourSettings", "ColorMaxH"), "10");
    // Class 1's stored settings are untouched.
    EXPECT_EQ(ClassAttribute(1, "OriginalContourSettings", "ColorMaxH"), "179");
}

TEST_F(Training, FailuresSetTheirTextAndReturnFalse)
{
    struct Case {
        const char* name;
        std::function<void(VisionTask&, FakeCameraDevice&)> arrange;
        const char* text;
        // When err is nullptr, the error log is not compared at all.
        const char* err;  // nullptr: whatever the detector prints
    };
    const Case cases[] = {
        {"simulation", [](VisionTask& t, FakeCameraDevice&) { Access::SimulationMode(t) = true; },
         "Reference contour training is not available in simulation mode.",
         "\nERROR: cannot SaveCurrentPic in Simulation mode!\n\n"},
        {"no detector", [](VisionTask& t, FakeCameraDevice&) { Access::DetectorOf(t).reset(); },
         "Reference contour training failed.", ""},
        {"no camera frame", [](VisionTask&, FakeCameraDevice&) {},
         "Reference contour training failed: no camera frame available.",
         "SaveCurrentPic(): read failed: no frames have been grabbed!\n"},
        {"no class selected",
         [](VisionTask& t, FakeCameraDevice& c) {
             // With no profiles, no class can be selected, even though a frame is available.
             Access::Profiles(t).clear();
             c.QueueFrame(RedSquareFrame());
         },
         "Reference contour training failed: no class is selected.", ""},
        {"no single contour", [](VisionTask&, FakeCameraDevice& c) { c.QueueFrame(SyntheticScene::Canvas(960, 540)); },
         "Training failed for class 1: expected exactly 1 contour, found 0.", nullptr},
    };
    for (const Case& c : cases) {
        // Each case builds a fresh task, so no state from one case reaches the next.
        VisionTask t;
        InitTask(t);
        SeedAndPersist(t, FiveRedClasses());
        FakeCameraDevice* fake = Access::InstallFakeCamera(t);
        fake->Open(0, 0);
        // Clearing the calls made by Open leaves an empty call list for cases that never reach the
        // camera.
        fake->ClearCalls();
        Access::SimulationMode(t) = false;
        c.arrange(t, *fake);
        // The log capture starts after arrange, so it holds only the training's output.
        LogCapture log;
        // The "no camera frame" case queues nothing, so the retrieve fails.
        EXPECT_FALSE(t.SaveAsOriginalContour(0)) << c.name;
        EXPECT_EQ(t.GetReferenceContourStatusText(), c.text) << c.name;
        if (c.err != nullptr) {
            EXPECT_EQ(log.Err(), c.err) << c.name;
        }
        // Simulation mode and a missing detector are checked before any frame is read.
        if (std::string(c.name) == "simulation" || std::string(c.name) == "no detector") {
            EXPECT_TRUE(fake->Calls().empty()) << c.name << ": the camera is not touched";
        }
        // None of the failures leaves class 1's reference picture on disk.
        EXPECT_FALSE(FileExists("./Data/contourOrig.bmp")) << c.name;
    }
}

TEST_F(Training, OtherDetectorsTrainOnTheFilteredFrame)
{
    // The scripted result decides what SaveAsOriginalContour returns and which status text
    // follows. In both runs, trainedOn shows that the detector was handed a frame.
    for (bool result : {true, false}) {
        auto scripted = std::make_shared<ScriptedDetector>(result);
        Access::DetectorOf(task) = scripted;
        // Mode 0 takes the path for detectors other than the contour one.
        Access::DetectionMode(task) = 0;
        camera->QueueFrame(RedSquareFrame());
        EXPECT_EQ(task.SaveAsOriginalContour(0), result);
        EXPECT_EQ(task.GetReferenceContourStatusText(),
                  result ? "Reference contour saved." : "Reference contour training failed.");
        EXPECT_FALSE(scripted->trainedOn.empty());
    }
}

TEST_F(Training, ClassesThatCannotBeWrittenAfterTrainingAreReadBack)
{
    // A settings file larger than the limit cannot be saved; the pictures of a
    // 200x200 region fit under it.
    std::string xml = ReadFile("tessara.xml");
    // 600000 padding characters push the settings file past the 400000-byte limit set below.
    xml.insert(xml.find("</cam1>"), "<Padding Text=\"" + std::string(600000, 'x') + "\"/>\n");
    WriteFile("tessara.xml", xml);
    task.SetSelectedClassRegion(350, 150, 200, 200);
    // The classes and the region are written before the limit is in force, and the dirty flag is
    // then cleared. This way, only the write after training can fail.
    ASSERT_TRUE(task.PersistObjectClassProfiles());
    Access::ClassesDirty(task) = false;
    camera->QueueFrame(RedSquareFrame());

    bool trained = true;
    {
        // The limit and the log capture last only for this block, so the checks after it run
        // without them.
        FileSizeLimit limit(400000);
        LogCapture log;
        trained = task.SaveAsOriginalContour(0);
    }
    EXPECT_FALSE(trained);
    EXPECT_EQ(task.GetReferenceContourStatusText(),
              "Reference contour training failed: settings could not be written.");
    EXPECT_TRUE(FileExists("./Data/contourOrig.bmp")) << "the pictures stay on disk";
    // After the write fails, the profiles are read back from the file. The learned hue maximum of
    // 10 is lost, and 179 returns.
    EXPECT_EQ(Access::Profiles(task)[0].originalContourSettings.colorMaxH, 179) << "read back from the file";
}

TEST_F(Training, PendingClassesThatCannotBeWrittenStopTheTraining)
{
    std::string xml = ReadFile("tessara.xml");
    xml.insert(xml.find("</cam1>"), "<Padding Text=\"" + std::string(600000, 'x') + "\"/>\n");
    WriteFile("tessara.xml", xml);
    // Dirty classes must be written before training starts. Under the limit, that write fails, so
    // no picture is made and the classes stay dirty.
    Access::MarkClassesDirty(task);
    camera->QueueFrame(RedSquareFrame());

    bool trained = true;
    {
        FileSizeLimit limit(400000);
        LogCapture log;
        trained = task.SaveAsOriginalContour(0);
    }
    EXPECT_FALSE(trained);
    EXPECT_EQ(task.GetReferenceContourStatusText(),
              "Reference contour training failed: settings could not be written.");
    EXPECT_FALSE(FileExists("./Data/contourOrig.bmp"));
    EXPECT_TRUE(Access::ClassesDirty(task));
}

}  // namespace
