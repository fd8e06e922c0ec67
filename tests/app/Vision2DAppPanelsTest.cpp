// The panel handlers through the fake controller: what each element changes in the task and what is answered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/StartupSettings.h"
#include "tests/app/ClientTestKit.h"
#include "tests/app/PanelsTestKit.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "tests/support/XmlWellFormed.h"

namespace {

using namespace panels_test;

// Used as a typed value that is not a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// PanelsFixture supplies the fields read at Start, together with Start, Handle, Task and
// FileAttribute.
class PanelsTest : public PanelsFixture {};

// --- Image filter ---------------------------------------------------------------

TEST_F(PanelsTest, ContrastStepsReachTheFileAndThePanel)
{
    // Ten minus presses: the first answer, 0.8, and the last, -1.0, fit steps of 0.2 down from 1.0
    // (1.0 - 10 * 0.2 = -1.0).
    Start();
    std::vector<double> sent;
    for (int i = 0; i < 10; ++i) {
        // NumbersOf gathers every numeric value the answer sends for the named element.
        const std::vector<double> step = NumbersOf(Handle({Button("buttonMinusContrast")}), "ContrastValue");
        sent.insert(sent.end(), step.begin(), step.end());
    }
    // Exactly one answered value per press.
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_DOUBLE_EQ(sent.front(), 0.8);
    EXPECT_DOUBLE_EQ(sent.back(), -1.0);
    EXPECT_NEAR(Task().GetFilterContrast(), -1.0, 1e-9);
    // Read with atof, because the file holds the contrast as text.
    EXPECT_NEAR(std::atof(FileAttribute("FilterConfiguration", "Contrast").c_str()), -1.0, 1e-9);

    // A button update that says NOT_CLICKED is a press all the same.
    EXPECT_EQ(NumbersOf(Handle({Button("buttonPlusBrightness", tessara::NOT_CLICKED)}), "BrightnessValue"),
              std::vector<double>{2});
    EXPECT_EQ(FileAttribute("FilterConfiguration", "Brightness"), "2");
}

TEST_F(PanelsTest, BlurStaysOddAndStopsAtOne)
{
    // Set before Start, so the value is in the file the task starts from.
    blurFactor = 4;
    Start();
    // An even size from the file is raised to the odd size the filter blurs with.
    EXPECT_EQ(NumbersOf(Handle({Button("buttonPlusGausBlur")}), "GausBlurValue"), std::vector<double>{7});
    EXPECT_EQ(FileAttribute("FilterConfiguration", "GausBlurFactor"), "7");
    EXPECT_EQ(NumbersOf(Handle({Button("buttonMinusGausBlur")}), "GausBlurValue"), std::vector<double>{5});
    EXPECT_EQ(NumbersOf(Handle({Button("buttonMinusGausBlur")}), "GausBlurValue"), std::vector<double>{3});
    EXPECT_EQ(NumbersOf(Handle({Button("buttonMinusGausBlur")}), "GausBlurValue"), std::vector<double>{1});
    // At 1 the minus press is refused: no value is sent, a line goes to stdout and the factor
    // stays 1.
    const std::vector<tessara::AppAction> refused = Handle({Button("buttonMinusGausBlur")});
    EXPECT_TRUE(NumbersOf(refused, "GausBlurValue").empty());
    EXPECT_TRUE(log->OutContains("GausBlur Out of Reach\n"));
    EXPECT_EQ(Task().GetFilterGausBlurFactor(), 1);
}

TEST_F(PanelsTest, EvenBlurMinusGivesTheOddSizeBelow)
{
    blurFactor = 4;
    Start();
    // 4 counts as 5, and minus takes 2 off, which gives 3.
    EXPECT_EQ(NumbersOf(Handle({Button("buttonMinusGausBlur")}), "GausBlurValue"), std::vector<double>{3});
}

TEST_F(PanelsTest, ResetFilterSetsOnesAndRebuilds)
{
    blurFactor = 5;
    contrast = 2.4;
    Start();
    // All three filter values go to 1 and are answered in a single values batch, and each is saved
    // to the file.
    const std::vector<tessara::AppAction> actions = Handle({Button("buttonResetFilter")});
    EXPECT_EQ(NumbersOf(actions, "ContrastValue").front(), 1);
    EXPECT_EQ(NumbersOf(actions, "BrightnessValue").front(), 1);
    EXPECT_EQ(NumbersOf(actions, "GausBlurValue").front(), 1);
    EXPECT_EQ(ValuesBatches(actions).size(), 1u);
    EXPECT_EQ(FileAttribute("FilterConfiguration", "Contrast"), "1");
    EXPECT_EQ(FileAttribute("FilterConfiguration", "Brightness"), "1");
    EXPECT_EQ(FileAttribute("FilterConfiguration", "GausBlurFactor"), "1");
}

TEST_F(PanelsTest, TypedFilterNumbersAreAnsweredWithTheValueInForce)
{
    contrast = 1.5;
    Start();
    // Each answered value is the one the task holds, not the one typed: contrast 3 gives 1.5,
    // brightness 40 gives 0, and a NaN blur gives 1.
    const std::vector<tessara::AppAction> actions =
        Handle({Number("BrightnessValue", 40), Number("ContrastValue", 3), Number("GausBlurValue", kNaN)});
    EXPECT_EQ(NumbersOf(actions, "ContrastValue"), std::vector<double>{1.5});
    EXPECT_EQ(NumbersOf(actions, "BrightnessValue"), std::vector<double>{0});
    EXPECT_EQ(NumbersOf(actions, "GausBlurValue"), std::vector<double>{1});
    EXPECT_DOUBLE_EQ(Task().GetFilterContrast(), 1.5);
    // A typed value equal to the one in force is not answered.
    EXPECT_TRUE(Handle({Number("ContrastValue", 1.5)}).empty());
}

// --- General settings -------------------------------------------------------------

TEST_F(PanelsTest, CameraSelectionOnlyWhenChanged)
{
    Start();
    // Port 0 is the one already in use, so there is no answer and no setCamPort line.
    EXPECT_TRUE(Handle({Dropdown("PortID", "0")}).empty());
    EXPECT_FALSE(log->OutContains("CameraApp: setCamPort."));

    // A new port is answered in one batch, logged with its number and stored in the task.
    std::vector<tessara::AppAction> batches = ValuesBatches(Handle({Dropdown("PortID", "2")}));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ChangeIn(batches[0], "PortID")->state().dropdown_state().selected_option(), "2");
    EXPECT_TRUE(log->OutContains("CameraApp: setCamPort.2"));
    EXPECT_EQ(Task().getCameraPort(), 2);

