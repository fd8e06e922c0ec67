// The client operations as the fake controller receives them: UI setters on
// the stream, and the blocking calls with their answers and failures.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/app/ClientTestKit.h"
#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"

namespace {

using client_test::RecordingClient;
using Call = FakeController::Call;

// Shared fixture: every test builds its own RecordingClient pointed at controller.Address(), so no
// client state carries over from one test to the next.
class AppClientCallsTest : public TempWorkDir {
protected:
    // Collects what the client writes as error lines; tests compare ErrLines() exactly, so an
    // extra or reordered line fails them.
    LogCapture log;
    // Fake peer: records every stream action and every request, and answers the blocking calls
    // with whatever the test primed through its Answer methods.
    FakeController controller;
};

// Used only to make failure output readable; equality is decided by serialized bytes or by
// MessageDifferencer.
std::string Text(const google::protobuf::Message& message) { return message.ShortDebugString(); }

// Builds an expected stream action from the client's app name and exactly one UI element filled by
// the callback, so a setter that sends extra elements fails the byte comparison.
tessara::AppAction ActionWith(const std::function<void(tessara::AppUIElement&)>& fill)
{
    tessara::AppAction action;
    action.set_app_name("Kestrix");
    fill(*action.add_ui_changes());
    return action;
}

// Expected action for SetNumber on the one number field that all rounding cases use; the number
// passed here is already the rounded value.
tessara::AppAction NumberAction(double number)
{
    return ActionWith([number](tessara::AppUIElement& e) {
        e.set_element_name("ExposureValue");
        e.mutable_state()->mutable_numberfield_state()->set_current_number(number);
    });
}

// expected is a factory rather than a message, so each GetParam().expected() call builds a fresh
// action; name only labels the case in output.
struct SetterCase {
    const char* name;
    std::function<void(App::AppClient&)> send;
    std::function<tessara::AppAction()> expected;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class UiSetterTest : public AppClientCallsTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(UiSetterTest, ControllerReceivesOneAction)
{
    // The setters travel on the stream, so the client must Connect and the fake must report the
    // stream open before anything is sent.
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    GetParam().send(client);
    // Waits for at least one action; the size check that follows rules out a second action sent
    // for the same setter.
    ASSERT_TRUE(controller.WaitForActions(1));
    const std::vector<tessara::AppAction> actions = controller.Actions();
    ASSERT_EQ(actions.size(), 1u);
    // Equal bytes, not just equal values: -0.0 and 0.0 or an unset and an empty member differ.
    EXPECT_EQ(actions[0].SerializeAsString(), GetParam().expected().SerializeAsString())
        << Text(actions[0]) << "\nexpected: " << Text(GetParam().expected());
}

INSTANTIATE_TEST_SUITE_P(
    Setters, UiSetterTest,
    ::testing::Values(
        SetterCase{"NumberRoundsUp", [](App::AppClient& c) { c.SetNumber("ExposureValue", 12.3456); },
                   [] { return NumberAction(12.35); }},
        SetterCase{"NumberHalfAwayFromZero", [](App::AppClient& c) { c.SetNumber("ExposureValue", 0.125); },
                   [] { return NumberAction(0.13); }},
        SetterCase{"NegativeHalfAwayFromZero", [](App::AppClient& c) { c.SetNumber("ExposureValue", -0.125); },
                   [] { return NumberAction(-0.13); }},
        // 1.005 * 100 lies just below 100.5 in double precision.
        SetterCase{"NumberJustBelowHalf", [](App::AppClient& c) { c.SetNumber("ExposureValue", 1.005); },
                   [] { return NumberAction(1.0); }},
        SetterCase{"NumberAlreadyRound", [](App::AppClient& c) { c.SetNumber("ExposureValue", -7.5); },
                   [] { return NumberAction(-7.5); }},
        SetterCase{"Text", [](App::AppClient& c) { c.SetText("StatusValue", "ready"); },
                   [] {
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("StatusValue");
                           e.mutable_state()->mutable_textfield_state()->set_current_text("ready");
                       });
                   }},
        SetterCase{"EmptyTextKeepsState", [](App::AppClient& c) { c.SetText("StatusValue", ""); },
                   [] {
                       // mutable_textfield_state creates the text-field state without setting any
                       // text, so an empty string is expected to still send an empty text-field
                       // state rather than leave the state out.
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("StatusValue");
                           e.mutable_state()->mutable_textfield_state();
                       });
                   }},
        SetterCase{"CheckboxOff", [](App::AppClient& c) { c.SetCheckboxState("checkboxInvert", false); },
                   [] {
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("checkboxInvert");
                           e.mutable_state()->set_checkbox_state(tessara::UNCHECKED);
                       });
                   }},
        SetterCase{"CheckboxOn", [](App::AppClient& c) { c.SetCheckboxState("checkboxInvert", true); },
                   [] {
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("checkboxInvert");
                           e.mutable_state()->set_checkbox_state(tessara::CHECKED);
                       });
                   }},
        SetterCase{"Hidden", [](App::AppClient& c) { c.SetUIVisibility("PanelCalib", false); },
                   [] {
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("PanelCalib");
                           // Only visibility is set and no state member is created, so a setter
                           // that also sent a state would give different bytes.
                           e.set_is_visible(false);
                       });
                   }},
        SetterCase{"DropdownWithoutOptions", [](App::AppClient& c) { c.SetDropDownState("picture", "overview"); },
                   [] {
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("picture");
                           // No options are added, so the expected dropdown state carries only the
                           // selected option.
                           e.mutable_state()->mutable_dropdown_state()->set_selected_option("overview");
                       });
                   }},
        SetterCase{"DropdownWithOptions",
                   [](App::AppClient& c) {
                       // The options are expected in the order given, with the selected option set
                       // alongside them.
                       c.SetDropDownState("picture", "b", {"a", "b", "c"});
                   },
                   [] {
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("picture");
                           tessara::DropdownState& d = *e.mutable_state()->mutable_dropdown_state();
                           d.add_options("a");
                           d.add_options("b");
                           d.add_options("c");
                           d.set_selected_option("b");
                       });
                   }},
        SetterCase{"Picture",
                   [](App::AppClient& c) {
                       // sizeof counts all five bytes, including the zero byte in the middle, so
                       // the client has to go by the length argument rather than stop at a zero
                       // byte.
                       const unsigned char jpeg[] = {0xFF, 0xD8, 0x00, 0xFF, 0xD9};
                       c.SetImage("shownImage", 640, 480, jpeg, sizeof jpeg,
                                  tessara::ImageState_ImageData_ImageEncoding_JPEG);
                   },
                   [] {
                       return ActionWith([](tessara::AppUIElement& e) {
                           e.set_element_name("shownImage");
                           tessara::ImageState_ImageData& i =
                               *e.mutable_state()->mutable_image_state()->mutable_image_data();
                           // The explicit length 5 keeps the embedded zero byte in the expected
                           // data; building the string from a plain C string would stop before it.
                           i.set_data(std::string("\xFF\xD8\x00\xFF\xD9", 5));
                           i.set_width(640);
                           i.set_height(480);
                       });
                   }},
        SetterCase{"FunctionDone", [](App::AppClient& c) { c.SendFunctionDone(-1); },
                   [] {
                       // Function reports carry no UI element, so this action is built by hand
                       // instead of through ActionWith; a negative call id is expected to pass
                       // through unchanged.
                       tessara::AppAction a;
                       a.set_app_name("Kestrix");
                       a.add_done_functions(-1);
                       return a;
                   }},
        SetterCase{"FunctionFailed", [](App::AppClient& c) { c.SendFunctionFailed(7, "no"); },
                   [] {
                       // Call id and reason are expected together in a single FailedFunction
                       // entry.
                       tessara::AppAction a;
                       a.set_app_name("Kestrix");
                       tessara::FailedFunction& f = *a.add_failed_functions();
                       f.set_call_id(7);
                       f.set_reason("no");
                       return a;
                   }},
        SetterCase{"RequestState", [](App::AppClient& c) { c.RequestUIElementState("picture"); },
                   [] {
                       tessara::AppAction a;
                       a.set_app_name("Kestrix");
                       a.add_request_ui_state("picture");
                       return a;
                   }}),
    CaseName());

