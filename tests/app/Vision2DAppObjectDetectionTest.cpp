// Tests of "Object_detection" through the fake controller: bindings, snapshots, rejected writes and the reports.
#include "app/Vision2DApp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "datatypes/Matrix44.h"
#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "tests/app/Vision2DAppTestKit.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One parameter of a test call. When asInteger is set, Function sends the value through std::stoll
// as an int64 parameter, so such a value must start with digits or stoll throws; otherwise it is
// sent as a string.
struct Param {
    std::string name;
    std::string value;
    bool asInteger = false;
};

// The outcome of one call: every write as "name=value" ("pos" for a pose), and the report.
struct Outcome {
    std::vector<std::string> writes;
    // Holds the same variables as writes, in the same order, so that Pose can reach the whole pose
    // message and not just its "pos=pose" description.
    std::vector<tessara::ProgramVariable> variables;
    std::string report;
};

// A detected object with a position and an angle of 45. The translation 100.5, -20, 5 is what the
// pose test reads back. The score is left unset, and the cases expect that to be written as
// scl=-1.
DetectionSnapshot Found(int classId)
{
    DetectionSnapshot snapshot;
    snapshot.hasObject = true;
    snapshot.classId = classId;
    snapshot.hasPosition = true;
    snapshot.hasAngle = true;
    snapshot.angle = 45;
    snapshot.x = 100.5f;
    snapshot.y = -20;
    snapshot.z = 5;
    snapshot.A = 90;
    snapshot.B = 0;
    snapshot.C = 180;
    return snapshot;
}

// Numbers go through the default stream format, so 87.5 prints as "87.5" and 45 as "45". A
// variable without a number is taken to be the pose, so "pos" always describes as "pos=pose".
std::string Describe(const tessara::ProgramVariable& variable)
{
    if (variable.has_number()) {
        std::ostringstream text;
        text << variable.name() << "=" << variable.number();
        return text.str();
    }
    return variable.name() + "=pose";
}

// R = Rz(A) Ry(B) Rx(C), worked out here on its own.
std::vector<double> Rotation(double A, double B, double C)
{
    // Degrees to radians: 90 becomes pi/2.
    const double a = A * kPi / 180;
    const double b = B * kPi / 180;
    const double c = C * kPi / 180;
    // The nine values are the rows of the 3x3 matrix, row-major. For A=90, B=0, C=180 (cos a=0,
    // sin a=1, cos c=-1, sin c=0) the rows come out as (0, 1, 0), (1, 0, 0) and (0, 0, -1).
    return {std::cos(a) * std::cos(b),
            std::cos(a) * std::sin(b) * std::sin(c) - std::sin(a) * std::cos(c),
            std::cos(a) * std::sin(b) * std::cos(c) + std::sin(a) * std::sin(c),
            std::sin(a) * std::cos(b),
            std::sin(a) * std::sin(b) * std::sin(c) + std::cos(a) * std::cos(c),
            std::sin(a) * std::sin(b) * std::cos(c) - std::cos(a) * std::sin(c),
            -std::sin(b),
            std::cos(b) * std::sin(c),
            std::cos(b) * std::cos(c)};
}

