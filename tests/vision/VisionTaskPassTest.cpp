// The detection pass end to end in simulation and with a scripted camera: objects and poses, the
// picture map, the failure roads, the statistics and status texts, SaveCurrentPic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/ReferencePass.h"
#include "tests/support/ScriptedDetector.h"
#include "tests/support/SyntheticScene.h"
#include "tests/support/VisionTaskSimulationFixture.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "vision/DetectorContour.h"
#include "vision/LogInterval.h"
#include "vision/VisionRuntimePolicy.h"

namespace {

using Access = VisionTaskTestAccess;

// Counts the captured lines that contain the fragment anywhere in them. A test can then check how
// often a message was printed whatever text surrounds it; an empty vector gives 0.
int CountLines(const std::vector<std::string>& lines, const std::string& fragment)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&fragment](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    }));
}

// The intervals' clock, set by the tests that age the 10 s stamps.
long long g_nowNs = 0;
// Hands LogInterval the time the tests set by hand, so a once-per-interval report only opens again
// when a test calls Advance.
long long TestClock() { return g_nowNs; }

// Swaps LogInterval's clock for TestClock for the lifetime of one object and puts the previous
// clock back on destruction. Copying is deleted, so only one object ever restores it.
class LogClock {
public:
    // SetClock returns the clock it replaces, which is kept for the destructor before the fake
    // time starts at a fixed nonzero value.
    LogClock() : previous(LogInterval::SetClock(&TestClock)) { g_nowNs = 1'000'000'000'000LL; }
    ~LogClock() { LogInterval::SetClock(previous); }
    LogClock(const LogClock&) = delete;
    LogClock& operator=(const LogClock&) = delete;
    // Moving past LogInterval::kIntervalNs lets a rate-limited message through once more.
    void Advance(long long ns) { g_nowNs += ns; }

private:
    LogInterval::Clock previous;
};

// Adds a colour-distance helper to the simulation fixture whose members (classes, selectedClassId,
// qualityProfile, task, log) the tests below set before InitTask.
class VisionTaskPassTest : public VisionTaskSimulationFixture {
protected:
    // Mean absolute difference of a decoded picture from a colour over a rectangle.
    static double Distance(const cv::Mat& picture, const cv::Rect& rect, const cv::Scalar& color)
    {
        // Each channel is averaged over the rectangle first, then the absolute differences to the
        // colour are summed and divided by the channel count. For example, a mean of (0,190,0)
        // against (0,200,0) gives 10 / 3 ≈ 3.3; for a one-channel picture only the colour's first
        // component counts.
        const cv::Scalar mean = cv::mean(picture(rect));
        double sum = 0;
        for (int c = 0; c < picture.channels(); ++c) {
            sum += std::abs(mean[c] - color[c]);
        }
        return sum / picture.channels();
    }
};

// --- Objects of a pass

TEST_F(VisionTaskPassTest, RedRectangleGivesItsGripPointInRobotCoordinates)
{
    // The offsets of class 1 move the grip point: offsetX 10 shifts robot x from 500 to 510, and
    // offsetZ sets z to 5.
    classes[0].offsetX = 10;
    classes[0].offsetZ = 5;
    InitTask();
    // EvaluatePicture returns the number of objects found in the pass.
    ASSERT_EQ(task->EvaluatePicture(), 1);
    const DetectionSnapshot s = task->GetDetectionSnapshot();
    ASSERT_TRUE(s.hasObject);
    EXPECT_EQ(s.classId, 1);
    EXPECT_TRUE(s.hasPosition);
    // The rectangle's centre at pixel (480, 270) in the 960x540 picture maps to 1000 * 480 / 960 =
    // 500, plus offset 10; y is 1000 * 270 / 540 = 500 with no y offset.
    EXPECT_NEAR(s.x, 510, 1e-3);
    EXPECT_NEAR(s.y, 500, 1e-3);
    EXPECT_NEAR(s.z, 5, 1e-3);
    EXPECT_FLOAT_EQ(s.A, 180);
    EXPECT_FLOAT_EQ(s.C, 90);
    EXPECT_FALSE(s.hasAngle);  // angle range 0
    EXPECT_FALSE(s.hasScore);  // no reference contour
    const auto& objects = Access::DetectedObjects(*task);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].pixelX, 480);
    EXPECT_EQ(objects[0].pixelY, 270);
    // classSlots is indexed by class id minus one: slot 0 is the red class 1, and slot 1, the
    // green class, is absent from this scene.
    EXPECT_EQ(s.classSlots[0].count, 1);
    EXPECT_FALSE(s.classSlots[1].found);

    EXPECT_EQ(task->GetReconnectAttemptCount(), 0);
    EXPECT_FALSE(task->LastFrameUsesFallbackImage());
    const auto pictures = task->CopyPictureMap();
    // After a normal pass all four entries must exist and decode to a non-empty picture.
    for (const char* name : {"overview", "filtered", "binaryDetectionFrame", "originalContour"}) {
        ASSERT_EQ(pictures.count(name), 1u) << name;
        EXPECT_FALSE(DecodedPicture(name).empty()) << name;
    }
}

