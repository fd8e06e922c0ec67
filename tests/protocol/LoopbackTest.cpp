// The generated stub against a real server of the service on the loopback
// interface: paths, kinds and messages as they travel over gRPC.

#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/FakeController.h"
#include "tessara.grpc.pb.h"

namespace {
using google::protobuf::util::MessageDifferencer;
using Call = FakeController::Call;

// Runs the generated Tessara stub against a FakeController listening on a loopback port, and
// checks that each kind of call crosses gRPC intact: unary calls, server streaming, client
// streaming and the two-way action stream. Each test first scripts the controller with answers,
// pushed events or held calls. It then makes the call under a deadline set by Limit and reads back
// what the controller recorded. Waits on the controller, such as WaitForStreamOpen or
// WaitForActions, come before its records are read, because the server handles calls on its own
// threads. Waits on client futures allow five seconds beyond kCallLimit, so a stuck call fails
// through its own deadline before the test gives up.
constexpr std::chrono::seconds kCallLimit{10};

// Every call of these tests ends by itself at the latest after kCallLimit.
void Limit(grpc::ClientContext& context) { context.set_deadline(std::chrono::system_clock::now() + kCallLimit); }

// Builds a row-major 4x4 identity with the translation in the last column, so x, y and z land at
// data indices 3, 7 and 11; for example, PoseWithTranslation(0, 0, 7) gives data(11) == 7.
tessara::Matrix44 PoseWithTranslation(double x, double y, double z)
{
    tessara::Matrix44 pose;
    for (double v : {1.0, 0.0, 0.0, x, 0.0, 1.0, 0.0, y, 0.0, 0.0, 1.0, z, 0.0, 0.0, 0.0, 1.0}) {
        pose.add_data(v);
    }
    return pose;
}

// Gives each test its own controller, channel and stub. The controller is declared first, so it is
// built before the channel reads its Address() and destroyed after the stub and channel;
// reordering the members would break both.
class Loopback : public ::testing::Test {
protected:
    Loopback()
        : channel(grpc::CreateChannel(controller.Address(), grpc::InsecureChannelCredentials())),
          stub(tessara::Tessara::NewStub(channel))
    {
    }