// The app runs against the fake controller and is connected in SetUp. The calls counter gives each
// Call within a test a fresh call id.
class Vision2DAppObjectDetectionTest : public app_test::AppOnFakeController {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, because it creates the app and the controller that
        // Connect uses.
        AppOnFakeController::SetUp();
        Connect();
    }

    // Hands the snapshot to the app's vision task through the test-access hook. The
    // Object_detection calls that follow answer from it until the next Publish.
    void Publish(const DetectionSnapshot& snapshot)
    {
        VisionTaskTestAccess::PublishSnapshot(app->visionTask, snapshot);
    }

    // Parameters are added in the order given. This order matters, because a later binding of the
    // same name replaces an earlier one.
    static tessara::AppFunction Function(long long callId, const std::vector<Param>& params,
                                         const std::string& name = "Object_detection")
    {
        tessara::AppFunction function;
        function.set_name(name);
        function.set_call_id(callId);
        for (const Param& p : params) {
            tessara::AppFunction::Parameter& parameter = *function.add_parameters();
            parameter.set_name(p.name);
            if (p.asInteger) {
                parameter.set_int64_value(std::stoll(p.value));
            } else {
                parameter.set_string_value(p.value);
            }
        }
        return function;
    }

    // Pushes the call and waits until a report for its call id appears. It then gathers every
    // SetProgramVariables request that arrived after the count taken first, so only this call's
    // writes are collected, in request order and then in variable order.
    Outcome Call(const std::vector<Param>& params, const std::string& name = "Object_detection")
    {
        // Pre-increment makes the first id 1. Ids never repeat within one test, so CallReport
        // never matches an earlier call.
        const long long callId = ++calls;
        // Counted before the push, so the writes of earlier calls in the same test are skipped.
        const std::size_t before = controller->SetProgramVariablesRequests().size();
        controller->PushFunctionCall(Function(callId, params, name));
        Outcome outcome;
        // An EXPECT rather than an ASSERT: on a timeout the report stays empty and the comparisons
        // below report the mismatch.
        EXPECT_TRUE(WaitFor([&] { return !CallReport(controller->Actions(), callId).empty(); }));
        outcome.report = CallReport(controller->Actions(), callId);
        // Read only once the report exists, so the call's writes made before the report are all
        // included.
        const std::vector<tessara::SetProgramVariablesRequest> requests = controller->SetProgramVariablesRequests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            // Every write request, whatever it carries, must name the app "Kestrix".
            EXPECT_EQ(requests[i].app_name(), "Kestrix");
            for (const tessara::ProgramVariable& variable : requests[i].variables()) {
                outcome.writes.push_back(Describe(variable));
                outcome.variables.push_back(variable);
            }
        }
        return outcome;
    }

    // Returns the first variable that carries a position, or nullptr. The pointer points into
    // outcome.variables, so the Outcome must outlive it.
    static const tessara::ProgramVariable* Pose(const Outcome& outcome)
    {
        for (const tessara::ProgramVariable& variable : outcome.variables) {
            if (variable.has_position()) {
                return &variable;
            }
        }
        return nullptr;
    }

    long long calls = 0;
};

// The values are the names of the variables the results are written to, and they are what Describe
// prints before "=".
const std::vector<Param> kClassAndPose = {{"ModelClass", "cls"}, {"TargetPosition", "pos"}};
// With an object found, the writes come in the order class, angle, scale, pose, as the
// expectations below show.
const std::vector<Param> kAllFour = {
    {"ModelClass", "cls"}, {"TargetPosition", "pos"}, {"ObjectAngleDeg", "ang"}, {"ObjectScalePercent", "scl"}};
// kMissingLine is the full stderr text and kMissingReport is the report text. Both are used by
// each case that lacks a usable class or pose binding.
const char* const kMissingLine =
    "Function call \"Object_detection\" failed: missing TargetPosition or ModelClass binding.\n";
const char* const kMissingReport = "failed: missing TargetPosition or ModelClass binding.";

// err and out are the whole stderr and stdout captured for one call, because the log is cleared
// before each case.
struct BindingCase {
    const char* name;
    std::vector<Param> params;
    std::vector<std::string> writes;
    std::string report;
    std::string err;
    std::string out;
};

TEST_F(Vision2DAppObjectDetectionTest, Bindings)
{
    // An integer-valued ModelClass counts as missing, just like an empty name. cam_name "na" lets
    // the call write. Any other cam_name, even an empty one with no bindings at all, makes the
    // call write nothing: it prints the different-name line to stdout and still reports done, with
    // no missing-binding error.
    const std::vector<BindingCase> cases = {
        {"class and pose", kClassAndPose, {"cls=2", "pos=pose"}, "done", "", ""},
        {"all four in order", kAllFour, {"cls=2", "ang=45", "scl=-1", "pos=pose"}, "done", "", ""},
        {"empty angle binds nothing",
         {{"ModelClass", "cls"}, {"TargetPosition", "pos"}, {"ObjectAngleDeg", ""}},
         {"cls=2", "pos=pose"},
         "done",
         "",
         ""},
        {"a later binding replaces the earlier",
         {{"ModelClass", "first"}, {"TargetPosition", "pos"}, {"ModelClass", "cls"}},
         {"cls=2", "pos=pose"},
         "done",
         "",
         ""},
        {"class as an integer",
         {{"ModelClass", "7", true}, {"TargetPosition", "pos"}},
         {},
         kMissingReport,
         kMissingLine,
         ""},
        {"empty class name", {{"ModelClass", ""}, {"TargetPosition", "pos"}}, {}, kMissingReport, kMissingLine, ""},
        {"empty pose name", {{"ModelClass", "cls"}, {"TargetPosition", ""}}, {}, kMissingReport, kMissingLine, ""},
        {"no parameters", {}, {}, kMissingReport, kMissingLine, ""},
        {"equal camera name last",
         {{"ModelClass", "cls"}, {"TargetPosition", "pos"}, {"cam_name", "na"}},
         {"cls=2", "pos=pose"},
         "done",
         "",
         ""},
        {"other camera name last",
         {{"ModelClass", "cls"}, {"TargetPosition", "pos"}, {"cam_name", "other"}},
         {},
         "done",
         "",
         "Kestrix has a different Name\n"},
        {"other camera name first, no bindings", {{"cam_name", ""}}, {}, "done", "", "Kestrix has a different Name\n"},
    };
    // One snapshot with class 2 serves every case, so each case that writes has "cls=2".
    Publish(Found(2));
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        const Outcome outcome = Call(c.params);
        EXPECT_EQ(outcome.writes, c.writes);
        EXPECT_EQ(outcome.report, c.report);
        EXPECT_EQ(log->Err(), c.err);
        EXPECT_EQ(log->Out(), c.out);
    }
}