TEST_F(VisionTaskPassTest, EachClassFillsItsSlotAndTheNearerObjectLeads)
{
    cv::Mat scene = RedRectangleScene();
    // A green 40x40 square near the top left adds a class 2 object close to the robot origin.
    SyntheticScene::FillRect(scene, cv::Rect(100, 50, 40, 40), SyntheticScene::Green());
    WriteScene(scene);
    InitTask();
    ASSERT_EQ(task->EvaluatePicture(), 2);
    const DetectionSnapshot s = task->GetDetectionSnapshot();
    // Objects are ordered by distance, so the green square at about (124, 128) robot units comes
    // before the red one at (500, 500).
    EXPECT_EQ(s.classId, 2);  // nearer to the robot origin
    EXPECT_TRUE(s.classSlots[0].found);
    EXPECT_TRUE(s.classSlots[1].found);
    EXPECT_NEAR(s.classSlots[0].x, 500, 1e-3);
    // The square spans pixels 100..139 and 50..89; its centre is taken as (119, 69), giving 1000 *
    // 119 / 960 ≈ 124.0 and 1000 * 69 / 540 ≈ 127.8.
    EXPECT_NEAR(s.classSlots[1].x, 1000.0 * 119 / 960, 1e-3);
    EXPECT_NEAR(s.classSlots[1].y, 1000.0 * 69 / 540, 1e-3);
}

TEST_F(VisionTaskPassTest, TwelveSquaresOfTwoClassesLeaveTheTenBest)
{
    cv::Mat scene = SyntheticScene::Canvas(960, 540);
    // Twelve 30x30 squares along a diagonal, alternating red and green, each one farther from the
    // origin than the one before.
    for (int i = 0; i < 12; ++i) {
        const cv::Scalar color = i % 2 == 0 ? SyntheticScene::Red() : SyntheticScene::Green();
        SyntheticScene::FillRect(scene, cv::Rect(40 + 70 * i, 40 + 30 * i, 30, 30), color);
    }
    WriteScene(scene);
    InitTask();
    ASSERT_EQ(task->EvaluatePicture(), 10);
    const auto& objects = Access::DetectedObjects(*task);
    // The kept objects must come sorted by ascending distance.
    for (std::size_t i = 1; i < objects.size(); ++i) {
        EXPECT_LE(objects[i - 1].distance, objects[i].distance);
    }
    // The two farthest squares are gone.
    EXPECT_LT(objects.back().pixelX, 40 + 70 * 10);
    const DetectionSnapshot s = task->GetDetectionSnapshot();
    // The counts of both class slots add up to the ten kept objects.
    EXPECT_EQ(s.classSlots[0].count + s.classSlots[1].count, 10);
}

TEST_F(VisionTaskPassTest, WithoutATaughtClassTheMasksAreBlack)
{
    // The only class is not taught, so the pass has no colour range to threshold with.
    classes = {RedClass()};
    classes[0].taught = false;
    InitTask();
    EXPECT_EQ(task->EvaluatePicture(), 0);
    EXPECT_FALSE(task->GetDetectionSnapshot().hasObject);
    // Even so, the masks keep the working size and the one-channel 8-bit type, just with no pixel
    // set.
    const cv::Mat mask = Access::SelectedClassMask(*task);
    ASSERT_EQ(mask.size(), cv::Size(960, 540));
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_EQ(cv::countNonZero(Access::DetectionBinaryFrame(*task)), 0);
}

// --- Pictures

TEST_F(VisionTaskPassTest, PicturesShowTheOutlinesAndTheMaskOfTheSelectedClass)
{
    cv::Mat scene = SyntheticScene::Canvas(960, 540);
    SyntheticScene::FillRect(scene, cv::Rect(300, 200, 120, 80), SyntheticScene::Green());
    WriteScene(scene);
    // Selecting class 2 makes its green mask the one shown in binaryDetectionFrame.
    selectedClassId = 2;
    InitTask();
    ASSERT_EQ(task->EvaluatePicture(), 1);
    const cv::Scalar outline(0, 200, 0);
    for (const char* name : {"overview", "filtered"}) {
        const cv::Mat picture = DecodedPicture(name);
        ASSERT_EQ(picture.size(), cv::Size(960, 540)) << name;
        // The class colour runs along the border; the ground far away stays black.
        EXPECT_LT(Distance(picture, cv::Rect(340, 199, 40, 2), outline), 40) << name;
        EXPECT_LT(Distance(picture, cv::Rect(20, 20, 40, 40), cv::Scalar(0, 0, 0)), 3) << name;
    }
    const cv::Mat mask = DecodedPicture("binaryDetectionFrame");
    ASSERT_EQ(mask.type(), CV_8UC1);
    // Inside the rectangle the decoded mask must be near 255 and far outside it near 0; both
    // limits allow for JPEG loss.
    EXPECT_GT(cv::mean(mask(cv::Rect(310, 210, 100, 60)))[0], 250);
    EXPECT_LT(cv::mean(mask(cv::Rect(20, 20, 100, 100)))[0], 3);
}

