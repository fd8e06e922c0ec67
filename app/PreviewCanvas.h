// The live preview's 640 by 480 canvas: where a picture lies on it and how its JPEG is rendered.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Renders stored pictures onto the canvas, keeping its buffers from one
// picture to the next. The layout rule and the interpolation rule are pure
// and also serve the picture clicks. Not thread-safe: one owner renders.
class PreviewCanvas {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    // Where a picture lies on the canvas: its decoded size, the canvas size
    // and the offset and size of the scaled picture on the canvas.
    struct Layout {
        int decodedWidth = 0;
        int decodedHeight = 0;
        int canvasWidth = 0;
        int canvasHeight = 0;
        int canvasOffsetX = 0;
        int canvasOffsetY = 0;
        int scaledWidth = 0;
        int scaledHeight = 0;
    };

    // The layout of a width by height picture, both above 0: scaled by the
    // smaller of the two canvas-to-picture ratios, each side rounded and held
    // within 1 and the canvas side, centred with halves cut off.
    static Layout Fit(int width, int height);

    // The OpenCV interpolation that scales picture `name` by its layout:
    // nearest neighbour for "binaryDetectionFrame", whose mask must stay two
    // values; area when the picture shrinks; bicubic otherwise.
    static int Interpolation(const std::string& name, const Layout& layout);

    // Decodes the stored picture `name` (grey and BGRA become BGR), fits it
    // and puts the canvas JPEG at `quality` into `jpeg`; a picture of exactly
    // the canvas size is passed on as stored. `layout` gets the fit, or only
    // the decoded size (0 by 0 when nothing was decoded) on a failure. Returns
    // the failure, empty on success: "imdecode returned empty", "invalid
    // preview layout", "imencode preview failed", or "OpenCV exception: " and
    // OpenCV's text on one line.
    std::string Render(const std::string& name, const std::vector<unsigned char>& stored, int quality, Layout& layout,
                       std::vector<unsigned char>& jpeg);

private:
    // Fills the canvas around the placed picture only; the picture covers the rest.
    void FillBorder(const Layout& layout);

    cv::Mat decoded;
    cv::Mat converted;
    cv::Mat scaled;
    cv::Mat canvas;
};
