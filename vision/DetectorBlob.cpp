// Blob detector: settings, parameters by name, grey-value teach-in and detection.
#include "vision/DetectorBlob.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"

namespace {

// Section name used both for reading in Init and for writing through setDetectorParameter.
const char* const kBlobSection = "BlobDetectorSettings";
const SettingsFile::Messages kReadMessages{"Could not find file", "Line App not found", "cam1 not found"};
// OpenCV colours are in BGR order, so this is red.
const cv::Scalar kRed(0, 0, 255);

// OpenCV asserts on a repeatability of 0, and converting a value an unsigned
// cannot hold is undefined: below 1 (or NaN) gives 1, too large saturates.
std::size_t ToRepeatability(double value)
{
    // Example: 0.5 or NaN gives 1, and 3.7 gives 3.
    if (!(value >= 1)) {
        return 1;
    }
    // The maximum converted to double can round up past itself, so >= also catches that value
    // before the conversion.
    const double largest = static_cast<double>(std::numeric_limits<std::size_t>::max());
    if (value >= largest) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(value);
}

// OpenCV runs one threshold per step from the lower to the upper bound: a
// bound far outside the grey values (a hand-edited file) would make a single
// detection run for hours. Thresholds outside 0..255 all give the same
// picture, so nothing is lost by keeping them inside.
float ToGreyThreshold(double value) { return static_cast<float>(std::clamp(value, 0.0, 255.0)); }

// Where a marker is drawn. Positions far outside any picture are held within
// +-2^24: a marker at the ends of the int range overflows inside the drawing
// and stalls it for seconds, and no marker there could be seen anyway.
cv::Point MarkerPoint(const cv::Point2f& point)
{
    // 1 << 24 is 16777216, so a point at x 1e9 is drawn at x 16777216.
    constexpr double kLimit = 1 << 24;
    return cv::Point(Numbers::RoundToInt(std::clamp<double>(point.x, -kLimit, kLimit)),
                     Numbers::RoundToInt(std::clamp<double>(point.y, -kLimit, kLimit)));
}

}  // namespace

// Built once on the first call and shared afterwards; it holds OpenCV's default blob parameters.
const cv::SimpleBlobDetector::Params& DetectorBlob::DefaultParams()
{
    static const cv::SimpleBlobDetector::Params defaults;
    return defaults;
}

// The path is stored before anything is read, so later parameter writes go to it even when the
// read fails. A missing file or blob section returns before SetDetectorParams, which leaves
// `blobParams` as they were.
void DetectorBlob::Init(std::string path)
{
    settingsPath = path;
    {
        SettingsFile::Access access(settingsPath, SettingsFile::Opening::ExistenceTest, kReadMessages);
        if (!access.Ok()) {
            return;
        }
        const tinyxml2::XMLElement* blob = access.Child(kBlobSection);
        if (blob == nullptr) {
            return;
        }
        SettingsFile::ReadDouble(blob, "MinThreshold", minThreshold);
        SettingsFile::ReadDouble(blob, "MaxThreshold", maxThreshold);
        // A step or repeatability OpenCV refuses would fail every detection.
        int step = thresholdStep;
        // A ThresholdStep of 0 or below in the file keeps the current step.
        if (SettingsFile::ReadInt(blob, "ThresholdStep", step) && step >= 1) {
            thresholdStep = step;
        }
        double repeatability = minRepetability;
        // NaN fails isfinite and is ignored like a value below 1.
        if (SettingsFile::ReadDouble(blob, "MinRepetability", repeatability) && std::isfinite(repeatability) &&
            repeatability >= 1) {
            minRepetability = repeatability;
        }
        SettingsFile::ReadDouble(blob, "MinDistBetweenBlobs", minDistBetweenBlobs);
        SettingsFile::ReadBool(blob, "FilterByArea", filterByArea);
        SettingsFile::ReadDouble(blob, "MinArea", minArea);
        SettingsFile::ReadDouble(blob, "MaxArea", maxArea);
        SettingsFile::ReadBool(blob, "FilterByColor", filterByColor);
        SettingsFile::ReadInt(blob, "BlobColor", blobColor);
        SettingsFile::ReadBool(blob, "FilterByCircularity", filterByCircularity);
        SettingsFile::ReadDouble(blob, "MinCircularity", minCircularity);
        SettingsFile::ReadDouble(blob, "MaxCircularity", maxCircularity);
        SettingsFile::ReadBool(blob, "FilterByConvexity", filterByConvexity);
        SettingsFile::ReadDouble(blob, "MinConvexity", minConvexity);
        SettingsFile::ReadDouble(blob, "MaxConvexity", maxConvexity);
        SettingsFile::ReadBool(blob, "FilterByInertia", filterByInertia);
        SettingsFile::ReadDouble(blob, "MinInertiaRatio", minInertiaRatio);
        SettingsFile::ReadDouble(blob, "MaxInertiaRatio", maxInertiaRatio);

        const tinyxml2::XMLElement* filter = access.Child("FilterConfiguration");
        if (filter == nullptr) {
            Log::OutPart("FilterConfiguration not found");
            // Returning here or at the OffsetValues check keeps the blob values just read in the
            // members but skips SetDetectorParams, so `blobParams` keeps its older values until a
            // later Init gets past both checks.
            return;
        }
        SettingsFile::ReadInt(filter, "StartX", startX);
        SettingsFile::ReadInt(filter, "StartY", startY);
        SettingsFile::ReadInt(filter, "Rotation", rotation);

        const tinyxml2::XMLElement* offsets = access.Child("OffsetValues");
        if (offsets == nullptr) {
            Log::OutPart("OffsetValues not found");
            return;
        }
        SettingsFile::ReadDouble(offsets, "OffsetX", offsetX);
        SettingsFile::ReadDouble(offsets, "OffsetY", offsetY);
    }
    SetDetectorParams();
    // Detect calls Init, so angleValue is 0 after every complete read.
    angleValue = 0;
}

