// The connection's stream through a fake controller: connecting, the reader's
// dispatch of events, the writer, and every way the connection ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/ClientTestKit.h"
#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"

namespace {

using client_test::kWait;
using client_test::RecordingClient;
using client_test::TextElement;
using client_test::WaitFor;

class AppClientStreamTest : public TempWorkDir {
protected:
    LogCapture log;
    FakeController controller;
};

// Runs Disconnect on a thread of its own; when it has not returned in time the
// release step unblocks it, so a failing test still ends.
bool DisconnectsPromptly(App::AppClient& client, const std::function<void()>& release)
{
    std::future<void> done = std::async(std::launch::async, [&client] { client.Disconnect(); });
    const bool prompt = done.wait_for(kWait) == std::future_status::ready;
    if (!prompt) {
        release();
    }
    done.get();
    return prompt;
}

TEST_F(AppClientStreamTest, ActionsOnlyTravelWhileConnected)
{
    RecordingClient client(controller.Address());
    client.SetText("StatusValue", "before");
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    client.SetText("StatusValue", "during");
    ASSERT_TRUE(controller.WaitForActions(1));
    client.Disconnect();
    client.SetText("StatusValue", "after");
    client.SendFunctionDone(3);
    ASSERT_TRUE(controller.WaitForStreamClosed());

    const std::vector<tessara::AppAction> actions = controller.Actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].app_name(), "Kestrix");
    EXPECT_EQ(actions[0].ui_changes(0).state().textfield_state().current_text(), "during");
    // Disconnecting a live stream cancels it: a read or write that was still
    // running reports the closed stream, one that had not begun does not.
    std::vector<std::string> lines = log.OutLines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return line == "Read stream closed" || line == "Write stream closed";
                               }),
                lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Connecting app 'Kestrix'", "Disconnecting app 'Kestrix'",
                                               "App 'Kestrix' disconnected"}));
    EXPECT_EQ(log.ErrLines(), (std::vector<std::string>{"Stream status not okay: CANCELLED"}));
}

TEST_F(AppClientStreamTest, OneEventIsDispatchedUiFirstThenFunctionThenDisconnect)
{
    RecordingClient client(controller.Address());
    tessara::Event event;
    *event.add_ui_updates() = TextElement("a", "first");
    *event.add_ui_updates() = TextElement("b", "only");
    *event.add_ui_updates() = TextElement("a", "later");
    event.mutable_function()->set_name("Object_detection");
    event.mutable_function()->set_call_id(7);
    event.mutable_disconnect_request()->set_reason("shift over");
    controller.PushEvent(event);
    // Must not be read: the thread ends with the disconnect request.
    tessara::Event after;
    *after.add_ui_updates() = TextElement("c", "unread");
    controller.PushEvent(after);

    client.Connect();
    ASSERT_TRUE(WaitFor([&] { return client.Stopped(); }));
    ASSERT_TRUE(controller.WaitForEventsSent(2));
    client.Disconnect();

    EXPECT_EQ(client.Calls(), (std::vector<std::string>{"ui a=later b=only", "fn Object_detection 7"}));
    EXPECT_TRUE(log.OutContains("Server requested disconnect, reason: shift over\n"));
    EXPECT_FALSE(log.OutContains("Read stream closed"));
}

TEST_F(AppClientStreamTest, EventPartsAreHandedOnOnlyWhenPresent)
{
    RecordingClient client(controller.Address());
    tessara::Event function;
    function.mutable_function()->set_name("f");
    function.mutable_function()->set_call_id(1);
    controller.PushEvent(function);
    controller.PushEvent(tessara::Event());
    controller.PushUiUpdates({TextElement("x", "1")});

    client.Connect();
    ASSERT_TRUE(WaitFor([&] { return client.Calls().size() == 2; }));
    EXPECT_EQ(client.Calls(), (std::vector<std::string>{"fn f 1", "ui x=1"}));
    EXPECT_FALSE(client.Stopped());
}

