// Tests of the preview canvas: the fit on the canvas, the interpolation rule, rendering with kept buffers, failures.
#include "app/PreviewCanvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using Bytes = std::vector<unsigned char>;
using Layout = PreviewCanvas::Layout;

// A picture size and the rectangle, offset and scaled size, where the fit should place it on the
// 640 by 480 canvas.
struct FitCase {
    int width;
    int height;
    cv::Rect placed;
};

TEST(PreviewCanvasFit, PlacesThePictureOnTheCanvas)
{
    // 1280 by 720 scales by min(640/1280, 480/720) = 0.5 to 640 by 360 at y 60. 641 by 481 rounds
    // to the full canvas. 10000 by 1 keeps a height of 1, centred at (480 - 1) / 2 = 239.
    const std::vector<FitCase> cases = {
        {1280, 720, {0, 60, 640, 360}}, {480, 270, {0, 60, 640, 360}}, {540, 960, {185, 0, 270, 480}},
        {960, 540, {0, 60, 640, 360}},  {641, 481, {0, 0, 640, 480}},  {640, 480, {0, 0, 640, 480}},
        {10000, 1, {0, 239, 640, 1}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Layout layout = PreviewCanvas::Fit(c.width, c.height);
        EXPECT_EQ(cv::Rect(layout.canvasOffsetX, layout.canvasOffsetY, layout.scaledWidth, layout.scaledHeight),
                  c.placed);
        EXPECT_EQ(cv::Size(layout.decodedWidth, layout.decodedHeight), cv::Size(c.width, c.height));
        // Whatever the picture, the canvas is 640 by 480, and the decoded size is the picture's
        // own.
        EXPECT_EQ(cv::Size(layout.canvasWidth, layout.canvasHeight), cv::Size(640, 480));
    }
}

struct InterpolationCase {
    const char* name;
    int width;
    int height;
    int interpolation;
};

// In these rows "binaryDetectionFrame" always gets nearest-neighbour. The other names get area
// interpolation when the picture shrinks and cubic interpolation when it grows, such as 480 by 270
// or 320 by 240 enlarged.
TEST(PreviewCanvasFit, InterpolationByNameAndScale)
{
    const std::vector<InterpolationCase> cases = {
        {"overview", 1280, 720, cv::INTER_AREA},
        {"overview", 480, 270, cv::INTER_CUBIC},
        {"filtered", 540, 960, cv::INTER_AREA},
        // One side grows, the other shrinks: the smaller ratio decides.
        {"overview", 641, 481, cv::INTER_AREA},
        {"originalContour", 320, 240, cv::INTER_CUBIC},
        {"binaryDetectionFrame", 960, 540, cv::INTER_NEAREST},
        {"binaryDetectionFrame", 480, 270, cv::INTER_NEAREST},
    };
    for (const InterpolationCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(PreviewCanvas::Interpolation(c.name, PreviewCanvas::Fit(c.width, c.height)), c.interpolation);
    }
}

// imencode's result is checked with EXPECT, so a failed encode marks the test but still returns
// the bytes, possibly empty.
Bytes Encode(const cv::Mat& picture, const char* extension)
{
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(extension, picture, bytes));
    return bytes;
}

// Noise with a few shapes, so that any pixel left over from an earlier picture shows in the bytes.
cv::Mat Picture(int width, int height, int type, int seed)
{
    // cv::Mat takes rows first, so height comes before width. The fixed seed gives both canvases
    // in a step identical input, and the white filled rectangle a third of each side wide adds
    // hard edges to the noise.
    cv::Mat picture(height, width, type);
    cv::RNG rng(seed);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    cv::rectangle(picture, cv::Rect(width / 4, height / 4, width / 3, height / 3), cv::Scalar::all(255), cv::FILLED);
    return picture;
}

// Renders at quality 70, and an empty returned string means success.
Bytes Render(PreviewCanvas& canvas, const std::string& name, const Bytes& stored, Layout& layout)
{
    Bytes jpeg;
    EXPECT_EQ(canvas.Render(name, stored, 70, layout, jpeg), "");
    return jpeg;
}

