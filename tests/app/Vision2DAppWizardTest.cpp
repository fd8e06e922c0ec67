// Tests of the calibration wizard through the fake controller, with the main loop and its calibration search running.
#include "app/Vision2DApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "datatypes/Matrix44.h"
#include "tests/support/CalibrationTarget.h"
#include "tests/support/FakeController.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneSettings.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "tests/app/PanelsTestKit.h"
#include "tests/app/Vision2DAppTestKit.h"

namespace {

using Access = Vision2DAppTestAccess;
using panels_test::Button;
using panels_test::Number;
using panels_test::NumbersOf;
using panels_test::Text;
using panels_test::TextsOf;
using Actions = std::vector<tessara::AppAction>;

// The picture the task is initialised with in simulation mode; SetUp writes the red-rectangle
// scene there before any app exists.
constexpr char kSimulationPicture[] = "./sim.bmp";
// Holds oldPicture from SetUp, so SamePicture can tell whether a round put it back or left the
// search's picture in place.
constexpr char kCalibrationPicture[] = "./Data/CalibrationPicture.bmp";
// The tests expect this file to hold the calibration picture as it was when the round entered the
// camera step (oldPicture), not any later search picture.
constexpr char kCache[] = "./Data/CalibrationPictureCache.bmp";
// Take sets this text element to a fresh value after everything it wants to collect, so the echo
// of that value marks where the collected actions end.
constexpr char kMarker[] = "testMarker";
// A search runs at most about once a second, so waits on searches or on the camera accuracy get a
// long bound.
constexpr std::chrono::milliseconds kSearchWait{20000};

// All 24 elements the wizard sends in each visibility batch; LastWizardVisible checks both the
// count and the set of names, so each name appears exactly once.
const std::vector<std::string> kWizardNames = {"buttonStartCalibration",
                                               "TextDescriptionRobotCalibration",
                                               "TextDescriptionRobotCalibration2",
                                               "TextDescriptionCameraCalibration",
                                               "PointNumberValue",
                                               "buttonPoint0",
                                               "buttonPoint1",
                                               "buttonPoint2",
                                               "buttonPoint3",
                                               "CurrentPoint",
                                               "TextAccuracyRobot",
                                               "AccuracyRobotValue",
                                               "buttonAdoptRobotPoints",
                                               "TextDescriptionRobotCalibration3",
                                               "buttonBackCalibrationRobot",
                                               "buttonNextCalibrationRobot",
                                               "buttonCancelCalibrationRobot",
                                               "buttonRestartCamCalibration",
                                               "TextAccuracyCamera",
                                               "AccuracyCameraValue",
                                               "buttonAdoptCalibrationPoints",
                                               "TextDescriptionCalibrationFinished",
                                               "TextDescriptionCalibrationSettings",
                                               "buttonCalibrationFinished"};

// What each step shows, written out from the wizard's table.
std::set<std::string> ShownAt(int step, bool nextAtAdoption)
{
    // Steps 2 to 5 each show the button of their own point: step 2 shows buttonPoint0 and step 5
    // shows buttonPoint3.
    const std::string back = "buttonBackCalibrationRobot";
    const std::string next = "buttonNextCalibrationRobot";
    const std::string cancel = "buttonCancelCalibrationRobot";
    const std::string text3 = "TextDescriptionRobotCalibration3";
    switch (step) {
    case 0:
        return {"buttonStartCalibration"};
    case 1:
        return {"TextDescriptionRobotCalibration", text3, back, next, cancel};
    case 2:
    case 3:
    case 4:
    case 5:
        return {"TextDescriptionRobotCalibration2",
                "PointNumberValue",
                "buttonPoint" + std::to_string(step - 2),
                text3,
                "CurrentPoint",
                back,
                next,
                cancel};
    case 6: {
        std::set<std::string> shown = {
            "TextAccuracyRobot", "AccuracyRobotValue", text3, "buttonAdoptRobotPoints", back, cancel};
        // Next appears at the adoption steps 6 and 8 only after a successful adoption;
        // HappyPathEndToEnd checks step 6 with false before adopting and with true after.
        if (nextAtAdoption) {
            shown.insert(next);
        }
        return shown;
    }
    case 7:
        return {"TextDescriptionCameraCalibration", text3, back, next, cancel};
    case 8: {
        std::set<std::string> shown = {"buttonRestartCamCalibration",
                                       "TextAccuracyCamera",
                                       "AccuracyCameraValue",
                                       "buttonAdoptCalibrationPoints",
                                       "TextDescriptionCalibrationSettings",
                                       text3,
                                       back,
                                       cancel};
        if (nextAtAdoption) {
            shown.insert(next);
        }
        return shown;
    }
    // The last step offers Back and Finish but neither Next nor Cancel.
    case 9:
        return {"TextDescriptionCalibrationFinished", "buttonCalibrationFinished", text3, back};
    // Any step outside 0 to 9 shows nothing.
    default:
        return {};
    }
}

// The wizard's visibility batches among the actions.
Actions WizardBatches(const Actions& actions)
{
    // An action counts as a wizard batch when it changes buttonStartCalibration without setting a
    // state, that is, a change of visibility only; actions that do not name that element are
    // skipped.
    Actions batches;
    for (const tessara::AppAction& action : actions) {
        const tessara::AppUIElement* start = ChangeIn(action, "buttonStartCalibration");
        if (start != nullptr && start->state().state_case() == tessara::AppUIElement::AppUIState::STATE_NOT_SET) {
            batches.push_back(action);
        }
    }
    return batches;
}

// Hidden elements are left out, so this set, compared with ShownAt, catches both extra and missing
// elements once Named has confirmed that all 24 names are present.
std::set<std::string> Visible(const tessara::AppAction& batch)
{
    std::set<std::string> visible;
    for (const tessara::AppUIElement& change : batch.ui_changes()) {
        if (change.is_visible()) {
            visible.insert(change.element_name());
        }
    }
    return visible;
}

// Duplicates collapse in the set, which is why LastWizardVisible also checks that there are
// exactly 24 changes.
std::set<std::string> Named(const tessara::AppAction& batch)
{
    std::set<std::string> names;
    for (const tessara::AppUIElement& change : batch.ui_changes()) {
        names.insert(change.element_name());
    }
    return names;
}

// The default orientation C = 180 matches the earlier calibration's c and the PC value
// HappyPathEndToEnd expects in the file after adoption.
tessara::Matrix44 Pose(double x, double y, double z, double A = 10, double B = 0, double C = 180)
{
    App::DataTypes::Matrix44 pose;
    pose.SetOrientation(A, B, C);
    pose.Translate(x, y, z);
    return pose.ToGrpc();
}

// Robot poses at the four marks of the default target; their measure is 1.
struct RobotPoint {
    // x, y and z are the translation and A the first orientation angle passed to Pose.
    double x, y, z, A;
};
// The A values average (10 + 12 + 14 + 16) / 4 = 13, which is the PA that HappyPathEndToEnd
// expects the adoption to save.
const std::vector<RobotPoint> kRobotPoints = {
    {100, 200, 50, 10}, {400, 200, 50, 12}, {100, 350, 50, 14}, {160, 230, 50, 16}};

// The MinArea of class 1 in the settings file.
std::string ClassOneMinArea()
{
    // Returns an empty string when the file does not load, has no class with ClassId 1, or that
    // class has no ContourDetectorSettings or no MinArea.
    tinyxml2::XMLDocument document;
    if (document.LoadFile("tessara.xml") != tinyxml2::XML_SUCCESS) {
        return "";
    }
    const tinyxml2::XMLElement* classes =
        document.FirstChildElement("App")->FirstChildElement("cam1")->FirstChildElement("ObjectClasses");
    for (const tinyxml2::XMLElement* c = classes ? classes->FirstChildElement("ObjectClass") : nullptr; c != nullptr;
         c = c->NextSiblingElement("ObjectClass")) {
        // Only the first class with ClassId 1 is read.
        if (c->IntAttribute("ClassId") == 1) {
            const tinyxml2::XMLElement* contour = c->FirstChildElement("ContourDetectorSettings");
            const char* value = contour ? contour->Attribute("MinArea") : nullptr;
            return value ? value : "";
        }
    }
    return "";
}

// Reads the file in colour. It is false for an unreadable file or a size mismatch; a NORM_INF of 0
// means every channel of every pixel is equal.
bool SamePicture(const std::string& path, const cv::Mat& expected)
{
    const cv::Mat read = cv::imread(path, cv::IMREAD_COLOR);
    return !read.empty() && read.size() == expected.size() && cv::norm(read, expected, cv::NORM_INF) == 0;
}

// A picture the search finds no marks in.
void WriteBlankTarget()
{
    // One uniform grey, 960 by 540 like oldPicture. The tests rely on target.Write() to put the
    // marks back at this path.
    ASSERT_TRUE(cv::imwrite("./Data/SimPicCalib.bmp", cv::Mat(540, 960, CV_8UC3, cv::Scalar::all(230))));
}

// The standard scene with class 1 only and an earlier calibration: the marks
// of the target, robot points twice as far apart as kRobotPoints.
class Vision2DAppWizardTest : public TempWorkDir, protected SceneSettings {
protected:
    // The settings are set up here, before Start writes them. Because the earlier calibration's
    // robot points are doubled in x and y, a mapping through it is off from one through the new
    // calibration.
    Vision2DAppWizardTest()
    {
        classes = {RedClass()};
        const std::vector<App::DataTypes::Vector3> marks = target.Normalised();
        Calibration earlier;
        // Marks and robot points are paired by index, so mark k goes with kRobotPoints[k].
        for (std::size_t k = 0; k < earlier.marks.size(); ++k) {
            earlier.marks[k] = cv::Point2d(marks[k].x, marks[k].y);
            earlier.robot[k] = cv::Point3d(2 * kRobotPoints[k].x, 2 * kRobotPoints[k].y, kRobotPoints[k].z);
        }
        earlier.c = 180;
        calibration = earlier;
    }