TEST_F(VisionTaskPassTest, VeryLowEnlargesOverviewAndFilteredButNotTheMask)
{
    // VeryLow works on a 480x270 picture.
    qualityProfile = "VeryLow";
    InitTask();
    ASSERT_EQ(task->EvaluatePicture(), 1);
    // Overview and filtered are shown enlarged to 960x540. The mask keeps the 480x270 working size
    // and a single channel.
    EXPECT_EQ(DecodedPicture("overview").size(), cv::Size(960, 540));
    EXPECT_EQ(DecodedPicture("filtered").size(), cv::Size(960, 540));
    const cv::Mat mask = DecodedPicture("binaryDetectionFrame");
    EXPECT_EQ(mask.size(), cv::Size(480, 270));
    EXPECT_EQ(mask.channels(), 1);
    // Objects keep the pixels of the working picture.
    EXPECT_EQ(Access::DetectedObjects(*task).at(0).pixelX, 240);
    // Robot x stays 500 because the calibration spreads 1000 units over the working width: 1000 *
    // 240 / 480 = 500.
    EXPECT_NEAR(task->GetDetectionSnapshot().x, 500, 1e-3);
}

TEST_F(VisionTaskPassTest, FilteredEntryFollowsTheModeWithoutADisplayPicture)
{
    InitTask();
    // Contour mode with a detector that is not the contour detector leaves no display picture.
    Access::SetDetector(*task, std::make_shared<ScriptedDetector>());
    // The preset bytes show whether the pass overwrote the entry.
    Access::PictureMap(*task)["filtered"] = {1, 2, 3};
    ASSERT_EQ(task->EvaluatePicture(), 0);
    // With no display picture the old entry is left byte for byte.
    EXPECT_EQ(task->CopyPictureMap().at("filtered"), (std::vector<unsigned char>{1, 2, 3}));

    Access::PictureMap(*task).erase("filtered");
    // When the entry is missing altogether, the pass writes one at the working size.
    ASSERT_EQ(task->EvaluatePicture(), 0);
    EXPECT_EQ(DecodedPicture("filtered").size(), cv::Size(960, 540));

    // Outside contour mode the filter output is encoded over whatever was there.
    Access::DetectionMode(*task) = 0;
    Access::PictureMap(*task)["filtered"] = {1, 2, 3};
    ASSERT_EQ(task->EvaluatePicture(), 0);
    // The preset bytes are replaced by a real 960x540 picture.
    EXPECT_EQ(DecodedPicture("filtered").size(), cv::Size(960, 540));
}

TEST_F(VisionTaskPassTest, EncodingUsesTheProfileQualityAndReportsFailure)
{
    InitTask();
    const cv::Mat picture = RedRectangleScene();
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(task->EncodeImageForUi(picture, bytes));
    std::vector<unsigned char> expected;
    // The expected bytes are OpenCV's own JPEG encoding at quality 70, taken here as the fixture
    // profile's preview quality. Equal bytes mean the same encoder and quality were used.
    cv::imencode(".jpg", picture, expected, {cv::IMWRITE_JPEG_QUALITY, 70});
    EXPECT_EQ(bytes, expected);

    std::vector<unsigned char> untouched{9};
    // An empty picture fails and leaves the output vector untouched, still holding its single 9.
    EXPECT_FALSE(task->EncodeImageForUi(cv::Mat(), untouched));
    EXPECT_EQ(untouched, (std::vector<unsigned char>{9}));
    // A picture the encoder refuses gives false instead of an exception.
    const cv::Mat twoChannels(4, 4, CV_8UC2, cv::Scalar(1, 2));
    EXPECT_FALSE(task->EncodeImageForUi(twoChannels, bytes));
}

// --- Roads without a picture and failures

TEST_F(VisionTaskPassTest, MissingSimulationPictureRunsOnTheFallbackPicture)
{
    InitTask();
    // With the simulation picture gone, the pass runs on the fallback picture.
    std::remove(kSimulationPicture);
    log->Clear();
    // Nothing is found on the fallback picture, so the result is 0 rather than -1.
    EXPECT_EQ(task->EvaluatePicture(), 0);
    EXPECT_TRUE(task->LastFrameUsesFallbackImage());
    EXPECT_FALSE(task->IsCameraConnected());
    // The blank-frame message appears exactly once, and in simulation no reconnect attempt is
    // counted.
    EXPECT_EQ(CountLines(log->ErrLines(), "ERROR! blank m_frame grabbed"), 1);
    EXPECT_EQ(task->GetReconnectAttemptCount(), 0);
    // The stand-in keeps the working size.
    EXPECT_EQ(DecodedPicture("overview").size(), cv::Size(960, 540));
}

