// Tests of the UI refresh: preview layouts and bytes, failure lines, the chosen picture, the cadence, class rows and the accuracy.
#include "app/Vision2DApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "tests/app/Vision2DAppTestKit.h"
#include "vision/LogInterval.h"

namespace {

using Access = Vision2DAppTestAccess;
using Bytes = std::vector<unsigned char>;

// Nanoseconds returned by FakeNow, which SetUp installs as the LogInterval clock; the tests
// advance it by hand to step across the failure-line interval.
std::atomic<long long> fakeNowNs{0};
long long FakeNow() { return fakeNowNs; }

// EXPECT_TRUE only records a failed encode and the test goes on, so the returned bytes may then be
// empty.
Bytes Encode(const cv::Mat& picture, const char* extension = ".jpg")
{
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(extension, picture, bytes));
    return bytes;
}

// A picture whose scaling shows: a gradient with a few sharp shapes.
cv::Mat TestPicture(int width, int height, int type = CV_8UC3)
{
    // Blue runs with x and green with y (x * 255 / width, so x = 320 of 640 gives 127), red is (x
    // + y) % 256; any wrong scaling or offset changes the preview bytes.
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bgr.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 255 / width), static_cast<uchar>(y * 255 / height),
                          static_cast<uchar>((x + y) % 256));
        }
    }
    // A filled red rectangle and a cyan ring of thickness 3 add sharp edges; for 640x480 the
    // rectangle is (128, 120) with size 213x160.
    cv::rectangle(bgr, cv::Rect(width / 5, height / 4, width / 3, height / 3), cv::Scalar(0, 0, 255), cv::FILLED);
    cv::circle(bgr, cv::Point(width * 2 / 3, height / 2), std::min(width, height) / 6, cv::Scalar(255, 255, 0), 3);
    // The grey and four-channel variants are converted from the same BGR picture, so they carry
    // the same shapes.
    if (type == CV_8UC1) {
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }
    if (type == CV_8UC4) {
        cv::Mat bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }
    return bgr;
}

