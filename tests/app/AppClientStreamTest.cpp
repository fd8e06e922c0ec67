// The connection's stream through a fake controller: connecting, the reader's
// dispatch of events, the writer, and every way the connection ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

#include "tests/support/CaseName.h"
#include "tests/app/ClientTestKit.h"
#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"
#include "vision/Log.h"
#include "vision/LogInterval.h"

namespace {

using client_test::RecordingClient;
using client_test::TextElement;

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
    CaseName());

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
    const tessara::AppAction bulky = BulkyAction();
    for (int i = 0; i < 64; ++i) {
        client.SendAction(bulky);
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
// The slow-write line's interval is process-wide, so each check runs in a
// fresh process of its own and reports what went wrong on standard error.

constexpr const char* kSlowWriteLine = "[AppClient] gRPC Write took ";

// The clock the writer's measure runs on in the rule test. Each read advances
// it by the step; a bump lands only while a write is being timed (an odd
// number of reads: its start was read, its end not yet).
std::mutex clockMutex;
long long clockNowNs = 0;
long long clockStepNs = 0;
long long clockReads = 0;

long long TestClock()
{
    std::lock_guard<std::mutex> lock(clockMutex);
    ++clockReads;
    clockNowNs += clockStepNs;
    return clockNowNs;
}

// Feeds bulky actions one by one to a controller that reads nothing until one
// write has been under way for 50 ms (blocked), then moves the clock on by
// `ns` while that write lasts.
bool StretchBlockedWrite(RecordingClient& client, long long ns)
{
    const tessara::AppAction bulky = BulkyAction();
    int sent = 0;
    long long reads = -1;
    auto since = std::chrono::steady_clock::now();
    return WaitFor([&] {
        if (sent < 64 && client.Waiting() == 0) {
            client.SendAction(bulky);
            ++sent;
        }
        std::lock_guard<std::mutex> lock(clockMutex);
        const auto now = std::chrono::steady_clock::now();
        if (clockReads != reads) {
            reads = clockReads;
            since = now;
            return false;
        }
        if (reads % 2 == 0 || now - since < std::chrono::milliseconds(50)) {
            return false;
        }
        clockNowNs += ns;
        return true;
    });
}

void SetClockStep(long long ns)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    clockStepNs = ns;
}

void AdvanceClock(long long ns)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    clockNowNs += ns;
}

long long ClockReads()
{
    std::lock_guard<std::mutex> lock(clockMutex);
    return clockReads;
}