TEST_F(VisionTaskPassTest, WithoutAnyPictureThePassEndsAndKeepsMapAndStatistics)
{
    // The fake clock decides when the rate-limited message may appear again.
    LogClock clock;
    InitTask();
    // One good pass first, so its picture map and statistics can be compared after the failures.
    ASSERT_EQ(task->EvaluatePicture(), 1);
    const auto pictures = task->CopyPictureMap();
    const std::string statistics = task->GetPerformanceStatusText();
    // Without both the simulation and the fallback picture there is nothing left to run on.
    std::remove(kSimulationPicture);
    std::remove(kFallbackPicture);
    log->Clear();
    const std::uint64_t sequence = task->GetDetectionSnapshot().sequence;
    for (int i = 0; i < 3; ++i) {
        // Each pass without any picture returns -1.
        EXPECT_EQ(task->EvaluatePicture(), -1);
    }
    // The failed passes keep the previous picture map and statistics and clear hasObject. They
    // still raise the sequence by one each, so three passes give sequence + 3.
    EXPECT_EQ(task->CopyPictureMap(), pictures);
    EXPECT_EQ(task->GetPerformanceStatusText(), statistics);
    EXPECT_EQ(task->GetDetectionSnapshot().sequence, sequence + 3);
    EXPECT_FALSE(task->GetDetectionSnapshot().hasObject);
    // Three failures inside one interval print the error once and nothing on standard output.
    EXPECT_EQ(log->ErrLines(), (std::vector<std::string>{"ERROR! blank frame NoCamera grabbed"}));
    EXPECT_EQ(log->Out(), "");

    // One nanosecond past the interval lets the same message through a second time.
    clock.Advance(LogInterval::kIntervalNs + 1);
    EXPECT_EQ(task->EvaluatePicture(), -1);
    EXPECT_EQ(CountLines(log->ErrLines(), "ERROR! blank frame NoCamera grabbed"), 2);
}