// The preview as the rules make it, step by step with plain OpenCV calls.
std::string ExpectedPreview(const Bytes& stored, int interpolation, cv::Rect placed, int quality)
{
    // IMREAD_UNCHANGED keeps the stored channel count, and the two conversions below bring grey
    // and BGRA to three channels before scaling.
    cv::Mat decoded = cv::imdecode(stored, cv::IMREAD_UNCHANGED);
    if (decoded.channels() == 1) {
        cv::cvtColor(decoded, decoded, cv::COLOR_GRAY2BGR);
    } else if (decoded.channels() == 4) {
        cv::cvtColor(decoded, decoded, cv::COLOR_BGRA2BGR);
    }
    cv::Mat scaled;
    cv::resize(decoded, scaled, placed.size(), 0, 0, interpolation);
    // The 640x480 canvas starts filled with grey 242; only the placed rectangle is overwritten, so
    // the rest stays as border.
    cv::Mat canvas(480, 640, decoded.type(), cv::Scalar(242, 242, 242));
    scaled.copyTo(canvas(placed));
    Bytes out;
    // Quality 70 is the value every caller passes; the comparison is byte for byte, so the app
    // must use the same steps and settings.
    cv::imencode(".jpg", canvas, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return std::string(out.begin(), out.end());
}

class Vision2DAppRefreshTest : public app_test::AppOnFakeController {
protected:
    void SetUp() override
    {
        AppOnFakeController::SetUp();
        Connect();
        reader = std::make_unique<app_test::ActionReader>(*app, *controller);
        // The fake clock starts at 1000 s rather than zero.
        fakeNowNs = 1'000'000'000'000LL;
        // The real clock is kept and put back in TearDown, before the reader and the app are
        // destroyed.
        previousClock = LogInterval::SetClock(&FakeNow);
    }
    void TearDown() override
    {
        LogInterval::SetClock(previousClock);
        reader.reset();
        AppOnFakeController::TearDown();
    }

    void Show(const std::string& name, const Bytes& bytes)
    {
        // Replaces the whole picture map with this single entry and selects it.
        app->setImages(std::map<std::string, Bytes>{{name, bytes}});
        Access::SelectedPicture(*app) = name;
    }

    // The live pictures of one refresh.
    std::vector<std::string> RefreshPictures()
    {
        // UpdateUI queues the refresh; Sent then waits for the marker requests, so every action of
        // this refresh is read back.
        app->UpdateUI();
        std::vector<std::string> pictures;
        for (const tessara::AppAction& action : reader->Sent()) {
            const std::string picture = app_test::LivePicture(action);
            // Only actions carrying "shownImage" bytes count; other refresh actions are dropped.
            if (!picture.empty()) {
                pictures.push_back(picture);
            }
        }
        return pictures;
    }

    std::unique_ptr<app_test::ActionReader> reader;
    LogInterval::Clock previousClock = nullptr;
};

// placed is the expected rectangle of the scaled picture on the 640x480 canvas; interpolation is
// the resize method the case expects the app to choose.
struct LayoutCase {
    const char* name;
    const char* picture;
    int width;
    int height;
    int type;
    const char* extension;
    int interpolation;
    cv::Rect placed;
};

TEST_F(Vision2DAppRefreshTest, PreviewLayoutsAndBytes)
{
    // Example: 1280x720 halves to 640x360 and is centred with a top offset of (480 - 360) / 2 =
    // 60; the turned 540x960 halves to 270x480 with a left offset of (640 - 270) / 2 = 185.
    const std::vector<LayoutCase> cases = {
        {"1280x720 shrinks by area", "overview", 1280, 720, CV_8UC3, ".jpg", cv::INTER_AREA, {0, 60, 640, 360}},
        {"480x270 grows bicubic", "overview", 480, 270, CV_8UC3, ".jpg", cv::INTER_CUBIC, {0, 60, 640, 360}},
        {"turned camera", "filtered", 540, 960, CV_8UC3, ".jpg", cv::INTER_AREA, {185, 0, 270, 480}},
        {"binary frame by nearest neighbour",
         "binaryDetectionFrame",
         960,
         540,
         CV_8UC1,
         ".jpg",
         cv::INTER_NEAREST,
         {0, 60, 640, 360}},
        {"641x481 is re-encoded", "overview", 641, 481, CV_8UC3, ".jpg", cv::INTER_AREA, {0, 0, 640, 480}},
        {"four channels", "originalContour", 320, 240, CV_8UC4, ".png", cv::INTER_CUBIC, {0, 0, 640, 480}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stored = Encode(TestPicture(c.width, c.height, c.type), c.extension);
        Show(c.picture, stored);
        const std::vector<std::string> pictures = RefreshPictures();
        ASSERT_EQ(pictures.size(), 1U);
        // Compared as raw bytes, so the app's preview must match the plain OpenCV steps exactly.
        EXPECT_TRUE(pictures[0] == ExpectedPreview(stored, c.interpolation, c.placed, 70));
        Vision2DApp::ShownPictureState state;
        ASSERT_TRUE(app->TryGetShownPictureState(c.picture, state));
        // Only the picture that was just shown has a state; asking for the other name fails.
        EXPECT_FALSE(
            app->TryGetShownPictureState(std::string(c.picture) == "overview" ? "filtered" : "overview", state));
        // Fetched again, so the checks below do not depend on what the failing call left in state.
        ASSERT_TRUE(app->TryGetShownPictureState(c.picture, state));
        EXPECT_EQ(state.pictureName, c.picture);
        EXPECT_EQ(state.decodedWidth, c.width);
        EXPECT_EQ(state.decodedHeight, c.height);
        EXPECT_EQ(state.canvasWidth, 640);
        EXPECT_EQ(state.canvasHeight, 480);
        EXPECT_EQ(cv::Rect(state.canvasOffsetX, state.canvasOffsetY, state.scaledWidth, state.scaledHeight), c.placed);
        // The stored layout keeps the very bytes that were sent, for the click mapping.
        EXPECT_TRUE(std::string(state.jpegBytes.begin(), state.jpegBytes.end()) == pictures[0]);
        EXPECT_EQ(app->GetDisplayedPictureName(), c.picture);
    }
}

TEST_F(Vision2DAppRefreshTest, APictureOfTheCanvasSizeIsSentAsStored)
{
    // A stored 640x480 picture already fits the canvas, and the bytes sent equal the stored bytes
    // without re-encoding.
    const Bytes stored = Encode(TestPicture(640, 480), ".jpg");
    Show("overview", stored);
    std::vector<std::string> pictures = RefreshPictures();
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_TRUE(pictures[0] == std::string(stored.begin(), stored.end()));
    Vision2DApp::ShownPictureState state;
    ASSERT_TRUE(app->TryGetShownPictureState("overview", state));
    EXPECT_EQ(std::vector<int>({state.decodedWidth, state.decodedHeight, state.canvasWidth, state.canvasHeight,
                                state.canvasOffsetX, state.canvasOffsetY, state.scaledWidth, state.scaledHeight}),
              std::vector<int>({640, 480, 640, 480, 0, 0, 640, 480}));
    // Every refresh sends the live picture again, also when nothing changed.
    pictures = RefreshPictures();
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_TRUE(pictures[0] == std::string(stored.begin(), stored.end()));
}

TEST_F(Vision2DAppRefreshTest, TheChosenPicture)
{
    const Bytes filtered = Encode(TestPicture(640, 480), ".jpg");
    const Bytes contour = Encode(TestPicture(320, 240), ".jpg");
    // Selected but missing: no picture, no fallback.
    app->setImages(std::map<std::string, Bytes>{{"filtered", filtered}});
    // "calibration" is not in the map, so nothing is sent, yet the displayed name is still the
    // selected one.
    Access::SelectedPicture(*app) = "calibration";
    EXPECT_TRUE(RefreshPictures().empty());
    EXPECT_EQ(app->GetDisplayedPictureName(), "calibration");
    // Nothing selected: the first available in the policy's order.
    app->setImages(std::map<std::string, Bytes>{{"originalContour", contour}, {"filtered", filtered}});
    // With an empty selection the app picks on its own; here "filtered" wins over
    // "originalContour".
    Access::SelectedPicture(*app) = "";
    const std::vector<std::string> pictures = RefreshPictures();
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_TRUE(pictures[0] == std::string(filtered.begin(), filtered.end()));
    EXPECT_EQ(app->GetDisplayedPictureName(), "filtered");
}

TEST_F(Vision2DAppRefreshTest, FailureLinesAndTheirInterval)
{
    Show("overview", Encode(TestPicture(640, 480)));
    ASSERT_EQ(RefreshPictures().size(), 1U);
    Vision2DApp::ShownPictureState good;
    ASSERT_TRUE(app->TryGetShownPictureState("overview", good));

    const std::string prefix = "[Vision2DApp] Preview build failed for 'overview': ";
    // Five bytes of no known format make imdecode return an empty picture.
    Show("overview", Bytes{1, 2, 3, 4, 5});
    log->Clear();
    EXPECT_TRUE(RefreshPictures().empty());
    std::vector<std::string> lines = log->ErrLines();
    ASSERT_EQ(lines.size(), 1U);
    // rfind(..., 0) == 0 is a prefix check; the memory figures after it vary between runs, so only
    // their frame is checked.
    EXPECT_EQ(lines[0].rfind(prefix + "imdecode returned empty (bytes=5, detected=0x0, VmRSS=", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find("kB VmSize="), std::string::npos);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "kB)");
    // The last good layout stays for the clicks.
    Vision2DApp::ShownPictureState kept;
    ASSERT_TRUE(app->TryGetShownPictureState("overview", kept));
    EXPECT_TRUE(kept.jpegBytes == good.jpegBytes);

    // The same failure stays quiet for 10 s, then prints once more.
    log->Clear();
    // This refresh falls at the same instant as the line just printed, so it stays quiet.
    RefreshPictures();
    // 9,999,999,999 ns after that line is still inside the 10 s interval; the next 2 ns take it to
    // 10,000,000,001 ns and the line prints again.
    fakeNowNs += 9'999'999'999LL;
    RefreshPictures();
    EXPECT_EQ(log->Err(), "");
    fakeNowNs += 2;
    RefreshPictures();
    EXPECT_EQ(log->ErrLines().size(), 1U);

    // A different failure prints at once.
    log->Clear();
    // Empty bytes give a different failure text, which prints without waiting for the interval.
    Show("overview", Bytes{});
    RefreshPictures();
    lines = log->ErrLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind(prefix + "encoded image empty (bytes=0, detected=0x0, VmRSS=", 0), 0U) << lines[0];
    // The empty-picture line shares the interval.
    log->Clear();
    // After another 10 s exactly one line follows, and it is the empty-picture message rather than
    // the preview-failure one.
    fakeNowNs += 10'000'000'000LL;
    RefreshPictures();
    lines = log->ErrLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("[Vision2DApp] Empty encoded image for 'overview'. VmRSS=", 0), 0U) << lines[0];
}