    void SetUp() override
    {
        // The base fixture goes first, since every path used below is relative.
        TempWorkDir::SetUp();
        std::filesystem::create_directories("Data");
        ASSERT_TRUE(cv::imwrite("./Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(60))));
        WritePicture(kSimulationPicture, RedRectangleScene());
        target.Write();
        // The calibration picture of an earlier calibration.
        oldPicture = cv::Mat(540, 960, CV_8UC3, cv::Scalar(40, 120, 200));
        cv::putText(oldPicture, "old", cv::Point(100, 300), cv::FONT_HERSHEY_SIMPLEX, 4, cv::Scalar::all(255), 5);
        ASSERT_TRUE(cv::imwrite(kCalibrationPicture, oldPicture));
        // The capture starts after the files are written; Start clears it once the startup output
        // is through.
        log = std::make_unique<LogCapture>();
    }

    void TearDown() override
    {
        // The loop thread calls into app, so it is joined before app is released; the app goes
        // before the controller whose address it was built with.
        StopLoop();
        app.reset();
        controller.reset();
        log.reset();
        TempWorkDir::TearDown();
    }

    // The app on the fake controller, its task in simulation mode, the main
    // loop running and the gate armed.
    void Start()
    {
        // The file is written before Init reads it, so the fixture's classes and earlier
        // calibration are in force from the first picture.
        Settings().Write("tessara.xml");
        controller = std::make_unique<FakeController>();
        app = std::make_unique<Vision2DApp>(controller->Address());
        // Measured from construction, so the pause of 1.1 s below counts the time spent connecting
        // and initialising.
        const auto constructed = std::chrono::steady_clock::now();
        app->Connect();
        // The update stream is open before any event is pushed, so Probe events reach the app's
        // reader.
        ASSERT_TRUE(controller->WaitForStreamOpen());
        app->visionTask.Init("Contour", "cam", 0, 0, true, kSimulationPicture, "tessara.xml");
        loop = std::thread([this] { RunLoop(); });
        // The first values batch shows that UpdateUI has run on the loop at least once.
        ASSERT_TRUE(WaitFor([&] { return !panels_test::ValuesBatches(controller->Actions()).empty(); }));
        std::this_thread::sleep_until(constructed + std::chrono::milliseconds(1100));
        // Probe and Take drain everything sent during startup, so a test's first Take sees only
        // its own actions; clearing the log limits the later log checks to the test's own lines.
        Probe();
        Take();
        log->Clear();
    }

    // The main loop's iteration, the calibration search at most once a second.
    void RunLoop()
    {
        // searched makes the first iteration with an invalid calibration search at once; after
        // that, a search needs strictly more than 999,999,999 ns since the last one. With a search
        // at t = 0, the first iteration past 1 s runs the next one.
        bool searched = false;
        std::chrono::steady_clock::time_point lastSearch;
        while (!stopLoop) {
            // The 5 ms pause bounds the loop's rate and lets StopLoop's flag be seen within one
            // iteration.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!app->visionTask.IsCameraCalibrationValid()) {
                const auto now = std::chrono::steady_clock::now();
                if (!searched || now - lastSearch > std::chrono::nanoseconds(999'999'999)) {
                    searched = true;
                    lastSearch = now;
                    app->visionTask.determineCamCalibPoints();
                    // Incremented after the search returns, so WaitForSearches sees completed
                    // searches; the counter is atomic because the test thread reads it.
                    ++searches;
                }
            }
            // Every iteration evaluates, flushes writes and updates the UI, whether or not a
            // search ran.
            app->visionTask.EvaluatePicture();
            app->visionTask.FlushPendingConfigurationWrites(false);
            app->setImages(app->visionTask.CopyPictureMap());
            app->UpdateUI();
        }
    }

    void StopLoop()
    {
        // Safe to call twice: after the first join the thread is no longer joinable, and TearDown
        // calls it even when Start never ran.
        stopLoop = true;
        if (loop.joinable()) {
            loop.join();
        }
    }

    // Waits until the reader got past a probe event pushed after everything before.
    void Probe()
    {
        // The name takes its number from the counter Take uses too, so each probe name is unique.
        // A state-less element makes the app log an error naming it; since the reader handles
        // events in order, seeing that line means every event pushed before it was handled.
        const std::string name = "probe" + std::to_string(++probes);
        controller->PushUiUpdates({panels_test::NoState(name)});
        const std::string line = "Got UI update for UI element '" + name + "' with unknown type";
        ASSERT_TRUE(WaitFor([&] { return log->ErrContains(line); }, std::chrono::milliseconds(20000))) << name;
    }

    // The actions sent since the last call, live pictures left out.
    Actions Take()
    {
        // The marker is sent through the app after everything pushed so far has been handled, so
        // the actions from consumed up to the marker are exactly those of the events since the
        // last call.
        const std::string marker = "mark" + std::to_string(++probes);
        app->SetText(kMarker, marker);
        Actions all;
        std::size_t markerIndex = 0;
        const bool arrived = WaitFor([&] {
            // Each poll waits up to 50 ms for at least one action past consumed, then scans them
            // all for this call's marker value.
            if (!controller->WaitForActions(consumed + 1, std::chrono::milliseconds(50))) {
                return false;
            }
            all = controller->Actions();
            for (std::size_t i = consumed; i < all.size(); ++i) {
                const std::vector<std::string> texts = TextsOf({all[i]}, kMarker);
                if (!texts.empty() && texts.front() == marker) {
                    markerIndex = i;
                    return true;
                }
            }
            return false;
        });
        // A missing marker fails the test but returns nothing and leaves consumed as it was, so a
        // later call scans the same actions again.
        EXPECT_TRUE(arrived) << marker;
        Actions taken;
        if (!arrived) {
            return taken;
        }
        for (std::size_t i = consumed; i < markerIndex; ++i) {
            // Live image actions arrive on every loop iteration, so they are dropped to keep
            // comparisons independent of timing.
            if (!App::AppClient::IsStandaloneLiveImageAction(all[i])) {
                taken.push_back(all[i]);
            }
        }
        // The marker action is counted as consumed too.
        consumed = markerIndex + 1;
        return taken;
    }

    // One event, handled; the actions up to then.
    Actions Press(const std::vector<tessara::AppUIElement>& elements)
    {
        // Push, then Probe, so the event is handled before Take sets its marker; without the Probe
        // the actions of the event could arrive after the marker and be missed.
        controller->PushUiUpdates(elements);
        Probe();
        return Take();
    }
    Actions Press(const std::string& button) { return Press({Button(button)}); }

    // Returns the step through the test access; StepsStayWithinTheWizard also assigns through it.
    int Step() { return Access::CalibrationStep(*app); }

    // The wizard batch the actions end with; expects one.
    std::set<std::string> LastWizardVisible(const Actions& actions)
    {
        // Failures are reported with EXPECT, and an empty set comes back when there is no batch,
        // so the caller's comparison fails as well.
        const Actions batches = WizardBatches(actions);
        EXPECT_FALSE(batches.empty());
        if (batches.empty()) {
            return {};
        }
        EXPECT_EQ(batches.back().ui_changes_size(), 24);
        EXPECT_EQ(Named(batches.back()), std::set<std::string>(kWizardNames.begin(), kWizardNames.end()));
        return Visible(batches.back());
    }

    // Any wizard batch among the actions shows this (the refresh may resend the current one).
    static void ExpectOnlyWizardState(const Actions& actions, const std::set<std::string>& shown)
    {
        // Passes when the actions contain no wizard batch, so it checks only that no other state
        // was shown.
        for (const tessara::AppAction& batch : WizardBatches(actions)) {
            EXPECT_EQ(Visible(batch), shown);
        }
    }

    // Goes from step 0 to `step` (at most 6) with the default poses, adopting nothing.
    void WalkTo(int step)
    {
        // For step 6: Start gives 1; s = 1 presses Next to 2; each s from 2 to 5 queues the pose
        // of point s - 2, teaches it and presses Next, ending at 6. For step 2 only the first Next
        // runs.
        Press("buttonStartCalibration");
        for (int s = 1; s < step; ++s) {
            if (s >= 2 && s <= 5) {
                const RobotPoint& p = kRobotPoints[s - 2];
                controller->AnswerGetTCP(Pose(p.x, p.y, p.z, p.A));
                Press("buttonPoint" + std::to_string(s - 2));
            }
            Press("buttonNextCalibrationRobot");
        }
        ASSERT_EQ(Step(), step);
    }

    // From step 6 with good points: adopt them and go to step 8.
    void AdoptRobotAndEnterCamera()
    {
        // Adoption at step 6, then Next twice: 6 to 7, then 7 to 8, which enters the camera
        // calibration.
        Press("buttonAdoptRobotPoints");
        ASSERT_TRUE(Access::TransformationReady(*app));
        Press("buttonNextCalibrationRobot");
        Press("buttonNextCalibrationRobot");
        ASSERT_EQ(Step(), 8);
    }

    // Waits until the refresh shows a camera accuracy within (low, high).
    bool WaitForCameraAccuracy(double low, double high)
    {
        // Each poll consumes the actions through Take, so only values sent since the previous poll
        // count; the interval is open. For example, (-1.001, -0.999) catches the -1 shown while no
        // marks are found.
        return WaitFor(
            [&] {
                for (double value : NumbersOf(Take(), "AccuracyCameraValue")) {
                    if (value > low && value < high) {
                        return true;
                    }
                }
                return false;
            },
            kSearchWait);
    }

    // Waits for a calibration search that starts after now.
    bool WaitForSearches(int count)
    {
        // Counted from the value at the time of the call, so earlier searches do not satisfy the
        // wait.
        const int before = searches;
        return WaitFor([&] { return searches >= before + count; }, kSearchWait);
    }

    CalibrationTarget target;
    cv::Mat oldPicture;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<Vision2DApp> app;
    std::thread loop;
    // Written by StopLoop and read by the loop thread.
    std::atomic<bool> stopLoop{false};
    std::atomic<int> searches{0};
    // Index into controller->Actions() of the first action no Take has returned yet.
    std::size_t consumed = 0;
    // Shared by Probe names and Take markers, so no two of them share a value.
    int probes = 0;
};

TEST_F(Vision2DAppWizardTest, TheSearchFindsTheTarget)
{
    Settings().Write("tessara.xml");
    VisionTask task;
    task.Init("Contour", "cam", 0, 0, true, kSimulationPicture, "tessara.xml");
    task.SetCameraCalibrationValid(false);
    ASSERT_TRUE(task.determineCamCalibPoints());
    EXPECT_NEAR(task.getMeasureAccuracy("camera"), 1.0, 1e-3);
}

TEST_F(Vision2DAppWizardTest, HappyPathEndToEnd)
{
    Start();
    Actions sent = Press("buttonStartCalibration");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(1, false));