TEST_F(VisionTaskPassTest, FailingCameraShowsTheFallbackAndReconnects)
{
    LogClock clock;
    // InitCameraTask returns the fake camera the task reads from, so the test can script its opens
    // and frames.
    FakeCameraDevice* camera = InitCameraTask();
    // Unplugged: reads fail and it does not open again.
    camera->SetDefaultOpenResult(false);
    log->Clear();
    // The failed read falls back to the fallback picture and counts one reconnect attempt.
    EXPECT_EQ(task->EvaluatePicture(), 0);
    EXPECT_TRUE(task->LastFrameUsesFallbackImage());
    EXPECT_FALSE(task->HasSuccessfulCapture());
    EXPECT_EQ(task->GetReconnectAttemptCount(), 1);
    const std::vector<std::string> lines = log->ErrLines();
    ASSERT_GE(lines.size(), 2u);
    // Only the prefix and the attempt field are checked, since the read time varies. The line
    // shows reconnectAttempt=0 while the count is 1 afterwards.
    EXPECT_EQ(lines[0].rfind("[VisionTask] Capture failed (port=0, opened=true, readMs=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", reconnectAttempt=0)"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "try to connect again");
    EXPECT_EQ(DecodedPicture("overview").size(), cv::Size(960, 540));

    // A second failure within 10 s reconnects without the capture line.
    EXPECT_EQ(task->EvaluatePicture(), 0);
    // Still one capture report in total, but the attempt count rises to 2.
    EXPECT_EQ(CountLines(log->ErrLines(), "Capture failed"), 1);
    EXPECT_EQ(task->GetReconnectAttemptCount(), 2);

    // Plugged in again: the next attempt opens it, and a frame ends the episode.
    camera->SetDefaultOpenResult(true);
    camera->QueueFrame(RedRectangleScene());
    // Reopening is the third attempt, and that pass still has no frame, so it returns 0.
    EXPECT_EQ(task->EvaluatePicture(), 0);
    EXPECT_EQ(task->GetReconnectAttemptCount(), 3);
    // The queued frame is read on the next pass, where the red rectangle is found and the attempt
    // count drops back to 0.
    EXPECT_EQ(task->EvaluatePicture(), 1);
    EXPECT_EQ(task->GetReconnectAttemptCount(), 0);
    EXPECT_FALSE(task->LastFrameUsesFallbackImage());
    EXPECT_TRUE(task->HasSuccessfulCapture());
    EXPECT_EQ(task->GetCameraStatusText(), "Camera status: running on port 0 (camera 0). Quality Standard (960x540).");

    // Without the fallback picture as well: -1 and one report per 10 s.
    std::remove(kFallbackPicture);
    // Past the interval, so the capture report may appear again.
    clock.Advance(LogInterval::kIntervalNs + 1);
    log->Clear();
    EXPECT_EQ(task->EvaluatePicture(), -1);
    EXPECT_EQ(task->EvaluatePicture(), -1);
    // The two failing passes give one capture report and one blank-frame report, and both return
    // -1 because the fallback file is gone.
    EXPECT_EQ(CountLines(log->ErrLines(), "Capture failed"), 1);
    EXPECT_EQ(CountLines(log->ErrLines(), "ERROR! blank frame NoCamera grabbed"), 1);
    EXPECT_FALSE(task->GetDetectionSnapshot().hasObject);
}

TEST_F(VisionTaskPassTest, AThrowingPassIsReportedAtMostOncePerIntervalAndReturnsMinusOne)
{
    LogClock clock;
    InitTask();
    ASSERT_EQ(task->EvaluatePicture(), 1);
    const auto pictures = task->CopyPictureMap();
    const std::string statistics = task->GetPerformanceStatusText();
    // A scripted detector that throws from detection takes the place of the task's detector; mode
    // 0 leaves contour mode so the detector is run.
    auto failing = std::make_shared<ScriptedDetector>();
    failing->throwOnDetect = true;
    Access::SetDetector(*task, failing);
    Access::DetectionMode(*task) = 0;
    log->Clear();
    // The exception does not escape: each pass returns -1.
    EXPECT_EQ(task->EvaluatePicture(), -1);
    EXPECT_EQ(task->EvaluatePicture(), -1);
    // Two failures within one interval give a single line carrying the exception's message.
    EXPECT_EQ(log->ErrLines(), (std::vector<std::string>{"[VisionTask] Detection pass failed: scripted failure"}));
    EXPECT_FALSE(task->GetDetectionSnapshot().hasObject);
    // As with a missing picture, a throwing pass keeps the map and statistics and clears
    // hasObject.
    EXPECT_EQ(task->CopyPictureMap(), pictures);
    EXPECT_EQ(task->GetPerformanceStatusText(), statistics);

    clock.Advance(LogInterval::kIntervalNs + 1);
    EXPECT_EQ(task->EvaluatePicture(), -1);
    EXPECT_EQ(CountLines(log->ErrLines(), "Detection pass failed"), 2);

    // The task goes on once the fault is gone.
    failing->throwOnDetect = false;
    // The scripted detector now runs and finds nothing, so 0.
    EXPECT_EQ(task->EvaluatePicture(), 0);
}

// --- Statistics and status texts

TEST_F(VisionTaskPassTest, StatisticsAreFiledByActiveClassesAndJudgedAgainstTheirBudget)
{
    VisionTask fresh;
    EXPECT_EQ(fresh.GetPerformanceStatusText(), "Perf: no samples yet. Diagnostics off by default for runtime use.");
    // The budget depends on the active class count. Counts beyond the range give its end values:
    // 130 ms for 0 and 210 ms for 9.
    EXPECT_EQ(fresh.GetConfiguredMaxCycleTimeMs(0), 130);
    EXPECT_EQ(fresh.GetConfiguredMaxCycleTimeMs(9), 210);

    // RecordSample takes an active class count and a cycle time in milliseconds.
    Access::RecordSample(fresh, 0, 120);
    // A count of 0 is reported as one active class and judged against 130 ms; 120 ms is within it,
    // so the status is OK.
    EXPECT_EQ(fresh.GetPerformanceStatusText(), "Perf: 1 active class, last 120.0 ms, avg 120.0 ms, max 120.0 ms, "
                                                "limit 130.0 ms, status OK, diag off, logs off");
    // The average becomes (120 + 140.25) / 2 = 130.125, shown as 130.1, and 140.25 prints as
    // 140.2. The last sample exceeds 130, so the status is OVER.
    Access::RecordSample(fresh, 1, 140.25);
    EXPECT_EQ(fresh.GetPerformanceStatusText(), "Perf: 1 active class, last 140.2 ms, avg 130.1 ms, max 140.2 ms, "
                                                "limit 130.0 ms, status OVER, diag off, logs off");
    // Seven classes open a separate record with the 210 ms limit, holding only 300. "diag on"
    // follows DiagnosticImages.
    Access::RecordSample(fresh, 7, 300);
    Access::DiagnosticImages(fresh) = true;
    EXPECT_EQ(fresh.GetPerformanceStatusText(), "Perf: 7 active classes, last 300.0 ms, avg 300.0 ms, max 300.0 ms, "
                                                "limit 210.0 ms, status OVER, diag on, logs off");
    Access::RecordSample(fresh, 5, 200);
    // Five classes share the record of seven: the average is (300 + 200) / 2 = 250 and the max
    // stays 300. OK judges only the last sample, 200 against 210.
    EXPECT_EQ(fresh.GetPerformanceStatusText(), "Perf: 5 active classes, last 200.0 ms, avg 250.0 ms, max 300.0 ms, "
                                                "limit 210.0 ms, status OK, diag on, logs off");
    // A NaN cycle time counts as over budget.
    Access::RecordSample(fresh, 2, std::nan(""));
    EXPECT_NE(fresh.GetPerformanceStatusText().find("status OVER"), std::string::npos);
}

TEST_F(VisionTaskPassTest, APassRecordsOneSampleForItsReleasedClasses)
{
    InitTask();
    task->EvaluatePicture();
    const std::string text = task->GetPerformanceStatusText();
    // The fixture's two classes are both active, so the sample falls under two classes and the 150
    // ms limit. The timing varies, so only the fixed parts of the text are checked.
    EXPECT_EQ(text.rfind("Perf: 2 active classes, last ", 0), 0u) << text;
    EXPECT_NE(text.find(", limit 150.0 ms, status "), std::string::npos) << text;
}

TEST_F(VisionTaskPassTest, CameraStatusTextNamesStateProfileAndPendingReconfiguration)
{
    qualityProfile = "Low";
    InitTask();
    task->EvaluatePicture();
    // The Low profile works at 640x360.
    EXPECT_EQ(task->GetCameraStatusText(), "Camera status: simulation. Quality Low (640x360).");
    task->RequestCameraReconfiguration();
    // The request shows as pending until a pass applies it.
    EXPECT_EQ(task->GetCameraStatusText(),
              "Camera status: simulation. Quality Low (640x360). Applying new camera quality...");
    // The next pass takes the request.
    log->Clear();
    task->EvaluatePicture();
    // The next pass logs the port being set and the pending note disappears.
    EXPECT_TRUE(log->OutContains("CameraApp: setCamPort.0"));
    EXPECT_EQ(task->GetCameraStatusText(), "Camera status: simulation. Quality Low (640x360).");
}

// --- SaveCurrentPic

TEST_F(VisionTaskPassTest, SaveCurrentPicRefusesSimulation)
{
    InitTask();
    log->Clear();
    // In simulation the call only prints the error and writes no file.
    task->SaveCurrentPic("saved.png");
    EXPECT_EQ(log->Err(), "\nERROR: cannot SaveCurrentPic in Simulation mode!\n\n");
    EXPECT_FALSE(FileExists("saved.png"));
}

TEST_F(VisionTaskPassTest, SaveCurrentPicWritesAFittedCameraFrame)
{
    FakeCameraDevice* camera = InitCameraTask();
    log->Clear();
    task->SaveCurrentPic("saved.png");
    // Before any frame has been grabbed, saving fails with this message and creates no file.
    EXPECT_EQ(log->Err(), "SaveCurrentPic(): read failed: no frames have been grabbed!\n");
    EXPECT_FALSE(FileExists("saved.png"));

    cv::Mat big = SyntheticScene::Canvas(1920, 1080);
    // A 1920x1080 frame saved at half size puts the red block at (431..530, 241..300), which
    // covers the centre pixel (480, 270).
    SyntheticScene::FillRect(big, cv::Rect(862, 482, 200, 120), SyntheticScene::Red());
    camera->QueueFrame(big);
    log->Clear();
    task->SaveCurrentPic("saved.png");
    EXPECT_EQ(log->Out(), "\nPicture saved as saved.png\n\n");
    const cv::Mat saved = cv::imread("saved.png", cv::IMREAD_COLOR);
    ASSERT_EQ(saved.size(), cv::Size(960, 540));
    // BGR (0, 0, 255) is pure red, and PNG is lossless, so the pixel must match exactly.
    EXPECT_EQ(saved.at<cv::Vec3b>(270, 480), cv::Vec3b(0, 0, 255));
}

}  // namespace