// Both batch calls take several names at once and are each expected as one action; the entries are
// gathered into a map and a set, so their order inside an action does not matter.
TEST_F(AppClientCallsTest, SetsOfElementsTravelAsOneAction)
{
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    client.SetUIVisibility({{"PanelA", true}, {"PanelB", false}});
    client.RequestUIElementStates({"x", "y"});
    // The first action carries the visibility changes and the second the state requests, matching
    // the order in which they were sent.
    ASSERT_TRUE(controller.WaitForActions(2));
    const std::vector<tessara::AppAction> actions = controller.Actions();

    std::map<std::string, bool> visible;
    for (const tessara::AppUIElement& e : actions[0].ui_changes()) {
        // A visibility entry must carry is_visible and must not carry a state.
        ASSERT_TRUE(e.has_is_visible());
        EXPECT_FALSE(e.has_state());
        visible[e.element_name()] = e.is_visible();
    }
    EXPECT_EQ(visible, (std::map<std::string, bool>{{"PanelA", true}, {"PanelB", false}}));
    std::set<std::string> requested(actions[1].request_ui_state().begin(), actions[1].request_ui_state().end());
    EXPECT_EQ(requested, (std::set<std::string>{"x", "y"}));
}

// --- Writes of program variables -------------------------------------------

App::DataTypes::Matrix44 SamplePose()
{
    // Fills all 16 entries with distinct values, from -3 at index 0 to 0.5 * 15 - 3 = 4.5 at index
    // 15, so a misplaced or dropped value shows up in any comparison.
    App::DataTypes::Matrix44 pose;
    for (int i = 0; i < 16; ++i) {
        pose.values[i] = 0.5 * i - 3;
    }
    return pose;
}