std::vector<std::string> SlowWriteLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.ErrLines()) {
        if (line.rfind(kSlowWriteLine, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string SlowWriteLine(const std::string& ms, const tessara::AppAction& action)
{
    return kSlowWriteLine + ms + "ms (ui_changes=" + std::to_string(action.ui_changes_size()) +
           ", request_ui_state=" + std::to_string(action.request_ui_state_size()) +
           ", bytes=" + std::to_string(action.ByteSizeLong()) + ")";
}

tessara::AppAction NamedTextAction(const std::string& text)
{
    tessara::AppAction action;
    *action.add_ui_changes() = TextElement("StatusValue", text);
    action.set_app_name("Kestrix");
    return action;
}

tessara::AppAction NamedBulkyAction()
{
    tessara::AppAction action = BulkyAction();
    action.set_app_name("Kestrix");
    return action;
}

[[noreturn]] void ExitWith(const std::string& failure)
{
    Log::SetSink({});
    if (!failure.empty()) {
        Log::Err(failure);
    }
    std::fflush(nullptr);
    std::_Exit(failure.empty() ? 0 : 1);
}

// The rule on the test's clock: the first write over 500 ms is reported (one
// blocked write, 700 ms long on the clock), the next one within 10 s of that
// line is not, and one after that is. Real time plays no part.
[[noreturn]] void RunSlowWriteRuleAndExit()
{
    LogCapture log;
    App::AppClient::SetWriteClock(&TestClock);
    std::string failure;
    {
        FakeController controller;
        RecordingClient client(controller.Address());
        controller.PauseReading();
        client.Connect();
        if (!controller.WaitForStreamOpen() || !StretchBlockedWrite(client, 700'000'000LL)) {
            failure = "writer not blocked";
        }
        // Ends the blocked write; nothing more has to travel.
        client.Disconnect();
    }
    const std::vector<std::string> first = SlowWriteLines(log);
    if (failure.empty() && first != std::vector<std::string>{SlowWriteLine("700", NamedBulkyAction())}) {
        failure = "first slow write: " + std::to_string(first.size()) + " lines" +
                  (first.empty() ? std::string() : ", first " + first[0]);
    }

    // Another client of the process, every write 600 ms long on the clock.
    const tessara::AppAction within = NamedTextAction("within ten seconds");
    const tessara::AppAction after = NamedTextAction("after");
    if (failure.empty()) {
        FakeController controller;
        RecordingClient client(controller.Address());
        client.Connect();
        SetClockStep(600'000'000LL);
        const long long reads = ClockReads();
        client.SendAction(within);
        // Its end must be read before the clock moves on.
        if (!controller.WaitForActions(1) || !WaitFor([reads] { return ClockReads() == reads + 2; })) {
            failure = "write within ten seconds missing";
        }
        AdvanceClock(10'000'000'000LL);
        client.SendAction(after);
        if (!controller.WaitForActions(2)) {
            failure = "write after ten seconds missing";
        }
        // Joins the writer: every write has been timed by now.
        client.Disconnect();
    }
    const std::vector<std::string> all = SlowWriteLines(log);
    if (failure.empty() && all != std::vector<std::string>{first[0], SlowWriteLine("600", after)}) {
        failure = "slow-write lines: " + std::to_string(all.size());
        for (const std::string& line : all) {
            failure += "\n  " + line;
        }
    }
    App::AppClient::SetWriteClock(nullptr);
    ExitWith(failure);
}

TEST_F(AppClientStreamTest, FirstSlowWriteIsReportedAndNextOneWithinTenSecondsIsNot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunSlowWriteRuleAndExit(), ::testing::ExitedWithCode(0), "");
}

// The log intervals' clock jumping by 10 s on every read (as a test of another
// line's interval moves it) must not make a quick write look slow.
long long JumpingLogClock()
{
    static std::atomic<long long> now{0};
    return now += 10'000'000'000LL;
}

[[noreturn]] void RunWritesUnderAJumpingLogClockAndExit()
{
    LogCapture log;
    LogInterval::SetClock(&JumpingLogClock);
    std::string failure;
    {
        FakeController controller;
        RecordingClient client(controller.Address());
        client.Connect();
        for (int i = 0; i < 5; ++i) {
            client.SendAction(NamedTextAction("quick " + std::to_string(i)));
        }
        if (!controller.WaitForActions(5)) {
            failure = "writes missing";
        }
        client.Disconnect();
    }
    LogInterval::SetClock(nullptr);
    const std::vector<std::string> lines = SlowWriteLines(log);
    if (failure.empty() && !lines.empty()) {
        failure = "slow-write line under the log clock: " + lines[0];
    }
    ExitWith(failure);
}

TEST_F(AppClientStreamTest, TheLogClockDoesNotTimeTheWrites)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWritesUnderAJumpingLogClockAndExit(), ::testing::ExitedWithCode(0), "");
}

// On the real clock: a write held up well over 500 ms by a controller that
// reads nothing is reported once the controller catches up.
[[noreturn]] void RunRealSlowWriteAndExit()
{
    LogCapture log;
    std::string failure;
    {
        FakeController controller;
        RecordingClient client(controller.Address());
        controller.PauseReading();
        client.Connect();
        if (!controller.WaitForStreamOpen() || !BlockWriter(client)) {
            failure = "writer not blocked";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            controller.ResumeReading();
            if (!WaitFor([&] { return !SlowWriteLines(log).empty(); })) {
                failure = "no slow-write line";
            }
        }
        client.Disconnect();
    }
    const std::vector<std::string> lines = SlowWriteLines(log);
    const std::string tail =
        "ms (ui_changes=1, request_ui_state=0, bytes=" + std::to_string(NamedBulkyAction().ByteSizeLong()) + ")";
    const std::string line = lines.empty() ? std::string() : lines[0];
    const std::size_t head = std::string(kSlowWriteLine).size();
    if (failure.empty() &&
        (line.size() <= head + tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0 ||
         std::stod(line.substr(head, line.size() - head - tail.size())) <= 500.0)) {
        failure = "unexpected line: " + line;
    }
    ExitWith(failure);
}

TEST_F(AppClientStreamTest, WriteHeldUpByTheControllerIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunRealSlowWriteAndExit(), ::testing::ExitedWithCode(0), "");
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