    batches = ValuesBatches(Handle({Dropdown("CameraFps", "Standard (15 fps)")}));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ChangeIn(batches[0], "CameraFps")->state().dropdown_state().selected_option(), "Standard (15 fps)");
    // "Standard (15 fps)" gives 15, and choosing it again gives no answer.
    EXPECT_EQ(Task().GetCameraFps(), 15);
    EXPECT_TRUE(Handle({Dropdown("CameraFps", "Standard (15 fps)")}).empty());
    // "Maximum" and any unknown label mean the driver's rate.
    Handle({Dropdown("CameraFps", "Maximum")});
    EXPECT_EQ(Task().GetCameraFps(), 0);

    // The quality profile is kept as its label text.
    batches = ValuesBatches(Handle({Dropdown("CameraQualityProfile", "Low (640x360)")}));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ChangeIn(batches[0], "CameraQualityProfile")->state().dropdown_state().selected_option(),
              "Low (640x360)");
    EXPECT_EQ(Task().GetCameraQualityProfileLabel(), "Low (640x360)");
    EXPECT_TRUE(Handle({Dropdown("CameraQualityProfile", "Low (640x360)")}).empty());
}

TEST_F(PanelsTest, CameraThatCannotOpenIsReportedAndTheAppGoesOn)
{
    Start();
    // A fake camera whose opening fails, with simulation mode off, so the port change really tries
    // to open it.
    FakeCameraDevice* camera = VisionTaskTestAccess::InstallFakeCamera(Task());
    camera->SetDefaultOpenResult(false);
    VisionTaskTestAccess::SimulationMode(Task()) = false;
    // The assert requires the picture to exist and to be removed here.
    ASSERT_TRUE(std::remove("./Data/NoCamera.bmp") == 0);

    const std::vector<tessara::AppAction> batches = ValuesBatches(Handle({Dropdown("PortID", "1")}));
    // The failure goes to stderr as a set-up error, not as an exception from the handler, and the
    // selection is still answered.
    EXPECT_TRUE(log->ErrContains("[Vision2DApp] Camera set-up failed: ")) << log->Err();
    EXPECT_FALSE(log->ErrContains("Exception in UI handler"));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ChangeIn(batches[0], "PortID")->state().dropdown_state().selected_option(), "1");

    // The reader goes on with the next event.
    EXPECT_EQ(NumbersOf(Handle({Button("buttonPlusContrast")}), "ContrastValue"), std::vector<double>{1.2});
    EXPECT_FALSE(app->stopRequested);
}