// Expected write request: the app name plus exactly one variable, filled by the callback.
tessara::SetProgramVariablesRequest ExpectedWrite(const std::function<void(tessara::ProgramVariable&)>& fill)
{
    tessara::SetProgramVariablesRequest request;
    request.set_app_name("Kestrix");
    tessara::ProgramVariable& variable = *request.add_variables();
    fill(variable);
    return request;
}

// Appends in the given order, which matters for joints and external joints.
void AddValues(google::protobuf::RepeatedField<double>& field, std::initializer_list<double> values)
{
    for (double v : values) {
        field.Add(v);
    }
}

struct WriteCase {
    const char* name;
    std::function<void(App::AppClient&)> write;
    std::function<tessara::SetProgramVariablesRequest()> expected;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class VariableWriteTest : public AppClientCallsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(VariableWriteTest, ControllerReceivesOneVariable)
{
    // Blocking calls go ahead before the stream is open.
    RecordingClient client(controller.Address());
    // The fake has recorded the request by the time the blocking call returns, so the list can be
    // read without waiting.
    GetParam().write(client);
    const std::vector<tessara::SetProgramVariablesRequest> requests = controller.SetProgramVariablesRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Compared field by field with MessageDifferencer, not by bytes as the stream setters are.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(requests[0], GetParam().expected()))
        << Text(requests[0]) << "\nexpected: " << Text(GetParam().expected());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, VariableWriteTest,
    ::testing::Values(
        WriteCase{"Number", [](App::AppClient& c) { c.SetNumberVariable("ModelClass", 0); },
                  [] {
                      return ExpectedWrite([](tessara::ProgramVariable& v) {
                          v.set_name("ModelClass");
                          v.set_number(0);
                      });
                  }},
        WriteCase{"Cartesian",
                  [](App::AppClient& c) { c.SetPositionVariable("TargetPosition", SamplePose(), 1, 2, 3); },
                  [] {
                      return ExpectedWrite([](tessara::ProgramVariable& v) {
                          v.set_name("TargetPosition");
                          *v.mutable_position()->mutable_cartesian() = SamplePose().ToGrpc();
                          AddValues(*v.mutable_position()->mutable_external_joints(), {1, 2, 3});
                      });
                  }},
        WriteCase{
            "Joints", [](App::AppClient& c) { c.SetPositionVariable("Home", 1, 2, 3, 4, 5, 6, 7, 8, 9); },
            [] {
                return ExpectedWrite([](tessara::ProgramVariable& v) {
                    v.set_name("Home");
                    AddValues(*v.mutable_position()->mutable_robot_joints()->mutable_joints(), {1, 2, 3, 4, 5, 6});
                    AddValues(*v.mutable_position()->mutable_external_joints(), {7, 8, 9});
                });
            }},
        WriteCase{"PoseAndJoints",
                  [](App::AppClient& c) { c.SetPositionVariable("Both", SamplePose(), 1, 2, 3, 4, 5, 6, 7, 8, 9); },
                  [] {
                      return ExpectedWrite([](tessara::ProgramVariable& v) {
                          v.set_name("Both");
                          auto& both = *v.mutable_position()->mutable_both();
                          AddValues(*both.mutable_robot_joints()->mutable_joints(), {1, 2, 3, 4, 5, 6});
                          *both.mutable_cartesian() = SamplePose().ToGrpc();
                          AddValues(*v.mutable_position()->mutable_external_joints(), {7, 8, 9});
                      });
                  }},
        WriteCase{"InvalidNameRepaired", [](App::AppClient& c) { c.SetNumberVariable("Klasse\xE4", 2); },
                  [] {
                      return ExpectedWrite([](tessara::ProgramVariable& v) {
                          // The name sent ends in a lone byte that is not valid UTF-8; the
                          // expected name keeps the rest and carries the three bytes shown in
                          // place of that final byte.
                          v.set_name("Klasse\xEF\xBF\xBD");
                          v.set_number(2);
                      });
                  }}),
    CaseName());

