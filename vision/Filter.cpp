// The image pre-filter: the picture steps and the region of interest.
#include "vision/Filter.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "vision/Log.h"
#include "vision/Numbers.h"

cv::Size Filter::GetActivePictureSize() const
{
    // Each side counts as at least 1. When the reduced turns are 1 or 3, the sides swap, so
    // 960x540 gives 540x960.
    const int width = std::max(1, pictureWidth);
    const int height = std::max(1, pictureHeight);
    const int turns = Numbers::ReduceQuarterTurns(rotation);
    if (turns == 1 || turns == 3) {
        return {height, width};
    }
    return {width, height};
}

// Example in a 960x540 picture: region (1000, 10, 200, 600) gives x 959 and width min(200, 1) = 1,
// then y 10 and height min(600, 530) = 530.
cv::Rect Filter::ClampedRegion(const cv::Rect& region, const cv::Size& picture)
{
    const int w = std::max(picture.width, 1);
    const int h = std::max(picture.height, 1);
    const int x = std::clamp(region.x, 0, w - 1);
    const int y = std::clamp(region.y, 0, h - 1);
    return cv::Rect(x, y, region.width <= 0 ? 1 : std::min(region.width, w - x),
                    region.height <= 0 ? 1 : std::min(region.height, h - y));
}

void Filter::ClampRegion(int wantedWidthX, int wantedWidthY)
{
    const cv::Rect clamped =
        ClampedRegion(cv::Rect(startX, startY, wantedWidthX, wantedWidthY), GetActivePictureSize());
    // All four fields are written back, so moving the start can also shrink the widths.
    startX = clamped.x;
    startY = clamped.y;
    widthX = clamped.width;
    widthY = clamped.height;
}

void Filter::ClampRegionToActivePicture() { ClampRegion(widthX, widthY); }

void Filter::SetPictureSize(int width, int height)
{
    // Sizes below 1 become 1; the region is then clamped against the turned size.
    pictureWidth = std::max(1, width);
    pictureHeight = std::max(1, height);
    ClampRegionToActivePicture();
}

int Filter::BlurKernelSide(int factor, const cv::Size& picture)
{
    // INT_MAX is odd, so the step to an odd side cannot overflow.
    const int side = factor % 2 == 0 ? factor + 1 : factor;
    // Example: factor 8 gives side 9. A 960x540 picture gives largest 959, so the result is 9,
    // while factor 2000 gives 959. Factors of 0 or less end at 1.
    int largest = std::max(picture.width, picture.height);
    if (largest % 2 == 0) {
        --largest;
    }
    return std::max(1, std::min(side, largest));
}

void Filter::Prepare(const cv::Mat& picture, cv::Mat& prepared) const
{
    if (picture.empty()) {
        prepared = cv::Mat();
        return;
    }
    // Each step after the first reads what the one before wrote, so a
    // separate `prepared` leaves the source alone without a copy of its own.
    const cv::Mat* source = &picture;
    // Only 1, 2 and 3 turn the picture; any other value leaves the orientation unchanged.
    switch (rotation) {
    case 1:
        cv::rotate(picture, prepared, cv::ROTATE_90_CLOCKWISE);
        source = &prepared;
        break;
    case 2:
        cv::rotate(picture, prepared, cv::ROTATE_180);
        source = &prepared;
        break;
    case 3:
        cv::rotate(picture, prepared, cv::ROTATE_90_COUNTERCLOCKWISE);
        source = &prepared;
        break;
    default:
        break;
    }
    // Each pixel becomes the absolute value of value times contrast plus brightness, saturated to
    // 8 bits. For example, contrast 1.5 and brightness 10 turn 100 into 160. Without a turn this
    // reads the caller's picture directly.
    cv::convertScaleAbs(*source, prepared, contrast, brightness);
    if (gausBlur && gausBlurFactor >= 1) {
        const int side = BlurKernelSide(gausBlurFactor, prepared.size());
        // Sigma 0 lets OpenCV derive the spread from the kernel side.
        cv::GaussianBlur(prepared, prepared, cv::Size(side, side), 0, 0);
    }
}