    FakeController controller;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<tessara::Tessara::Stub> stub;
};

TEST_F(Loopback, AddressIsLoopbackWithChosenPort)
{
    // The port is picked when the controller starts, so the test can only check that it is
    // positive and matches Address().
    EXPECT_GT(controller.Port(), 0);
    EXPECT_EQ(controller.Address(), "127.0.0.1:" + std::to_string(controller.Port()));
}

// Methods the controller does not serve answer UNIMPLEMENTED, whatever their kind.
struct UnservedCall {
    // Label for the case, printed by operator<< below.
    std::string name;
    // Makes one call of a given kind on the stub and returns its final status.
    std::function<grpc::Status(tessara::Tessara::Stub&)> call;
};

// Lets gtest print the parameter by its name in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const UnservedCall& c) { return out << c.name; }

class UnservedMethods : public Loopback, public ::testing::WithParamInterface<UnservedCall> {};

TEST_P(UnservedMethods, AnswerUnimplemented)
{
    const grpc::Status status = GetParam().call(*stub);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << status.error_message();
    // Also pins the numeric code, which is what the status carries on the wire.
    EXPECT_EQ(static_cast<int>(status.error_code()), 12);
}

// One entry per call kind: two unary, one server-streaming and one client-streaming. Each lambda
// owns its context, so every call gets its own deadline.
const std::vector<UnservedCall> kUnserved = {
    {"SetCapabilitiesUnary",
     [](tessara::Tessara::Stub& s) {
         grpc::ClientContext context;
         Limit(context);
         tessara::CapabilitiesResponse response;
         return s.SetCapabilities(&context, tessara::CapabilitiesRequest(), &response);
     }},
    {"GetSystemInfoUnary",
     [](tessara::Tessara::Stub& s) {
         grpc::ClientContext context;
         Limit(context);
         tessara::SystemInfo response;
         return s.GetSystemInfo(&context, tessara::SystemInfoRequest(), &response);
     }},
    {"GetRobotStateStreamServerStreaming",
     [](tessara::Tessara::Stub& s) {
         grpc::ClientContext context;
         Limit(context);
         auto reader = s.GetRobotStateStream(&context, tessara::RobotStateRequest());
         tessara::RobotState state;
         // Drains the stream until Read fails; only after that does Finish report the status.
         while (reader->Read(&state)) {
         }
         return reader->Finish();
     }},
    {"UploadFileClientStreaming",
     [](tessara::Tessara::Stub& s) {
         grpc::ClientContext context;
         Limit(context);
         tessara::UploadFileResponse response;
         auto writer = s.UploadFile(&context, &response);
         tessara::UploadFileRequest chunk;
         chunk.set_filename("f");
         // One chunk is written before WritesDone so the client half of the stream carries a
         // message; the status still comes from Finish.
         writer->Write(chunk);
         writer->WritesDone();
         return writer->Finish();
     }},
};
INSTANTIATE_TEST_SUITE_P(Loopback, UnservedMethods, ::testing::ValuesIn(kUnserved), CaseName());

// Called by its literal path, so a renamed method or service would not answer.
TEST_F(Loopback, ToolPoseCallReachesHandlerAtItsPath)
{
    const tessara::Matrix44 pose = PoseWithTranslation(100.5, -20.25, 300.0);
    controller.AnswerGetTCP(pose);

    // The generic stub bypasses the generated method table, so the request goes out under exactly
    // the path string given below.
    grpc::TemplatedGenericStub<tessara::GetTCPRequest, tessara::Matrix44> generic(channel);
    grpc::ClientContext context;
    Limit(context);
    tessara::GetTCPRequest request;
    request.set_app_name("Kestrix");
    tessara::Matrix44 response;
    std::promise<grpc::Status> done;
    // UnaryCall returns at once; the callback hands its status to the promise, which the test then
    // waits on.
    generic.UnaryCall(&context, "/tessara.Tessara/GetTCP", grpc::StubOptions(), &request, &response,
                      [&done](grpc::Status status) { done.set_value(std::move(status)); });
    auto result = done.get_future();
    // Allows five seconds beyond the deadline, so a call that never ends fails here instead of
    // hanging the test.
    ASSERT_EQ(result.wait_for(kCallLimit + std::chrono::seconds(5)), std::future_status::ready);

    const grpc::Status status = result.get();
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(MessageDifferencer::Equals(response, pose));
    // The controller records each request it received; exactly one is expected, and it carries the
    // app name unchanged.
    const auto requests = controller.GetTCPRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].app_name(), "Kestrix");
}

TEST_F(Loopback, ToolPoseFailureCarriesStatusMessage)
{
    // Scripts an empty pose with a non-OK status; both the code and the message must reach the
    // client unchanged.
    controller.AnswerGetTCP(tessara::Matrix44(), grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "robot off"));
    grpc::ClientContext context;
    Limit(context);
    tessara::GetTCPRequest request;
    tessara::Matrix44 response;
    const grpc::Status status = stub->GetTCP(&context, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(status.error_message(), "robot off");
}

// Builds an action that reports callId as done and changes one image element; the same callId
// gives an equal message, which the comparison on the server side relies on.
tessara::AppAction DoneReport(std::int64_t callId)
{
    tessara::AppAction action;
    action.set_app_name("Kestrix");
    action.add_done_functions(callId);
    auto* e = action.add_ui_changes();
    e->set_element_name("shownImage");
    auto* image = e->mutable_state()->mutable_image_state()->mutable_image_data();
    // The explicit length keeps the embedded zero byte, where the C-string constructor would stop.
    image->set_data(std::string("\xFF\xD8\x00\xFF\xD9", 5));
    image->set_width(640);
    image->set_height(480);
    return action;
}

// Builds an event that calls the function with callId and one string parameter, plus one UI
// update.
tessara::Event FunctionCall(std::int64_t callId)
{
    tessara::Event event;
    auto* f = event.mutable_function();
    f->set_name("Object_detection");
    f->set_call_id(callId);
    auto* p = f->add_parameters();
    p->set_name("TargetPosition");
    p->set_string_value("pTarget");
    event.add_ui_updates()->set_element_name("buttonAddColor");
    return event;
}