TEST_F(PanelsTest, NameIsUsedByObjectDetection)
{
    Start();
    // A typed name is stored in the task and under camera/Name in the file, with no answer sent.
    EXPECT_TRUE(Handle({Text("Name", "Kamera 7")}).empty());
    EXPECT_EQ(Task().GetCameraName(), "Kamera 7");
    EXPECT_EQ(FileAttribute("camera", "Name"), "Kamera 7");

    tessara::AppFunction call;
    call.set_name("Object_detection");
    call.set_call_id(11);
    // Object_detection with a cam_name equal to the typed name writes its result and prints no
    // different-name line.
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"cam_name", "Kamera 7"},
                                      {"TargetPosition", "pose"},
                                      {"ModelClass", "cls"}}) {
        tessara::AppFunction::Parameter* parameter = call.add_parameters();
        parameter->set_name(name);
        parameter->set_string_value(value);
    }
    controller->PushFunctionCall(call);
    EXPECT_TRUE(controller->WaitForCalls(FakeController::Call::SetProgramVariables, 1));
    EXPECT_FALSE(log->OutContains("Kestrix has a different Name"));
}

// Whether "Object_detection" with this cam_name wrote the result: true when
// it was answered, false when it reported the different name.
bool AnsweredFor(FakeController& controller, LogCapture& log, long long callId, const std::string& camName)
{
    tessara::AppFunction call;
    call.set_name("Object_detection");
    call.set_call_id(callId);
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"cam_name", camName},
                                      {"TargetPosition", "pose"},
                                      {"ModelClass", "cls"}}) {
        tessara::AppFunction::Parameter* parameter = call.add_parameters();
        parameter->set_name(name);
        parameter->set_string_value(value);
    }
    // Counted before the push, so any write request that arrives later belongs to this call.
    const std::size_t writesBefore = controller.SetProgramVariablesRequests().size();
    log.Clear();
    controller.PushFunctionCall(call);
    // Waits until the call id shows up among the done functions of any action the app sent.
    const bool reported = WaitFor([&] {
        for (const tessara::AppAction& action : controller.Actions()) {
            for (long long done : action.done_functions()) {
                if (done == callId) {
                    return true;
                }
            }
        }
        return false;
    });
    EXPECT_TRUE(reported) << "call " << callId << " not reported done";
    const bool wrote = controller.SetProgramVariablesRequests().size() > writesBefore;
    const bool refused = log.OutContains("Kestrix has a different Name\n");
    // Exactly one of the two must hold: either the result was written, or the different-name line
    // was printed.
    EXPECT_NE(wrote, refused) << "call " << callId;
    return wrote && !refused;
}

