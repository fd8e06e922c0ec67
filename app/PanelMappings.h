// Pure mappings of the panel handlers and picture clicks: labels to values, status texts to messages, clicks to pixels.
#pragma once

#include <list>
#include <optional>
#include <string>

#include "app/PreviewCanvas.h"

namespace PanelMappings {

// The "CameraFps" dropdown, from one table read both ways: the frame rate of
// a label, 0 (the driver's own rate) for any other text, "Maximum" included;
// the label of a rate, "Maximum" for any rate without one; the six labels in order.
int FpsFromLabel(const std::string& label);
std::string CameraFpsLabel(int fps);
std::list<std::string> CameraFpsOptions();

// The "angleCombo" dropdown, from one table read both ways: the angle range
// of a label, 360 for any other text; the label of a range, empty for any
// other range; the four labels in order.
int AngleRangeFromLabel(const std::string& label);
std::string AngleRangeLabel(int angleRange);
std::list<std::string> AngleRangeOptions();

// The leading decimal number of a "PortID" text as strtol reads it (0 without
// leading digits), held inside the int range.
int PortFromSelectorText(const std::string& text);

// The digits of the text, wherever they stand, as one decimal number; 0 when
// there are none or when they do not fit an int (then nothing is selected).
int ParseClassIdFromSelectorText(const std::string& text);

// True for the 13 named colours the contour detector knows ("red" ... "black").
bool IsContourColourName(const std::string& text);

// Blur size after "+": max(size, 1) + 2, raised to the next odd size.
int BlurSizeAfterPlus(int size);
// Blur size after "-": size - 2 raised to the next odd size; empty (refused)
// below 3.
std::optional<int> BlurSizeAfterMinus(int size);

// The "resultSaveContour" message for a reference-contour status text. A
// status that reads as saved while the save reported failure is not shown as
// saved.
std::string ReferenceContourMessage(const std::string& status, bool saveSucceeded);

// The layout the preview has for a picture of this size; a size with a side
// of 1 or less stands for 640 by 480.
PreviewCanvas::Layout LayoutForPictureSize(int width, int height);

// A click mapped to the canvas pixel under it and the picture pixel it shows.
struct ClickPixel {
    int canvasX = 0;
    int canvasY = 0;
    int pictureX = 0;
    int pictureY = 0;
};

// Maps a click (a position from 0 to 1 is a fraction of the canvas side, any
// other a canvas pixel) through the layout. Empty for a layout with a side of
// 0 or less, a position that is not finite, or a click on the border around
// the scaled picture.
std::optional<ClickPixel> MapClickToPicture(const PreviewCanvas::Layout& layout, double x, double y);

struct PixelPoint {
    int x = 0;
    int y = 0;
};

// A pixel of a decoded picture of the given size scaled into a picture of the
// active size (floor of the proportion, clamped into it); equal sizes give the
// pixel unchanged.
PixelPoint ScalePixelToActivePicture(int px, int py, int decodedWidth, int decodedHeight, int activeWidth,
                                     int activeHeight);

struct RegionRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The region a click on picture pixel (px, py) asks for: as the start corner,
// the region moves there keeping its size; as the opposite corner, the
// clicked pixel becomes the corner opposite the start (a side of 1 when it
// shares the start's column or row). The current values are truncated.
RegionRect RegionForClick(bool setsStart, int px, int py, double startX, double startY, double widthX, double widthY);

}  // namespace PanelMappings