void DetectorBlob::SetDetectorParams()
{
    blobParams.thresholdStep = static_cast<float>(thresholdStep);
    blobParams.minThreshold = ToGreyThreshold(minThreshold);
    blobParams.maxThreshold = ToGreyThreshold(maxThreshold);
    // Repeatability is enforced only when the range holds more than one step; otherwise each blob
    // is seen at most once, and 1 is used. Example: min 100, max 105 and step 10 give 1, while min
    // 100 and max 200 keep the configured value.
    blobParams.minRepeatability = maxThreshold > thresholdStep + minThreshold ? ToRepeatability(minRepetability) : 1;
    blobParams.minDistBetweenBlobs = static_cast<float>(minDistBetweenBlobs);
    blobParams.filterByColor = filterByColor;
    // Only the low byte is kept: 256 gives 0, and -1 gives 255.
    blobParams.blobColor = static_cast<uchar>(blobColor & 0xFF);
    blobParams.filterByArea = filterByArea;
    blobParams.minArea = static_cast<float>(minArea);
    blobParams.maxArea = static_cast<float>(maxArea);
    blobParams.filterByCircularity = filterByCircularity;
    blobParams.minCircularity = static_cast<float>(minCircularity);
    blobParams.maxCircularity = static_cast<float>(maxCircularity);
    blobParams.filterByInertia = filterByInertia;
    // A zero, negative or NaN ratio is replaced by 0.1, and the member keeps 0.1 as well.
    if (!(minInertiaRatio > 0)) {
        minInertiaRatio = 0.1;
    }
    blobParams.minInertiaRatio = static_cast<float>(minInertiaRatio);
    blobParams.maxInertiaRatio = static_cast<float>(maxInertiaRatio);
    blobParams.filterByConvexity = filterByConvexity;
    blobParams.minConvexity = static_cast<float>(minConvexity);
    blobParams.maxConvexity = static_cast<float>(maxConvexity);
}

int DetectorBlob::Detect(cv::Mat image, cv::Mat filtered, cv::Mat& overlay, cv::Mat& binary, cv::Point2f /*offset*/)
{
    // Settings are reread on every detection, so values written by setDetectorParameter reach
    // `blobParams` only through the file, at the next call.
    Init(settingsPath);
    keyPoints.clear();
    detectedCenters.clear();

    cv::Ptr<cv::SimpleBlobDetector> blobDetector = cv::SimpleBlobDetector::create(blobParams);
    cv::Mat grey;
    cv::cvtColor(filtered, grey, cv::COLOR_BGR2GRAY);
    // A copy of the grey picture, not a threshold mask; the clone keeps it from sharing `grey`'s
    // buffer.
    binary = grey.clone();
    blobDetector->detect(grey, keyPoints);
    // A fresh buffer, so that drawing below never reaches the caller's `image`.
    overlay = image.clone();

    // The shift comes from the settings' OffsetX and OffsetY.
    const cv::Point2f offsets(static_cast<float>(offsetX), static_cast<float>(offsetY));
    for (cv::KeyPoint& keyPoint : keyPoints) {
        keyPoint.pt += offsets;
    }
    // Marks on `filtered` are drawn before the region start is added, so they sit in the region's
    // own coordinates, plus the offsets.
    cv::drawKeypoints(filtered, keyPoints, filtered, kRed, cv::DrawMatchesFlags::DRAW_RICH_KEYPOINTS);
    const cv::Point2f regionStart(static_cast<float>(startX), static_cast<float>(startY));
    for (cv::KeyPoint& keyPoint : keyPoints) {
        cv::drawMarker(filtered, MarkerPoint(keyPoint.pt), kRed, cv::MARKER_TILTED_CROSS, 10, 5, 1);
        // After this shift, keyPoints and detectedCenters are in whole-picture coordinates.
        keyPoint.pt += regionStart;
    }

    cv::drawKeypoints(image, keyPoints, overlay, kRed, cv::DrawMatchesFlags::DRAW_RICH_KEYPOINTS);
    detectedCenters.reserve(keyPoints.size());
    for (const cv::KeyPoint& keyPoint : keyPoints) {
        cv::drawMarker(overlay, MarkerPoint(keyPoint.pt), kRed, cv::MARKER_TILTED_CROSS, 10, 5, 1);
        // Centres use Numbers::TruncToInt, while the markers use Numbers::RoundToInt.
        detectedCenters.emplace_back(Numbers::TruncToInt(keyPoint.pt.x), Numbers::TruncToInt(keyPoint.pt.y));
    }
    return static_cast<int>(keyPoints.size());
}