    // Each round is at step point + 2 after Next, and PointNumberValue shows that point's index.
    for (int point = 0; point < 4; ++point) {
        sent = Press("buttonNextCalibrationRobot");
        ASSERT_EQ(Step(), point + 2);
        EXPECT_EQ(LastWizardVisible(sent), ShownAt(point + 2, false));
        EXPECT_EQ(NumbersOf(sent, "PointNumberValue"), std::vector<double>{double(point)});

        const RobotPoint& p = kRobotPoints[point];
        controller->AnswerGetTCP(Pose(p.x, p.y, p.z, p.A));
        sent = Press("buttonPoint" + std::to_string(point));
        // One GetTCP request per taught point, and none from the Next presses.
        ASSERT_EQ(controller->GetTCPRequests().size(), std::size_t(point + 1));
        EXPECT_EQ(controller->GetTCPRequests().back().app_name(), "Kestrix");
        // The pose, then the point of the step; the visibility did not change.
        EXPECT_EQ(NumbersOf(sent, "PointCoordinateX"), (std::vector<double>{p.x, p.x}));
        EXPECT_EQ(NumbersOf(sent, "PointCoordinateY"), (std::vector<double>{p.y, p.y}));
        EXPECT_EQ(NumbersOf(sent, "PointCoordinateZ"), (std::vector<double>{p.z, p.z}));
        EXPECT_EQ(NumbersOf(sent, "PointNumberValue"), std::vector<double>{double(point)});
    }

