// Template-match detector: binarises the camera picture and compares it with
// two stored template pictures by normalised squared difference.
#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/Detector.h"
#include "vision/LogInterval.h"

// Reports which template matched in matchedTemplateIndex (1 or 2, 0 for none)
// and on the overlay; it finds no objects, so detectedCenters and angleValue
// are never touched. Its HighGUI windows open only while showWindows is on,
// which nothing in the system does: on a controller without a display they
// would end the process.
//
// No lock of its own: the vision task calls every operation with its state
// lock held.
class DetectorTemplateMatch : public Detector {
public:
    DetectorTemplateMatch() = default;

    // Reads both template pictures and binarises their templateRegion (cut to
    // the picture) into template1 and template2; the settings path is not
    // read. Throws std::runtime_error "DetectorTemplateMatch: could not read
    // image file '<path>'" when a picture cannot be read.
    void Init(std::string settingsPath) override;
    // Binarises `frame`, matches both templates and sets matchedTemplateIndex;
    // `overlay` gets the grey picture with the result text (and the match's
    // frame). A picture smaller than a template, or a missing template, is not
    // matched: index 0 and a line on standard error at most once per 10 s.
    // Always returns 0; `filtered`, `binary` and `offset` are unused.
    int Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overlay, cv::Mat& binary, cv::Point2f offset) override;
    // Both colour slots do nothing.
    void addColorToDetector(cv::Vec3i color) override;
    void removeColorFromDetector(cv::Vec3i color) override;
    // Does nothing for any name.
    void setDetectorParameter(std::string name, double value) override;
    // -1 for every name.
    double getDetectorParameter(std::string name) const override;
    // No reference contour: false, nothing changes.
    bool createOriginalContoures(cv::Mat frame) override;

    std::string templatePath1 = "./Data/contourCase01.bmp";
    std::string templatePath2 = "./Data/contourCase02.bmp";
    cv::Mat template1;
    cv::Mat template2;
    cv::Mat matchResult1;
    cv::Mat matchResult2;
    cv::Rect templateRegion{140, 130, 400, 230};
    const char* resultWindowName = "Result window";
    int matchingMethod = cv::TM_SQDIFF_NORMED;
    // Opens the HighGUI windows; off at construction.
    bool showWindows = false;

private:
    // Reads, binarises and cuts one template picture.
    cv::Mat MakeTemplate(const std::string& path) const;
    void Show(const char* window, const cv::Mat& picture) const;

    LogInterval smallPictureInterval;
};

// Trackbar callback of the matching method: does nothing; nothing registers it.
void MatchingMethod(int position, void* userData);
