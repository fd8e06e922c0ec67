// Tests of the shared decision rules of the vision engine and the app runtime.
#include "vision/VisionRuntimePolicy.h"

#include "tests/support/TempWorkDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

using P = VisionRuntimePolicy;
using Profile = P::CameraQualityProfile;
using State = P::CameraRuntimeState;
using Candidate = P::RankedDetectionCandidate;

// The rules are pure, but every test still runs in its own directory.
class VisionRuntimePolicyTest : public TempWorkDir {};

// Casting to int makes failing EXPECT_EQ checks print a readable number instead of the enum's raw
// bytes.
int AsInt(Profile p) { return static_cast<int>(p); }
int AsInt(State s) { return static_cast<int>(s); }

// ---- Camera quality profiles -------------------------------------------------

TEST_F(VisionRuntimePolicyTest, ParsesProfileNamesFromKeysLabelsAndOddTexts)
{
    struct Case {
        std::string text;
        Profile expected;
    };
    // The cases show a case-insensitive search anywhere in the text: "very low", "verylow" or one
    // of three small sizes give VeryLow; failing that, "low" gives Low, tested before "high";
    // failing that, "high" gives High; anything else is Standard. VERYLOW also contains "low", so
    // the very-low test must come first.
    const Case cases[] = {
        {"VeryLow", Profile::VeryLow},
        {"Very low (480x270)", Profile::VeryLow},
        {"VERY LOW", Profile::VeryLow},
        {"320x180", Profile::VeryLow},
        {"320x240", Profile::VeryLow},
        {"480x270", Profile::VeryLow},
        {"Low", Profile::Low},
        {"low", Profile::Low},
        {"Low (640x360)", Profile::Low},
        {"Yellow", Profile::Low},       // "low" inside another word still counts
        {"high or low", Profile::Low},  // "low" is tested before "high"
        {"High", Profile::High},
        {"HIGH (1280x720)", Profile::High},
        {"Standard", Profile::Standard},
        {"Standard (960x540)", Profile::Standard},
        {"1280x720", Profile::Standard},  // only the very-low sizes are recognised alone
        {"640x360", Profile::Standard},
        {"960x540", Profile::Standard},
        {"", Profile::Standard},
        {"medium", Profile::Standard},
        // Non-ASCII bytes (UTF-8 and stray high bytes) are carried through untouched.
        {"Sehr niedrig (\xC3\xBC"
         "ber)",
         Profile::Standard},
        {"Qualit\xC3\xA4t HIGH", Profile::High},
        {"\xFF\x80 LOW \xFE", Profile::Low},
        {"tr\xC3\xA8s VERYLOW", Profile::VeryLow},
        {std::string("hi\0gh", 5), Profile::Standard},  // the NUL breaks the word
        {std::string("\0high", 5), Profile::High},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        EXPECT_EQ(AsInt(P::ParseCameraQualityProfile(c.text)), AsInt(c.expected));
    }
}

TEST_F(VisionRuntimePolicyTest, ProfileRowsMatchWhatSettingsAndUiExpect)
{
    struct Row {
        Profile profile;
        const char* key;
        const char* label;
        int width;
        int height;
        int quality;
    };
    // The fixed table per profile: key, label, frame size and preview JPEG quality; keys and
    // labels must round-trip through the parser.
    const Row rows[] = {
        {Profile::VeryLow, "VeryLow", "Very low (480x270)", 480, 270, 50},
        {Profile::Low, "Low", "Low (640x360)", 640, 360, 60},
        {Profile::Standard, "Standard", "Standard (960x540)", 960, 540, 70},
        {Profile::High, "High", "High (1280x720)", 1280, 720, 80},
    };
    std::vector<std::string> labels;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const P::CameraQualityProfileSettings s = P::GetCameraQualityProfileSettings(r.profile);
        EXPECT_EQ(AsInt(s.profile), AsInt(r.profile));
        EXPECT_EQ(s.key, r.key);
        EXPECT_EQ(s.label, r.label);
        EXPECT_EQ(s.width, r.width);
        EXPECT_EQ(s.height, r.height);
        EXPECT_EQ(s.previewJpegQuality, r.quality);
        // What is stored or shown must read back as the same profile.
        EXPECT_EQ(AsInt(P::ParseCameraQualityProfile(s.key)), AsInt(r.profile));
        EXPECT_EQ(AsInt(P::ParseCameraQualityProfile(s.label)), AsInt(r.profile));
        labels.push_back(r.label);
    }
    // The option list holds the labels in enum order, VeryLow to High, so an option's index
    // follows that order.
    EXPECT_EQ(P::BuildCameraQualityProfileOptions(), labels);
}