    sent = Press("buttonNextCalibrationRobot");
    // The four consistent points measure exactly 1.0.
    EXPECT_EQ(NumbersOf(sent, "AccuracyRobotValue"), std::vector<double>{1.0});
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(6, false));
    sent = Press("buttonAdoptRobotPoints");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(6, true));
    // The saved points are the taught ones: P1x is point 1's x of 400 and P2y is point 2's y of
    // 350. fabs accepts either sign of PC at 180.
    EXPECT_EQ(FileAttribute("RobCalibrationPoints", "P1x"), "400");
    EXPECT_EQ(FileAttribute("RobCalibrationPoints", "P2y"), "350");
    EXPECT_NEAR(std::stod(FileAttribute("RobCalibrationPoints", "PA")), 13.0, 1e-3);
    EXPECT_NEAR(std::fabs(std::stod(FileAttribute("RobCalibrationPoints", "PC"))), 180.0, 1e-3);

    sent = Press("buttonNextCalibrationRobot");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(7, false));
    // Step 7 switches the picture to the overview.
    EXPECT_EQ(TextsOf(sent, "picture"), std::vector<std::string>{"overview"});
    EXPECT_EQ(Access::SelectedPicture(*app), "overview");

    // No marks in the camera picture until the test puts them there.
    WriteBlankTarget();
    sent = Press("buttonNextCalibrationRobot");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(8, false));
    EXPECT_EQ(TextsOf(sent, "picture"), std::vector<std::string>{"calibration"});
    EXPECT_EQ(Access::SelectedPicture(*app), "calibration");
    // Entering step 8 caches the calibration picture as it was at that moment, oldPicture.
    EXPECT_TRUE(SamePicture(kCache, oldPicture));
    // -1 while no marks are found, then their measure.
    ASSERT_TRUE(WaitForSearches(1));
    ASSERT_TRUE(WaitForCameraAccuracy(-1.001, -0.999));
    target.Write();
    ASSERT_TRUE(WaitForCameraAccuracy(0.99, 1.01));

    // The whole element is compared, so any change to it counts.
    const std::string oldCamera = FileElement("CamCalibrationPoints");
    sent = Press("buttonAdoptCalibrationPoints");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(8, true));
    EXPECT_NE(FileElement("CamCalibrationPoints"), oldCamera);
    EXPECT_EQ(FileAttribute("CamCalibrationPoints", "CoordinateSpace"), "normalized");
    // Normalised by the picture size: 800 / 960 ≈ 0.8333 and 100 / 540 ≈ 0.1852. A tolerance of
    // 2e-3 is about 1.9 pixels in x and 1.1 in y.
    EXPECT_NEAR(std::stod(FileAttribute("CamCalibrationPoints", "P1x")), 800.0 / 960, 2e-3);
    EXPECT_NEAR(std::stod(FileAttribute("CamCalibrationPoints", "P2y")), 100.0 / 540, 2e-3);

    sent = Press("buttonNextCalibrationRobot");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(9, false));
    sent = Press("buttonCalibrationFinished");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(0, false));
    EXPECT_EQ(TextsOf(sent, "picture"), std::vector<std::string>{"overview"});
    EXPECT_TRUE(log->OutContains("Calibration done\n"));
    EXPECT_FALSE(log->ErrContains("Calibration not saved"));

    // The object's centre maps through the new calibration: x = 100 + (col - 200) / 2, y = 200 + (400 - row) / 2.
    const double col = kRedRectangle.x + (kRedRectangle.width - 1) / 2.0;
    // The centre pixel of the rectangle: with an odd width of w, (w - 1) / 2 lands on the middle
    // pixel.
    const double row = kRedRectangle.y + (kRedRectangle.height - 1) / 2.0;
    // The parameters name the program variables the app writes: "cls" for the class and "pos" for
    // the pose.
    tessara::AppFunction function;
    function.set_name("Object_detection");
    function.set_call_id(77);
    for (const auto& [name, value] :
         {std::pair<const char*, const char*>{"ModelClass", "cls"}, {"TargetPosition", "pos"}}) {
        tessara::AppFunction::Parameter& parameter = *function.add_parameters();
        parameter.set_name(name);
        parameter.set_string_value(value);
    }
    // Only requests made after the call are scanned; the wait is for two of them.
    const std::size_t before = controller->SetProgramVariablesRequests().size();
    controller->PushFunctionCall(function);
    ASSERT_TRUE(controller->WaitForCalls(FakeController::Call::SetProgramVariables, before + 2));
    const std::vector<tessara::SetProgramVariablesRequest> requests = controller->SetProgramVariablesRequests();
    const tessara::ProgramVariable* pose = nullptr;
    for (std::size_t i = before; i < requests.size(); ++i) {
        for (const tessara::ProgramVariable& variable : requests[i].variables()) {
            if (variable.name() == "cls") {
                EXPECT_EQ(variable.number(), 1);
            }
            if (variable.name() == "pos") {
                pose = &variable;
            }
        }
    }
    ASSERT_NE(pose, nullptr);
    // A 4 by 4 matrix, whose entries 3, 7 and 11 the test reads as x, y and z. The mapping checks
    // itself on the saved points: column 800 gives 100 + 600 / 2 = 400, row 100 gives 200 + 300 /
    // 2 = 350, and z is 50 for all the points.
    ASSERT_EQ(pose->position().cartesian().data_size(), 16);
    EXPECT_NEAR(pose->position().cartesian().data(3), 100 + (col - 200) / 2, 1.0);
    EXPECT_NEAR(pose->position().cartesian().data(7), 200 + (400 - row) / 2, 1.0);
    EXPECT_NEAR(pose->position().cartesian().data(11), 50, 1.0);
}

