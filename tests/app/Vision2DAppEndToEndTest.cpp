// End-to-end tests: the program kestrix as a child process in a demo folder against the fake controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "datatypes/Matrix44.h"
#include "tests/app/Vision2DAppTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DemoScene.h"
#include "tests/support/FakeController.h"
#include "tests/support/TempWorkDir.h"

namespace {

// Upper bound for each wait on the child: reaching the first picture, the first refresh and the
// program's exit.
constexpr std::chrono::milliseconds kRunLimit{60000};

class Vision2DAppEndToEndTest : public TempWorkDir {
protected:
    // Each test gets a prepared demo folder and a new FakeController before Start. A test may
    // therefore change or remove files first.
    void SetUp() override
    {
        TempWorkDir::SetUp();
        DemoScene::Prepare(Dir());
        controller = std::make_unique<FakeController>();
    }
    void TearDown() override
    {
        // The child is released first, then the controller it connects to, and the working
        // directory last.
        child.reset();
        controller.reset();
        TempWorkDir::TearDown();
    }

    void Start()
    {
        // The program runs inside the test directory and receives the controller's address as its
        // only argument.
        child = std::make_unique<ChildProcess>(Dir(), KESTRIX_PROGRAM, std::vector<std::string>{controller->Address()});
    }

    // Returns true as soon as any recorded action holds a live picture, but also once the child
    // has exited. Callers check Running afterwards to tell the two apart.
    bool WaitForLivePicture()
    {
        return WaitFor(
            [&] {
                for (const tessara::AppAction& action : controller->Actions()) {
                    if (!app_test::LivePicture(action).empty()) {
                        return true;
                    }
                }
                return !child->Running();
            },
            kRunLimit);
    }

    std::unique_ptr<FakeController> controller;
    std::unique_ptr<ChildProcess> child;
};

// The first action holding a change of that name with the given kind of content.
const tessara::AppAction* First(const std::vector<tessara::AppAction>& actions,
                                const std::function<bool(const tessara::AppAction&)>& match)
{
    // The returned pointer points into actions, so it is only usable while that vector lives. It
    // is null when nothing matches.
    for (const tessara::AppAction& action : actions) {
        if (match(action)) {
            return &action;
        }
    }
    return nullptr;
}

TEST_F(Vision2DAppEndToEndTest, TheDemoSceneFromStartToDisconnect)
{
    Start();
    ASSERT_TRUE(WaitForLivePicture()) << child->Err();
    // The first refresh sends the values and both visibility batches after its picture.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<tessara::AppAction> sent = controller->Actions();
            // The values batch is recognised by its ContrastValue change and the two visibility
            // batches by their sizes. An exited child also ends the wait, which the next assertion
            // then reports with the child's output.
            return (First(sent, [](const tessara::AppAction& a) { return ChangeIn(a, "ContrastValue"); }) &&
                    First(sent, [](const tessara::AppAction& a) { return a.ui_changes_size() == 77; }) &&
                    First(sent, [](const tessara::AppAction& a) { return a.ui_changes_size() == 24; })) ||
                   !child->Running();
        },
        kRunLimit));
    ASSERT_TRUE(child->Running()) << child->Out() << child->Err();

    // A call with id 41 whose four parameters name the program variables the detection results are
    // written to: pos, cls, ang and scl.
    tessara::AppFunction function;
    function.set_name("Object_detection");
    function.set_call_id(41);
    for (const auto& [name, variable] :
         std::vector<std::pair<std::string, std::string>>{{"TargetPosition", "pos"},
                                                          {"ModelClass", "cls"},
                                                          {"ObjectAngleDeg", "ang"},
                                                          {"ObjectScalePercent", "scl"}}) {
        tessara::AppFunction::Parameter& parameter = *function.add_parameters();
        parameter.set_name(name);
        parameter.set_string_value(variable);
    }
    controller->PushFunctionCall(function);
    // Waits with the default limit until any action reports a done or failed function.
    ASSERT_TRUE(WaitFor([&] {
        return First(controller->Actions(), [](const tessara::AppAction& a) {
                   return a.done_functions_size() > 0 || a.failed_functions_size() > 0;
               }) != nullptr;
    }));
    // The disconnect request must make the child exit on its own with status 0 and print both
    // lines checked below.
    controller->PushDisconnectRequest("test finished");
    const ChildProcess::Result result = child->Wait(kRunLimit);
    EXPECT_FALSE(result.killed);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("Server requested disconnect, reason: test finished\n"), std::string::npos);
    EXPECT_NE(result.out.find("Kestrix stopped\n"), std::string::npos);

    const std::vector<tessara::AppAction> actions = controller->Actions();
    // The first refresh publishes the values and both visibility batches.
    const tessara::AppAction* values =
        First(actions, [](const tessara::AppAction& a) { return ChangeIn(a, "ContrastValue") != nullptr; });
    // Lists each action as changes/done functions plus its first element name. It is printed only
    // if the values batch is missing.
    std::string summary;
    for (const tessara::AppAction& action : actions) {
        summary += std::to_string(action.ui_changes_size()) + "/" + std::to_string(action.done_functions_size()) +
                   (action.ui_changes_size() > 0 ? ":" + action.ui_changes(0).element_name() : "") + " ";
    }
    ASSERT_NE(values, nullptr) << summary << "\n" << result.out << result.err;
    ASSERT_NE(ChangeIn(*values, "Name"), nullptr);
    EXPECT_EQ(ChangeIn(*values, "Name")->state().textfield_state().current_text(), DemoScene::kCameraName);
    EXPECT_EQ(ChangeIn(*values, "CameraQualityProfile")->state().dropdown_state().selected_option(),
              "Standard (960x540)");
    EXPECT_NE(First(actions, [](const tessara::AppAction& a) { return a.ui_changes_size() == 77; }), nullptr);
    EXPECT_NE(First(actions, [](const tessara::AppAction& a) { return a.ui_changes_size() == 24; }), nullptr);
    const tessara::AppAction* live =
        First(actions, [](const tessara::AppAction& a) { return !app_test::LivePicture(a).empty(); });
    ASSERT_NE(live, nullptr);
    const std::string bytes = app_test::LivePicture(*live);
    const cv::Mat picture = cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    EXPECT_EQ(picture.size(), cv::Size(640, 480));
    EXPECT_EQ(ChangeIn(*live, "shownImage")->state().image_state().image_data().width(), 640U);
    ASSERT_NE(ChangeIn(*live, "ClassOverviewRow1"), nullptr);

    // Class 1 near one bar's robot position.
    std::map<std::string, tessara::ProgramVariable> written;
    // Later requests overwrite earlier ones by name, so written holds the last value of each
    // variable.
    for (const tessara::SetProgramVariablesRequest& request : controller->SetProgramVariablesRequests()) {
        for (const tessara::ProgramVariable& variable : request.variables()) {
            written[variable.name()] = variable;
        }
    }
    ASSERT_EQ(written.count("cls"), 1U);
    EXPECT_EQ(written["cls"].number(), 1);
    ASSERT_TRUE(written["pos"].position().has_cartesian());
    const App::DataTypes::Matrix44 pose(written["pos"].position().cartesian());
    double nearest = 1e9;
    for (const DemoScene::Bar& bar : DemoScene::Bars()) {
        const cv::Point2f robot = DemoScene::RobotPosition(bar.center);
        // Entries 3 and 7 of the written pose are compared with each bar's robot x and y. The
        // closest bar must lie within 30.
        nearest = std::min(nearest, std::hypot(pose.values[3] - robot.x, pose.values[7] - robot.y));
    }
    EXPECT_LT(nearest, 30.0) << pose.values[3] << ", " << pose.values[7];
    // The scale result must exceed 50.
    EXPECT_GT(written["scl"].number(), 50);
    // The done report carries the call id 41 that was pushed with the call.
    EXPECT_EQ(
        First(actions, [](const tessara::AppAction& a) { return a.done_functions_size() == 1; })->done_functions(0),
        41);
}