TEST_F(AppClientCallsTest, CartesianWriteCarriesSixteenValuesRowByRow)
{
    RecordingClient client(controller.Address());
    App::DataTypes::Matrix44 pose;
    // Laid out row by row, indices 3, 7 and 11 are the last entries of rows 0, 1 and 2, so they
    // must land at the same indices in the message.
    pose.values[3] = 100.5;
    pose.values[7] = -20.25;
    pose.values[11] = 3;
    client.SetPositionVariable("TargetPosition", pose, 0, 0, 0);
    const std::vector<tessara::SetProgramVariablesRequest> requests = controller.SetProgramVariablesRequests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].variables_size(), 1);
    const auto& position = requests[0].variables(0).position();
    ASSERT_TRUE(position.has_cartesian());
    ASSERT_EQ(position.cartesian().data_size(), 16);
    EXPECT_EQ(position.cartesian().data(3), 100.5);
    EXPECT_EQ(position.cartesian().data(7), -20.25);
    EXPECT_EQ(position.cartesian().data(11), 3);
    // Index 15 was never set yet is expected to be 1, so a default Matrix44 carries 1 there and
    // the conversion keeps it.
    EXPECT_EQ(position.cartesian().data(15), 1);
    // All three external joints are sent even though they are all zero.
    ASSERT_EQ(position.external_joints_size(), 3);
}

// --- Failures of the blocking calls -----------------------------------------

struct FailureCase {
    const char* name;
    // The controller call that must have been made in spite of the failure.
    Call call;
    std::function<void(App::AppClient&)> run;
    // Exact what() text the exception must carry.
    const char* thrown;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CallFailureTest : public AppClientCallsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CallFailureTest, ErrorStatusBecomesException)
{
    RecordingClient client(controller.Address());
    // One refusal is primed for all three blocking calls, so whichever call the case runs fails
    // the same way, with the message "request <call> failed: " followed by the status message.
    const grpc::Status refused(grpc::StatusCode::FAILED_PRECONDITION, "robot program not loaded");
    controller.AnswerGetTCP(SamplePose().ToGrpc(), refused);
    controller.AnswerSetProgramVariables(refused);
    tessara::ProgramVariable first;
    first.set_name("a");
    first.set_number(1);
    // Besides the error status, the variables answer also carries one variable.
    controller.AnswerGetProgramVariables({first}, refused);
    // ADD_FAILURE is reached only when the call returns normally; an exception other than
    // std::runtime_error is not caught and fails the test by itself.
    try {
        GetParam().run(client);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().thrown);
    }
    // Shows the call reached the controller, so the exception comes from the controller's answer
    // and not from a refusal inside the client.
    EXPECT_TRUE(controller.WaitForCalls(GetParam().call, 1));
}

