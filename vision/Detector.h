// The interface of the object detectors.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/types.hpp>
#include <opencv2/features2d.hpp>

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

    // Camera-calibration marks. Finds the dark marks in `filtered` (the region cut out of `frame`
    // at startX, startY), draws them on `frame` and, when there are exactly four, orders them into
    // `points` in whole-picture pixels: P0 the corner next to the inner mark, P1 the far corner,
    // P2 the near corner, P3 the inner mark. `points` is emptied first; false when not ordered.
    bool getCalibrationPoints(cv::Mat& frame, cv::Mat& filtered, std::vector<cv::Point2f>& points);
    // Orders four marks by the nearest-neighbour votes; on success `ordered` holds four points,
    // otherwise it is left as it was.
    bool AssignPoints(std::vector<cv::Point2f>& detected, std::vector<cv::Point2f>& ordered);
    // Index of the point of `list` nearest to `p`; a point at distance 0 counts only while no
    // positive distance was seen, ties go to the first, an empty list gives 0.
    int ShortestDistPoint(cv::Point2f p, std::vector<cv::Point2f> list) const;
    // Blob parameters of the mark search; returns true.
    bool SetCalibrationParams(cv::SimpleBlobDetector::Params& params) const;
    // Key point i of the last blob detection, or a default key point when i is out of range.
    cv::KeyPoint GetKeyPoint(int index) const;
    // Sleeps, resuming after signals; 0 returns at once.
    static void waitMillis(unsigned milliseconds);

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

// Sleeps the given milliseconds, resuming with the remaining time after a signal; 0 returns at
// once. The vision code's one resumable sleep (the same as Detector::waitMillis).
void waitMillis(unsigned milliseconds);