// A function with any other name writes nothing and is reported done, even when it carries all
// four bindings.
TEST_F(Vision2DAppObjectDetectionTest, OtherFunctionsAreOnlyReportedDone)
{
    Publish(Found(2));
    const Outcome outcome = Call(kAllFour, "Other_function");
    EXPECT_TRUE(outcome.writes.empty());
    EXPECT_EQ(outcome.report, "done");
}

// Checks the 4x4 row-major cartesian matrix: the rotation against Rotation, the translation in the
// last column, the bottom row 0 0 0 1, and three external joints, all of them zero.
TEST_F(Vision2DAppObjectDetectionTest, ThePoseCarriesTranslationAndOneRotationOfAllThreeAngles)
{
    struct PoseCase {
        float A, B, C;
    };
    // Near and beyond B = +-90 setting the angles one by one went wrong.
    const std::vector<PoseCase> cases = {{90, 0, 180}, {30, 89.9f, -40}, {-120, 100, 25}, {10, -135, 170}};
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.A) + " " + std::to_string(c.B) + " " + std::to_string(c.C));
        DetectionSnapshot snapshot = Found(1);
        snapshot.A = c.A;
        snapshot.B = c.B;
        snapshot.C = c.C;
        Publish(snapshot);
        const Outcome outcome = Call(kClassAndPose);
        const tessara::ProgramVariable* pose = Pose(outcome);
        ASSERT_NE(pose, nullptr);
        ASSERT_TRUE(pose->position().has_cartesian());
        const tessara::Matrix44& m = pose->position().cartesian();
        ASSERT_EQ(m.data_size(), 16);
        const std::vector<double> r = Rotation(c.A, c.B, c.C);
        // Maps entry i of the 3x3 matrix to 4 * (i / 3) + i % 3 in the 4x4 one. For example, i = 3
        // (row 1, column 0) maps to 4.
        const int rotationIndex[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
        for (int i = 0; i < 9; ++i) {
            // The expected values come from the same float angles promoted to double, so 1e-9
            // leaves room only for rounding in the order of computation.
            EXPECT_NEAR(m.data(rotationIndex[i]), r[static_cast<std::size_t>(i)], 1e-9) << "value " << rotationIndex[i];
        }
        // 100.5, -20 and 5 are exact in float, so the exact double comparison holds after
        // widening.
        EXPECT_DOUBLE_EQ(m.data(3), 100.5);
        EXPECT_DOUBLE_EQ(m.data(7), -20);
        EXPECT_DOUBLE_EQ(m.data(11), 5);
        const double lastRow[4] = {0, 0, 0, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.data(12 + i), lastRow[i]);
        }
        ASSERT_EQ(pose->position().external_joints_size(), 3);
        for (double joint : pose->position().external_joints()) {
            EXPECT_EQ(joint, 0);
        }
    }
}

// err is the whole stderr of one call. Every case is expected to be reported done.
struct SnapshotCase {
    const char* name;
    DetectionSnapshot snapshot;
    std::vector<std::string> writes;
    std::string err;
};

// Takes the snapshot by value, applies the change to the copy and returns it, so a case can be
// written inline as a variant of Found.
DetectionSnapshot With(DetectionSnapshot snapshot, const std::function<void(DetectionSnapshot&)>& change)
{
    change(snapshot);
    return snapshot;
}