INSTANTIATE_TEST_SUITE_P(Calls, CallFailureTest,
                         ::testing::Values(FailureCase{"GetTcp", Call::GetTCP, [](App::AppClient& c) { c.GetTcp(); },
                                                       "request GetTCP failed: robot program not loaded"},
                                           FailureCase{"SetNumber", Call::SetProgramVariables,
                                                       [](App::AppClient& c) { c.SetNumberVariable("x", 1); },
                                                       "request SetProgramVariables failed: robot program not loaded"},
                                           FailureCase{"SetPose", Call::SetProgramVariables,
                                                       [](App::AppClient& c) {
                                                           c.SetPositionVariable("p", SamplePose(), 0, 0, 0);
                                                       },
                                                       "request SetProgramVariables failed: robot program not loaded"},
                                           // What was read before the failure must not pass for the whole answer.
                                           FailureCase{"GetVariables", Call::GetProgramVariables,
                                                       [](App::AppClient& c) {
                                                           c.GetProgramVariables({"a", "b"});
                                                       },
                                                       "request GetProgramVariables failed: robot program not loaded"}),
                         CaseName());

TEST_F(AppClientCallsTest, ToolPoseOfWrongSizeIsRefused)
{
    RecordingClient client(controller.Address());
    tessara::Matrix44 fifteen;
    // 15 values instead of the 16 a 4x4 matrix needs; GetTcp is expected to throw rather than
    // return a partly filled pose.
    for (int i = 0; i < 15; ++i) {
        fifteen.add_data(i);
    }
    controller.AnswerGetTCP(fifteen);
    EXPECT_THROW(client.GetTcp(), std::runtime_error);
}

TEST_F(AppClientCallsTest, ToolPoseIsConverted)
{
    RecordingClient client(controller.Address());
    // Round trip: the matrix the fake sends back must convert to the same 16 values, and the
    // request must carry the app name.
    controller.AnswerGetTCP(SamplePose().ToGrpc());
    EXPECT_EQ(client.GetTcp().values, SamplePose().values);
    const std::vector<tessara::GetTCPRequest> requests = controller.GetTCPRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].app_name(), "Kestrix");
}

TEST_F(AppClientCallsTest, DialogFailureIsOnlyLogged)
{
    RecordingClient client(controller.Address());
    // A refused dialog is expected not to throw; exactly one error line is written instead, made
    // of the "[AppClient] ShowDialog failed: " prefix and the status message.
    controller.AnswerShowDialog(grpc::Status(grpc::StatusCode::UNAVAILABLE, "screen locked"));
    EXPECT_NO_THROW(client.ShowMessageDialog(tessara::ShowDialogRequest_DialogType_WARNING, "t", "m"));
    EXPECT_EQ(log.ErrLines(), (std::vector<std::string>{"[AppClient] ShowDialog failed: screen locked"}));
    // The request still reaches the controller, with type, title and message passed through
    // unchanged.
    const std::vector<tessara::ShowDialogRequest> requests = controller.ShowDialogRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].app_name(), "Kestrix");
    EXPECT_EQ(requests[0].message_dialog().type(), tessara::ShowDialogRequest_DialogType_WARNING);
    EXPECT_EQ(requests[0].message_dialog().title(), "t");
    EXPECT_EQ(requests[0].message_dialog().message(), "m");
}

struct StoppedCase {
    const char* name;
    std::function<void(App::AppClient&)> run;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class StoppedClientTest : public AppClientCallsTest, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedClientTest, RefusesWithoutCallingController)
{
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    // Disconnecting after a successful Connect puts the client into the stopped state these cases
    // probe.
    client.Disconnect();
    try {
        GetParam().run(client);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        // Every case must fail with the same "not connected" text.
        EXPECT_EQ(std::string(e.what()), "not connected");
    }
    // None of the three request lists may grow, so the refusal happens before any call leaves the
    // client.
    EXPECT_TRUE(controller.GetTCPRequests().empty());
    EXPECT_TRUE(controller.SetProgramVariablesRequests().empty());
    EXPECT_TRUE(controller.GetProgramVariablesRequests().empty());
}

