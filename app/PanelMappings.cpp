// Pure mappings of the panel handlers and picture clicks.
#include "app/PanelMappings.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "vision/Numbers.h"

namespace PanelMappings {

namespace {

// One dropdown's labels and the values they stand for, in the dropdown's order.
struct Label {
    // The number the label stands for. LabelOf returns the first label whose value matches, so two
    // entries with one value would hide the second.
    int value;
    const char* text;
};

// 0 asks for the driver's own rate, which "Maximum" stands for.
constexpr int kDriverFps = 0;
// This is both the last entry of the table and LabelOf's fallback. CameraFpsLabel(0) and
// CameraFpsLabel(12) both give "Maximum", and FpsFromLabel("Maximum") gives 0.
constexpr const char* kMaximumFps = "Maximum";
constexpr Label kFpsLabels[] = {{5, "Sehr langsam (5 fps)"}, {10, "Langsam (10 fps)"},      {15, "Standard (15 fps)"},
                                {20, "Schnell (20 fps)"},    {25, "Sehr schnell (25 fps)"}, {kDriverFps, kMaximumFps}};

// This is both the last angle entry and AngleRangeFromLabel's fallback, so an unknown label reads
// as a full turn.
constexpr int kFullTurn = 360;
constexpr Label kAngleLabels[] = {
    {0, "no angle"}, {90, "0-90 degrees"}, {180, "0-180 degrees"}, {kFullTurn, "0-360 degrees"}};

// A linear search with an exact, case-sensitive comparison of the string content against each
// entry; the first match wins.
template <std::size_t count>
int ValueOf(const Label (&table)[count], const std::string& text, int otherwise)
{
    for (const Label& label : table) {
        if (text == label.text) {
            return label.value;
        }
    }
    return otherwise;
}

template <std::size_t count>
std::string LabelOf(const Label (&table)[count], int value, const char* otherwise)
{
    for (const Label& label : table) {
        if (label.value == value) {
            return label.text;
        }
    }
    return otherwise;
}

template <std::size_t count>
std::list<std::string> LabelsOf(const Label (&table)[count])
{
    std::list<std::string> texts;
    for (const Label& label : table) {
        texts.emplace_back(label.text);
    }
    return texts;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The caller is expected to pass low <= high. With high below low the result is low: Clamp(5, 0,
// -1) = max(0, min(5, -1)) = 0.
int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// The next odd value at or above the size, kept inside the int range.
int RaiseToOdd(long long size)
{
    // A negative even size also moves up: -4 becomes -3. The long long argument lets size + 2 go
    // above INT_MAX before the cap; for example BlurSizeAfterPlus(INT_MAX) gives INT_MAX.
    if (size % 2 == 0) {
        ++size;
    }
    return static_cast<int>(std::min<long long>(size, INT_MAX));
}

// A canvas coordinate of a finite position: a fraction of the side from 0 to
// 1, any other value a pixel; floored after clamping in double, then held on
// the canvas.
int CanvasCoordinate(double position, int side)
{
    // The value 1.0 counts as a fraction, not as pixel 1. On a 640 side, 0.5 gives 320, 1.0 gives
    // 640 and is clamped to 639, and 1.5 gives pixel 1.
    const double pixel = (position >= 0.0 && position <= 1.0) ? position * side : position;
    const int floored = Numbers::ClampToInt(std::floor(pixel));
    return Clamp(floored, 0, side - 1);
}

// Scaled-picture offset to picture pixel: the product is formed first so the
// first and last scaled pixel land on the first and last picture pixel.
int PictureCoordinate(int offset, int decoded, int scaled)
{
    // A side of 1 would make the divisor 0, so such a side maps every offset to pixel 0.
    if (decoded <= 1 || scaled <= 1) {
        return 0;
    }
    // Worked example: decoded 1280, scaled 640, offset 639 gives 639 * 1279 / 638 ≈ 1281, which is
    // clamped to 1279. Offset 0 gives 0.
    const double pixel = std::lround(static_cast<double>(offset) * (decoded - 1) / (scaled - 1));
    return Clamp(Numbers::ClampToInt(pixel), 0, decoded - 1);
}

}  // namespace

int FpsFromLabel(const std::string& label) { return ValueOf(kFpsLabels, label, kDriverFps); }

std::string CameraFpsLabel(int fps) { return LabelOf(kFpsLabels, fps, kMaximumFps); }

std::list<std::string> CameraFpsOptions() { return LabelsOf(kFpsLabels); }

int AngleRangeFromLabel(const std::string& label) { return ValueOf(kAngleLabels, label, kFullTurn); }

std::string AngleRangeLabel(int angleRange) { return LabelOf(kAngleLabels, angleRange, ""); }

std::list<std::string> AngleRangeOptions() { return LabelsOf(kAngleLabels); }

int PortFromSelectorText(const std::string& text)
{
    // strtol skips leading whitespace and accepts a sign. "12abc" gives 12 and "abc" gives 0. The
    // clamp matters where long is wider than int.
    const long port = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::max<long>(INT_MIN, std::min<long>(port, INT_MAX)));
}

int ParseClassIdFromSelectorText(const std::string& text)
{
    // Digits are collected wherever they stand, and every other character, a minus sign included,
    // is skipped. "Class 3" gives 3, "1a2" gives 12 and "-5" gives 5.
    bool anyDigit = false;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            continue;
        }
        anyDigit = true;
        value = value * 10 + (c - '0');
        // This is checked after each digit, so value never exceeds INT_MAX * 10 + 9, which fits in
        // long long.
        if (value > INT_MAX) {
            return 0;
        }
    }
    return anyDigit ? static_cast<int>(value) : 0;
}

