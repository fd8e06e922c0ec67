// Vision task lifecycle: defaults, initialisation, detector choice, camera name, runtime switches, teardown, locks.
#include "tests/vision/VisionTaskCoreTestKit.h"

#include <functional>
#include <future>

#include "vision/DetectorContour.h"

namespace {

using Lifecycle = VisionTaskCoreTest;

// A task that was never initialised must still answer each query with these defaults and must not
// need a settings file.
TEST_F(Lifecycle, UninitialisedTaskAnswersDefaults)
{
    VisionTask task;
    EXPECT_EQ(task.GetDetectionMode(), "Blob");
    EXPECT_EQ(task.getCameraPort(), 0);
    EXPECT_EQ(task.getCameraNumber(), 0);
    EXPECT_EQ(task.GetCameraQualityProfileLabel(), "Standard (960x540)");
    EXPECT_EQ(task.GetPreviewJpegQuality(), 70);
    EXPECT_EQ(task.GetCameraName(), "na");
    EXPECT_EQ(task.GetReferenceContourStatusText(), "No reference contour trained yet.");
    EXPECT_TRUE(task.IsCameraCalibrationValid());
    EXPECT_FALSE(task.IsCameraConnected());
    EXPECT_TRUE(task.LastFrameUsesFallbackImage());
    EXPECT_EQ(task.GetSelectedObjectClassId(), 1);
    EXPECT_TRUE(task.GetObjectClassProfiles().empty());
    EXPECT_FALSE(Access::TransformsUsable(task));
}

// The dirty flags are forced on a task that was never initialised. Its destructor must write
// nothing and print nothing, unlike the initialised case further down.
TEST_F(Lifecycle, DirtyUninitialisedTaskIsDestroyedWithoutWriteOrOutput)
{
    DefaultFile().Write();
    const std::string before = ReadFile("tessara.xml");
    LogCapture log;
    {
        VisionTask task;
        Access::SettingsPath(task) = "tessara.xml";
        Access::ClassesDirty(task) = true;
        Access::RuntimeDirty(task) = true;
    }
    // An empty log proves that not even the destructor's messages are printed before Init.
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(ReadFile("tessara.xml"), before);
}

TEST_F(Lifecycle, InitPrintsItsStepsInOrderAndChoosesTheContourDetector)
{
    LogCapture log;
    VisionTask task;
    InitTask(task);

    // HasSubsequence checks only the order, so other lines may appear between these steps.
    EXPECT_TRUE(HasSubsequence(log.OutLines(), {"CameraApp: Initializing camera...", "Set Detection Mode",
                                                "CameraApp: Initializing m_detector Contour...",
                                                "Start read cam config", "CamperaApp: Initialized"}))
        << log.Out();
    EXPECT_EQ(task.GetDetectionMode(), "Contour");
    EXPECT_NE(std::dynamic_pointer_cast<DetectorContour>(Access::DetectorOf(task)), nullptr);
    EXPECT_TRUE(Access::Initialised(task));
    EXPECT_EQ(Access::ImageFilter(task).detectorType, "Contour");
    // Init writes the chosen type and the camera number back into the camera element.
    EXPECT_EQ(SceneSettings::FileAttribute("camera", "DetectorType"), "Contour");
    EXPECT_EQ(SceneSettings::FileAttribute("camera", "CamNumber"), "0");
    EXPECT_EQ(task.GetCameraName(), "cell");
}

TEST_F(Lifecycle, InitWritesTheCameraNumber)
{
    DefaultFile().Write();
    VisionTask task;
    // The third argument is the camera number, which is both stored on the task and written to the
    // file.
    task.Init("Contour", "cell", 7, 0, true, kSimulationPicture, "tessara.xml");
    EXPECT_EQ(task.getCameraNumber(), 7);
    EXPECT_EQ(SceneSettings::FileAttribute("camera", "CamNumber"), "7");
}

TEST_F(Lifecycle, LowerCaseContourLeavesModeZeroAndTheFileWithoutDetectorType)
{
    SettingsFileBuilder::Attributes camera;
    // The default camera attributes are copied without "DetectorType", so the file starts with no
    // type.
    for (const auto& attribute : CameraAttributes()) {
        if (attribute.first != "DetectorType") {
            camera.push_back(attribute);
        }
    }
    DefaultFile(camera).Write();
    LogCapture log;
    VisionTask task;
    task.Init("contour", "cell", 0, 0, true, kSimulationPicture, "tessara.xml");

    // The unknown lower-case type leaves mode 0, reported as "Blob".
    EXPECT_EQ(task.GetDetectionMode(), "Blob");
    EXPECT_EQ(Access::DetectionMode(task), 0);
    EXPECT_EQ(Access::ImageFilter(task).detectorType, "contour");
    // The file is left without the attribute, read back as empty, and the filter keeps the passed
    // "contour".
    EXPECT_EQ(SceneSettings::FileAttribute("camera", "DetectorType"), "");
    EXPECT_TRUE(log.OutContains("CameraApp: Initializing m_detector Blob...\n"));
    EXPECT_EQ(std::dynamic_pointer_cast<DetectorContour>(Access::DetectorOf(task)), nullptr);
}

TEST_F(Lifecycle, SetParameterKnowsOnlyName)
{
    VisionTask task;
    InitTask(task);

    {
        LogCapture log;
        // "Name" is the only key that has an effect; it logs, renames and writes the camera
        // element.
        task.SetParameter(std::string("Name"), std::string("Cell B"));
        EXPECT_EQ(log.Out(), "Name wird gesetzt\nWrite to Config camera done\n");
    }
    EXPECT_EQ(task.GetCameraName(), "Cell B");
    EXPECT_EQ(Access::CameraName(task), "Cell B");
    EXPECT_EQ(SceneSettings::FileAttribute("camera", "Name"), "Cell B");

    const std::string before = ReadFile("tessara.xml");
    LogCapture log;
    // Keys are matched case-sensitively, so "name" is ignored with no output and no file write.
    task.SetParameter(std::string("name"), std::string("Other"));
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(task.GetCameraName(), "Cell B");
    EXPECT_EQ(ReadFile("tessara.xml"), before);
}

TEST_F(Lifecycle, RuntimeSwitchesMarkTheSettingsAndReachTheContourDetector)
{
    VisionTask task;
    InitTask(task);
    SeedAndPersist(task, FiveRedClasses());
    // Reading the status text fills the cached reference preview, which the switches are then
    // checked against.
    task.GetSelectedReferenceContourStatusText();
    ASSERT_TRUE(Access::CachedReferenceValid(task));
    // The flag is cleared so that each switch's own marking can be seen.
    Access::RuntimeDirty(task) = false;
    auto contour = std::dynamic_pointer_cast<DetectorContour>(Access::DetectorOf(task));
    ASSERT_NE(contour, nullptr);

    task.SetDiagnosticImagesEnabled(true);
    EXPECT_TRUE(Access::RuntimeDirty(task));
    EXPECT_TRUE(contour->enableDiagnosticImages);
    // Turning on diagnostic images drops the cached preview.
    EXPECT_FALSE(Access::CachedReferenceValid(task));

    Access::RuntimeDirty(task) = false;
    // The cache is refilled before the debug switch, so the later check shows that this switch
    // leaves it alone.
    task.GetSelectedReferenceContourStatusText();
    task.SetDebugLoggingEnabled(true);
    EXPECT_TRUE(Access::RuntimeDirty(task));
    EXPECT_TRUE(contour->enableDebugLogging);
    EXPECT_TRUE(Access::CachedReferenceValid(task)) << "only the diagnostic pictures drop the preview";
}

TEST_F(Lifecycle, DestroyingAnInitialisedTaskWritesChangedClassesAtOnce)
{
    LogCapture log;
    {
        VisionTask task;
        InitTask(task);
        SeedAndPersist(task, FiveRedClasses());
        // The profile at index 2 is read back from the file as class 3.
        Access::Profiles(task)[2].className = "Renamed";
        Access::MarkClassesDirty(task);
        // The log is cleared so that only the destructor's output is checked.
        log.Clear();
    }
    EXPECT_TRUE(log.OutContains("VisionTask: destructor called...\n"));
    EXPECT_TRUE(log.OutContains("VisionTask: Deinitializing...\n"));
    EXPECT_EQ(ClassAttribute(3, nullptr, "ClassName"), "Renamed");
}

TEST_F(Lifecycle, CopiedClassPictureIsIndependentOfTheTasksBuffer)
{
    VisionTask task;
    Access::SelectedClassFilteredFrame(task) = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat copy = task.CopySelectedClassFilteredFrame();
    // Overwriting the task's buffer after the copy shows that the copy holds its own pixels.
    Access::SelectedClassFilteredFrame(task).setTo(cv::Scalar(9, 9, 9));
    EXPECT_EQ(copy.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

TEST_F(Lifecycle, FilterAccessorsReachTheFilterWithoutWithdrawingResults)
{
    VisionTask task;
    InitTask(task);
    // The sequence is read before the setters, so the final check can prove they publish no new
    // snapshot.
    const auto sequence = Access::SnapshotSequence(task);
    task.SetFilterContrast(1.5);
    task.SetFilterBrightness(12);
    task.SetFilterGausBlurFactor(5);
    task.SetFilterInvertPicture(true);
    task.SetFilterSuppressBackgroundRemoval(true);
    task.SetFilterPickedColor(cv::Vec3i(1, 2, 3));
    EXPECT_DOUBLE_EQ(task.GetFilterContrast(), 1.5);
    EXPECT_DOUBLE_EQ(task.GetFilterBrightness(), 12);
    EXPECT_EQ(task.GetFilterGausBlurFactor(), 5);
    EXPECT_TRUE(task.GetFilterInvertPicture());
    EXPECT_TRUE(Access::ImageFilter(task).suppressBackgroundRemoval);
    EXPECT_EQ(task.GetFilterPickedColor(), cv::Vec3i(1, 2, 3));
    // The contrast setter writes through to the settings file at once.
    EXPECT_EQ(SceneSettings::FileAttribute("FilterConfiguration", "Contrast"), "1.5");
    EXPECT_EQ(Access::SnapshotSequence(task), sequence);
}

TEST_F(Lifecycle, FilterTakesTheTasksPictureSizeOverTheCameraSize)
{
    // The region reference size overrides the camera's 960x540; with no
    // camera frame the fallback keeps the working size.
    SettingsFileBuilder file = DefaultFile();
    file.Raw("");
    std::string xml = file.Xml();
    const std::string marker = "<FilterConfiguration ";
    // The reference size is spliced into the FilterConfiguration start tag of the built XML.
    xml.replace(xml.find(marker), marker.size(), marker + "RoiReferenceWidth=\"640\" RoiReferenceHeight=\"480\" ");
    WriteFile("tessara.xml", xml);

    VisionTask task;
    FakeCameraDevice* camera = Access::InstallFakeCamera(task);
    // The fake camera fails to open, the simulation flag is false and no picture is given, so no
    // frame size is available from the camera.
    camera->SetDefaultOpenResult(false);
    task.Init("Contour", "cell", 0, 0, false, "", "tessara.xml");
    // The 640x480 reference size from the file wins over the camera's 960x540.
    EXPECT_EQ(Access::PictureWidth(task), 640);
    EXPECT_EQ(Access::PictureHeight(task), 480);
    EXPECT_EQ(Access::ImageFilter(task).pictureWidth, 640);
    EXPECT_EQ(Access::ImageFilter(task).pictureHeight, 480);
}

TEST_F(Lifecycle, DeinitReleasesTheCamera)
{
    VisionTask task;
    FakeCameraDevice* camera = Access::InstallFakeCamera(task);
    // The fake camera is opened directly, without Init, so that Deinit has something to release.
    camera->Open(0, 0);
    LogCapture log;
    task.Deinit();
    EXPECT_FALSE(camera->IsOpened());
    EXPECT_EQ(camera->Count(FakeCameraDevice::Kind::Release), 1);
    EXPECT_EQ(log.Out(), "VisionTask: Deinitializing...\n");

    log.Clear();
    // Reinit first runs Deinit, as the second log line shows.
    task.Reinit();
    EXPECT_EQ(log.Out(), "VisionTask: Reinitializing...\nVisionTask: Deinitializing...\n");
    // The camera was closed by the first Deinit, so Reinit does not release it again.
    EXPECT_EQ(camera->Count(FakeCameraDevice::Kind::Release), 1) << "a closed camera is not released again";
}

TEST_F(Lifecycle, PublicOperationsWaitForAHeldStateLock)
{
    VisionTask task;
    InitTask(task);
    SeedAndPersist(task, FiveRedClasses());

    struct Case {
        const char* name;
        std::function<void(VisionTask&)> operation;
    };
    // Each public operation is paired with its name, so a failing case reports which one did not
    // wait.
    const std::vector<Case> cases = {
        {"GetDetectionMode", [](VisionTask& t) { t.GetDetectionMode(); }},
        {"getCameraPort", [](VisionTask& t) { t.getCameraPort(); }},
        {"getCameraNumber", [](VisionTask& t) { t.getCameraNumber(); }},
        {"IsCameraConnected", [](VisionTask& t) { t.IsCameraConnected(); }},
        {"HasSuccessfulCapture", [](VisionTask& t) { t.HasSuccessfulCapture(); }},
        {"LastFrameUsesFallbackImage", [](VisionTask& t) { t.LastFrameUsesFallbackImage(); }},
        {"GetReconnectAttemptCount", [](VisionTask& t) { t.GetReconnectAttemptCount(); }},
        {"GetCameraQualityProfileLabel", [](VisionTask& t) { t.GetCameraQualityProfileLabel(); }},
        {"GetPreviewJpegQuality", [](VisionTask& t) { t.GetPreviewJpegQuality(); }},
        {"SetParameter Name", [](VisionTask& t) { t.SetParameter(std::string("Name"), std::string("x")); }},
        {"SetDebugLoggingEnabled", [](VisionTask& t) { t.SetDebugLoggingEnabled(false); }},
        {"SetDiagnosticImagesEnabled", [](VisionTask& t) { t.SetDiagnosticImagesEnabled(false); }},
        {"Deinit", [](VisionTask& t) { t.Deinit(); }},
        {"Reinit", [](VisionTask& t) { t.Reinit(); }},
        {"IsCameraCalibrationValid", [](VisionTask& t) { t.IsCameraCalibrationValid(); }},
        {"SetCameraCalibrationValid", [](VisionTask& t) { t.SetCameraCalibrationValid(true); }},
        {"HasCameraPointsFound", [](VisionTask& t) { t.HasCameraPointsFound(); }},
        {"ClearCameraPointsFound", [](VisionTask& t) { t.ClearCameraPointsFound(); }},
        {"GetReferenceContourStatusText", [](VisionTask& t) { t.GetReferenceContourStatusText(); }},
        {"CopyPictureMap", [](VisionTask& t) { t.CopyPictureMap(); }},
        {"CopySelectedClassFilteredFrame", [](VisionTask& t) { t.CopySelectedClassFilteredFrame(); }},
        {"GetFilterContrast", [](VisionTask& t) { t.GetFilterContrast(); }},
        {"GetFilterBrightness", [](VisionTask& t) { t.GetFilterBrightness(); }},
        {"GetFilterGausBlurFactor", [](VisionTask& t) { t.GetFilterGausBlurFactor(); }},
        {"GetFilterInvertPicture", [](VisionTask& t) { t.GetFilterInvertPicture(); }},
        {"GetFilterRotation", [](VisionTask& t) { t.GetFilterRotation(); }},
        {"GetFilterPickedColor", [](VisionTask& t) { t.GetFilterPickedColor(); }},
        {"SetFilterContrast", [](VisionTask& t) { t.SetFilterContrast(1); }},
        {"SetFilterBrightness", [](VisionTask& t) { t.SetFilterBrightness(0); }},
        {"SetFilterGausBlurFactor", [](VisionTask& t) { t.SetFilterGausBlurFactor(1); }},
        {"SetFilterInvertPicture", [](VisionTask& t) { t.SetFilterInvertPicture(false); }},
        {"SetFilterPickedColor", [](VisionTask& t) { t.SetFilterPickedColor(cv::Vec3i(1, 1, 1)); }},
        {"SetFilterSuppressBackgroundRemoval", [](VisionTask& t) { t.SetFilterSuppressBackgroundRemoval(false); }},
        {"GetSelectedObjectClassId", [](VisionTask& t) { t.GetSelectedObjectClassId(); }},
        {"GetObjectClassProfiles", [](VisionTask& t) { t.GetObjectClassProfiles(); }},
        {"SelectObjectClass", [](VisionTask& t) { t.SelectObjectClass(2); }},
        {"SetObjectClassEnabled", [](VisionTask& t) { t.SetObjectClassEnabled(2, true); }},
        {"SetRolloutMaxActiveClasses", [](VisionTask& t) { t.SetRolloutMaxActiveClasses(5); }},
        {"GetRolloutStatusText", [](VisionTask& t) { t.GetRolloutStatusText(); }},
        {"ApplySelectedObjectClassProfileToRuntime",
         [](VisionTask& t) { t.ApplySelectedObjectClassProfileToRuntime(); }},
        {"GetDetectorParameter", [](VisionTask& t) { t.GetDetectorParameter("MinArea"); }},
        {"SetDetectorParameter", [](VisionTask& t) { t.SetDetectorParameter("MinArea", 120); }},
        {"AddColorToDetector", [](VisionTask& t) { t.AddColorToDetector(cv::Vec3i(5, 220, 220)); }},
        {"RemoveColorFromDetector", [](VisionTask& t) { t.RemoveColorFromDetector(cv::Vec3i(5, 220, 220)); }},
        {"AddColorToBackground", [](VisionTask& t) { t.AddColorToBackground(cv::Vec3i(400, 0, 0)); }},
        {"GetSelectedClassImageFilterParameter",
         [](VisionTask& t) { t.GetSelectedClassImageFilterParameter("StartX"); }},
        {"SetSelectedClassImageFilterParameter",
         [](VisionTask& t) { t.SetSelectedClassImageFilterParameter("StartX", 2); }},
        {"SetSelectedClassRegion", [](VisionTask& t) { t.SetSelectedClassRegion(0, 0, 50, 50); }},
        {"SetImageRotation", [](VisionTask& t) { t.SetImageRotation(1); }},
        {"getParameter", [](VisionTask& t) { t.getParameter("OffsetX"); }},
        {"SetParameter offset", [](VisionTask& t) { t.SetParameter(std::string("OffsetX"), 1.0); }},
        {"GetSelectedReferenceContourPath", [](VisionTask& t) { t.GetSelectedReferenceContourPath(); }},
        {"GetSelectedReferenceContourDrawnPath", [](VisionTask& t) { t.GetSelectedReferenceContourDrawnPath(); }},
        {"GetSelectedReferenceContourBinaryPath", [](VisionTask& t) { t.GetSelectedReferenceContourBinaryPath(); }},
        {"HasSelectedReferenceContourSaved", [](VisionTask& t) { t.HasSelectedReferenceContourSaved(); }},
        {"GetSelectedReferenceContourStatusText", [](VisionTask& t) { t.GetSelectedReferenceContourStatusText(); }},
        {"GetSelectedReferenceContourPreviewImage", [](VisionTask& t) { t.GetSelectedReferenceContourPreviewImage(); }},
        {"SaveAsOriginalContour", [](VisionTask& t) { t.SaveAsOriginalContour(0); }},
    };
    // This capture swallows the output of the operations while they run.
    LogCapture quiet;
    for (const Case& c : cases) {
        // WaitsForStateLock takes the task's state lock and checks that the operation does not
        // finish until the lock is let go.
        EXPECT_TRUE(WaitsForStateLock(task, [&] { c.operation(task); })) << c.name;
    }
}

TEST_F(Lifecycle, CameraNameDoesNotWaitForAPass)
{
    VisionTask task;
    InitTask(task);
    std::promise<std::string> name;
    std::future<std::string> answer = name.get_future();
    // The test thread holds the recursive state mutex. If GetCameraName took the same lock, the
    // reader thread would block until the unlock below.
    std::unique_lock<std::recursive_mutex> state(Access::StateMutex(task));
    std::thread reader([&] { name.set_value(task.GetCameraName()); });
    // Five seconds is the limit for the answer while the lock is still held.
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The lock is released before the join, so a blocked reader can still finish and the join
    // cannot hang.
    state.unlock();
    reader.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.get(), "cell");
}

}  // namespace