TEST_F(VisionRuntimePolicyTest, UnknownProfileValuesFallBackToStandard)
{
    // Every value outside the four enumerators, including the extremes, falls back to the Standard
    // row, whose int value is 2.
    for (int value : {4, 7, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        const P::CameraQualityProfileSettings s = P::GetCameraQualityProfileSettings(static_cast<Profile>(value));
        EXPECT_EQ(AsInt(s.profile), 2);
        EXPECT_EQ(s.key, "Standard");
        EXPECT_EQ(s.width, 960);
        EXPECT_EQ(s.height, 540);
        EXPECT_EQ(s.previewJpegQuality, 70);
    }
}

// ---- Result contract of the app function -----------------------------------

TEST_F(VisionRuntimePolicyTest, ResultContractTruthTable)
{
    struct Case {
        unsigned detected;
        int classId;
        int highest;
        bool satisfied;
        bool publish;
        bool valid;  // IsValidModelClass(classId, highest)
    };
    // From the table: a class is valid when 0 <= classId <= max(highest, 1); the contract holds
    // for no detection with class 0, or exactly one detection with a valid nonzero class; a
    // position is published only in the second case. E.g. (0, 0, 5) is satisfied but publishes
    // nothing, and (2, 1, 5) fails because two detections are never allowed.
    const Case cases[] = {
        {0, 0, 5, true, false, true},
        {0, 2, 5, false, false, true},
        {1, 0, 5, false, false, true},
        {1, 1, 5, true, true, true},
        {1, 3, 5, true, true, true},
        {1, 5, 5, true, true, true},
        {1, 6, 5, false, false, false},
        {1, -1, 5, false, false, false},
        {0, -1, 5, false, false, false},
        {2, 1, 5, false, false, true},
        {2, 0, 5, false, false, true},
        {UINT_MAX, 1, 5, false, false, true},
        // A highest id of 0 or less still allows class 1.
        {1, 1, 0, true, true, true},
        {1, 2, 0, false, false, false},
        {1, 1, -4, true, true, true},
        {0, 0, 0, true, false, true},
        {1, INT_MAX, 5, false, false, false},
        {1, INT_MIN, 5, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "detected " << c.detected << ", class " << c.classId << ", highest "
                                        << c.highest);
        EXPECT_EQ(P::IsDetectionContractSatisfied(c.detected, c.classId, c.highest), c.satisfied);
        EXPECT_EQ(P::ShouldPublishTargetPosition(c.detected, c.classId, c.highest), c.publish);
        EXPECT_EQ(P::IsValidModelClass(c.classId, c.highest), c.valid);
    }
}

TEST_F(VisionRuntimePolicyTest, CandidateBudgetIsNeverZero)
{
    struct Case {
        unsigned requested;
        unsigned fallback;
        unsigned expected;
    };
    // The requested budget wins when nonzero, else the fallback when nonzero, else 1: (0, 7) gives
    // 7, (0, 0) gives 1, (10, 1) gives 10.
    const Case cases[] = {
        {0, 0, 1}, {0, 7, 7}, {10, 1, 10}, {1, 0, 1}, {UINT_MAX, 0, UINT_MAX}, {0, UINT_MAX, UINT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " / " << c.fallback);
        EXPECT_EQ(P::ClampCandidateBudget(c.requested, c.fallback), c.expected);
    }
}

// ---- Candidate ranking -------------------------------------------------------

enum class Order { AFirst, BFirst, Neither };

// Candidate fields in aggregate order: has-score flag, score, distance, class id, x, y.
Candidate Scored(double score, double distance, int classId = 1, int x = 0, int y = 0)
{
    return Candidate{true, score, distance, classId, x, y};
}

// garbageScore lets a test put a misleading score into an unscored candidate to show it is never
// read.
Candidate Unscored(double distance, int classId = 1, int x = 0, int y = 0, double garbageScore = 0.0)
{
    return Candidate{false, garbageScore, distance, classId, x, y};
}

TEST_F(VisionRuntimePolicyTest, RankingPairsBothWays)
{
    // Binary fractions, so that "exactly epsilon" is exact in double.
    const double eps = 1.0 / 1024.0;
    struct Case {
        const char* what;
        Candidate a;
        Candidate b;
        double epsilon;
        Order expected;
    };
    // Order of keys, as the cases show: scored before unscored; then the smaller score, when
    // scores differ by more than epsilon; then the smaller distance on the same terms; then the
    // smaller class id, y and x. A difference of exactly epsilon counts as equal, so 0.25 against
    // 0.25 + eps goes on to distance.
    const Case cases[] = {
        {"a score beats a smaller distance", Scored(0.9, 500.0), Unscored(1.0), eps, Order::AFirst},
        {"scores of unscored candidates are ignored", Unscored(2.0, 1, 0, 0, -100.0), Unscored(1.0, 1, 0, 0, 100.0),
         eps, Order::BFirst},
        {"smaller score beats smaller distance", Scored(0.25, 9.0), Scored(0.25 + 2 * eps, 1.0), eps, Order::AFirst},
        {"scores exactly epsilon apart are equal", Scored(0.25, 9.0), Scored(0.25 + eps, 1.0), eps, Order::BFirst},
        {"scores apart by a hair over epsilon", Scored(0.25, 9.0), Scored(0.25 + eps + eps / 1024.0, 1.0), eps,
         Order::AFirst},
        {"scores 5e-7 apart at 1e-6 go by distance", Scored(0.1, 3.0), Scored(0.1000005, 2.0), 1e-6, Order::BFirst},
        {"scores 1e-6 apart at 1e-6 go by distance", Scored(0.0, 3.0), Scored(1e-6, 2.0), 1e-6, Order::BFirst},
        {"scores 2e-6 apart at 1e-6 decide", Scored(0.0, 3.0), Scored(2e-6, 2.0), 1e-6, Order::AFirst},
        {"smaller distance beats smaller class", Scored(0.5, 1.0, 5), Scored(0.5, 1.0 + 2 * eps, 1), eps,
         Order::AFirst},
        {"distances exactly epsilon apart are equal", Scored(0.5, 1.0, 5), Scored(0.5, 1.0 + eps, 1), eps,
         Order::BFirst},
        {"unscored distances exactly epsilon apart", Unscored(4.0, 3), Unscored(4.0 - eps, 2), eps, Order::BFirst},
        {"smaller class beats smaller y", Scored(0.5, 1.0, 2, 0, 90), Scored(0.5, 1.0, 3, 0, 10), eps, Order::AFirst},
        {"smaller y beats smaller x", Scored(0.5, 1.0, 2, 90, 10), Scored(0.5, 1.0, 2, 10, 20), eps, Order::AFirst},
        {"x decides last", Unscored(1.0, 2, 11, 10), Unscored(1.0, 2, 10, 10), eps, Order::BFirst},
        {"equal candidates", Scored(0.5, 1.0, 2, 3, 4), Scored(0.5, 1.0, 2, 3, 4), eps, Order::Neither},
        {"equal within epsilon everywhere", Scored(0.5, 1.0, 2, 3, 4), Scored(0.5 + eps, 1.0 - eps, 2, 3, 4), eps,
         Order::Neither},
        {"negative pixels", Unscored(1.0, 1, -5, -7), Unscored(1.0, 1, 5, -6), eps, Order::AFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directions are checked, so the relation is strict: for equal candidates neither
        // call returns true.
        const bool ab = P::IsCandidatePreferred(c.a, c.b, c.epsilon);
        const bool ba = P::IsCandidatePreferred(c.b, c.a, c.epsilon);
        EXPECT_EQ(ab, c.expected == Order::AFirst);
        EXPECT_EQ(ba, c.expected == Order::BFirst);
    }
}

TEST_F(VisionRuntimePolicyTest, StableSortWithRankingKeepsTiesInInputOrder)
{
    // Ties (everything within epsilon) must keep the class order of the pass.
    const double eps = 1e-6;
    // Traced: index 3 has the smallest score 0.1; among scores near 0.2, index 4 wins on distance
    // 6 against 7; indices 1 and 2 tie within 1e-6 and keep their input order; unscored index 0
    // goes last, giving 3, 4, 1, 2, 0.
    std::vector<Candidate> objects = {
        Unscored(0.5, 1, 1, 1),                                       // no score: last
        Scored(0.2, 7.0, 4, 0, 0), Scored(0.2 + 5e-7, 7.0, 4, 0, 0),  // tie with the one before
        Scored(0.1, 9.0, 3, 0, 0), Scored(0.2, 6.0, 5, 0, 0),
    };
    // Sorting indices rather than the candidates makes the relative order of tied entries visible
    // in the result.
    std::vector<int> order(objects.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int l, int r) { return P::IsCandidatePreferred(objects[l], objects[r], eps); });
    EXPECT_EQ(order, (std::vector<int>{3, 4, 1, 2, 0}));
}

// ---- Rollout ----------------------------------------------------------------

TEST_F(VisionRuntimePolicyTest, RolloutLimitIsClamped)
{
    struct Case {
        int requested;
        int highest;
        int expected;
    };
    // The limit is clamped to [1, max(highest, 1)]: (9, 5) gives 5, (0, 5) gives 1 and (3, 0)
    // gives 1.
    const Case cases[] = {
        {0, 5, 1}, {-3, 5, 1}, {INT_MIN, 5, 1}, {1, 5, 1}, {3, 5, 3},
        {5, 5, 5}, {9, 5, 5},  {INT_MAX, 5, 5}, {3, 0, 1}, {3, -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " / " << c.highest);
        EXPECT_EQ(P::ClampRolloutMaxActiveClasses(c.requested, c.highest), c.expected);
    }
}

TEST_F(VisionRuntimePolicyTest, ReleasesFirstEnabledClassesUpToTheLimit)
{
    using Classes = std::vector<P::ClassActivationState>;
    const Classes twoFourFive = {{1, false}, {2, true}, {3, false}, {4, true}, {5, true}};
    const Classes allOn = {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}};
    struct Case {
        const char* what;
        Classes classes;
        int limit;
        int highest;
        std::vector<int> expected;
    };
    // Classes are taken in input order, only when enabled and with an id in 1..highest, until the
    // limit clamped to at least 1 is reached; a limit of 0 or -7 still releases one class, and ids
    // 0, 6 and -1 are skipped.
    const Case cases[] = {
        {"limit 2", twoFourFive, 2, 5, {2, 4}},
        {"limit 0 releases one", twoFourFive, 0, 5, {2}},
        {"negative limit releases one", twoFourFive, -7, 5, {2}},
        {"limit above enabled count", twoFourFive, 9, 5, {2, 4, 5}},
        {"limit above highest id", allOn, 9, 5, {1, 2, 3, 4, 5}},
        {"limit 3 over all", allOn, 3, 5, {1, 2, 3}},
        {"out-of-range ids never released", {{0, true}, {6, true}, {-1, true}, {3, true}}, 5, 5, {3}},
        {"input order kept", {{5, true}, {3, true}, {1, true}}, 2, 5, {5, 3}},
        {"none enabled", {{1, false}, {2, false}}, 5, 5, {}},
        {"no classes", {}, 5, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(P::SelectReleasedClassIds(c.classes, c.limit, c.highest), c.expected);
    }
}

// ---- Status texts -----------------------------------------------------------

TEST_F(VisionRuntimePolicyTest, RolloutStatusTexts)
{
    struct Case {
        int enabled;
        int released;
        int limit;
        const char* expected;
    };
    // Enabled is clamped to at least 0, released to [0, enabled] and the limit to at least 1;
    // "held back" appears only when enabled exceeds released, and "class" is singular only for
    // exactly one. E.g. (4, -1, 3) shows 0 released and 4 held back.
    const Case cases[] = {
        {1, 1, 5, "Rollout: 1 enabled class, 1 released, limit 5."},
        {0, 0, 0, "Rollout: 0 enabled classes, 0 released, limit 1."},
        {3, 2, 2, "Rollout: 3 enabled classes, 2 released, 1 held back, limit 2."},
        {2, 5, 5, "Rollout: 2 enabled classes, 2 released, limit 5."},
        {1, 0, 1, "Rollout: 1 enabled class, 0 released, 1 held back, limit 1."},
        {4, -1, 3, "Rollout: 4 enabled classes, 0 released, 4 held back, limit 3."},
        {-2, 3, -4, "Rollout: 0 enabled classes, 0 released, limit 1."},
        {5, 5, 5, "Rollout: 5 enabled classes, 5 released, limit 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(P::BuildRolloutStatusText(c.enabled, c.released, c.limit), c.expected);
    }
}

TEST_F(VisionRuntimePolicyTest, CameraStatusTexts)
{
    struct Case {
        State state;
        int port;
        int camera;
        const char* expected;
    };
    // Simulation drops the port and camera part; an unknown state gives an empty state word,
    // leaving two spaces after the colon.
    const Case cases[] = {
        {State::Starting, 0, 0, "Camera status: starting on port 0 (camera 0)."},
        {State::Running, 0, 0, "Camera status: running on port 0 (camera 0)."},
        {State::Reconnecting, 2, 1, "Camera status: reconnecting on port 2 (camera 1)."},
        {State::Unavailable, -1, 12, "Camera status: unavailable on port -1 (camera 12)."},
        {State::Simulation, 3, 4, "Camera status: simulation."},
        {static_cast<State>(9), 1, 2, "Camera status:  on port 1 (camera 2)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(P::BuildCameraStatusText(c.state, c.port, c.camera), c.expected);
    }
}

TEST_F(VisionRuntimePolicyTest, CameraRuntimeStateRules)
{
    struct Case {
        bool simulation;
        bool connected;
        bool fallback;
        bool captured;
        int attempts;
        State expected;
    };
    // Precedence shown here: simulation first; then the fallback flag, giving Reconnecting with a
    // positive attempt count and Unavailable otherwise, even when connected and capturing; then
    // Running only when both connected and captured; otherwise Starting, whatever the attempt
    // count.
    const Case cases[] = {
        {true, true, true, true, 3, State::Simulation},      {true, false, false, false, 0, State::Simulation},
        {false, true, true, true, 0, State::Unavailable},  // fallback beats a capture
        {false, false, true, false, 0, State::Unavailable},  {false, false, true, false, 3, State::Reconnecting},
        {false, false, true, false, -1, State::Unavailable}, {false, true, false, true, 0, State::Running},
        {false, true, false, false, 0, State::Starting},     {false, false, false, true, 0, State::Starting},
        {false, false, false, false, 5, State::Starting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.simulation << c.connected << c.fallback << c.captured << " attempts "
                                        << c.attempts);
        EXPECT_EQ(AsInt(P::DetermineCameraRuntimeState(c.simulation, c.connected, c.fallback, c.captured, c.attempts)),
                  AsInt(c.expected));
    }
}

TEST_F(VisionRuntimePolicyTest, CameraSelectionAppliesOnlyOnChange)
{
    // The selection is applied only when the two values differ; equal values, 0 included, give
    // false.
    EXPECT_FALSE(P::ShouldApplyCameraSelection(0, 0));
    EXPECT_FALSE(P::ShouldApplyCameraSelection(3, 3));
    EXPECT_TRUE(P::ShouldApplyCameraSelection(1, 0));
    EXPECT_TRUE(P::ShouldApplyCameraSelection(0, -1));
}

// ---- Outgoing UI traffic ----------------------------------------------------

TEST_F(VisionRuntimePolicyTest, SerializedBatchesAreSentOnlyWhenNewAndNotEmpty)
{
    struct Case {
        const char* what;
        std::string last;
        std::string candidate;
        bool expected;
    };
    // A batch is sent only when it is non-empty and differs from the last one over its full
    // length; a single NUL byte is not empty, and a NUL inside never ends the comparison.
    const Case cases[] = {
        {"two empty", "", "", false},
        {"equal", "abc", "abc", false},
        {"candidate empty", "abc", "", false},
        {"first batch", "", "x", true},
        {"longer", "abc", "abcd", true},
        {"shorter", "abcd", "abc", true},
        {"one byte differs", "abc", "abd", true},
        // Encoded messages contain NUL bytes; all of them count.
        {"differs after a NUL", std::string("a\0b", 3), std::string("a\0c", 3), true},
        {"equal with NULs", std::string("a\0b", 3), std::string("a\0b", 3), false},
        {"trailing NUL", "a", std::string("a\0", 2), true},
        {"only NUL", "", std::string("\0", 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(P::ShouldPublishSerializedUiState(c.last, c.candidate), c.expected);
    }
}

TEST_F(VisionRuntimePolicyTest, LivePictureAlternatesWithQueuedActions)
{
    struct Case {
        bool live;
        bool queued;
        bool lastWasLive;
        bool expected;
    };
    // The live picture goes first whenever it is pending, unless actions are queued and the live
    // picture was served last time, so with both pending the two take turns.
    const Case cases[] = {
        {false, false, false, false}, {false, false, true, false}, {false, true, false, false},
        {false, true, true, false},   {true, false, false, true},  {true, false, true, true},
        {true, true, false, true},    {true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "live " << c.live << ", queued " << c.queued << ", last live "
                                        << c.lastWasLive);
        EXPECT_EQ(P::ShouldPrioritizeLiveImage(c.live, c.queued, c.lastWasLive), c.expected);
    }
}

// ---- Pictures for the UI ----------------------------------------------------

TEST_F(VisionRuntimePolicyTest, SelectablePictureNames)
{
    // binaryDetectionFrame appears only when the argument is true, and then in third place.
    EXPECT_EQ(
        P::BuildSelectablePictureNames(true),
        (std::vector<std::string>{"overview", "filtered", "binaryDetectionFrame", "calibration", "originalContour"}));
    EXPECT_EQ(P::BuildSelectablePictureNames(false),
              (std::vector<std::string>{"overview", "filtered", "calibration", "originalContour"}));
}

TEST_F(VisionRuntimePolicyTest, ShownPictureFallsBackInFixedOrder)
{
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string wanted;
        Names available;
        std::string expected;
    };
    // The wanted name wins when it is exactly among the available names, even one unknown
    // elsewhere like "foo"; otherwise the first present of overview, filtered, calibration,
    // originalContour and binaryDetectionFrame is taken, whatever the order of the list; unknown
    // names are never a fallback, giving "".
    const Case cases[] = {
        {"wanted is there", "filtered", {"overview", "filtered"}, "filtered"},
        {"wanted missing", "calibration", {"originalContour", "filtered"}, "filtered"},
        {"nothing there", "overview", {}, ""},
        {"empty wanted", "", {"originalContour", "calibration"}, "calibration"},
        {"binary frame only as last resort", "", {"binaryDetectionFrame", "originalContour"}, "originalContour"},
        {"binary frame alone", "overview", {"binaryDetectionFrame"}, "binaryDetectionFrame"},
        {"binary frame when wanted",
         "binaryDetectionFrame",
         {"overview", "binaryDetectionFrame"},
         "binaryDetectionFrame"},
        {"comparison is exact", "Overview", {"filtered", "overview"}, "overview"},
        {"wanted with a trailing space", "filtered ", {"calibration", "filtered"}, "filtered"},
        {"unknown names only", "", {"foo", "bar"}, ""},
        {"any available name can be wanted", "foo", {"foo", "overview"}, "foo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(P::ResolveShownPicture(c.wanted, c.available), c.expected);
    }
}

}  // namespace