TEST_F(Vision2DAppEndToEndTest, AStreamEndedAtOnceEndsTheProgramNormally)
{
    // The stream is ended with OK before the child even starts, so the program meets the end on
    // its first pass.
    controller->EndStream(grpc::Status::OK);
    Start();
    const ChildProcess::Result result = child->Wait(kRunLimit);
    EXPECT_FALSE(result.killed);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The first pass still ran before the loop saw the stop flag.
    EXPECT_NE(result.out.find("CamperaApp: Initialized\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Kestrix stopped\n"), std::string::npos);
}

TEST_F(Vision2DAppEndToEndTest, AMissingSimulationPictureEndsWithStatus255)
{
    // Without the scene picture the vision task throws. The child must exit with 255, print the
    // exception, skip its stopped line and still report the disconnect.
    std::filesystem::remove(std::string(DemoScene::kScenePicture));
    Start();
    const ChildProcess::Result result = child->Wait(kRunLimit);
    EXPECT_FALSE(result.killed);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_NE(result.err.find("Exception: VisionTask: Could not load simulation image file './Data/DemoScene.bmp'\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Kestrix stopped"), std::string::npos);
    EXPECT_NE(result.out.find("App 'Kestrix' disconnected\n"), std::string::npos);
}

TEST_F(Vision2DAppEndToEndTest, AFileSayingBlobIsPrintedYetTheContourDetectorRuns)
{
    // The settings name Blob as the detector. The program prints that, but the published values
    // hold ColorMinH and lack MinThreshold.
    WriteFile("tessara.xml", DemoScene::SettingsXml("Blob"));
    Start();
    ASSERT_TRUE(WaitFor(
        [&] {
            return First(controller->Actions(),
                         [](const tessara::AppAction& a) { return ChangeIn(a, "ContrastValue") != nullptr; }) !=
                       nullptr ||
                   !child->Running();
        },
        kRunLimit));
    // The disconnect is pushed only after the values appear or the child has gone.
    controller->PushDisconnectRequest("test finished");
    const ChildProcess::Result result = child->Wait(kRunLimit);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("Detector Type:Blob\n"), std::string::npos);
    const std::vector<tessara::AppAction> actions = controller->Actions();
    const tessara::AppAction* values =
        First(actions, [](const tessara::AppAction& a) { return ChangeIn(a, "ContrastValue") != nullptr; });
    ASSERT_NE(values, nullptr);
    EXPECT_NE(ChangeIn(*values, "ColorMinH"), nullptr);
    EXPECT_EQ(ChangeIn(*values, "MinThreshold"), nullptr);
}

}  // namespace