void Filter::DoFilter(cv::Mat& picture, cv::Mat& filtered)
{
    if (picture.empty()) {
        // OpenCV throws on an empty picture; nothing to filter.
        filtered = cv::Mat();
        return;
    }

    Prepare(picture, picture);

    // Inversion applies only when the detector type is "Blob".
    if (invertPicture && detectorType == "Blob") {
        cv::bitwise_not(picture, picture);
    }

    // The region is cut before the frame is drawn, so `filtered` never shows the frame.
    const long long right = static_cast<long long>(startX) + widthX;
    const long long bottom = static_cast<long long>(startY) + widthY;
    const bool regionFits =
        startX >= 0 && widthX >= 1 && right <= picture.cols && startY >= 0 && widthY >= 1 && bottom <= picture.rows;
    if (regionFits) {
        filtered = picture(cv::Rect(startX, startY, widthX, widthY)).clone();
        // The black frame lies 2 pixels outside the region on every side; OpenCV clips any part
        // that falls outside the picture.
        cv::rectangle(picture, cv::Point(startX - 2, startY - 2), cv::Point(startX + widthX + 2, startY + widthY + 2),
                      cv::Scalar(0, 0, 0), 2, cv::LINE_8);
    } else {
        // Widths of 0 or less are set to 1, clamped and stored so a later frame's region can fit.
        // The current frame still passes on the whole picture.
        if (widthX <= 0) {
            widthX = 1;
            ClampRegionToActivePicture();
            WriteToConfig("WidthX", widthX);
        }
        if (widthY <= 0) {
            widthY = 1;
            ClampRegionToActivePicture();
            WriteToConfig("WidthY", widthY);
        }
        filtered = picture.clone();
        Log::Out("Error Mat Cols and Rows range");
    }

    // Removal works on `filtered`, never on `picture`, and only for the "Contour" detector type
    // when not suppressed.
    if (removeBackground && detectorType == "Contour" && !suppressBackgroundRemoval) {
        RemoveBackground(filtered);
    }

    // This copy is what getPixelColor samples, so it shows the region after background removal.
    lastFilteredPicture = filtered.clone();
}

void Filter::RemoveBackground(cv::Mat& picture)
{
    cv::cvtColor(picture, hsvScratch, cv::COLOR_BGR2HSV);
    // The fourth scalar entries are ignored for the three-channel HSV picture; pixels inside all
    // three bounds get 255 in the mask.
    cv::inRange(hsvScratch, cv::Scalar(colorMinHBackground, colorMinSBackground, colorMinVBackground, 0),
                cv::Scalar(colorMaxHBackground, colorMaxSBackground, colorMaxVBackground, 0), maskScratch);
    picture.setTo(cv::Scalar::all(0), maskScratch);
}

cv::Vec3i Filter::getPixelColor(std::string type, int x, int y)
{
    if (lastFilteredPicture.empty()) {
        return {0, 0, 0};
    }
    // Example: x of -5 becomes 0, and x of 2000 in a 960-wide picture becomes 959.
    x = std::clamp(x, 0, lastFilteredPicture.cols - 1);
    y = std::clamp(y, 0, lastFilteredPicture.rows - 1);
    // Only the one pixel is converted; the conversions work pixel by pixel.
    const cv::Mat pixel = lastFilteredPicture(cv::Rect(x, y, 1, 1));
    // Any other type leaves pickedColor unchanged and returns the previous pick.
    if (type == "Contour") {
        cv::Mat hsv;
        cv::cvtColor(pixel, hsv, cv::COLOR_BGR2HSV);
        const cv::Vec3b value = hsv.at<cv::Vec3b>(0, 0);
        pickedColor = cv::Vec3i(value[0], value[1], value[2]);
    } else if (type == "Blob") {
        cv::Mat grey;
        cv::cvtColor(pixel, grey, cv::COLOR_BGR2GRAY);
        const int value = grey.at<uchar>(0, 0);
        pickedColor = cv::Vec3i(value, value, value);
    }
    return pickedColor;
}