TEST_F(Vision2DAppObjectDetectionTest, Snapshots)
{
    const char* const contract =
        "Function call \"Object_detection\" failed: detection snapshot violates result contract.\n";
    // When no object is used, the writes come in the order class, pose, angle, scale, which
    // differs from the found order, with class 0, angle 0 and scale -1.
    const std::vector<std::string> noObject = {"cls=0", "pos=pose", "ang=0", "scl=-1"};
    // Class 0 and class 6 are rejected as a contract violation and fall back to the no-object
    // writes, yet the call is still reported done. A missing position falls back the same way
    // without an error. A missing angle is written as 0, and a present score as the scale.
    const std::vector<SnapshotCase> cases = {
        {"nothing found", DetectionSnapshot(), noObject, ""},
        {"found with class 0", With(Found(2), [](DetectionSnapshot& s) { s.classId = 0; }), noObject, contract},
        {"found with class 6", With(Found(2), [](DetectionSnapshot& s) { s.classId = 6; }), noObject, contract},
        {"no position", With(Found(3), [](DetectionSnapshot& s) { s.hasPosition = false; }), noObject, ""},
        {"scale, no angle",
         With(Found(5),
              [](DetectionSnapshot& s) {
                  s.hasAngle = false;
                  s.hasScore = true;
                  s.score = 87.5;
              }),
         {"cls=5", "ang=0", "scl=87.5", "pos=pose"},
         ""},
        {"negative angle",
         With(Found(4), [](DetectionSnapshot& s) { s.angle = -30; }),
         {"cls=4", "ang=-30", "scl=-1", "pos=pose"},
         ""},
    };
    for (const SnapshotCase& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(c.snapshot);
        // Cleared after Publish, so err holds only what this call printed.
        log->Clear();
        const Outcome outcome = Call(kAllFour);
        EXPECT_EQ(outcome.writes, c.writes);
        EXPECT_EQ(outcome.report, "done");
        EXPECT_EQ(log->Err(), c.err);
        // The no-object pose is looked for in every case that wrote class 0, including the
        // contract failures.
        if (outcome.writes[0] == "cls=0") {
            // The no-object pose is the identity.
            const tessara::Matrix44& m = Pose(outcome)->position().cartesian();
            for (int i = 0; i < 16; ++i) {
                // i % 5 == 0 picks 0, 5, 10 and 15, the diagonal of a 4x4 row-major matrix.
                EXPECT_EQ(m.data(i), i % 5 == 0 ? 1.0 : 0.0) << "value " << i;
            }
        }
    }
}

// variable is the binding value whose write the controller refuses. times is how often it refuses,
// with -1 standing for every attempt, as the case names show.
struct RejectionCase {
    const char* name;
    const char* variable;
    int times;
    std::vector<std::string> writes;
    std::string report;
};

TEST_F(Vision2DAppObjectDetectionTest, RejectedWrites)
{
    // The app's error text built from the NOT_FOUND status set below. It appears in both the
    // report and stderr.
    const char* const reason = "request SetProgramVariables failed: no such variable";
    // Writing stops at the first refused variable and is then retried with the no-object result.
    // Pose refused once: all four are sent, and then the fallback writes all four, so the call
    // ends done. Always refused: the fallback also stops at that variable and the call fails.
    // Angle refused: scale and pose are never sent.
    const std::vector<RejectionCase> cases = {
        {"pose refused once: the no-object result is written",
         "pos",
         1,
         {"cls=2", "ang=45", "scl=-1", "pos=pose", "cls=0", "pos=pose", "ang=0", "scl=-1"},
         "done"},
        {"pose always refused: nothing reached the robot",
         "pos",
         -1,
         {"cls=2", "ang=45", "scl=-1", "pos=pose", "cls=0", "pos=pose"},
         std::string("failed: ") + reason},
        {"angle always refused",
         "ang",
         -1,
         {"cls=2", "ang=45", "cls=0", "pos=pose", "ang=0"},
         std::string("failed: ") + reason},
    };
    for (const RejectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(Found(2));
        // Answers are set again for each case, because the controller is shared across the loop.
        controller->AnswerSetProgramVariables(grpc::Status::OK);
        controller->AnswerSetProgramVariable(c.variable, grpc::Status(grpc::StatusCode::NOT_FOUND, "no such variable"),
                                             c.times);
        log->Clear();
        const Outcome outcome = Call(kAllFour);
        EXPECT_EQ(outcome.writes, c.writes);
        EXPECT_EQ(outcome.report, c.report);
        // One failure line, whatever the second attempt did.
        EXPECT_EQ(log->Err(), std::string("Function call \"Object_detection\" failed: ") + reason + "\n");
    }
}