TEST_F(PanelsTest, NameTheFileCannotHoldIsKeptAsWrittenBeforeAndAfterARestart)
{
    Start();
    // Split into two literals because a hex escape takes every hex digit that follows, and "b" is
    // one. The same holds for kept.
    const std::string typed = "a\x01"
                              "b";
    const std::string kept = "a\xEF\xBF\xBD"
                             "b";
    // The typed name is answered, stored and saved in the form kept, not as typed.
    EXPECT_EQ(TextsOf(Handle({Text("Name", typed)}), "Name"), std::vector<std::string>{kept});
    EXPECT_EQ(Task().GetCameraName(), kept);
    EXPECT_EQ(FileAttribute("camera", "Name"), kept);
    // Binary mode reads the file's bytes unchanged for the well-formedness check.
    std::ifstream file("tessara.xml", std::ios::binary);
    EXPECT_EQ(XmlWellFormedFault(std::string(std::istreambuf_iterator<char>(file), {})), "");
    // Only the kept form is accepted as the camera name; the typed form is refused.
    EXPECT_TRUE(AnsweredFor(*controller, *log, 21, kept));
    EXPECT_FALSE(AnsweredFor(*controller, *log, 22, typed));

    // The program started again in the same folder, named from the file.
    app.reset();
    controller = std::make_unique<FakeController>();
    app = std::make_unique<Vision2DApp>(controller->Address());
    app->Connect();
    ASSERT_TRUE(controller->WaitForStreamOpen());
    StartupSettings startup;
    // The name is read back from the file, as a startup would do, and the task is initialised with
    // it.
    startup.readXML("tessara.xml");
    EXPECT_EQ(startup.name, kept);
    app->visionTask.Init(detectorType, startup.name, 0, 0, true, kSimulationPicture, "tessara.xml");
    EXPECT_TRUE(AnsweredFor(*controller, *log, 23, kept));
    EXPECT_FALSE(AnsweredFor(*controller, *log, 24, typed));
}

TEST_F(PanelsTest, NameEndsAtANulAsTheFileEndsIt)
{
    Start();
    // The length 5 keeps the NUL and the "7" in the string. The literals are split so that "\0"
    // and "7" do not form a single octal escape.
    EXPECT_EQ(TextsOf(Handle({Text("Name", std::string("cam\0"
                                                       "7",
                                                       5))}),
                      "Name"),
              std::vector<std::string>{"cam"});
    EXPECT_EQ(FileAttribute("camera", "Name"), "cam");
    // Only "cam" is taken as the camera name; the full five-character name is refused.
    EXPECT_TRUE(AnsweredFor(*controller, *log, 31, "cam"));
    EXPECT_FALSE(AnsweredFor(*controller, *log, 32,
                             std::string("cam\0"
                                         "7",
                                         5)));
}

// --- Classes and contour ------------------------------------------------------------

TEST_F(PanelsTest, ClassSelectionRebuildsOnceAfterTheWholeEvent)
{
    Start();
    // "checkBoxFilterObjectSizeContour" sorts after the selector: the one
    // rebuild must come after it to show class 2 without the area filter.
    const std::vector<tessara::AppAction> actions =
        Handle({Checkbox("checkBoxFilterObjectSizeContour", false), Dropdown("ObjectClassSelector", "Class 2")});
    // The rebuild clears the result text of the contour save.
    EXPECT_EQ(TextsOf(actions, "resultSaveContour"), std::vector<std::string>{""});
    const std::vector<tessara::AppAction> batches = ValuesBatches(actions);
    // Both changes are answered together in one batch.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ChangeIn(batches[0], "ObjectClassSelector")->state().dropdown_state().selected_option(), "Class 2");
    EXPECT_EQ(ChangeIn(batches[0], "checkBoxFilterObjectSizeContour")->state().checkbox_state(), tessara::UNCHECKED);
    EXPECT_EQ(Task().GetSelectedObjectClassId(), 2);

    // The class already selected: nothing.
    EXPECT_TRUE(Handle({Dropdown("ObjectClassSelector", "Class 2")}).empty());
}

TEST_F(PanelsTest, SelectorTextBeyondIntSelectsNothing)
{
    Start();
    const std::vector<tessara::AppAction> actions =
        Handle({Dropdown("ObjectClassSelector", "Class 12345678901"), Number("OffsetX", 7)});
    // No answer at all, and the class stays 1.
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(Task().GetSelectedObjectClassId(), 1);
    EXPECT_FALSE(log->ErrContains("Exception in UI handler"));
    // The later handlers of the event ran.
    EXPECT_DOUBLE_EQ(Task().getParameter("OffsetX"), 7);
}