bool IsContourColourName(const std::string& text)
{
    static const std::array<const char*, 13> kNames{"red",   "orange",    "yellow", "light green", "dark green",
                                                    "cyan",  "bluegreen", "blue",   "purple",      "magenta",
                                                    "white", "grey",      "black"};
    // The match is exact and case-sensitive: "Red" and "light green " are both rejected.
    return std::any_of(kNames.begin(), kNames.end(), [&](const char* name) { return text == name; });
}

// A size of 0 or below counts as 1, giving 3. For example 4 gives 6, raised to 7, and 5 gives 7.
int BlurSizeAfterPlus(int size) { return RaiseToOdd(static_cast<long long>(std::max(size, 1)) + 2); }

std::optional<int> BlurSizeAfterMinus(int size)
{
    // Size 3 gives 1, and 4 gives 2, raised to 3. Sizes below 3 would step down to 1 or less, so
    // they are refused.
    if (size < 3) {
        return std::nullopt;
    }
    return RaiseToOdd(static_cast<long long>(size) - 2);
}

std::string ReferenceContourMessage(const std::string& status, bool saveSucceeded)
{
    if (status.empty()) {
        return "";
    }
    // The saved texts are tested first, so a status that contains both a saved phrase and a
    // failure phrase is reported by saveSucceeded alone.
    if (Contains(status, "Saved reference contour") || Contains(status, "Replaced reference contour") ||
        Contains(status, "Reference contour saved.")) {
        return saveSucceeded ? "Reference contour saved." : "Could not save reference contour.";
    }
    if (Contains(status, "expected exactly 1 contour")) {
        return "Could not save reference contour. Show exactly one object.";
    }
    if (Contains(status, "simulation mode")) {
        return "Reference contour cannot be saved in simulation mode.";
    }
    if (Contains(status, "no camera frame") || Contains(status, "captured frame is empty")) {
        return "Could not save reference contour. No camera image available.";
    }
    // Any other non-empty status falls back to the general failure text.
    return "Could not save reference contour.";
}