// Covers each SetPositionVariable overload as well as batch and single reads.
INSTANTIATE_TEST_SUITE_P(
    Calls, StoppedClientTest,
    ::testing::Values(
        StoppedCase{"GetTcp", [](App::AppClient& c) { c.GetTcp(); }},
        StoppedCase{"SetNumber", [](App::AppClient& c) { c.SetNumberVariable("x", 1); }},
        StoppedCase{"SetJoints", [](App::AppClient& c) { c.SetPositionVariable("p", 1, 2, 3, 4, 5, 6, 7, 8, 9); }},
        StoppedCase{"SetPose", [](App::AppClient& c) { c.SetPositionVariable("p", SamplePose(), 0, 0, 0); }},
        StoppedCase{"SetPoseAndJoints",
                    [](App::AppClient& c) { c.SetPositionVariable("p", SamplePose(), 1, 2, 3, 4, 5, 6, 7, 8, 9); }},
        StoppedCase{"GetVariables", [](App::AppClient& c) { c.GetProgramVariables({"a"}); }},
        StoppedCase{"GetNumber", [](App::AppClient& c) { c.GetNumberVariable("a"); }}),
    CaseName());

TEST_F(AppClientCallsTest, StoppedClientShowsNoDialog)
{
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    client.Disconnect();
    // Not wrapped in an exception check, so a throw here fails the test: a stopped client is
    // expected to return quietly and send no dialog.
    client.ShowMessageDialog(tessara::ShowDialogRequest_DialogType_INFO, "t", "m");
    EXPECT_TRUE(controller.ShowDialogRequests().empty());
}

// --- Reading program variables --------------------------------------------

tessara::ProgramVariable Number(const std::string& name, double value)
{
    tessara::ProgramVariable v;
    v.set_name(name);
    v.set_number(value);
    return v;
}

// Takes any number of values, so tests can send fewer or more than six robot joints or three
// external joints.
tessara::ProgramVariable Joints(const std::string& name, std::initializer_list<double> joints,
                                std::initializer_list<double> external)
{
    tessara::ProgramVariable v;
    v.set_name(name);
    AddValues(*v.mutable_position()->mutable_robot_joints()->mutable_joints(), joints);
    AddValues(*v.mutable_position()->mutable_external_joints(), external);
    return v;
}