TEST_F(PanelsTest, LastEnabledClassCannotBeDisabled)
{
    // A single default class, so unchecking it would leave no class enabled.
    classes = {ClassSpec{}};
    Start();
    // Refused by sending the checkbox back as checked, with no rebuild.
    const std::vector<tessara::AppAction> actions = Handle({Checkbox("checkboxClassEnabled", false)});
    EXPECT_EQ(CheckboxesOf(actions, "checkboxClassEnabled"), std::vector<bool>{true});
    EXPECT_TRUE(ValuesBatches(actions).empty());
    EXPECT_TRUE(Task().GetObjectClassProfiles()[0].enabled);
}

TEST_F(PanelsTest, DisablingAnotherClassIsTaken)
{
    Start();
    // With the default classes, disabling the first one is accepted without an answer.
    const std::vector<tessara::AppAction> actions = Handle({Checkbox("checkboxClassEnabled", false)});
    EXPECT_TRUE(CheckboxesOf(actions, "checkboxClassEnabled").empty());
    EXPECT_FALSE(Task().GetObjectClassProfiles()[0].enabled);
}

TEST_F(PanelsTest, ShapeTestNeedsAReferenceContour)
{
    classes = {ClassSpec{1, true, true, 0, 10, true}};
    Start();
    // With no reference contour saved, checking is refused: the checkbox is sent back unchecked
    // together with a hint.
    const std::vector<tessara::AppAction> checked = Handle({Checkbox("checkboxTestContours", true)});
    EXPECT_EQ(CheckboxesOf(checked, "checkboxTestContours"), std::vector<bool>{false});
    EXPECT_EQ(TextsOf(checked, "checkboxTestContoursHint"),
              std::vector<std::string>{"Save a reference contour first."});
    EXPECT_TRUE(ValuesBatches(checked).empty());

    // Unchecking is taken and sets TestContours to 0.
    Handle({Checkbox("checkboxTestContours", false)});
    EXPECT_EQ(Task().GetDetectorParameter("TestContours"), 0);
}

TEST_F(PanelsTest, SaveContourInSimulationMode)
{
    Start();
    // In simulation mode the press is logged and answered with a message instead of a saved
    // contour.
    const std::vector<tessara::AppAction> actions = Handle({Button("buttonSaveContour")});
    EXPECT_TRUE(log->OutContains("Button Save contour\n"));
    EXPECT_EQ(TextsOf(actions, "resultSaveContour"),
              std::vector<std::string>{"Reference contour cannot be saved in simulation mode."});
}

TEST_F(PanelsTest, ContourNumbersAreAnsweredWithTheKeptValue)
{
    Start();
    // Above the largest area: refused, the field shows the kept 50.
    std::vector<tessara::AppAction> actions = Handle({Number("MinAreaValue", 300000)});
    EXPECT_EQ(NumbersOf(actions, "MinAreaValue"), std::vector<double>{50});
    EXPECT_EQ(Task().GetDetectorParameter("MinArea"), 50);

    // Accepted as typed: nothing is sent back.
    EXPECT_TRUE(Handle({Number("MaxAreaValue", 90000)}).empty());
    EXPECT_EQ(Task().GetDetectorParameter("MaxArea"), 90000);

    // Not a number: not applied, answered with the kept bound.
    actions = Handle({Number("ColorMaxH", kNaN)});
    EXPECT_EQ(NumbersOf(actions, "ColorMaxH"), std::vector<double>{10});
    EXPECT_EQ(Task().GetDetectorParameter("ColorMaxH"), 10);

    actions = Handle({Number("ColorMinS", -std::numeric_limits<double>::infinity())});
    EXPECT_EQ(NumbersOf(actions, "ColorMinS"), std::vector<double>{200});

    // Any finite match value is taken.
    EXPECT_TRUE(Handle({Number("MaxContourMatchValue", 0.05)}).empty());
    EXPECT_DOUBLE_EQ(Task().GetDetectorParameter("MaxContourMatchValue"), 0.05);
}

