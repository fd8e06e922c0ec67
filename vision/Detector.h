#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/types.hpp>

// Interface of the object detectors. Detectors are held by std::shared_ptr<Detector>.
class Detector {
public:
    Detector() = default;
    // Virtual so that deleting through the base runs the concrete destructor.
    virtual ~Detector() = default;

    // Reads the detector's settings from the settings file at that path.
    virtual void Init(std::string settingsPath) = 0;
    // One detection over `filtered`; draws into `overlay`, its mask into
    // `binary`; returns the number of objects found.
    virtual int Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overlay, cv::Mat& binary, cv::Point2f offset) = 0;
    // Widens the accepted colour range to include the colour.
    virtual void addColorToDetector(cv::Vec3i color) = 0;
    // Narrows the range away from the colour; 400 in the first component resets it.
    virtual void removeColorFromDetector(cv::Vec3i color) = 0;
    // Sets one parameter by name; an unknown name changes nothing.
    virtual void setDetectorParameter(std::string name, double value) = 0;
    // One parameter by name; -1 for an unknown name.
    virtual double getDetectorParameter(std::string name) const = 0;
    // Trains the reference contour from `frame`; an empty frame loads the stored one.
    virtual bool createOriginalContoures(cv::Mat frame) = 0;

    // Writes one number into the existing child `element` of "cam1".
    void WriteToConfig(std::string path, std::string element, const char* attribute, double value);

    int templateBlurSize = 5;
    int matchedTemplateIndex = -1;
    std::vector<cv::KeyPoint> keyPoints;
    std::vector<cv::Point> detectedCenters;
    double angleValue = 0;
    int startX = 0;
    int startY = 0;
    int rotation = 0;
    double offsetX = 0;
    double offsetY = 0;
    bool pointsCountReported = false;
    bool wrongPointsReported = false;
};