namespace {

// --- Shown pictures against the reference pass

struct RenderCase {
    // Case name, also used as the test's parameter name.
    const char* name;
    // Quality profile name given to the fixture.
    const char* profile;
    // Number of quarter turns of the picture; Reference uses theta = rotation * pi / 2.
    int rotation;
    // Angle range for both classes; the cases use 0 or 360.
    int angleRange;
    // Blur factor given to the fixture, 0 or 5 in the cases.
    int blur;
    cv::Rect region;  // empty: the whole picture
    // The case's name, as the test list shows it.
    friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

// Runs each RenderCase through the task and compares its pictures with what ReferencePass draws
// and encodes for the same settings.
class DeferredPictureTest : public VisionTaskPassTest, public ::testing::WithParamInterface<RenderCase> {
protected:
    // Grip offset of class 1 in robot x units, converted to pixels in Reference.
    static constexpr double kRedOffsetX = 20;

    void SetUp() override
    {
        // The base SetUp runs first so the fixture defaults exist before the case overrides them.
        VisionTaskPassTest::SetUp();
        const RenderCase& c = GetParam();
        qualityProfile = c.profile;
        rotation = c.rotation;
        blurFactor = c.blur;
        region = c.region;
        // Class 1 compares shapes with a trained reference, so its labels carry angle and area.
        classes[0].testContours = true;
        classes[0].angleRange = c.angleRange;
        classes[0].offsetX = kRedOffsetX;
        classes[1].angleRange = c.angleRange;
        // Stores the red reference at ./Data/contourOrig.bmp before InitTask builds the task.
        TrainRedReference();
        cv::Mat scene = SyntheticScene::Canvas(960, 540);
        // Four notched red bars at different angles, 220 px apart along y 160, give class 1 four
        // objects with distinct angles.
        const double angles[] = {17, 112, 203, 338};
        for (int i = 0; i < 4; ++i) {
            SyntheticScene::FillPolygon(
                scene, SyntheticScene::NotchedBar(cv::Point2f(150.0f + 220 * i, 160), 120, 40, angles[i]),
                SyntheticScene::Red());
        }
        SyntheticScene::FillRect(scene, cv::Rect(100, 380, 90, 60), SyntheticScene::Green());
        // The second green rectangle ends exactly at the picture's right and bottom edges: 880 +
        // 80 = 960 and 470 + 70 = 540.
        SyntheticScene::FillRect(scene, cv::Rect(880, 470, 80, 70), SyntheticScene::Green());  // at the edge
        WriteScene(scene);
        InitTask();
    }

    static void TrainRedReference()
    {
        // Training uses a 480x270 picture with one bar at 17 degrees, the same shape as the first
        // bar of the scene.
        cv::Mat training = SyntheticScene::Canvas(480, 270);
        SyntheticScene::FillPolygon(training, SyntheticScene::NotchedBar(cv::Point2f(240, 135), 120, 40, 17),
                                    SyntheticScene::Red());
        DetectorContour trainer;
        trainer.referenceContourPath = "./Data/contourOrig.bmp";
        trainer.setColor("red");
        // The test fails with the trainer's status text if no contour could be made.
        ASSERT_TRUE(trainer.createOriginalContouresInternal(training, false)) << trainer.trainingStatusText;
    }