TEST_F(Vision2DAppWizardTest, CaptureRules)
{
    // The answer is queued before step 1, but one GetTCP request in total is expected, so step 1
    // and step 6 never ask for the pose.
    Start();
    controller->AnswerGetTCP(Pose(1, 2, 3));
    Press("buttonStartCalibration");
    // Step 1: neither a point button nor a coordinate field does anything.
    Actions sent = Press({Button("buttonPoint0"), Number("PointCoordinateX", 5)});
    EXPECT_TRUE(NumbersOf(sent, "PointCoordinateX").empty());
    Press("buttonNextCalibrationRobot");
    Press("buttonNextCalibrationRobot");
    ASSERT_EQ(Step(), 3);

    // A stale point-0 button at step 3 teaches point 1.
    controller->AnswerGetTCP(Pose(11, 22, 33));
    // The point taught is the one for the current step (step 3 is point 1), whatever the index in
    // the button's name.
    sent = Press("buttonPoint0");
    EXPECT_EQ(NumbersOf(sent, "PointNumberValue"), std::vector<double>{1});
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateX"), (std::vector<double>{11, 11}));
    sent = Press("buttonBackCalibrationRobot");
    // Point 0 was never taught, so its X still shows 0.
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateX"), std::vector<double>{0});  // point 0 untouched
    sent = Press("buttonNextCalibrationRobot");
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateZ"), std::vector<double>{33});

    sent = Press("buttonNextCalibrationRobot");
    ASSERT_EQ(Step(), 4);
    sent = Press({Number("PointCoordinateY", 12.345)});
    // Shown rounded to two decimals: 12.345 comes back as 12.35.
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateY"), std::vector<double>{12.35});
    sent = Press({Number("PointCoordinateY", std::numeric_limits<double>::quiet_NaN())});
    // A NaN and 1e39 are refused, and the field keeps showing the last accepted value.
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateY"), std::vector<double>{12.35});
    sent = Press({Number("PointCoordinateY", 1e39)});
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateY"), std::vector<double>{12.35});
    // Both fields of one event are applied.
    sent = Press({Number("PointCoordinateX", -7.5), Number("PointCoordinateZ", 4)});
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateX"), std::vector<double>{-7.5});
    EXPECT_EQ(NumbersOf(sent, "PointCoordinateZ"), std::vector<double>{4});

    Press("buttonNextCalibrationRobot");
    Press("buttonNextCalibrationRobot");
    ASSERT_EQ(Step(), 6);
    // At step 6 neither a point button nor a coordinate does anything.
    sent = Press({Button("buttonPoint3"), Number("PointCoordinateZ", 9)});
    EXPECT_TRUE(NumbersOf(sent, "PointCoordinateZ").empty());
    EXPECT_EQ(controller->GetTCPRequests().size(), 1u);
}