PreviewCanvas::Layout LayoutForPictureSize(int width, int height)
{
    // Fit divides by each side, so a side of 0 or below must never reach it. The 640 by 480 canvas
    // stands in for such a picture.
    if (width > 1 && height > 1) {
        return PreviewCanvas::Fit(width, height);
    }
    return PreviewCanvas::Fit(PreviewCanvas::kWidth, PreviewCanvas::kHeight);
}

std::optional<ClickPixel> MapClickToPicture(const PreviewCanvas::Layout& layout, double x, double y)
{
    // A layout with any side of 0 or below is rejected before any clamp uses side - 1.
    if (layout.decodedWidth <= 0 || layout.decodedHeight <= 0 || layout.canvasWidth <= 0 || layout.canvasHeight <= 0 ||
        layout.scaledWidth <= 0 || layout.scaledHeight <= 0) {
        return std::nullopt;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    ClickPixel pixel;
    pixel.canvasX = CanvasCoordinate(x, layout.canvasWidth);
    pixel.canvasY = CanvasCoordinate(y, layout.canvasHeight);
    // Widened so an offset near the int limit cannot overflow the test.
    const long long offX = layout.canvasOffsetX;
    const long long offY = layout.canvasOffsetY;
    // The scaled picture covers the half-open ranges [off, off + scaled); clicks in the border
    // outside them map to no picture pixel.
    if (pixel.canvasX < offX || pixel.canvasX >= offX + layout.scaledWidth || pixel.canvasY < offY ||
        pixel.canvasY >= offY + layout.scaledHeight) {
        return std::nullopt;
    }
    // The difference lies in [0, scaledWidth) after the test above, so the cast to int cannot
    // overflow.
    pixel.pictureX = PictureCoordinate(static_cast<int>(pixel.canvasX - offX), layout.decodedWidth, layout.scaledWidth);
    pixel.pictureY =
        PictureCoordinate(static_cast<int>(pixel.canvasY - offY), layout.decodedHeight, layout.scaledHeight);
    return pixel;
}

PixelPoint ScalePixelToActivePicture(int px, int py, int decodedWidth, int decodedHeight, int activeWidth,
                                     int activeHeight)
{
    PixelPoint point{px, py};
    // An axis is left unchanged when its sizes are equal or either size is 0 or below. For
    // example, px 100 with decoded 640 and active 1280 gives 200.
    if (decodedWidth > 0 && activeWidth > 0 && decodedWidth != activeWidth) {
        const double scaled = std::floor(static_cast<double>(px) * activeWidth / decodedWidth);
        point.x = Clamp(Numbers::ClampToInt(scaled), 0, activeWidth - 1);
    }
    if (decodedHeight > 0 && activeHeight > 0 && decodedHeight != activeHeight) {
        const double scaled = std::floor(static_cast<double>(py) * activeHeight / decodedHeight);
        point.y = Clamp(Numbers::ClampToInt(scaled), 0, activeHeight - 1);
    }
    return point;
}

RegionRect RegionForClick(bool setsStart, int px, int py, double startX, double startY, double widthX, double widthY)
{
    if (setsStart) {
        return {px, py, Numbers::TruncToInt(widthX), Numbers::TruncToInt(widthY)};
    }
    const int sx = Numbers::TruncToInt(startX);
    const int sy = Numbers::TruncToInt(startY);
    // The distance is taken in long long so that clicks far apart, such as INT_MIN and INT_MAX,
    // cannot overflow. Start 10 and click 4 give x 4 and width 6; click 10 gives width 1.
    const auto side = [](int click, int start) {
        const long long distance = std::llabs(static_cast<long long>(click) - start);
        return distance == 0 ? 1 : static_cast<int>(std::min<long long>(distance, INT_MAX));
    };
    // The smaller coordinate becomes the corner, so clicking left of or above the start still
    // gives a positive size.
    return {std::min(sx, px), std::min(sy, py), side(px, sx), side(py, sy)};
}

}  // namespace PanelMappings