TEST_F(Vision2DAppRefreshTest, AnOpenCvExceptionFailsThePreviewAndTheRefreshGoesOn)
{
    // A picture header OpenCV refuses with an assertion.
    Bytes bmp = Encode(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), ".bmp");
    // Bytes 18 to 21 of a BMP hold the width of its info header; a width of 3,000,000 on a 4x4
    // pixel body makes OpenCV throw while decoding.
    const std::int32_t width = 3'000'000;
    std::memcpy(&bmp[18], &width, sizeof width);
    Show("overview", bmp);
    // Cleared first, so seeing it true again shows the refresh ran to its end after the exception.
    Access::Published(*app) = false;
    EXPECT_NO_THROW(app->UpdateUI());
    EXPECT_EQ(Access::Counter(*app), 1U);
    EXPECT_TRUE(Access::Published(*app));
    const std::vector<std::string> lines = log->ErrLines();
    ASSERT_EQ(lines.size(), 1U) << log->Err();
    EXPECT_EQ(lines[0].rfind("[Vision2DApp] Preview build failed for 'overview': OpenCV exception: ", 0), 0U)
        << lines[0];
    EXPECT_NE(lines[0].find("(bytes=" + std::to_string(bmp.size()) + ", detected=0x0, VmRSS="), std::string::npos);
}