// hold: the controller keeps the request unanswered until the deadline passes; reason: the
// expected end of the logged error.
struct ToolPoseFailure {
    const char* name;
    bool hold;
    const char* reason;
};

TEST_F(Vision2DAppWizardTest, AFailedToolPoseReadKeepsThePointAndTheReader)
{
    Start();
    WalkTo(2);
    const RobotPoint& kept = kRobotPoints[0];
    // Point 0 is taught first, so each failure can be shown to keep it.
    controller->AnswerGetTCP(Pose(kept.x, kept.y, kept.z));
    Press("buttonPoint0");
    const std::vector<ToolPoseFailure> cases = {
        {"controller unavailable", false, "request GetTCP failed: robot busy"},
        {"no answer within the deadline", true, "request GetTCP failed: "},
    };
    for (const ToolPoseFailure& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hold) {
            controller->Hold(FakeController::Call::GetTCP);
        } else {
            // An UNAVAILABLE status with the message "robot busy", which the expected log line
            // ends with.
            controller->AnswerGetTCP(Pose(9, 9, 9), grpc::Status(grpc::StatusCode::UNAVAILABLE, "robot busy"));
        }
        log->Clear();
        const Actions sent = Press("buttonPoint0");
        EXPECT_TRUE(log->ErrContains(std::string("[Vision2DApp] Could not read the tool pose: ") + c.reason));
        // The kept point is on the screen.
        EXPECT_EQ(NumbersOf(sent, "PointNumberValue"), std::vector<double>{0});
        EXPECT_EQ(NumbersOf(sent, "PointCoordinateX"), std::vector<double>{kRobotPoints[0].x});
        // A failed read does not make the app stop.
        EXPECT_FALSE(app->stopRequested);
        // The next event is handled.
        Press("buttonNextCalibrationRobot");
        EXPECT_EQ(Step(), 3);
        Press("buttonBackCalibrationRobot");
        // Released only after the deadline passed, so the held call no longer blocks the next
        // case.
        if (c.hold) {
            controller->Release(FakeController::Call::GetTCP);
        }
    }
}

TEST_F(Vision2DAppWizardTest, RobotPointsOffByHalfAreRefused)
{
    Start();
    Press("buttonStartCalibration");
    Press("buttonNextCalibrationRobot");
    for (int point = 0; point < 4; ++point) {
        const RobotPoint& p = kRobotPoints[point];
        // Point 3 at half its coordinates no longer fits the other three, so the accuracy check
        // fails.
        const double scale = point == 3 ? 0.5 : 1.0;
        controller->AnswerGetTCP(Pose(p.x * scale, p.y * scale, p.z * scale, p.A));
        Press("buttonPoint" + std::to_string(point));
        Press("buttonNextCalibrationRobot");
    }
    ASSERT_EQ(Step(), 6);
    const std::string before = FileElement("RobCalibrationPoints");
    const Actions sent = Press("buttonAdoptRobotPoints");
    EXPECT_TRUE(log->OutContains("Accuracy of Points not ok\n"));
    EXPECT_EQ(FileElement("RobCalibrationPoints"), before);
    EXPECT_FALSE(Access::TransformationReady(*app));
    // Next stays hidden after a refused adoption.
    ExpectOnlyWizardState(sent, ShownAt(6, false));
}

