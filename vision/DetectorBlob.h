// Blob detector: finds objects as blobs of similar grey value with OpenCV's
// SimpleBlobDetector; its colour teach-in moves the grey threshold range.
#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "vision/Detector.h"

// The threshold range 255..255 is the reset state (no grey value taught).
// Every parameter change is written to the settings file at once, and every
// Detect reads the file again, so a written value takes effect at the next
// detection.
//
// No lock of its own: the vision task calls every operation with its state
// lock held.
class DetectorBlob : public Detector {
public:
    DetectorBlob() = default;

    // Stores the path, reads "BlobDetectorSettings", the region start and
    // rotation of "FilterConfiguration" and the offsets of "OffsetValues",
    // then fills blobParams. A missing piece ends the reading with what was
    // read so far (messages on standard output, no line end) and leaves
    // blobParams from the last complete run. A "ThresholdStep" below 1 or a
    // "MinRepetability" below 1 or not finite is ignored like an attribute
    // that does not parse.
    void Init(std::string path) override;
    // Reads the file again, detects the blobs of `filtered` in grey, draws
    // them on `filtered` (shared pixels) and on `overlay` (a copy of
    // `image`), puts the grey picture into `binary`, and replaces keyPoints
    // and detectedCenters with the blobs in whole-picture pixels (offsets
    // and region start added). Returns the number of blobs; `offset` is unused.
    int Detect(cv::Mat image, cv::Mat filtered, cv::Mat& overlay, cv::Mat& binary, cv::Point2f offset) override;
    // Widens the threshold range by the grey value (first component) plus and
    // minus trunc(thresholdStep * minRepetability).
    void addColorToDetector(cv::Vec3i color) override;
    // Moves the nearer bound past the grey value (ties: the upper one); 400
    // resets the range, as does a move that would pass the other bound; a
    // value outside the range does nothing.
    void removeColorFromDetector(cv::Vec3i color) override;
    // "MinThreshold", "MaxThreshold", "FilterByArea", "MinArea", "MaxArea"
    // within their limits, each stored value written to the file at once;
    // other names change nothing.
    void setDetectorParameter(std::string name, double value) override;
    // The five names of setDetectorParameter ("FilterByArea" as 1 or 0); -1 otherwise.
    double getDetectorParameter(std::string name) const override;
    // No reference contour: false, nothing changes.
    bool createOriginalContoures(cv::Mat frame) override;

    // Copies the members into blobParams; the thresholds handed over are kept
    // within 0..255 and the repeatability at least 1.
    void SetDetectorParams();

    // OpenCV's own defaults, the start values of the settings below.
    static const cv::SimpleBlobDetector::Params& DefaultParams();

    double minThreshold = DefaultParams().minThreshold;
    double maxThreshold = DefaultParams().maxThreshold;
    int thresholdStep = static_cast<int>(DefaultParams().thresholdStep);
    double minRepetability = static_cast<double>(DefaultParams().minRepeatability);
    double minDistBetweenBlobs = DefaultParams().minDistBetweenBlobs;
    bool filterByArea = DefaultParams().filterByArea;
    double minArea = DefaultParams().minArea;
    double maxArea = DefaultParams().maxArea;
    bool filterByColor = DefaultParams().filterByColor;
    int blobColor = DefaultParams().blobColor;
    bool filterByCircularity = DefaultParams().filterByCircularity;
    double minCircularity = DefaultParams().minCircularity;
    double maxCircularity = DefaultParams().maxCircularity;
    bool filterByConvexity = DefaultParams().filterByConvexity;
    double minConvexity = DefaultParams().minConvexity;
    double maxConvexity = DefaultParams().maxConvexity;
    bool filterByInertia = DefaultParams().filterByInertia;
    double minInertiaRatio = DefaultParams().minInertiaRatio;
    double maxInertiaRatio = DefaultParams().maxInertiaRatio;
    std::string settingsPath;
    cv::SimpleBlobDetector::Params blobParams;
};