TEST_F(PanelsTest, ColourNamesOnly)
{
    classes = {ClassSpec{1, true, true, 0, 10, true}};
    Start();
    // Detector parameter names given as a colour change nothing and get no answer.
    EXPECT_TRUE(Handle({Dropdown("color", "TestContours")}).empty());
    EXPECT_TRUE(Handle({Dropdown("color", "MinArea")}).empty());
    EXPECT_EQ(Task().GetDetectorParameter("TestContours"), 1);
    EXPECT_EQ(Task().GetDetectorParameter("MinArea"), 50);

    // A colour name sets the hue bounds, answered in one batch. For "blue" the upper hue is above
    // 100.
    const std::vector<tessara::AppAction> batches = ValuesBatches(Handle({Dropdown("color", "blue")}));
    ASSERT_EQ(batches.size(), 1u);
    const double maxH = Task().GetDetectorParameter("ColorMaxH");
    EXPECT_GT(maxH, 100);
    EXPECT_EQ(ChangeIn(batches[0], "ColorMaxH")->state().numberfield_state().current_number(), maxH);
}

TEST_F(PanelsTest, ShowHsvChangesOnlyTheVisibility)
{
    Start();
    // Exactly one action, and it makes the HSV group visible.
    const std::vector<tessara::AppAction> actions = Handle({Checkbox("checkboxShowHSV", true)});
    ASSERT_EQ(actions.size(), 1u);
    const tessara::AppUIElement* group = ChangeIn(actions[0], "GroupHSVValues");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->is_visible());
}

// --- Pictures and region ---------------------------------------------------------------

TEST_F(PanelsTest, TurnsCarryTheRegion)
{
    Start();
    // The region is StartX 100, StartY 50, WidthX 200, WidthY 100.
    std::vector<tessara::AppAction> batches = ValuesBatches(Handle({Button("buttonTurnRight")}));
    EXPECT_EQ(Task().GetFilterRotation(), 1);
    ASSERT_EQ(batches.size(), 1u);
    // (100, 50, 200, 100) in 960x540 turned a quarter clockwise in 540x960.
    EXPECT_EQ(ChangeIn(batches[0], "StartX")->state().numberfield_state().current_number(), 390);
    EXPECT_EQ(ChangeIn(batches[0], "StartY")->state().numberfield_state().current_number(), 100);
    EXPECT_EQ(ChangeIn(batches[0], "WidthX")->state().numberfield_state().current_number(), 100);
    EXPECT_EQ(ChangeIn(batches[0], "WidthY")->state().numberfield_state().current_number(), 200);

    Handle({Button("buttonTurnLeft")});
    EXPECT_EQ(Task().GetFilterRotation(), 0);
    Handle({Button("buttonTurnLeft")});
    // Turning left from 0 wraps the rotation to 3.
    EXPECT_EQ(Task().GetFilterRotation(), 3);
    Handle({Button("buttonTurnRight")});
    EXPECT_EQ(Task().GetFilterRotation(), 0);
    // Back at rotation 0, the region is as it was before the turns.
    EXPECT_EQ(Task().GetSelectedClassImageFilterParameter("StartX"), 100);
    EXPECT_EQ(Task().GetSelectedClassImageFilterParameter("WidthY"), 100);
}

TEST_F(PanelsTest, RegionNumbersAreAnsweredWithTheKeptValue)
{
    Start();
    // Truncated before it reaches the task: the field shows 10.
    EXPECT_EQ(NumbersOf(Handle({Number("StartX", 10.7)}), "StartX"), std::vector<double>{10});
    EXPECT_EQ(Task().GetSelectedClassImageFilterParameter("StartX"), 10);
    // The height goes unrounded to the task, which keeps 11.
    EXPECT_EQ(NumbersOf(Handle({Number("WidthY", 10.7)}), "WidthY"), std::vector<double>{11});
    // Not a number: not applied, answered with the kept width.
    EXPECT_EQ(NumbersOf(Handle({Number("WidthX", kNaN)}), "WidthX"), std::vector<double>{200});
    // Accepted as typed: nothing is sent back.
    EXPECT_TRUE(Handle({Number("WidthX", 150)}).empty());
    // Past the picture: clamped by the task.
    const std::vector<double> clamped = NumbersOf(Handle({Number("StartY", 5000)}), "StartY");
    ASSERT_EQ(clamped.size(), 1u);
    EXPECT_EQ(clamped[0], Task().GetSelectedClassImageFilterParameter("StartY"));
    // 540 is the picture height at rotation 0.
    EXPECT_LT(clamped[0], 540);
    // Beyond int: clamped in double before truncating, then by the task.
    const std::vector<double> huge = NumbersOf(Handle({Number("StartX", 1e300)}), "StartX");
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0], Task().GetSelectedClassImageFilterParameter("StartX"));
    // 960 is the picture width at rotation 0.
    EXPECT_LT(huge[0], 960);
}