    static ReferencePass::ClassSettings ReferenceClass(const ClassSpec& spec)
    {
        // Saturation and value maxima are fixed at 255. The original bounds copy the detection
        // bounds, and only a shape-tested class gets the reference path.
        ReferencePass::ClassSettings c;
        c.classId = spec.classId;
        c.lower = cv::Scalar(spec.minH, spec.minS, spec.minV, 0);
        c.upper = cv::Scalar(spec.maxH, 255, 255, 0);
        c.originalLower = c.lower;
        c.originalUpper = c.upper;
        c.filterByArea = spec.filterByArea;
        c.minArea = spec.minArea;
        c.maxArea = spec.maxArea;
        c.testContours = spec.testContours;
        c.angleRange = spec.angleRange;
        if (spec.testContours) {
            c.referencePath = "./Data/contourOrig.bmp";
        }
        return c;
    }

    // The reference over the fixture's settings; the regions as the task
    // settled them for its working picture, which the first pass fixes.
    ReferencePass Reference()
    {
        const RenderCase& c = GetParam();
        ReferencePass::Settings settings;
        const VisionRuntimePolicy::CameraQualityProfileSettings profile =
            VisionRuntimePolicy::GetCameraQualityProfileSettings(
                VisionRuntimePolicy::ParseCameraQualityProfile(c.profile));
        settings.bounds = cv::Size(profile.width, profile.height);
        settings.jpegQuality = profile.previewJpegQuality;
        settings.rotation = c.rotation;
        settings.blurFactor = c.blur;
        // The filter and class regions are read back from the task after its first pass, not taken
        // from the case.
        const Filter& filter = Access::ImageFilter(*task);
        settings.filterRegion = cv::Rect(filter.startX, filter.startY, filter.widthX, filter.widthY);
        const VisionTask::RegionSettings& shared = Access::Region(*task);
        settings.classRegion = cv::Rect(shared.startX, shared.startY, shared.widthX, shared.widthY);
        settings.selectedClassId = selectedClassId;
        for (const ClassSpec& spec : classes) {
            settings.classes.push_back(ReferenceClass(spec));
        }
        // The calibration maps x = 1000 px / width, so the grip offset is a share of the
        // working width, turned with the picture.
        const cv::Size working = FittedScene(profile);
        // For the Standard profile the working width is 960, so 20 * 960 / 1000 = 19.2 px in x.
        const cv::Point2f d(static_cast<float>(kRedOffsetX * working.width / 1000.0), 0);
        // Rotation 1 turns the (19.2, 0) offset into about (0, -19.2); rotation 0 keeps it
        // unchanged.
        const double theta = c.rotation * 1.5707963267948966;
        settings.classes[0].gripOffset =
            c.rotation == 0 ? d
                            : cv::Point2f(static_cast<float>(std::cos(theta) * d.x + std::sin(theta) * d.y),
                                          static_cast<float>(-std::sin(theta) * d.x + std::cos(theta) * d.y));
        ReferencePass reference(settings);
        // The reference detects on the same simulation picture file the task reads.
        reference.Detect(kSimulationPicture);
        return reference;
    }

    static cv::Size FittedScene(const VisionRuntimePolicy::CameraQualityProfileSettings& profile)
    {
        // The scene is shrunk to fit the profile but never enlarged. VeryLow gives s = 0.5 and
        // 480x270, while High (s > 1) keeps 960x540.
        const double s = std::min(profile.width / 960.0, profile.height / 540.0);
        return s < 1 ? cv::Size(static_cast<int>(std::lround(960 * s)), static_cast<int>(std::lround(540 * s)))
                     : cv::Size(960, 540);
    }

    // Each deferred entry as the reference draws and encodes it.
    static std::map<std::string, std::vector<unsigned char>> Expected(ReferencePass& reference)
    {
        // Only these three entries are deferred; originalContour is checked separately.
        return {{"overview", reference.Encoded(reference.Overview())},
                {"filtered", reference.Encoded(reference.Filtered())},
                {"binaryDetectionFrame", reference.Encoded(reference.Mask())}};
    }