struct StreamEndCase {
    const char* name;
    grpc::StatusCode code;
    const char* message;
    const char* errorLine;  // empty: none
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const StreamEndCase& c, std::ostream* os) { *os << c.name; }

class StreamEndTest : public AppClientStreamTest, public ::testing::WithParamInterface<StreamEndCase> {};

TEST_P(StreamEndTest, ControllerEndingTheStreamStopsTheClient)
{
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    controller.EndStream(grpc::Status(GetParam().code, GetParam().message));
    ASSERT_TRUE(WaitFor([&] { return client.Stopped(); }));
    client.Disconnect();

    EXPECT_EQ(log.OutLines(), (std::vector<std::string>{"Connecting app 'Kestrix'", "Read stream closed",
                                                        "Disconnecting app 'Kestrix'", "App 'Kestrix' disconnected"}));
    const std::string expected = GetParam().errorLine;
    EXPECT_EQ(log.Err(), expected.empty() ? "" : expected + "\n");
    // The client connects once only.
    client.Connect();
    EXPECT_EQ(controller.StreamsOpened(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StreamEndTest,
    ::testing::Values(StreamEndCase{"Ok", grpc::StatusCode::OK, "", ""},
                      StreamEndCase{"ErrorWithMessage", grpc::StatusCode::UNAVAILABLE, "controller restarting",
                                    "Stream status not okay: controller restarting"},
                      StreamEndCase{"ErrorWithoutMessage", grpc::StatusCode::INTERNAL, "", "Stream status not okay"}),
    client_test::CaseName());

TEST_F(AppClientStreamTest, HandlerThatThrowsEndsTheReader)
{
    RecordingClient client(controller.Address());
    client.onUi = [](const auto&) { throw std::runtime_error("panel broke"); };
    tessara::Event event;
    *event.add_ui_updates() = TextElement("a", "1");
    event.mutable_function()->set_name("f");
    controller.PushEvent(event);
    tessara::Event next;
    *next.add_ui_updates() = TextElement("b", "2");
    controller.PushEvent(next);

    client.Connect();
    ASSERT_TRUE(WaitFor([&] { return client.Stopped(); }));
    client.Disconnect();

    EXPECT_EQ(client.Calls(), (std::vector<std::string>{"ui a=1"}));
    EXPECT_TRUE(log.ErrContains("Exception in EventReaderThread: panel broke\n"));
}

TEST_F(AppClientStreamTest, SecondConnectIsRefusedWhileConnected)
{
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    client.Connect();
    EXPECT_EQ(log.ErrLines(),
              (std::vector<std::string>{"Connect requested for app 'Kestrix' but it is still connected. Please "
                                        "call disconnect first!"}));

    // The first connection goes on working.
    client.SetText("StatusValue", "still here");
    ASSERT_TRUE(controller.WaitForActions(1));
    EXPECT_EQ(controller.StreamsOpened(), 1);
    EXPECT_FALSE(client.Stopped());
}

TEST_F(AppClientStreamTest, SecondDisconnectDoesNothing)
{
    RecordingClient client(controller.Address());
    client.Disconnect();
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    client.Disconnect();
    log.Clear();
    client.Disconnect();
    EXPECT_EQ(log.All(), "");
}

TEST_F(AppClientStreamTest, DisconnectCancelsBlockingCallOfHandler)
{
    RecordingClient client(controller.Address());
    std::string failure;
    client.onFunction = [&](const tessara::AppFunction&) {
        try {
            client.SetNumberVariable("ModelClass", 1);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    };
    controller.Hold(FakeController::Call::SetProgramVariables);
    tessara::AppFunction call;
    call.set_name("Object_detection");
    controller.PushFunctionCall(call);

    client.Connect();
    ASSERT_TRUE(controller.WaitForHeld(FakeController::Call::SetProgramVariables, 1));
    EXPECT_TRUE(DisconnectsPromptly(client, [&] { controller.Release(FakeController::Call::SetProgramVariables); }));
    EXPECT_EQ(failure.rfind("request SetProgramVariables failed: ", 0), 0u) << failure;
}

// Big enough that the transport cannot take them all while nothing is read.
tessara::AppAction BulkyAction()
{
    tessara::AppAction action;
    *action.add_ui_changes() = TextElement("LogText", std::string(1 << 20, 'x'));
    return action;
}

// Sends bulky actions to a controller that reads nothing until the writer
// stops taking them; true once it is stuck in a write.
bool BlockWriter(RecordingClient& client)
{
    for (int i = 0; i < 64; ++i) {
        client.SendAction(BulkyAction());
    }
    std::size_t last = client.Waiting();
    auto stableSince = std::chrono::steady_clock::now();
    return WaitFor([&] {
        const std::size_t now = client.Waiting();
        if (now != last) {
            last = now;
            stableSince = std::chrono::steady_clock::now();
        }
        return now > 0 && std::chrono::steady_clock::now() - stableSince > std::chrono::milliseconds(300);
    });
}

TEST_F(AppClientStreamTest, DisconnectEndsWriteBlockedOnSlowController)
{
    RecordingClient client(controller.Address());
    controller.PauseReading();
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    ASSERT_TRUE(BlockWriter(client));
    EXPECT_TRUE(DisconnectsPromptly(client, [&] { controller.ResumeReading(); }));
    EXPECT_EQ(client.Waiting(), 0u);
}

TEST_F(AppClientStreamTest, StreamEndedUnderBlockedWriterKeepsControllerStatus)
{
    RecordingClient client(controller.Address());
    controller.PauseReading();
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    ASSERT_TRUE(BlockWriter(client));
    controller.EndStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "overloaded"));
    ASSERT_TRUE(WaitFor([&] { return client.Stopped(); }));
    EXPECT_TRUE(DisconnectsPromptly(client, [&] { controller.ResumeReading(); }));
    EXPECT_TRUE(log.OutContains("Read stream closed\n"));
    EXPECT_TRUE(log.ErrContains("Stream status not okay: overloaded\n"));
}

// --- Slow writes ---------------------------------------------------------
// The slow-write line's interval is process-wide, so the check runs in a
// fresh process of its own.

tessara::AppAction NamedBulkyAction()
{
    tessara::AppAction action = BulkyAction();
    action.set_app_name("Kestrix");
    return action;
}

// Blocks the writer twice for well over 500 ms; exits 0 when the first slow
// write was reported in the expected form and the second only if it came more
// than 10 s after the first. On a loaded machine the two rounds may take longer
// than that; then both lines are accepted, but still not closer than 10 s.
[[noreturn]] void RunSlowWritesAndExit()
{
    using Clock = std::chrono::steady_clock;
    const std::string expected = "[AppClient] gRPC Write took ";
    std::mutex slowMutex;
    std::vector<std::pair<Clock::time_point, std::string>> slow;
    // Each slow line with the time it was printed. The fixture's capture is
    // inherited by this process, so it is replaced here and the failure below
    // goes to the real standard error.
    Log::SetSink([&](Log::Stream stream, const std::string& text) {
        if (stream == Log::Stream::Err && text.rfind(expected, 0) == 0) {
            std::lock_guard<std::mutex> lock(slowMutex);
            slow.emplace_back(Clock::now(), text.substr(0, text.size() - 1));
        }
    });

    std::string failure;
    Clock::time_point connected;
    Clock::time_point firstResumed;
    Clock::time_point finished;
    {
        FakeController controller;
        RecordingClient client(controller.Address());
        controller.PauseReading();
        connected = Clock::now();
        client.Connect();
        for (int round = 1; round <= 2 && failure.empty(); ++round) {
            if (!controller.WaitForStreamOpen() || !BlockWriter(client)) {
                failure = "writer not blocked in round " + std::to_string(round);
                break;
            }
            // The write in progress now takes well over 500 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            if (round == 1) {
                firstResumed = Clock::now();
            }
            controller.ResumeReading();
            // 64 MiB through a sanitizer build on a busy machine can outlast the default wait.
            if (!controller.WaitForActions(static_cast<std::size_t>(64 * round), std::chrono::seconds(30))) {
                failure = "actions missing after round " + std::to_string(round);
            }
            controller.PauseReading();
        }
        controller.ResumeReading();
        client.Disconnect();
        // The writer is joined: every slow write has been timed by now.
        finished = Clock::now();
    }
    Log::SetSink({});

    const std::string tail =
        "ms (ui_changes=1, request_ui_state=0, bytes=" + std::to_string(NamedBulkyAction().ByteSizeLong()) + ")";
    std::lock_guard<std::mutex> lock(slowMutex);
    if (failure.empty() && slow.empty()) {
        failure = "no slow-write line";
    }
    for (std::size_t i = 0; failure.empty() && i < slow.size(); ++i) {
        const std::string& line = slow[i].second;
        if (line.size() <= expected.size() + tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0 ||
            std::stod(line.substr(expected.size(), line.size() - expected.size() - tail.size())) <= 500.0) {
            failure = "unexpected line: " + line;
        } else if (i > 0 && slow[i].first - slow[i - 1].first < std::chrono::seconds(9)) {
            failure = "slow-write lines closer than 10 s: " + std::to_string(slow.size());
        }
    }
    // Every slow write ended after the first line's interval began: after the
    // first resume when the line came after it, else after connecting.
    const Clock::time_point intervalFrom = slow.empty() || slow[0].first < firstResumed ? connected : firstResumed;
    if (failure.empty() && finished - intervalFrom < std::chrono::milliseconds(9900) && slow.size() != 1) {
        failure = "slow-write lines within 10 s: " + std::to_string(slow.size());
    }
    if (!failure.empty()) {
        Log::Err(failure);
    }
    std::fflush(nullptr);
    std::_Exit(failure.empty() ? 0 : 1);
}