// refresh is the counter value after the call, values whether the values channel was rewritten,
// reset whether the rows channel was emptied.
struct CadenceCase {
    std::uint64_t refresh;
    bool publishedBefore;
    bool values;
    bool reset;
};

TEST_F(Vision2DAppRefreshTest, Cadence)
{
    // For example, refresh 2 after a publish sends no values while refresh 5 does, and refresh 200
    // also clears the rows.
    const std::vector<CadenceCase> cases = {
        {1, false, true, false}, {2, true, false, false},  {5, true, true, false},
        {40, true, true, false}, {41, true, false, false}, {80, true, true, false},
        {200, true, true, true}, {400, false, true, true}, {7, false, true, false},  // after a full panel state
    };
    for (const CadenceCase& c : cases) {
        SCOPED_TRACE(c.refresh);
        // UpdateUI increments the counter, so it is set one below the refresh number under test.
        Access::Counter(*app) = c.refresh - 1;
        Access::Published(*app) = c.publishedBefore;
        // "x" marks both channels; a different value means the values were sent again, an empty
        // string means the rows were reset.
        Access::ValuesChannel(*app) = "x";
        Access::RowsChannel(*app) = "x";
        app->UpdateUI();
        EXPECT_EQ(Access::Counter(*app), c.refresh);
        EXPECT_EQ(Access::ValuesChannel(*app) != "x", c.values);
        EXPECT_EQ(Access::RowsChannel(*app).empty(), c.reset);
        EXPECT_TRUE(Access::Published(*app));
    }
}

TEST_F(Vision2DAppRefreshTest, TheAccuracyIsMinusOneOnEveryRefreshWhileTheCalibrationIsNotValid)
{
    // Collects every number the refresh sent for "AccuracyCameraValue".
    const auto accuracies = [this] {
        std::vector<double> values;
        for (const tessara::AppAction& action : reader->Sent()) {
            const tessara::AppUIElement* element = ChangeIn(action, "AccuracyCameraValue");
            if (element != nullptr && element->state().has_numberfield_state()) {
                values.push_back(element->state().numberfield_state().current_number());
            }
        }
        return values;
    };
    app->UpdateUI();
    app->UpdateUI();
    // While the calibration counts as valid, these refreshes send no accuracy number.
    EXPECT_TRUE(accuracies().empty());
    VisionTaskTestAccess::CameraCalibrationValid(app->visionTask) = false;
    app->UpdateUI();
    app->UpdateUI();
    // Once the calibration is not valid, each of the two refreshes sends -1, not only the first.
    EXPECT_EQ(accuracies(), (std::vector<double>{-1, -1}));
}