// The write is held so that the call is stuck inside SetProgramVariables while the app is
// destroyed. Destruction must finish within 20 seconds while the write is still held.
TEST_F(Vision2DAppObjectDetectionTest, DestructionWhileAWriteIsHeldReturns)
{
    Publish(Found(2));
    controller->Hold(FakeController::Call::SetProgramVariables);
    controller->PushFunctionCall(Function(1, kAllFour));
    ASSERT_TRUE(controller->WaitForHeld(FakeController::Call::SetProgramVariables, 1));
    // The reset runs on its own thread, so a hang shows up as a timeout instead of blocking the
    // test thread.
    auto destroyed = std::async(std::launch::async, [this] { app.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    controller->Release(FakeController::Call::SetProgramVariables);
    // Waits even after a timeout, now that the held write is released, so the reset does not
    // outlive the fixture.
    destroyed.wait();
    EXPECT_EQ(app, nullptr);
}

TEST_F(Vision2DAppObjectDetectionTest, TheDiagnosticPrintShowsEveryKindOfValue)
{
    tessara::AppFunction function = Function(7, {{"TargetPosition", "pos"}});
    function.set_label("Find");
    function.set_ui_hint("hint");
    // One parameter for each value kind: bool, int64, double, vector, a full pose, a cartesian
    // value with a single element, and one with no value set.
    tessara::AppFunction::Parameter* p = function.add_parameters();
    p->set_name("flag");
    p->set_bool_value(true);
    p = function.add_parameters();
    p->set_name("count");
    p->set_int64_value(-3);
    p = function.add_parameters();
    p->set_name("ratio");
    p->set_double_value(1.0 / 3);
    p = function.add_parameters();
    p->set_name("point");
    p->mutable_vector3_value()->set_x(1.5);
    p->mutable_vector3_value()->set_y(2);
    p->mutable_vector3_value()->set_z(-3);
    p = function.add_parameters();
    p->set_name("pose");
    App::DataTypes::Matrix44 pose;
    // The translation goes into entries 3, 7 and 11 of the row-major matrix, as in the pose test.
    pose.SetOrientation(30, 20, 10);
    pose.values[3] = 10;
    pose.values[7] = -2.5;
    pose.values[11] = 1e7;
    *p->mutable_cartesian_value() = pose.ToGrpc();
    p = function.add_parameters();
    p->set_name("broken");
    // A matrix with one element instead of 16. The test only checks that printing it does not
    // throw and prints a non-empty value.
    p->mutable_cartesian_value()->add_data(1);
    p = function.add_parameters();
    p->set_name("empty");
    log->Clear();
    EXPECT_NO_THROW(app->ExamplePrintAppFunctionParameters(function));
    const std::vector<std::string> lines = log->OutLines();
    // One header line, then one tab-indented line for each of the eight parameters.
    ASSERT_EQ(lines.size(), 9U);
    EXPECT_EQ(lines[0], "App function 'Object_detection' called with call ID 7, label = 'Find', ui hint = 'hint', "
                        "number of parameters = 8");
    EXPECT_EQ(lines[1], "\tparameter 'TargetPosition', value 'pos'");
    EXPECT_EQ(lines[2], "\tparameter 'flag', value 'true'");
    EXPECT_EQ(lines[3], "\tparameter 'count', value '-3'");
    // The default stream precision of six significant digits turns 1/3 into 0.333333.
    EXPECT_EQ(lines[4], "\tparameter 'ratio', value '0.333333'");
    EXPECT_EQ(lines[5], "\tparameter 'point', value '(1.5, 2, -3)'");
    std::ostringstream angles;
    // The expected angles come from the getters, because reading them back from the matrix need
    // not give exactly 30, 20 and 10. Only A is held to 30.
    angles << ", A=" << pose.GetA() << ", B=" << pose.GetB() << ", C=" << pose.GetC();
    // 1e7 prints as "1e+07" in the default stream format.
    EXPECT_EQ(lines[6], "\tparameter 'pose', value ' X=10, Y=-2.5, Z=1e+07" + angles.str() + "'");
    EXPECT_NEAR(pose.GetA(), 30, 1e-9);
    EXPECT_EQ(lines[7].rfind("\tparameter 'broken', value '", 0), 0U);
    EXPECT_GT(lines[7].size(), std::string("\tparameter 'broken', value ''").size());
    EXPECT_EQ(lines[8], "\tparameter 'empty', value ''");
}

}  // namespace
