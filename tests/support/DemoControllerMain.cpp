// The demo controller: prepares a demo folder, runs the program against a fake controller and calls "Object_detection".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes/Matrix44.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DemoScene.h"
#include "tests/support/FakeController.h"
#include "tests/support/SentActions.h"
#include "tests/support/WaitFor.h"
#include "vision/Log.h"

namespace {

// One printed line from its pieces.
template <typename... Pieces>
std::string Cat(const Pieces&... pieces)
{
    // Folds every piece into one stream with its own operator<<, so numbers and strings mix
    // freely.
    std::ostringstream text;
    (text << ... << pieces);
    return text.str();
}

// Limits for the first live picture, for the report of each call, and for the exit after the
// disconnect request.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::seconds kCallLimit{20};
constexpr std::chrono::seconds kEndLimit{30};

// Each look copies every action sent so far, so the demo looks less often than the tests.
bool WaitUntil(std::chrono::milliseconds limit, const std::function<bool()>& condition)
{
    // The 20 ms is the pause between looks.
    return WaitFor(condition, limit, std::chrono::milliseconds(20));
}

// The bytes of the newest "shownImage" picture among the actions; empty without one.
std::string LastLivePicture(const std::vector<tessara::AppAction>& actions)
{
    // Walks the actions newest first and, within each, its UI changes in order, returning the
    // first match.
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
        for (const tessara::AppUIElement& element : action->ui_changes()) {
            if (element.element_name() == "shownImage" && element.state().has_image_state()) {
                // An image state without image data yields empty bytes, which the callers count as
                // no picture.
                return element.state().image_state().image_data().data();
            }
        }
    }
    return {};
}

tessara::AppFunction ObjectDetectionCall(long long callId)
{
    tessara::AppFunction function;
    function.set_name("Object_detection");
    function.set_call_id(callId);
    // Each parameter names the program variable that receives one result; DescribeWrites later
    // reads back these four demo variables.
    const std::pair<const char*, const char*> bindings[] = {{"TargetPosition", "demoPose"},
                                                            {"ModelClass", "demoClass"},
                                                            {"ObjectAngleDeg", "demoAngle"},
                                                            {"ObjectScalePercent", "demoScale"}};
    for (const auto& [name, variable] : bindings) {
        tessara::AppFunction::Parameter& parameter = *function.add_parameters();
        parameter.set_name(name);
        parameter.set_string_value(variable);
    }
    return function;
}

std::string DescribeWrites(const std::vector<tessara::SetProgramVariablesRequest>& requests, std::size_t from)
{
    // Keyed by name, so a variable written more than once shows its last value; only requests from
    // index from onward count.
    std::map<std::string, tessara::ProgramVariable> written;
    for (std::size_t i = from; i < requests.size(); ++i) {
        for (const tessara::ProgramVariable& variable : requests[i].variables()) {
            written[variable.name()] = variable;
        }
    }
    std::ostringstream text;
    const auto number = [&written](const char* name) -> std::string {
        const auto it = written.find(name);
        // A variable never written, or written without a number, prints as "-".
        if (it == written.end() || !it->second.has_number()) {
            return "-";
        }
        std::ostringstream value;
        value << it->second.number();
        return value.str();
    };
    text << "class " << number("demoClass");
    const auto pose = written.find("demoPose");
    if (pose != written.end() && pose->second.has_position() && pose->second.position().has_cartesian()) {
        const App::DataTypes::Matrix44 m(pose->second.position().cartesian());
        char values[160];
        std::snprintf(values, sizeof values, "(%.1f, %.1f, %.1f, %.1f, %.1f, %.1f)", m.values[3], m.values[7],
                      m.values[11], m.GetA(), m.GetB(), m.GetC());
        text << ", pose " << values;
    } else {
        text << ", pose -";
    }
    text << ", angle " << number("demoAngle") << ", scale " << number("demoScale");
    return text.str();
}

void SaveText(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode writes the picture bytes unchanged, and trunc replaces any file left by an
    // earlier run.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

}  // namespace

int main(int argc, char** argv)
{
    Log::QuietOpenCv();
    // Exit status 2 marks wrong usage; 1 marks a failed or incomplete demo.
    if (argc != 3) {
        Log::Err(Cat("usage: ", argv[0], " <kestrix program> <demo folder>"));
        return 2;
    }
    // Both paths are made absolute before the child changes into the demo folder, where relative
    // paths would resolve differently.
    const std::string program = std::filesystem::absolute(argv[1]).string();
    const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
    try {
        // Starting from an empty folder keeps the files of an earlier run out of this one.
        std::filesystem::remove_all(folder);
        DemoScene::Prepare(folder.string());
        Log::Out(Cat("Prepared the demo folder ", folder.string()));

        FakeController controller;
        Log::Out(Cat("Demo controller listening on ", controller.Address()));
        // The program runs inside the demo folder with the controller's address as its only
        // argument.
        ChildProcess kestrix(folder.string(), program, {controller.Address()});
        Log::Out(Cat("Started ", program, " ", controller.Address()));

        // The wait also ends when the program exits early; the second check tells a live picture
        // apart from such an end.
        const bool live =
            WaitUntil(kStartLimit,
                      [&] { return !LastLivePicture(controller.Actions()).empty() || !kestrix.Running(); }) &&
            !LastLivePicture(controller.Actions()).empty();
        if (!live) {
            Log::Out("No live picture came.");
        } else {
            Log::Out("A live picture came; calling \"Object_detection\" three times.");
            for (long long callId = 1; callId <= 3; ++callId) {
                // The count taken before the call lets DescribeWrites show only the writes that
                // this call caused.
                const std::size_t before = controller.SetProgramVariablesRequests().size();
                controller.PushFunctionCall(ObjectDetectionCall(callId));
                // A call with no report within the limit is logged as "none" and the demo goes on.
                WaitUntil(kCallLimit, [&] { return !CallReport(controller.Actions(), callId).empty(); });
                const std::string report = CallReport(controller.Actions(), callId);
                Log::Out(Cat("Call ", callId, ": ", DescribeWrites(controller.SetProgramVariablesRequests(), before),
                             ", report ", (report.empty() ? "none" : report)));
            }
            const std::string picture = LastLivePicture(controller.Actions());
            // The bytes are saved as the picture sent them, without checking their encoding.
            SaveText(folder / "live.jpg", picture);
            Log::Out(Cat("Saved the last live picture as ", (folder / "live.jpg").string()));
        }

        // The disconnect request asks the program to end on its own; Wait kills it if it is still
        // running after kEndLimit.
        controller.PushDisconnectRequest("demo finished");
        const ChildProcess::Result result = kestrix.Wait(kEndLimit);
        SaveText(folder / "kestrix-out.log", result.out);
        SaveText(folder / "kestrix-err.log", result.err);
        Log::Out(Cat("The program's output is in ", (folder / "kestrix-out.log").string(), " and ",
                     (folder / "kestrix-err.log").string()));
        Log::Out(Cat("Kestrix exited with status ", result.exitStatus, (result.killed ? " (killed)" : "")));
        // Success needs both a live picture and a clean exit. A killed program reports 137, never
        // 0.
        return live && result.exitStatus == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        // Any exception, whether from preparation, the controller or the child's start, ends the
        // demo with status 1.
        Log::Err(Cat("Demo failed: ", e.what()));
        return 1;
    }
}