// A canvas that rendered other pictures before gives the bytes of a new one,
// whatever the earlier pictures' placement, size and channels.
TEST(PreviewCanvasRender, KeptBuffersLeaveNoTrace)
{
    struct Shown {
        const char* name;
        Bytes stored;
    };
    // The sequence alternates orientation, size, channel count (3, 1 and 4) and JPEG or PNG input,
    // so each step differs from the one the kept canvas rendered before.
    const std::vector<Shown> sequence = {
        {"overview", Encode(Picture(960, 540, CV_8UC3, 1), ".jpg")},
        {"filtered", Encode(Picture(540, 960, CV_8UC3, 2), ".jpg")},
        {"binaryDetectionFrame", Encode(Picture(960, 540, CV_8UC1, 3), ".png")},
        {"originalContour", Encode(Picture(320, 240, CV_8UC4, 4), ".png")},
        {"overview", Encode(Picture(1280, 720, CV_8UC3, 5), ".jpg")},
        {"filtered", Encode(Picture(540, 960, CV_8UC3, 6), ".jpg")},
    };
    PreviewCanvas kept;
    for (const Shown& shown : sequence) {
        SCOPED_TRACE(shown.name);
        PreviewCanvas fresh;
        Layout keptLayout;
        Layout freshLayout;
        const Bytes fromKept = Render(kept, shown.name, shown.stored, keptLayout);
        const Bytes fromFresh = Render(fresh, shown.name, shown.stored, freshLayout);
        EXPECT_FALSE(fromKept.empty());
        // The byte vectors are compared with == inside EXPECT_TRUE, so a failure does not print
        // both pictures' bytes.
        EXPECT_TRUE(fromKept == fromFresh);
        EXPECT_EQ(cv::Rect(keptLayout.canvasOffsetX, keptLayout.canvasOffsetY, keptLayout.scaledWidth,
                           keptLayout.scaledHeight),
                  cv::Rect(freshLayout.canvasOffsetX, freshLayout.canvasOffsetY, freshLayout.scaledWidth,
                           freshLayout.scaledHeight));
    }
}

TEST(PreviewCanvasRender, APictureOfTheCanvasSizeIsPassedOnAsStored)
{
    // Not even a JPEG is re-encoded: the bytes go out as they came.
    const Bytes stored = Encode(Picture(640, 480, CV_8UC3, 7), ".png");
    PreviewCanvas canvas;
    Layout layout;
    // The layout is still filled in even though the bytes pass through unchanged.
    EXPECT_TRUE(Render(canvas, "overview", stored, layout) == stored);
    EXPECT_EQ(std::vector<int>({layout.decodedWidth, layout.decodedHeight, layout.canvasWidth, layout.canvasHeight,
                                layout.canvasOffsetX, layout.canvasOffsetY, layout.scaledWidth, layout.scaledHeight}),
              std::vector<int>({640, 480, 640, 480, 0, 0, 640, 480}));
}

TEST(PreviewCanvasRender, UndecodableBytesFailWithoutALayout)
{
    PreviewCanvas canvas;
    Layout layout;
    Bytes jpeg;
    // A good picture first, so nothing of its layout may remain.
    ASSERT_EQ(canvas.Render("overview", Encode(Picture(960, 540, CV_8UC3, 8), ".jpg"), 70, layout, jpeg), "");
    // After a failure every layout field is 0, though the call before had filled them, so a caller
    // never sees a stale placement.
    EXPECT_EQ(canvas.Render("overview", Bytes{1, 2, 3, 4, 5}, 70, layout, jpeg), "imdecode returned empty");
    EXPECT_EQ(std::vector<int>({layout.decodedWidth, layout.decodedHeight, layout.canvasWidth, layout.canvasHeight,
                                layout.canvasOffsetX, layout.canvasOffsetY, layout.scaledWidth, layout.scaledHeight}),
              std::vector<int>(8, 0));
}

}  // namespace