TEST_F(PanelsTest, RegionCheckboxesActAsOneSwitch)
{
    Start();
    // Checking one end of the region answers by unchecking the other end.
    std::vector<tessara::AppAction> actions = Handle({Checkbox("clickImageEnd", true)});
    EXPECT_EQ(CheckboxesOf(actions, "clickImageStart"), std::vector<bool>{false});
    actions = Handle({Checkbox("clickImageStart", true)});
    EXPECT_EQ(CheckboxesOf(actions, "clickImageEnd"), std::vector<bool>{false});
    // RemoveBackground is stored as 1 with no answer.
    EXPECT_TRUE(Handle({Checkbox("clickRemoveBackground", true)}).empty());
    EXPECT_EQ(Task().GetSelectedClassImageFilterParameter("RemoveBackground"), 1);
}

TEST_F(PanelsTest, SelectorThenAddColourInOneEvent)
{
    Start();
    Task().SetFilterPickedColor(cv::Vec3i(120, 230, 230));
    // Upper-case names sort first: class 2 is selected, then it takes the colour.
    const std::vector<tessara::AppAction> actions =
        Handle({Button("buttonAddColor"), Dropdown("ObjectClassSelectorImages", "Class 2")});
    EXPECT_EQ(Task().GetSelectedObjectClassId(), 2);
    // Class 2's colour bounds grow to take in hue 120, while class 1 keeps its upper hue of 10.
    EXPECT_GE(Task().GetDetectorParameter("ColorMaxH"), 120);
    EXPECT_EQ(Task().GetObjectClassProfiles()[0].contourSettings.colorMaxH, 10);
    EXPECT_FALSE(ValuesBatches(actions).empty());
}

TEST_F(PanelsTest, ResetColourKeepsTheClass)
{
    Start();
    // The selected class stays 1. Only class 1 loses its contour selection, and class 2 keeps its
    // own.
    Handle({Button("buttonResetColor")});
    EXPECT_EQ(Task().GetSelectedObjectClassId(), 1);
    EXPECT_FALSE(Task().GetObjectClassProfiles()[0].hasContourSelection);
    EXPECT_TRUE(Task().GetObjectClassProfiles()[1].hasContourSelection);
}

TEST_F(PanelsTest, PictureChoiceRebuilds)
{
    Start();
    // Choosing a picture is answered in one batch that carries the choice.
    const std::vector<tessara::AppAction> batches = ValuesBatches(Handle({Dropdown("picture", "filtered")}));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ChangeIn(batches[0], "picture")->state().dropdown_state().selected_option(), "filtered");
}

// --- Offsets ----------------------------------------------------------------------------

TEST_F(PanelsTest, OffsetsAndAngleRange)
{
    Start();
    // Typed offsets are accepted silently. A NaN OffsetY is answered with the kept value, 0.
    EXPECT_TRUE(Handle({Number("OffsetX", 12.5), Number("OffsetAngle", -30)}).empty());
    EXPECT_DOUBLE_EQ(Task().getParameter("OffsetX"), 12.5);
    EXPECT_DOUBLE_EQ(Task().getParameter("OffsetAngle"), -30);
    EXPECT_EQ(NumbersOf(Handle({Number("OffsetY", kNaN)}), "OffsetY"), std::vector<double>{0});

    // The angle labels set AngleRange: "0-90 degrees" gives 90 and "no angle" gives 0.
    Handle({Dropdown("angleCombo", "0-90 degrees")});
    EXPECT_EQ(Task().GetDetectorParameter("AngleRange"), 90);
    Handle({Dropdown("angleCombo", "no angle")});
    EXPECT_EQ(Task().GetDetectorParameter("AngleRange"), 0);
    Handle({Dropdown("angleCombo", "0-45 degrees")});
    EXPECT_EQ(Task().GetDetectorParameter("AngleRange"), 360);
}

}  // namespace