TEST_F(AppClientStreamTest, FirstSlowWriteIsReportedAndNextOneWithinTenSecondsIsNot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunSlowWritesAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(AppClientStreamTest, ControllerDisconnectRequestStopsTheMainLoopFlag)
{
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    controller.PushDisconnectRequest("");
    ASSERT_TRUE(WaitFor([&] { return client.Stopped(); }));
    client.SetText("StatusValue", "too late");
    client.Disconnect();
    EXPECT_TRUE(log.OutContains("Server requested disconnect, reason: \n"));
    EXPECT_TRUE(controller.Actions().empty());
}

TEST_F(AppClientStreamTest, InvalidUtf8TextIsRepairedAndStreamSurvives)
{
    RecordingClient client(controller.Address());
    client.Connect();
    ASSERT_TRUE(controller.WaitForStreamOpen());
    client.SetText("ClassName\xE4", "Gr\xFCn");
    tessara::AppAction failed;
    failed.add_failed_functions()->set_reason("caf\xE9");
    failed.add_request_ui_state("Rot\xE4");
    client.SendAction(failed);
    client.SetText("StatusValue", "after");
    ASSERT_TRUE(controller.WaitForActions(3));

    const std::vector<tessara::AppAction> actions = controller.Actions();
    EXPECT_EQ(actions[0].ui_changes(0).element_name(), "ClassName\xEF\xBF\xBD");
    EXPECT_EQ(actions[0].ui_changes(0).state().textfield_state().current_text(), "Gr\xEF\xBF\xBDn");
    EXPECT_EQ(actions[1].failed_functions(0).reason(), "caf\xEF\xBF\xBD");
    EXPECT_EQ(actions[1].request_ui_state(0), "Rot\xEF\xBF\xBD");
    EXPECT_EQ(actions[2].ui_changes(0).state().textfield_state().current_text(), "after");
    EXPECT_FALSE(client.Stopped());
}

}  // namespace