TEST_F(Vision2DAppWizardTest, CameraPointsAreAdoptedOnlyWhenFoundConsistentInTheRound)
{
    Start();
    const std::string before = FileElement("CamCalibrationPoints");
    // Outside a round the points of the file measure 1, but are not adopted.
    Press("buttonAdoptCalibrationPoints");
    EXPECT_EQ(FileElement("CamCalibrationPoints"), before);
    EXPECT_FALSE(log->OutContains("Build Transformation Matrix"));

    // In a round, before any marks are found.
    WriteBlankTarget();
    WalkTo(6);
    AdoptRobotAndEnterCamera();
    // One completed search on the blank picture, so no marks have been found yet.
    ASSERT_TRUE(WaitForSearches(1));
    Press("buttonAdoptCalibrationPoints");
    EXPECT_EQ(FileElement("CamCalibrationPoints"), before);
    EXPECT_FALSE(Access::TransformationReady(*app));

    // Marks the search judged inaccurate.
    // Orderable, but mark 3 is far from where the others put it (measure about 2.2).
    CalibrationTarget skewed;
    // Three marks of an orderable layout plus a fourth far from where the others place it.
    skewed.marks = {{100, 100}, {760, 100}, {100, 400}, {115, 140}};
    skewed.Write();
    // The search logs this line when it judges the marks inaccurate.
    ASSERT_TRUE(WaitFor([&] { return log->OutContains("Punkte ungenau"); }, kSearchWait));
    const Actions sent = Press("buttonAdoptCalibrationPoints");
    EXPECT_EQ(FileElement("CamCalibrationPoints"), before);
    EXPECT_FALSE(Access::TransformationReady(*app));
    ExpectOnlyWizardState(sent, ShownAt(8, false));
}

struct LeaveCase {
    const char* name;
    bool staleAtEntry;
    // Only the first entry of leave is pressed.
    std::vector<std::string> leave;
};

TEST_F(Vision2DAppWizardTest, LeavingRestoresTheRoundsEntry)
{
    Start();
    const std::vector<LeaveCase> cases = {
        {"back from 8, valid at entry", false, {"buttonBackCalibrationRobot"}},
        {"cancel at 8, valid at entry", false, {"buttonCancelCalibrationRobot"}},
        {"back from 8, stale at entry", true, {"buttonBackCalibrationRobot"}},
        {"cancel at 8, stale at entry", true, {"buttonCancelCalibrationRobot"}},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with oldPicture on disk and the wizard back at step 0.
        ASSERT_TRUE(cv::imwrite(kCalibrationPicture, oldPicture));
        if (Step() != 0) {
            Press("buttonCancelCalibrationRobot");
        }
        if (c.staleAtEntry) {
            // A calibration a picture of another aspect made stale; no marks to revalidate it.
            WriteBlankTarget();
            // Invalid at entry, with the blank picture so no search can revalidate it before the
            // round.
            app->visionTask.SetCameraCalibrationValid(false);
        }
        WalkTo(6);
        AdoptRobotAndEnterCamera();
        // The marks return, so the search in the round measures 1.
        target.Write();
        ASSERT_TRUE(WaitForCameraAccuracy(0.99, 1.01));
        // Blank again before leaving, so no search after leaving can make a stale entry valid.
        if (c.staleAtEntry) {
            WriteBlankTarget();
        }
        const Actions sent = Press(c.leave.front());
        EXPECT_EQ(TextsOf(sent, "picture"), std::vector<std::string>{"overview"});
        // Validity goes back to what it was when the round entered the camera step.
        EXPECT_EQ(app->visionTask.IsCameraCalibrationValid(), !c.staleAtEntry);
        if (!c.staleAtEntry) {
            // Restored from the cache; no search runs while the calibration is valid.
            EXPECT_TRUE(SamePicture(kCalibrationPicture, oldPicture));
        }
        // The file's points are back in force.
        EXPECT_NEAR(app->visionTask.getMeasureAccuracy("camera"), 1.0, 1e-3);
    }
}

// One event carries the MinArea edit and then Cancel; both the file and the running detector must
// keep 77 after Cancel reloads.
TEST_F(Vision2DAppWizardTest, LeavingKeepsAClassEditMadeJustBefore)
{
    Start();
    WalkTo(6);
    AdoptRobotAndEnterCamera();
    // The contour handler runs before the wizard: the edit is inside its quiet time when Cancel reloads.
    Press({Number("MinAreaValue", 77), Button("buttonCancelCalibrationRobot")});
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(ClassOneMinArea(), "77");
    EXPECT_EQ(app->visionTask.GetDetectorParameter("MinArea"), 77);
}

TEST_F(Vision2DAppWizardTest, CancelOutsideTheCameraCalibrationLeavesValidityAndPicture)
{
    // A cache left by an earlier round must not come back.
    cv::Mat stale(540, 960, CV_8UC3, cv::Scalar(0, 255, 0));
    ASSERT_TRUE(cv::imwrite(kCache, stale));
    Start();
    // Cancel at step 3, before the camera calibration was entered.
    WalkTo(3);
    Press("buttonCancelCalibrationRobot");
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(app->visionTask.IsCameraCalibrationValid());
    EXPECT_TRUE(SamePicture(kCalibrationPicture, oldPicture));

    WriteBlankTarget();
    // Invalid and with a blank picture, so only Cancel could make it valid again; it must not.
    app->visionTask.SetCameraCalibrationValid(false);
    WalkTo(3);
    Press("buttonCancelCalibrationRobot");
    EXPECT_FALSE(app->visionTask.IsCameraCalibrationValid());
}

