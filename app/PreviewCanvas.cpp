// The live preview's canvas: the fit of a picture and its rendering as the JPEG the controller shows.
#include "app/PreviewCanvas.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/Numbers.h"

namespace {

// All three channels are equal, so the BGR channel order does not change this grey.
const cv::Scalar kCanvasColour(242, 242, 242);

}  // namespace

PreviewCanvas::Layout PreviewCanvas::Fit(int width, int height)
{
    // Worked example: 1280 by 720 gives min(0.5, 0.667) = 0.5, so the picture is 640 by 360 with
    // offset (0, 60). A width or height of 0 would divide by zero, so callers check this first.
    const double scale = std::min(static_cast<double>(kWidth) / width, static_cast<double>(kHeight) / height);
    Layout layout;
    layout.decodedWidth = width;
    layout.decodedHeight = height;
    layout.canvasWidth = kWidth;
    layout.canvasHeight = kHeight;
    layout.scaledWidth = std::clamp(Numbers::ClampToInt(std::lround(width * scale)), 1, kWidth);
    layout.scaledHeight = std::clamp(Numbers::ClampToInt(std::lround(height * scale)), 1, kHeight);
    // The integer halving drops odd remainders: a spare 7 pixels puts 3 on the left and 4 on the
    // right.
    layout.canvasOffsetX = (kWidth - layout.scaledWidth) / 2;
    layout.canvasOffsetY = (kHeight - layout.scaledHeight) / 2;
    return layout;
}

int PreviewCanvas::Interpolation(const std::string& name, const Layout& layout)
{
    if (name == "binaryDetectionFrame") {
        return cv::INTER_NEAREST;
    }
    // For example, 1280 by 720 scaled to 640 by 360 gives 0.5 and area interpolation, while 320 by
    // 240 gives 2.0 and bicubic.
    const double scale = std::min(static_cast<double>(layout.scaledWidth) / layout.decodedWidth,
                                  static_cast<double>(layout.scaledHeight) / layout.decodedHeight);
    return scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC;
}

std::string PreviewCanvas::Render(const std::string& name, const std::vector<unsigned char>& stored, int quality,
                                  Layout& layout, std::vector<unsigned char>& jpeg)
{
    // The layout is reset first, so a failed decode reports 0 by 0 instead of the previous
    // picture's fit.
    layout = Layout();
    try {
        // Not into a kept picture: a failed decode would leave the previous one there.
        decoded =
            cv::imdecode(cv::Mat(1, static_cast<int>(stored.size()), CV_8U, const_cast<unsigned char*>(stored.data())),
                         cv::IMREAD_UNCHANGED);
        if (decoded.empty()) {
            return "imdecode returned empty";
        }
        const cv::Mat* picture = &decoded;
        // Grey and BGRA pictures are converted to three channels. Any other channel count is
        // placed as it was decoded, and the canvas takes its type.
        if (decoded.channels() == 1) {
            cv::cvtColor(decoded, converted, cv::COLOR_GRAY2BGR);
            picture = &converted;
        } else if (decoded.channels() == 4) {
            cv::cvtColor(decoded, converted, cv::COLOR_BGRA2BGR);
            picture = &converted;
        }
        const int width = picture->cols;
        const int height = picture->rows;
        if (width <= 0 || height <= 0) {
            layout.decodedWidth = width;
            layout.decodedHeight = height;
            layout.canvasWidth = kWidth;
            layout.canvasHeight = kHeight;
            return "invalid preview layout";
        }
        layout = Fit(width, height);
        // The stored bytes are handed on unchanged, and any fit is skipped.
        if (width == kWidth && height == kHeight) {
            // Already the canvas: no second encoding.
            jpeg = stored;
            return {};
        }
        const cv::Mat* placed = picture;
        // A picture that already has its scaled size is copied unscaled. For example, 640 by 360
        // is only offset by 60 rows.
        if (layout.scaledWidth != width || layout.scaledHeight != height) {
            cv::resize(*picture, scaled, cv::Size(layout.scaledWidth, layout.scaledHeight), 0, 0,
                       Interpolation(name, layout));
            placed = &scaled;
        }
        // create reallocates only when the size or type changes, so the canvas may hold the
        // previous picture. FillBorder and the copy together cover every pixel.
        canvas.create(kHeight, kWidth, picture->type());
        FillBorder(layout);
        placed->copyTo(
            canvas(cv::Rect(layout.canvasOffsetX, layout.canvasOffsetY, layout.scaledWidth, layout.scaledHeight)));
        // quality goes to the encoder as the JPEG quality parameter.
        if (!cv::imencode(".jpg", canvas, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality})) {
            return "imencode preview failed";
        }
        return {};
    } catch (const cv::Exception& e) {
        // A picture OpenCV cannot handle fails this preview, not the program.
        std::string failure = std::string("OpenCV exception: ") + e.what();
        // OpenCV ends its texts with a line end; the failure is one line.
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' ')) {
            failure.pop_back();
        }
        return failure;
    }
}

void PreviewCanvas::FillBorder(const Layout& layout)
{
    const int top = layout.canvasOffsetY;
    const int left = layout.canvasOffsetX;
    const int bottom = top + layout.scaledHeight;
    const int right = left + layout.scaledWidth;
    // The top and bottom strips span the full width, and the side strips only span the picture's
    // rows, so no pixel is filled twice. A 640 by 360 layout fills only a 60-row strip above and
    // below.
    if (top > 0) {
        canvas(cv::Rect(0, 0, kWidth, top)).setTo(kCanvasColour);
    }
    if (bottom < kHeight) {
        canvas(cv::Rect(0, bottom, kWidth, kHeight - bottom)).setTo(kCanvasColour);
    }
    if (left > 0) {
        canvas(cv::Rect(0, top, left, layout.scaledHeight)).setTo(kCanvasColour);
    }
    if (right < kWidth) {
        canvas(cv::Rect(right, top, kWidth - right, layout.scaledHeight)).setTo(kCanvasColour);
    }
}