TEST_F(Loopback, ActionStreamCarriesActionsAndEventsBothWays)
{
    // One event waits for the stream, one is pushed while it is open.
    controller.PushEvent(FunctionCall(1));

    grpc::ClientContext context;
    Limit(context);
    // Opening the stream returns before the server has seen it, so the test waits on the
    // controller before writing.
    auto stream = stub->RecieveActions(&context);
    ASSERT_TRUE(controller.WaitForStreamOpen());

    for (std::int64_t id : {11, 12, 13}) {
        ASSERT_TRUE(stream->Write(DoneReport(id)));
    }
    // Actions are read only after the controller has recorded three, because Write returning true
    // does not mean the server has handled the message.
    ASSERT_TRUE(controller.WaitForActions(3));
    const auto actions = controller.Actions();
    ASSERT_EQ(actions.size(), 3u);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // Order must match the writes: index i holds callId 11 + i.
        EXPECT_TRUE(MessageDifferencer::Equals(actions[i], DoneReport(11 + static_cast<std::int64_t>(i)))) << i;
    }

    controller.PushEvent(FunctionCall(2));
    tessara::Event event;
    // The event queued before the stream opened arrives first, then the one pushed while it was
    // open.
    ASSERT_TRUE(stream->Read(&event));
    EXPECT_TRUE(MessageDifferencer::Equals(event, FunctionCall(1)));
    ASSERT_TRUE(stream->Read(&event));
    EXPECT_TRUE(MessageDifferencer::Equals(event, FunctionCall(2)));

    // Ends the stream from the server side with a status; after that Read fails and Finish returns
    // that status.
    controller.EndStream(grpc::Status(grpc::StatusCode::ABORTED, "app removed"));
    EXPECT_FALSE(stream->Read(&event));
    const grpc::Status status = stream->Finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::ABORTED);
    EXPECT_EQ(status.error_message(), "app removed");
    EXPECT_TRUE(controller.WaitForStreamClosed());
    // Two events sent and one stream opened: nothing was resent and the stream was not reopened.
    EXPECT_EQ(controller.EventsSent(), 2u);
    EXPECT_EQ(controller.StreamsOpened(), 1);
}