TEST_F(Vision2DAppWizardTest, RestartKeepsTheFirstCachedPicture)
{
    Start();
    WalkTo(6);
    AdoptRobotAndEnterCamera();
    ASSERT_TRUE(WaitForCameraAccuracy(0.99, 1.01));
    // The search has replaced the calibration picture by now.
    ASSERT_FALSE(SamePicture(kCalibrationPicture, oldPicture));  // the search's picture
    // Without marks the searches after the restart cannot revalidate meanwhile.
    WriteBlankTarget();
    // Restart stays at step 8 and marks the calibration invalid, so the searches run again.
    Press("buttonRestartCamCalibration");
    EXPECT_EQ(Step(), 8);
    EXPECT_FALSE(app->visionTask.IsCameraCalibrationValid());
    ASSERT_TRUE(WaitForSearches(1));
    // The cache still holds the picture from the round's first entry, not the one written by the
    // search.
    EXPECT_TRUE(SamePicture(kCache, oldPicture));
    target.Write();
    ASSERT_TRUE(WaitForCameraAccuracy(0.99, 1.01));
    Press("buttonCancelCalibrationRobot");
    // Cancel restores the first cached picture and the validity the round started with.
    EXPECT_TRUE(SamePicture(kCalibrationPicture, oldPicture));
    EXPECT_TRUE(app->visionTask.IsCameraCalibrationValid());
}

TEST_F(Vision2DAppWizardTest, AFailedSaveIsNeitherAdoptedNorReportedDone)
{
    Start();
    WalkTo(6);
    const std::string before = FileElement("RobCalibrationPoints");
    Actions sent;
    {
        // The limit ends with the block, so the writes of the camera side that follow are not
        // limited.
        FileSizeLimit limit(256);
        sent = Press("buttonAdoptRobotPoints");
    }
    EXPECT_EQ(FileElement("RobCalibrationPoints"), before);
    EXPECT_FALSE(Access::TransformationReady(*app));
    ExpectOnlyWizardState(sent, ShownAt(6, false));  // Next stays hidden
    EXPECT_FALSE(log->OutContains("Build Transformation Matrix"));

    // A stale Next goes on; the camera side saves.
    Press("buttonNextCalibrationRobot");
    Press("buttonNextCalibrationRobot");
    ASSERT_TRUE(WaitForCameraAccuracy(0.99, 1.01));
    Press("buttonAdoptCalibrationPoints");
    ASSERT_TRUE(Access::TransformationReady(*app));
    Press("buttonNextCalibrationRobot");
    Press("buttonCalibrationFinished");
    // Finishing after the failed robot save reports that nothing was saved and not that
    // calibration is done.
    EXPECT_TRUE(log->ErrContains("[Vision2DApp] Calibration not saved.\n"));
    EXPECT_FALSE(log->OutContains("Calibration done"));
}

TEST_F(Vision2DAppWizardTest, StepsStayWithinTheWizard)
{
    Start();
    // Back at step 0 stays at 0.
    Press("buttonBackCalibrationRobot");
    EXPECT_EQ(Step(), 0);
    Actions sent = Press("buttonStartCalibration");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(1, false));

    // Set directly, since the walk cannot reach step 9 without a valid camera adoption.
    Access::CalibrationStep(*app) = 9;
    Press("buttonNextCalibrationRobot");
    // Next at the last step stays there.
    EXPECT_EQ(Step(), 9);
    sent = Press("buttonBackCalibrationRobot");
    EXPECT_EQ(Step(), 8);
    // Back from 9 shows step 8 without entering the camera calibration.
    EXPECT_TRUE(TextsOf(sent, "picture").empty());
    EXPECT_TRUE(app->visionTask.IsCameraCalibrationValid());
    sent = Press("buttonCancelCalibrationRobot");
    EXPECT_EQ(LastWizardVisible(sent), ShownAt(0, false));
}

// stepBefore is where the walk starts, elements is the one event pushed, stepAfter is the expected
// step and echoedX the X values expected back.
struct WalkCase {
    const char* name;
    int stepBefore;
    std::vector<tessara::AppUIElement> elements;
    int stepAfter;
    std::vector<double> echoedX;
};

TEST_F(Vision2DAppWizardTest, TheWalkStopsAtAButtonOfAnotherPanel)
{
    Start();
    // Elements are handled in order until a button of another panel: a button first stops
    // everything; a coordinate before it is still applied; a text state is passed over; a wizard
    // button before another is handled.
    const std::vector<WalkCase> cases = {
        {"another button first", 0, {Button("buttonAddColor"), Button("buttonStartCalibration")}, 0, {}},
        {"a coordinate, then another button", 2, {Number("PointCoordinateX", 5), Button("buttonAddColor")}, 2, {5}},
        {"a coordinate, then a wizard button",
         2,
         {Number("PointCoordinateX", 7), Button("buttonStartCalibration")},
         1,
         {7}},
        {"another state passed over", 0, {Text("ANote", "x"), Button("buttonStartCalibration")}, 1, {}},
        {"a wizard button, then another", 0, {Button("buttonStartCalibration"), Button("checkboxNone")}, 1, {}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from step 0; at step 0 Cancel changes nothing.
        Press("buttonCancelCalibrationRobot");
        if (c.stepBefore > 0) {
            WalkTo(c.stepBefore);
        }
        const Actions sent = Press(c.elements);
        EXPECT_EQ(Step(), c.stepAfter);
        EXPECT_EQ(NumbersOf(sent, "PointCoordinateX"), c.echoedX);
    }
}

}  // namespace