// Only the first channel is used as the grey value, and the margin is the threshold step times the
// repeatability. Example: with step 10, repeatability 2 and grey 100, a reset range (both 255)
// becomes 80 to 255, and a range of 120 to 200 widens to 80 to 200.
void DetectorBlob::addColorToDetector(cv::Vec3i color)
{
    const int grey = color[0];
    const int margin = Numbers::TruncToInt(thresholdStep * minRepetability);
    double lower = 0;
    double upper = 0;
    if (minThreshold == 255 && maxThreshold == 255) {
        Log::Out("Reset before");
        lower = static_cast<double>(grey) - margin;
        upper = 255;
    } else {
        // A lower bound below 0, such as grey 10 with margin 20, is set to 0 by
        // setDetectorParameter.
        lower = std::min(minThreshold, static_cast<double>(grey) - margin);
        upper = std::max(maxThreshold, static_cast<double>(grey) + margin);
    }
    setDetectorParameter("MinThreshold", lower);
    setDetectorParameter("MaxThreshold", upper);
}

void DetectorBlob::removeColorFromDetector(cv::Vec3i color)
{
    const int grey = color[0];
    Log::Out("remove Color From Detector" + std::to_string(grey));
    const double g = grey;
    const auto reset = [this] {
        setDetectorParameter("MaxThreshold", 255);
        setDetectorParameter("MinThreshold", 255);
    };
    // 400 is the reset request: both bounds go to 255, the state that addColorToDetector
    // recognises.
    if (grey == 400) {
        reset();
        return;
    }
    if (g < minThreshold || g > maxThreshold) {
        return;
    }
    // The nearer bound is moved two past the grey value. Example: in the range 80 to 200, grey 100
    // raises the minimum to 102 and grey 190 lowers the maximum to 188; in the range 99 to 101,
    // grey 100 resets.
    const double below = g - Numbers::TruncToInt(minThreshold);
    const double above = Numbers::TruncToInt(maxThreshold) - g;
    // A bound moved past the other one leaves no range: reset instead of
    // letting the limits turn it into a wider one.
    if (below < above) {
        if (g + 2 > maxThreshold) {
            reset();
            return;
        }
        setDetectorParameter("MinThreshold", g + 2);
    } else {
        if (g - 2 < minThreshold) {
            reset();
            return;
        }
        setDetectorParameter("MaxThreshold", g - 2);
    }
}

// Each accepted value is written to the settings file at once; nothing here rebuilds `blobParams`.
void DetectorBlob::setDetectorParameter(std::string name, double value)
{
    if (name == "MinThreshold") {
        // 255 is always accepted, even above the maximum, because it marks the reset state; any
        // other value outside 0 to maxThreshold becomes 0, so 300 with a maximum of 200 gives 0.
        if (value == 255) {
            minThreshold = 255;
        } else if (value >= 0 && value <= maxThreshold) {
            minThreshold = value;
        } else {
            minThreshold = 0;
        }
        WriteToConfig(settingsPath, kBlobSection, "MinThreshold", minThreshold);
    } else if (name == "MaxThreshold") {
        // Values from minThreshold up to but not including 255 are kept; anything else, NaN
        // included, becomes 255.
        maxThreshold = (value >= minThreshold && value < 255) ? value : 255;
        WriteToConfig(settingsPath, kBlobSection, "MaxThreshold", maxThreshold);
    } else if (name == "FilterByArea") {
        // Only exactly 1 turns the filter on, but the raw value is written: 2 writes 2 and leaves
        // the filter off.
        filterByArea = value == 1;
        WriteToConfig(settingsPath, kBlobSection, "FilterByArea", value);
    } else if (name == "MinArea") {
        // Out-of-order area bounds are ignored, with no write and no message.
        if (value > 0 && value < maxArea) {
            minArea = value;
            WriteToConfig(settingsPath, kBlobSection, "MinArea", value);
        }
    } else if (name == "MaxArea") {
        if (value > minArea) {
            maxArea = value;
            WriteToConfig(settingsPath, kBlobSection, "MaxArea", value);
        }
    }
}

// Only these five names can be read; any other, including names that Init reads from the file,
// gives -1.
double DetectorBlob::getDetectorParameter(std::string name) const
{
    if (name == "MinThreshold") {
        return minThreshold;
    }
    if (name == "MaxThreshold") {
        return maxThreshold;
    }
    if (name == "MinArea") {
        return minArea;
    }
    if (name == "MaxArea") {
        return maxArea;
    }
    if (name == "FilterByArea") {
        return filterByArea ? 1 : 0;
    }
    return -1;
}

bool DetectorBlob::createOriginalContoures(cv::Mat /*frame*/) { return false; }