// Disconnecting cancels the stream's context from another thread.
TEST_F(Loopback, CancelledStreamEndsBlockedReadAndFinishesCancelled)
{
    grpc::ClientContext context;
    Limit(context);
    auto stream = stub->RecieveActions(&context);
    ASSERT_TRUE(controller.WaitForStreamOpen());

    // Read blocks on a second thread because no event is queued, and TryCancel from this thread
    // must wake it. The lambda holds stream by reference, so the future is finished before stream
    // goes out of scope.
    auto reader = std::async(std::launch::async, [&stream] {
        tessara::Event event;
        return stream->Read(&event);
    });
    context.TryCancel();
    ASSERT_EQ(reader.wait_for(kCallLimit + std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(reader.get());
    // After cancellation writes fail too, and Finish reports CANCELLED instead of a server status.
    EXPECT_FALSE(stream->Write(DoneReport(1)));
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_TRUE(controller.WaitForStreamClosed());
}

TEST_F(Loopback, ProgramVariableWriteIsRecordedAndAnswered)
{
    tessara::SetProgramVariablesRequest request;
    request.set_app_name("Kestrix");
    auto* variable = request.add_variables();
    variable->set_name("ModelClass");
    variable->set_number(3.0);

    {
        grpc::ClientContext context;
        Limit(context);
        tessara::SetProgramVariablesResponse response;
        // The first write gets the controller's default answer, which must be OK.
        EXPECT_TRUE(stub->SetProgramVariables(&context, request, &response).ok());
    }
    // Scripted only after the first call, so only the second call fails.
    controller.AnswerSetProgramVariables(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such variable"));
    {
        grpc::ClientContext context;
        Limit(context);
        tessara::SetProgramVariablesResponse response;
        const grpc::Status status = stub->SetProgramVariables(&context, request, &response);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
        EXPECT_EQ(status.error_message(), "no such variable");
    }
    const auto received = controller.SetProgramVariablesRequests();
    // Both requests are recorded, the failed one included, and each arrives unchanged.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(MessageDifferencer::Equals(received[0], request));
    EXPECT_TRUE(MessageDifferencer::Equals(received[1], request));
}

TEST_F(Loopback, ProgramVariableReadStreamsScriptedVariables)
{
    tessara::ProgramVariable number;
    number.set_name("n");
    number.set_number(-1.5);
    tessara::ProgramVariable position;
    position.set_name("p");
    *position.mutable_position()->mutable_cartesian() = PoseWithTranslation(1, 2, 3);
    controller.AnswerGetProgramVariables({number, position});

    tessara::ProgramVariablesRequest request;
    request.set_app_name("Kestrix");
    request.add_variable_names("n");
    request.add_variable_names("p");
    grpc::ClientContext context;
    Limit(context);
    // The server streams the scripted variables in order, and Read returns false once all of them
    // are sent.
    auto reader = stub->GetProgramVariables(&context, request);
    std::vector<tessara::ProgramVariable> read;
    tessara::ProgramVariable variable;
    while (reader->Read(&variable)) {
        read.push_back(variable);
    }
    EXPECT_TRUE(reader->Finish().ok());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(MessageDifferencer::Equals(read[0], number));
    EXPECT_TRUE(MessageDifferencer::Equals(read[1], position));
    const auto received = controller.GetProgramVariablesRequests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(MessageDifferencer::Equals(received[0], request));
}

TEST_F(Loopback, DialogRequestIsRecorded)
{
    tessara::ShowDialogRequest request;
    request.set_app_name("Kestrix");
    auto* dialog = request.mutable_message_dialog();
    dialog->set_type(tessara::ShowDialogRequest_DialogType_ERROR);
    dialog->set_title("Camera");
    dialog->set_message("no picture");
    grpc::ClientContext context;
    Limit(context);
    tessara::ShowDialogResponse response;
    EXPECT_TRUE(stub->ShowDialog(&context, request, &response).ok());
    const auto received = controller.ShowDialogRequests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(MessageDifferencer::Equals(received[0], request));
}

TEST_F(Loopback, HeldCallStaysOpenUntilReleased)
{
    // A held call reaches the controller but gets no answer until Release.
    controller.Hold(Call::GetTCP);
    tessara::Matrix44 response;
    grpc::ClientContext context;
    Limit(context);
    auto call =
        std::async(std::launch::async, [&] { return stub->GetTCP(&context, tessara::GetTCPRequest(), &response); });

    ASSERT_TRUE(controller.WaitForHeld(Call::GetTCP, 1));
    // A zero wait only checks that the call has not completed while it is held.
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The answer is scripted before Release, so the released call returns this pose.
    controller.AnswerGetTCP(PoseWithTranslation(0, 0, 7));
    controller.Release(Call::GetTCP);

    ASSERT_EQ(call.wait_for(kCallLimit + std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(call.get().ok());
    ASSERT_EQ(response.data_size(), 16);
    // Index 11 is z in the layout of PoseWithTranslation.
    EXPECT_EQ(response.data(11), 7.0);
}

// A controller that goes away ends the stream and answers what it held back.
TEST(LoopbackShutdown, StoppingControllerEndsOpenStreamAndAnswersHeldCall)
{
    // Owned through unique_ptr here instead of a fixture, so the test can destroy the controller
    // while calls are in flight.
    auto controller = std::make_unique<FakeController>();
    auto channel = grpc::CreateChannel(controller->Address(), grpc::InsecureChannelCredentials());
    auto stub = tessara::Tessara::NewStub(channel);

    grpc::ClientContext streamContext;
    Limit(streamContext);
    auto stream = stub->RecieveActions(&streamContext);
    ASSERT_TRUE(controller->WaitForStreamOpen());

    controller->Hold(Call::SetProgramVariables);
    grpc::ClientContext callContext;
    Limit(callContext);
    tessara::SetProgramVariablesResponse response;
    auto call = std::async(std::launch::async, [&] {
        return stub->SetProgramVariables(&callContext, tessara::SetProgramVariablesRequest(), &response);
    });
    ASSERT_TRUE(controller->WaitForHeld(Call::SetProgramVariables, 1));

    // Destroys the controller while the stream is open and the call is held; the test expects the
    // held call to be answered OK and the stream to end as UNAVAILABLE.
    controller.reset();

    ASSERT_EQ(call.wait_for(kCallLimit + std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(call.get().ok());
    tessara::Event event;
    EXPECT_FALSE(stream->Read(&event));
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