TEST_F(AppClientCallsTest, ReadsEachKindOfVariable)
{
    RecordingClient client(controller.Address());
    tessara::ProgramVariable cartesian;
    cartesian.set_name("pose");
    *cartesian.mutable_position()->mutable_cartesian() = SamplePose().ToGrpc();
    AddValues(*cartesian.mutable_position()->mutable_external_joints(), {1, 2, 3, 4});
    tessara::ProgramVariable both;
    both.set_name("both");
    AddValues(*both.mutable_position()->mutable_both()->mutable_robot_joints()->mutable_joints(),
              {1, 2, 3, 4, 5, 6, 7});
    *both.mutable_position()->mutable_both()->mutable_cartesian() = SamplePose().ToGrpc();
    tessara::ProgramVariable noValue;
    noValue.set_name("empty");
    tessara::ProgramVariable noPosition;
    noPosition.set_name("hollow");
    noPosition.mutable_position();
    // Seven variables are answered: "n" twice, "empty" with no value at all, and "hollow" with an
    // empty position. The request below also names "absent", which the answer leaves out.
    controller.AnswerGetProgramVariables(
        {Number("n", 1.5), Joints("j", {1, 2, 3, 4}, {9, 8}), cartesian, both, noValue, noPosition, Number("n", 2.5)});

    const auto variables = client.GetProgramVariables({"n", "j", "pose", "both", "empty", "hollow", "absent"});

    // The two unusable entries are logged in answer order, the one without a value first and the
    // empty position second, and neither appears in the result.
    EXPECT_EQ(log.ErrLines(),
              (std::vector<std::string>{"received unknown variable type", "received unknown variable value type"}));
    // Only n, j, pose and both come back; "absent" is simply missing, without an error.
    ASSERT_EQ(variables.size(), 4u);
    auto n = std::dynamic_pointer_cast<App::DataTypes::NumberVariable>(variables.at("n"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->variableName, "n");
    EXPECT_EQ(n->value, 2.5);  // the later one of the same name

    auto j = std::dynamic_pointer_cast<App::DataTypes::PositionVariable>(variables.at("j"));
    ASSERT_TRUE(j);
    // Four robot joints are padded with zeros to six and two external joints to three; with no
    // cartesian part the pose stays a default matrix.
    EXPECT_EQ(j->robotJoints, (std::array<double, 6>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(j->externalJoints, (std::array<double, 3>{9, 8, 0}));
    EXPECT_EQ(j->cartesianPose.values, App::DataTypes::Matrix44().values);

    auto pose = std::dynamic_pointer_cast<App::DataTypes::PositionVariable>(variables.at("pose"));
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->robotJoints, (std::array<double, 6>{}));
    // Of the four external joints only the first three are kept.
    EXPECT_EQ(pose->externalJoints, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(pose->cartesianPose.values, SamplePose().values);

    auto b = std::dynamic_pointer_cast<App::DataTypes::PositionVariable>(variables.at("both"));
    ASSERT_TRUE(b);
    // Of the seven robot joints in the combined form only the first six are kept, and the matrix
    // is read from the same combined message.
    EXPECT_EQ(b->robotJoints, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(b->cartesianPose.values, SamplePose().values);

    const std::vector<tessara::ProgramVariablesRequest> requests = controller.GetProgramVariablesRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].app_name(), "Kestrix");
    // All seven requested names are sent, including the one the answer lacks.
    EXPECT_EQ(requests[0].variable_names_size(), 7);
}

TEST_F(AppClientCallsTest, PoseAndJointsWithoutMatrixIsRefused)
{
    RecordingClient client(controller.Address());
    tessara::ProgramVariable both;
    both.set_name("both");
    // A combined position with joints but no matrix is expected to make the whole read throw, even
    // though "n" is valid.
    AddValues(*both.mutable_position()->mutable_both()->mutable_robot_joints()->mutable_joints(), {1, 2});
    controller.AnswerGetProgramVariables({both, Number("n", 1)});
    EXPECT_THROW(client.GetProgramVariables({"both", "n"}), std::runtime_error);
    // The refused call was ended cleanly: the next one works.
    controller.AnswerGetProgramVariables({Number("n", 1)});
    EXPECT_EQ(client.GetNumberVariable("n")->value, 1);
}

struct SingleReadCase {
    const char* name;
    std::function<void(App::AppClient&)> run;
    const char* thrown;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const SingleReadCase& c, std::ostream* os) { *os << c.name; }

class SingleVariableTest : public AppClientCallsTest, public ::testing::WithParamInterface<SingleReadCase> {};

TEST_P(SingleVariableTest, RefusesWrongOrMissingVariable)
{
    RecordingClient client(controller.Address());
    // Primed once per test; each case asks for a name that is empty, absent, or of the other kind.
    controller.AnswerGetProgramVariables({Number("count", 3), Joints("home", {0, 0, 0, 0, 0, 0}, {})});
    try {
        GetParam().run(client);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().thrown);
    }
}

// An empty name has its own message; a missing name and a kind mismatch both quote the variable's
// name.
INSTANTIATE_TEST_SUITE_P(
    Reads, SingleVariableTest,
    ::testing::Values(SingleReadCase{"EmptyName", [](App::AppClient& c) { c.GetProgramVariable(""); },
                                     "requested variable with empty name"},
                      SingleReadCase{"Missing", [](App::AppClient& c) { c.GetProgramVariable("other"); },
                                     "failed to get variable 'other': variable does not exist"},
                      SingleReadCase{"PositionAsNumber", [](App::AppClient& c) { c.GetNumberVariable("home"); },
                                     "requested variable 'home' is no number variable"},
                      SingleReadCase{"NumberAsPosition", [](App::AppClient& c) { c.GetPositionVariable("count"); },
                                     "requested variable 'count' is no position variable"}),
    CaseName());

TEST_F(AppClientCallsTest, SingleVariableReadsGiveTheirKind)
{
    RecordingClient client(controller.Address());
    // One priming serves both reads below, and each read is a separate request.
    controller.AnswerGetProgramVariables({Number("count", 3), Joints("home", {1, 2, 3, 4, 5, 6}, {7})});
    EXPECT_EQ(client.GetNumberVariable("count")->value, 3);
    EXPECT_EQ(client.GetPositionVariable("home")->robotJoints, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    const std::vector<tessara::ProgramVariablesRequest> requests = controller.GetProgramVariablesRequests();
    // Two requests, one per read; the second names only "home", so a single read asks for its own
    // variable alone.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].variable_names_size(), 1);
    EXPECT_EQ(requests[1].variable_names(0), "home");
}

}  // namespace
