// The contour detection pass and its pictures written out in plain OpenCV calls, apart from the vision task.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/DetectorContour.h"

// Makes the result-defining OpenCV calls of a contour pass once each: read,
// fit, turn, adjust, blur, one HSV conversion of the region, per class the
// threshold, contours, area and shape tests, centre, size and angle; then
// draws "overview", "filtered" and "binaryDetectionFrame" as the system shows
// them. The benchmark times it as the least a pass must do; the tests compare
// the task's pictures with it byte for byte. Only the reference contours (the
// training's files) and the labels' lettering come from the detector.
//
// Covers what the tests and the benchmark set: no background removal, angle
// ranges 0 and 360, the filter's and the classes' regions inside the picture.
// Buffers are kept from pass to pass.
class ReferencePass {
public:
    struct ClassSettings {
        int classId = 1;
        // HSV range of the detection and of the reference training.
        cv::Scalar lower;
        cv::Scalar upper;
        cv::Scalar originalLower;
        cv::Scalar originalUpper;
        bool filterByArea = false;
        double minArea = 0;
        double maxArea = 15000;
        bool testContours = false;
        double maxMatchValue = 1.1;
        int angleRange = 0;  // 0 or 360
        // The grip offset in pixels of the turned working picture.
        cv::Point2f gripOffset;
        // The trained reference picture; empty or missing: none.
        std::string referencePath;
    };

    struct Settings {
        cv::Size bounds;  // the quality profile's working size; pictures are only made smaller
        int jpegQuality = 70;
        int rotation = 0;  // quarter turns clockwise
        int calibRotation = 0;
        double contrast = 1;
        double brightness = 0;
        int blurFactor = 0;  // 0: no blur
        // In the turned working picture; empty: the whole picture.
        cv::Rect filterRegion;
        cv::Rect classRegion;
        std::vector<ClassSettings> classes;  // in search order
        int selectedClassId = 1;
    };

    struct Found {
        int classId = 0;
        std::size_t classIndex = 0;  // into Settings::classes
        std::size_t contour = 0;     // index into that class's contours
        cv::Point center;            // in the working picture
        cv::Point tip;
        double angle = 0;
        double sizeRatio = -1;
        double matchValue = -1;
        double area = 0;
    };

    // Working pictures of FullAngle(), kept from call to call.
    struct AngleBuffers {
        cv::Mat filled;
        cv::Mat object;
        cv::Mat sized;
        cv::Mat hits;
    };

    explicit ReferencePass(Settings settings);

    // The 360-degree angle of an object of `mask`: its rectangle's angle plus
    // `turnDegrees`, the object turned upright and laid on the reference
    // picture both ways round. The benchmark's minimal pass uses it too.
    static double FullAngle(const DetectorContour::Contour& contour, const cv::Mat& mask,
                            const cv::Mat& referenceBinary, double referenceAngle, double turnDegrees,
                            DetectorContour& turner, AngleBuffers& buffers);

    // One pass over the picture file; the objects in the order they were found, class by class.
    void Detect(const std::string& picturePath);
    const std::vector<Found>& Objects() const { return found; }
    // The working picture's size before turning.
    cv::Size WorkingSize() const { return workingSize; }

    // The pictures as shown, and their JPEG bytes at the profile's quality.
    cv::Mat Overview();
    cv::Mat Filtered();
    const cv::Mat& Mask() const { return selectedMask; }
    // The selected class's cut-out as "filtered" shows it, without outlines and labels.
    cv::Mat ShownCut() const;
    std::vector<unsigned char> Encoded(const cv::Mat& picture) const;

private:
    struct Reference {
        DetectorContour::Contour contour;
        double area = -1;
        double angle = 0;
        cv::Mat binary;
        bool loaded = false;
    };

    // FullAngle() with the class's reference; -1 without one.
    double ClassAngle(const DetectorContour::Contour& contour, const cv::Mat& classMask, const Reference& reference);
    // The enlargement of the shown pictures; 0 when they keep their size.
    float Enlargement() const;
    std::vector<DetectorContour::DetectionCandidate> Labels(float t) const;
    void Outlines(cv::Mat& picture, cv::Point offset, int thickness) const;

    Settings settings;
    std::vector<Reference> references;  // per class of the settings
    cv::Size workingSize;
    cv::Rect region;
    cv::Mat picture;  // fitted, turned, adjusted, blurred
    cv::Mat hsv;
    cv::Mat mask;
    cv::Mat selectedMask;
    AngleBuffers angleBuffers;
    std::vector<DetectorContour::Contours> contours;  // per class of the settings
    std::vector<Found> found;
    DetectorContour tools;  // turning and lettering only
};