    // Names of the entries encoded only on request.
    static constexpr const char* kDeferred[] = {"overview", "filtered", "binaryDetectionFrame"};
};

TEST_P(DeferredPictureTest, EveryPendingPictureEqualsTheReferenceByteForByte)
{
    // The first pass settles the regions that Reference reads back.
    const int found = task->EvaluatePicture();
    ASSERT_GT(found, 0);
    // Both classes found, the shape-tested one with its angle and area labels.
    const DetectionSnapshot snapshot = task->GetDetectionSnapshot();
    // Four bars of class 1 and two green rectangles of class 2, matching the reference's six
    // objects.
    ASSERT_EQ(snapshot.classSlots[0].count, 4);
    ASSERT_EQ(snapshot.classSlots[1].count, 2);
    ReferencePass reference = Reference();
    ASSERT_EQ(reference.Objects().size(), 6u);
    const auto expected = Expected(reference);
    const auto first = task->CopyPictureMap();

    // The second pass must find the same number; after it the deferred entries exist but stay
    // empty until requested.
    ASSERT_EQ(task->EvaluatePicture(), found);
    auto pending = task->CopyPictureMap();
    // Not deferred, and the same from pass to pass.
    ASSERT_FALSE(pending.at("originalContour").empty());
    EXPECT_EQ(pending.at("originalContour"), first.at("originalContour"));
    for (const char* name : kDeferred) {
        ASSERT_EQ(pending.count(name), 1u) << name;
        EXPECT_TRUE(pending.at(name).empty()) << name;
        std::vector<unsigned char> bytes;
        // EncodePendingPicture encodes the pending picture, returns its bytes and stores them in
        // the map.
        ASSERT_TRUE(task->EncodePendingPicture(name, bytes)) << name;
        EXPECT_TRUE(bytes == expected.at(name)) << name;
        // Stored: nothing is pending any more.
        EXPECT_TRUE(task->CopyPictureMap().at(name) == expected.at(name)) << name;
        std::vector<unsigned char> again{7};
        // A second request finds nothing pending, returns false and leaves the caller's vector as
        // it was.
        EXPECT_FALSE(task->EncodePendingPicture(name, again)) << name;
        EXPECT_EQ(again, (std::vector<unsigned char>{7})) << name;
    }
    // The cut-out handed to picture clicks: the shown one's size and pixels, without outlines and labels.
    const cv::Mat cut = task->CopySelectedClassFilteredFrame();
    const cv::Mat expectedCut = reference.ShownCut();
    // The cut-out has the decoded filtered picture's size and matches the reference with a maximum
    // difference of 0.
    EXPECT_EQ(cut.size(), cv::imdecode(expected.at("filtered"), 1).size());
    ASSERT_EQ(cut.size(), expectedCut.size());
    EXPECT_EQ(cv::norm(cut, expectedCut, cv::NORM_INF), 0);
}

TEST_P(DeferredPictureTest, PicturesOfTheLastGoodPassStayRenderable)
{
    ASSERT_GT(task->EvaluatePicture(), 0);
    ReferencePass reference = Reference();
    const auto expected = Expected(reference);

    // A pass without any picture, then one that throws, change nothing.
    std::remove(kSimulationPicture);
    std::remove(kFallbackPicture);
    // With both picture files gone the pass returns -1.
    ASSERT_EQ(task->EvaluatePicture(), -1);
    // A black scene restores a picture, so the next failure comes from the throwing detector and
    // not from a missing file.
    WriteScene(SyntheticScene::Canvas(960, 540));
    auto failing = std::make_shared<ScriptedDetector>();
    failing->throwOnDetect = true;
    // The contour detector is kept so it can be put back at the end.
    auto contour = Access::DetectorOf(*task);
    Access::SetDetector(*task, failing);
    Access::DetectionMode(*task) = 0;
    ASSERT_EQ(task->EvaluatePicture(), -1);
    std::vector<unsigned char> bytes;
    // After two failed passes the pending mask still encodes to the last good pass's bytes.
    ASSERT_TRUE(task->EncodePendingPicture("binaryDetectionFrame", bytes));
    EXPECT_TRUE(bytes == expected.at("binaryDetectionFrame"));

    // A contour-mode pass without a display picture keeps "filtered", drawn
    // from the kept sources before they go.
    failing->throwOnDetect = false;
    // Back in contour mode with the scripted detector, the pass has no display picture.
    Access::DetectionMode(*task) = 1;
    ASSERT_EQ(task->EvaluatePicture(), 0);
    const auto after = task->CopyPictureMap();
    // filtered equals the last good pass's reference picture, and it is no longer pending.
    EXPECT_TRUE(after.at("filtered") == expected.at("filtered"));
    EXPECT_FALSE(after.at("overview").empty());
    EXPECT_FALSE(task->EncodePendingPicture("filtered", bytes));
    // The task's own detector goes back in.
    Access::SetDetector(*task, contour);
}

// The cases cover all four profiles, rotations 0, 1 and 3, angle ranges 0 and 360, blur 5 and two
// regions; the lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(Profiles, DeferredPictureTest,
                         ::testing::Values(RenderCase{"VeryLowRange0", "VeryLow", 0, 0, 0, cv::Rect()},
                                           RenderCase{"VeryLowRange360", "VeryLow", 0, 360, 0, cv::Rect()},
                                           RenderCase{"LowRange0", "Low", 0, 0, 0, cv::Rect()},
                                           RenderCase{"LowTurnedRange360", "Low", 1, 360, 0, cv::Rect()},
                                           RenderCase{"StandardRange0", "Standard", 0, 0, 0, cv::Rect()},
                                           RenderCase{"StandardRange360", "Standard", 0, 360, 0, cv::Rect()},
                                           RenderCase{"StandardTurnedBlur5", "Standard", 1, 360, 5, cv::Rect()},
                                           RenderCase{"HighRange0", "High", 0, 0, 0, cv::Rect()},
                                           RenderCase{"HighTurnedRange360", "High", 3, 360, 0, cv::Rect()},
                                           RenderCase{"StandardRegionBlur5", "Standard", 0, 360, 5,
                                                      cv::Rect(60, 40, 860, 470)},
                                           RenderCase{"LowTurnedRegion", "Low", 1, 0, 0, cv::Rect(20, 30, 300, 560)}),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

}  // namespace