TEST_F(Vision2DAppRefreshTest, RowsSentWithALivePictureDoNotSuppressALaterEqualRowsBatch)
{
    VisionTaskTestAccess::DetectionMode(app->visionTask) = 1;
    // Counts the standalone row batches: actions with the class checkbox state but no live
    // picture.
    const auto rowBatches = [this] {
        int count = 0;
        for (const tessara::AppAction& action : reader->Sent()) {
            const tessara::AppUIElement* checkbox = ChangeIn(action, "checkboxClassEnabled");
            if (checkbox != nullptr && checkbox->state().has_checkbox_state() &&
                app_test::LivePicture(action).empty()) {
                ++count;
            }
        }
        return count;
    };
    // "calibration" is selected but absent, so the rows go out on their own; the second equal
    // refresh adds nothing, giving one batch.
    Access::SelectedPicture(*app) = "calibration";
    app->UpdateUI();
    app->UpdateUI();
    EXPECT_EQ(rowBatches(), 1);
    // With a live picture the rows travel in the picture's action, so no standalone batch is
    // counted.
    app->setImages(std::map<std::string, Bytes>{{"calibration", Encode(TestPicture(640, 480))}});
    app->UpdateUI();
    EXPECT_EQ(rowBatches(), 0);
    app->setImages(std::map<std::string, Bytes>{});
    // The picture is gone, and the rows are sent on their own again even though they equal the
    // earlier standalone batch.
    app->UpdateUI();
    EXPECT_EQ(rowBatches(), 1);
}

TEST_F(Vision2DAppRefreshTest, ClassRowsGoWithTheLivePicture)
{
    VisionTask& task = app->visionTask;
    VisionTaskTestAccess::DetectionMode(task) = 1;
    std::vector<VisionTask::ObjectClassProfile> profiles(5);
    for (int id = 1; id <= 5; ++id) {
        profiles[static_cast<std::size_t>(id - 1)].classId = id;
        // Five classes with only class 2 enabled, which is also the selected one.
        profiles[static_cast<std::size_t>(id - 1)].enabled = id == 2;
    }
    VisionTaskTestAccess::Profiles(task) = profiles;
    VisionTaskTestAccess::SelectedId(task) = 2;
    DetectionSnapshot snapshot;
    // classSlots[1] holds class 2, as the "C2" row below shows.
    ClassDetectionSlot& slot = snapshot.classSlots[1];
    slot.count = 3;
    slot.found = true;
    slot.x = 412.3f;
    slot.y = -36.6f;
    slot.angle = 90;
    slot.hasAngle = true;
    VisionTaskTestAccess::PublishSnapshot(task, snapshot);
    Show("overview", Encode(TestPicture(640, 480)));
    app->UpdateUI();
    std::vector<tessara::AppAction> live;
    for (const tessara::AppAction& action : reader->Sent()) {
        if (!app_test::LivePicture(action).empty()) {
            live.push_back(action);
        }
    }
    ASSERT_EQ(live.size(), 1U);
    EXPECT_EQ(app_test::Names(live[0]),
              (std::vector<std::string>{"shownImage", "ClassOverviewRow1", "ClassOverviewRow2", "ClassOverviewRow3",
                                        "ClassOverviewRow4", "ClassOverviewRow5", "checkboxClassEnabled"}));
    // "> " marks the selected class; X 412.3 and Y -36.6 are shown rounded as 412 and -37.
    EXPECT_EQ(live[0].ui_changes(2).state().textfield_state().current_text(),
              "> C2 | on | 3 objects | X:412 Y:-37 A:90");
    EXPECT_EQ(live[0].ui_changes(1).state().textfield_state().current_text(), "  C1 | off | 0 objects | -");
    // The checkbox follows the selected class, which is enabled, so it is CHECKED.
    EXPECT_EQ(live[0].ui_changes(6).state().checkbox_state(), tessara::CHECKED);
    const tessara::ImageState_ImageData& image = live[0].ui_changes(0).state().image_state().image_data();
    EXPECT_EQ(image.encoding(), tessara::ImageState_ImageData_ImageEncoding_JPEG);
    EXPECT_EQ(image.width(), 640U);
    EXPECT_EQ(image.height(), 480U);
}

}  // namespace
