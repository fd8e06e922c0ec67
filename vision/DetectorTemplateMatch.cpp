// Template-match detector: template preparation, matching and the empty slots.
#include "vision/DetectorTemplateMatch.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "vision/Log.h"

namespace {

// Above this normalised squared difference nothing matched.
const double kMatchLimit = 0.1;

// Blurs in place with a square box kernel of blurSize by blurSize; a size of 0 or less leaves the
// picture as it is.
void SmoothIfAsked(cv::Mat& grey, int blurSize)
{
    if (blurSize > 0) {
        cv::blur(grey, grey, cv::Size(blurSize, blurSize));
    }
}

// matchTemplate needs the template to be no larger than the picture in both directions. An empty
// template never fits, so an empty template from MakeTemplate is never matched, and neither is an
// empty picture.
bool FitsIn(const cv::Mat& picture, const cv::Mat& templ)
{
    return !templ.empty() && picture.cols >= templ.cols && picture.rows >= templ.rows;
}

}  // namespace

cv::Mat DetectorTemplateMatch::MakeTemplate(const std::string& path) const
{
    cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) {
        throw std::runtime_error("DetectorTemplateMatch: could not read image file '" + path + "'");
    }
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_RGB2GRAY);
    SmoothIfAsked(grey, templateBlurSize);
    // Pixels brighter than 100 become 255 and the rest 0; Detect binarises frames at 150 instead.
    cv::threshold(grey, grey, 100, 255, cv::THRESH_BINARY);
    // A picture smaller than the region gives what of the region it holds,
    // instead of an exception out of the cut.
    const cv::Rect region = templateRegion & cv::Rect(0, 0, grey.cols, grey.rows);
    // An empty intersection happens when, for example, a 100x100 picture meets a region starting
    // at x 140. The empty Mat returned then fails FitsIn on every Detect.
    if (region.empty()) {
        return cv::Mat();
    }
    // The clone gives the template its own pixels rather than a view into the whole picture's
    // buffer.
    return grey(region).clone();
}

void DetectorTemplateMatch::Show(const char* window, const cv::Mat& picture) const
{
    if (showWindows && !picture.empty()) {
        cv::imshow(window, picture);
    }
}

void DetectorTemplateMatch::Init(std::string /*settingsPath*/)
{
    // A throw while reading the first picture leaves template2 and both windows untouched.
    template1 = MakeTemplate(templatePath1);
    Show("ROITemplate01", template1);
    template2 = MakeTemplate(templatePath2);
    Show("ROITemplate02", template2);
    if (showWindows) {
        cv::namedWindow(resultWindowName, cv::WINDOW_AUTOSIZE);
    }
}

int DetectorTemplateMatch::Detect(cv::Mat frame, cv::Mat /*filtered*/, cv::Mat& overlay, cv::Mat& /*binary*/,
                                  cv::Point2f /*offset*/)
{
    cv::Mat bin;
    // With an empty frame, bin stays empty and overlay is not written, so FitsIn fails below and
    // the result is index 0.
    if (!frame.empty()) {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
        SmoothIfAsked(grey, templateBlurSize);
        cv::threshold(grey, bin, 150, 255, cv::THRESH_BINARY);
        // The overlay is built from the smoothed grey picture, not the binary one. It gets three
        // channels so that the coloured text and the rectangle can be drawn on it.
        cv::cvtColor(grey, overlay, cv::COLOR_GRAY2BGR);
        Show("BinaryTemplateMatch", bin);
    }

    // matchTemplate throws on a picture smaller than the template, as a
    // turned low-resolution frame is.
    if (!FitsIn(bin, template1) || !FitsIn(bin, template2)) {
        // The index is reset here too, so a match from an earlier frame is never left standing.
        matchedTemplateIndex = 0;
        if (smallPictureInterval.Claim()) {
            Log::Err("DetectorTemplateMatch: picture " + std::to_string(bin.cols) + "x" + std::to_string(bin.rows) +
                     " is smaller than the templates");
        }
        return 0;
    }

    double min1 = 0;
    double min2 = 0;
    cv::Point loc1;
    cv::Point loc2;
    cv::matchTemplate(bin, template1, matchResult1, matchingMethod);
    // With the default TM_SQDIFF_NORMED the best position is the smallest value, so only the
    // minimum and its location are read.
    cv::minMaxLoc(matchResult1, &min1, nullptr, &loc1, nullptr);
    cv::matchTemplate(bin, template2, matchResult2, matchingMethod);
    cv::minMaxLoc(matchResult2, &min2, nullptr, &loc2, nullptr);

    // For example, min1 0.04 and min2 0.07 give first true, value 0.04, loc1 and template1. Equal
    // values pick template2.
    const double a = std::fabs(min1);
    const double b = std::fabs(min2);
    const bool first = a < b;
    const double value = first ? a : b;
    const cv::Point location = first ? loc1 : loc2;
    const cv::Mat& matched = first ? template1 : template2;

    char text[160];
    cv::Scalar color;
    // The limit is inclusive: a value of exactly 0.1 still counts as a match, while 0.1001 does
    // not.
    if (value > kMatchLimit) {
        matchedTemplateIndex = 0;
        std::snprintf(text, sizeof(text), "Template: NO MATCH  -  %lf  %lf", min1, min2);
        color = cv::Scalar(0, 0, 255);
    } else {
        matchedTemplateIndex = first ? 1 : 2;
        // The black frame of thickness 2 starts at the top-left match position and spans the
        // matched template's size.
        cv::rectangle(overlay, location, cv::Point(location.x + matched.cols, location.y + matched.rows),
                      cv::Scalar(0, 0, 0), 2, cv::LINE_8);
        // The printed number is matchedTemplateIndex minus 1, so template1 shows as #0 and
        // template2 as #1.
        std::snprintf(text, sizeof(text), "Template: #%i with %lf  -  %lf  %lf", matchedTemplateIndex - 1, value, min1,
                      min2);
        color = cv::Scalar(0, 255, 0);
    }
    // The colours are BGR: red for no match, green for a match.
    cv::putText(overlay, text, cv::Point(10, 60), cv::FONT_HERSHEY_PLAIN, 1.0, color, 1, cv::LINE_8);
    return 0;
}

void DetectorTemplateMatch::addColorToDetector(cv::Vec3i /*color*/) {}

void DetectorTemplateMatch::removeColorFromDetector(cv::Vec3i color) { addColorToDetector(color); }

void DetectorTemplateMatch::setDetectorParameter(std::string /*name*/, double /*value*/) {}

double DetectorTemplateMatch::getDetectorParameter(std::string /*name*/) const { return -1; }

bool DetectorTemplateMatch::createOriginalContoures(cv::Mat /*frame*/) { return false; }

void MatchingMethod(int /*position*/, void* /*userData*/) {}
