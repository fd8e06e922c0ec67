// The image pre-filter of the vision task.
#pragma once

#include <string>

#include <opencv2/core.hpp>

// Image pre-filter of the vision task: turns the camera picture in quarter
// turns, applies contrast and brightness, blur and inversion, cuts out the
// region of interest and blanks a taught background colour range. Every
// setter writes its attribute of "FilterConfiguration" at once.
class Filter {
public:
    Filter() = default;

    // Stores the settings path and reads "FilterConfiguration" and "camera".
    void Init(std::string path);
    // Turns, adjusts and frames `picture` in place; `filtered` gets the region
    // (or the whole picture when the region does not fit) after background removal.
    void DoFilter(cv::Mat& picture, cv::Mat& filtered);
    // The steps of DoFilter before the region: the quarter turns, contrast and
    // brightness, and the blur. `prepared` may be `picture` (then in place);
    // otherwise `picture` stays as it was. Empty for an empty picture.
    void Prepare(const cv::Mat& picture, cv::Mat& prepared) const;
    // Sets every pixel of the BGR picture whose HSV colour is in the background range to 0.
    void RemoveBackground(cv::Mat& picture);

    // The camera picture size as turned by `rotation` (each side at least 1).
    cv::Size GetActivePictureSize() const;
    void ClampRegionToActivePicture();
    // The region clamped into a picture of that size (each side counted as at
    // least 1): the start first, then the widths behind it; a width of 0 or
    // less becomes 1.
    static cv::Rect ClampedRegion(const cv::Rect& region, const cv::Size& picture);
    void SetPictureSize(int width, int height);
    // The Gaussian kernel side for a blur factor: odd (an even factor counts one
    // more), at least 1 and at most the largest odd number not above the
    // picture's larger side, so a huge factor cannot stall a pass.
    static int BlurKernelSide(int factor, const cv::Size& picture);

    void setContrast(double value);
    void setBrightness(double value);
    void setGausBlurFactor(double value);
    void setInvertPicture(bool value);
    void setRotation(int value);
    void setStartX(int x);
    void setStartY(int y);
    void setWidthX(int w);
    void setWidthY(int h);
    void setFilterParameter(std::string name, double value);
    double getFilterParameter(std::string name) const;

    // Teaches the background range; 400 as H resets it.
    void addColorToBackground(cv::Vec<int, 3> color);
    // Colour of the last filtered picture at (x, y), clamped into it:
    // HSV for "Contour", the grey value three times for "Blob".
    cv::Vec3i getPixelColor(std::string type, int x, int y);

    // One number into "FilterConfiguration" of the settings file.
    void WriteToConfig(const char* name, double value);

    bool invertPicture = false;
    double contrast = 1;
    double brightness = 0;
    bool gausBlur = false;
    int gausBlurFactor = 1;
    int startX = 0;
    int startY = 0;
    int widthX = 960;
    int widthY = 540;
    int rotation = 0;
    int pictureWidth = 960;
    int pictureHeight = 540;
    bool removeBackground = false;
    double colorMinHBackground = 0;
    double colorMinSBackground = 0;
    double colorMinVBackground = 0;
    double colorMaxHBackground = 0;
    double colorMaxSBackground = 0;
    double colorMaxVBackground = 0;
    bool suppressBackgroundRemoval = false;
    std::string detectorType;
    std::string settingsPath;
    cv::Mat lastFilteredPicture;
    cv::Vec3i pickedColor{0, 0, 0};

private:
    // The region clamping steps with the given wish for the widths.
    void ClampRegion(int wantedWidthX, int wantedWidthY);

    // Scratch pictures of the background removal, kept to spare per-frame allocations.
    cv::Mat hsvScratch;
    cv::Mat maskScratch;
};
