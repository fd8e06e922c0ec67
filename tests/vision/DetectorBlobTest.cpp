// Blob detector: start values, reading the settings file, the parameters
// handed to OpenCV, grey-value teach-in, parameters by name and detection.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "vision/DetectorBlob.h"

namespace {

using Attributes = SettingsFileBuilder::Attributes;

// Every test writes its settings under this name in the fixture's folder and reads them back from
// it.
const char* const kFile = "tessara.xml";

// Settings that find dark discs of radius 20 on a light ground.
Attributes DiscSettings()
{
    // Thresholds 10 to 200 in steps of 10, an area window of 200 to 5000 that holds a radius-20
    // disc (about 1257 pixels), BlobColor 0 for dark blobs, and the shape filters off.
    return {{"MinThreshold", "10"},   {"MaxThreshold", "200"},       {"ThresholdStep", "10"},
            {"MinRepetability", "2"}, {"MinDistBetweenBlobs", "10"}, {"FilterByArea", "1"},
            {"MinArea", "200"},       {"MaxArea", "5000"},           {"FilterByColor", "1"},
            {"BlobColor", "0"},       {"FilterByCircularity", "0"},  {"MinCircularity", "0.5"},
            {"MaxCircularity", "1"},  {"FilterByConvexity", "0"},    {"MinConvexity", "0.5"},
            {"MaxConvexity", "1"},    {"FilterByInertia", "0"},      {"MinInertiaRatio", "0.2"},
            {"MaxInertiaRatio", "1"}};
}

// Replaces (or adds) one attribute of a list.
Attributes With(Attributes attributes, const std::string& name, const std::string& value)
{
    // The first attribute of that name is changed; with none, the pair is appended at the end.
    for (auto& attribute : attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return attributes;
        }
    }
    attributes.emplace_back(name, value);
    return attributes;
}

void WriteSettings(const Attributes& blob, const Attributes& filter = {{"StartX", "20"}, {"StartY", "10"}},
                   const Attributes& offsets = {{"OffsetX", "0"}, {"OffsetY", "0"}})
{
    // Writes the three elements Init reads; the defaults give a region start of (20, 10) and no
    // offset.
    SettingsFileBuilder()
        .Element("BlobDetectorSettings", blob)
        .Element("FilterConfiguration", filter)
        .Element("OffsetValues", offsets)
        .Write(kFile);
}

// The text of an attribute of "BlobDetectorSettings" as the file holds it.
std::string FileValue(const char* attribute)
{
    tinyxml2::XMLDocument document;
    // "<no file>" and "<missing>" keep a failed load and an absent attribute apart from any value
    // the file could hold.
    if (document.LoadFile(kFile) != tinyxml2::XML_SUCCESS) {
        return "<no file>";
    }
    // Follows App, cam1, BlobDetectorSettings, the path that Init's messages below name.
    const tinyxml2::XMLElement* element = document.FirstChildElement("App");
    element = element == nullptr ? nullptr : element->FirstChildElement("cam1");
    element = element == nullptr ? nullptr : element->FirstChildElement("BlobDetectorSettings");
    const char* text = element == nullptr ? nullptr : element->Attribute(attribute);
    return text == nullptr ? "<missing>" : text;
}

// A light grey BGR picture with dark discs of radius 20.
cv::Mat DiscPicture(const std::vector<cv::Point>& centers)
{
    // 640x480 with ground grey 200 and discs grey 30, drawn filled with 8-connected edges.
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));
    for (const cv::Point& center : centers) {
        cv::circle(picture, center, 20, cv::Scalar(30, 30, 30), cv::FILLED, cv::LINE_8);
    }
    return picture;
}

// Each disc lies wholly inside the picture: the extremes reach 80 and 520 across, 80 and 400 down.
const std::vector<cv::Point> kDiscs = {{100, 100}, {320, 240}, {500, 380}};

struct DetectRun {
    int count = 0;
    cv::Mat image;
    cv::Mat filtered;
    cv::Mat overlay;
    cv::Mat binary;
};

DetectRun RunDetect(DetectorBlob& detector)
{
    DetectRun run;
    run.image = DiscPicture(kDiscs);
    // A clone, so drawing into `filtered` can be told apart from the untouched `image`.
    run.filtered = run.image.clone();
    run.count = detector.Detect(run.image, run.filtered, run.overlay, run.binary, cv::Point2f(7, 9));
    return run;
}

// True when some pixel of the picture is pure red.
bool HasRed(const cv::Mat& picture)
{
    cv::Mat red;
    // Only exact BGR (0, 0, 255) counts; other shades of red do not.
    cv::inRange(picture, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
    return cv::countNonZero(red) > 0;
}

}  // namespace

using DetectorBlobTest = TempWorkDir;

TEST_F(DetectorBlobTest, StartValuesAreThoseOfOpenCvDefaultParameters)
{
    // Each member is compared with OpenCV's own default; thresholdStep is an int and
    // minRepetability a double, hence the casts.
    const cv::SimpleBlobDetector::Params defaults;
    const DetectorBlob detector;
    EXPECT_EQ(detector.minThreshold, defaults.minThreshold);
    EXPECT_EQ(detector.maxThreshold, defaults.maxThreshold);
    EXPECT_EQ(detector.thresholdStep, static_cast<int>(defaults.thresholdStep));
    EXPECT_EQ(detector.minRepetability, static_cast<double>(defaults.minRepeatability));
    EXPECT_EQ(detector.minDistBetweenBlobs, defaults.minDistBetweenBlobs);
    EXPECT_EQ(detector.filterByArea, defaults.filterByArea);
    EXPECT_EQ(detector.minArea, defaults.minArea);
    EXPECT_EQ(detector.maxArea, defaults.maxArea);
    EXPECT_EQ(detector.filterByColor, defaults.filterByColor);
    EXPECT_EQ(detector.blobColor, defaults.blobColor);
    EXPECT_EQ(detector.filterByCircularity, defaults.filterByCircularity);
    EXPECT_EQ(detector.minCircularity, defaults.minCircularity);
    EXPECT_EQ(detector.maxCircularity, defaults.maxCircularity);
    EXPECT_EQ(detector.filterByConvexity, defaults.filterByConvexity);
    EXPECT_EQ(detector.minConvexity, defaults.minConvexity);
    EXPECT_EQ(detector.maxConvexity, defaults.maxConvexity);
    EXPECT_EQ(detector.filterByInertia, defaults.filterByInertia);
    EXPECT_EQ(detector.minInertiaRatio, defaults.minInertiaRatio);
    EXPECT_EQ(detector.maxInertiaRatio, defaults.maxInertiaRatio);
    EXPECT_TRUE(detector.settingsPath.empty());
    EXPECT_EQ(detector.blobParams.minArea, defaults.minArea);
    EXPECT_EQ(detector.angleValue, 0);
}

TEST_F(DetectorBlobTest, InitReadsEverySettingAndFillsTheOpenCvParameters)
{
    // Fractions such as 0.25, 0.125 and 0.375 are exact in float, so the converted parameters can
    // be compared with EXPECT_EQ; "true", "FALSE" and "2" test the reading of flags.
    WriteSettings({{"MinThreshold", "12.5"},
                   {"MaxThreshold", "190"},
                   {"ThresholdStep", "7"},
                   {"MinRepetability", "3"},
                   {"MinDistBetweenBlobs", "4.5"},
                   {"FilterByArea", "true"},
                   {"MinArea", "30"},
                   {"MaxArea", "900"},
                   {"FilterByColor", "FALSE"},
                   {"BlobColor", "255"},
                   {"FilterByCircularity", "1"},
                   {"MinCircularity", "0.25"},
                   {"MaxCircularity", "0.75"},
                   {"FilterByConvexity", "0"},
                   {"MinConvexity", "0.125"},
                   {"MaxConvexity", "0.875"},
                   {"FilterByInertia", "2"},
                   {"MinInertiaRatio", "0.375"},
                   {"MaxInertiaRatio", "0.625"}},
                  {{"StartX", "33"}, {"StartY", "44"}, {"Rotation", "3"}}, {{"OffsetX", "1.5"}, {"OffsetY", "-2.5"}});
    DetectorBlob detector;
    // Set beforehand so the 0 expected below shows a complete Init resets angleValue.
    detector.angleValue = 12;
    LogCapture log;
    detector.Init(kFile);

    // A complete file makes Init print nothing.
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(detector.settingsPath, kFile);
    EXPECT_EQ(detector.minThreshold, 12.5);
    EXPECT_EQ(detector.maxThreshold, 190);
    EXPECT_EQ(detector.thresholdStep, 7);
    EXPECT_EQ(detector.minRepetability, 3);
    EXPECT_EQ(detector.minDistBetweenBlobs, 4.5);
    EXPECT_TRUE(detector.filterByArea);
    EXPECT_EQ(detector.minArea, 30);
    EXPECT_EQ(detector.maxArea, 900);
    EXPECT_FALSE(detector.filterByColor);
    EXPECT_EQ(detector.blobColor, 255);
    EXPECT_TRUE(detector.filterByCircularity);
    EXPECT_EQ(detector.minCircularity, 0.25);
    EXPECT_EQ(detector.maxCircularity, 0.75);
    EXPECT_FALSE(detector.filterByConvexity);
    EXPECT_EQ(detector.minConvexity, 0.125);
    EXPECT_EQ(detector.maxConvexity, 0.875);
    // The file held "2" for FilterByInertia, which reads as true.
    EXPECT_TRUE(detector.filterByInertia);
    EXPECT_EQ(detector.minInertiaRatio, 0.375);
    EXPECT_EQ(detector.maxInertiaRatio, 0.625);
    EXPECT_EQ(detector.startX, 33);
    EXPECT_EQ(detector.startY, 44);
    EXPECT_EQ(detector.rotation, 3);
    EXPECT_EQ(detector.offsetX, 1.5);
    EXPECT_EQ(detector.offsetY, -2.5);
    EXPECT_EQ(detector.angleValue, 0);

    const cv::SimpleBlobDetector::Params& p = detector.blobParams;
    // Each member reaches blobParams converted to float, or to an unsigned count for
    // repeatability.
    EXPECT_EQ(p.thresholdStep, 7.0f);
    EXPECT_EQ(p.minThreshold, 12.5f);
    EXPECT_EQ(p.maxThreshold, 190.0f);
    EXPECT_EQ(p.minRepeatability, 3u);
    EXPECT_EQ(p.minDistBetweenBlobs, 4.5f);
    EXPECT_TRUE(p.filterByArea);
    EXPECT_EQ(p.minArea, 30.0f);
    EXPECT_EQ(p.maxArea, 900.0f);
    EXPECT_FALSE(p.filterByColor);
    EXPECT_EQ(p.blobColor, 255);
    EXPECT_TRUE(p.filterByCircularity);
    EXPECT_EQ(p.minCircularity, 0.25f);
    EXPECT_EQ(p.maxCircularity, 0.75f);
    EXPECT_FALSE(p.filterByConvexity);
    EXPECT_EQ(p.minConvexity, 0.125f);
    EXPECT_EQ(p.maxConvexity, 0.875f);
    EXPECT_TRUE(p.filterByInertia);
    EXPECT_EQ(p.minInertiaRatio, 0.375f);
    EXPECT_EQ(p.maxInertiaRatio, 0.625f);
}

TEST_F(DetectorBlobTest, InitStopsAtAMissingPieceAndKeepsWhatItRead)
{
    struct Case {
        const char* name;
        const char* xml;  // whole file; empty: no file
        const char* message;
        double minThreshold;  // expected; 111 is the value set before Init
        int startX;           // expected; 5 is the value set before Init
    };
    // The pieces are checked in the order App, cam1, BlobDetectorSettings, FilterConfiguration,
    // OffsetValues; Init stops at the first one missing and keeps what the earlier ones set.
    const std::string blob = SettingsFileBuilder::ElementXml("BlobDetectorSettings", {{"MinThreshold", "42"}});
    const std::string filter = SettingsFileBuilder::ElementXml("FilterConfiguration", {{"StartX", "9"}});
    const std::string noApp = "<Other><cam1>" + blob + "</cam1></Other>";
    const std::string noCam1 = "<App><cam2>" + blob + "</cam2></App>";
    const std::string noBlob = "<App><cam1>" + filter + "</cam1></App>";
    const std::string noFilter = "<App><cam1>" + blob + "</cam1></App>";
    const std::string noOffsets = "<App><cam1>" + blob + filter + "</cam1></App>";
    // A cut-off file fails to parse and gets the same message as a file without App; a missing
    // BlobDetectorSettings prints nothing, yet Init still stops before StartX is read.
    const Case cases[] = {
        {"no file", "", "Could not find file", 111, 5},
        {"cut-off file", "<App><cam1>", "Line App not found", 111, 5},
        {"no App", noApp.c_str(), "Line App not found", 111, 5},
        {"no cam1", noCam1.c_str(), "cam1 not found", 111, 5},
        {"no BlobDetectorSettings", noBlob.c_str(), "", 111, 5},
        {"no FilterConfiguration", noFilter.c_str(), "FilterConfiguration not found", 42, 5},
        {"no OffsetValues", noOffsets.c_str(), "OffsetValues not found", 42, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so the no-file case cannot see the file of an earlier case.
        std::remove(kFile);
        if (*c.xml != '\0') {
            WriteFile(kFile, c.xml);
        }
        DetectorBlob detector;
        detector.minThreshold = 111;
        detector.startX = 5;
        detector.angleValue = 3;
        const cv::SimpleBlobDetector::Params before = detector.blobParams;
        LogCapture log;
        detector.Init(kFile);
        // Each message goes to standard output with no trailing newline, and nothing goes to
        // standard error.
        EXPECT_EQ(log.Out(), c.message);
        EXPECT_EQ(log.Err(), "");
        EXPECT_EQ(detector.settingsPath, kFile);
        EXPECT_EQ(detector.minThreshold, c.minThreshold);
        EXPECT_EQ(detector.startX, c.startX);
        // blobParams and angleValue stay as the last complete run left them.
        EXPECT_EQ(detector.blobParams.minThreshold, before.minThreshold);
        EXPECT_EQ(detector.angleValue, 3);
    }
}

TEST_F(DetectorBlobTest, InitIgnoresAStepOrRepeatabilityThatOpenCvRefuses)
{
    struct Case {
        const char* attribute;
        const char* text;
    };
    // Steps of zero, below zero or not a number, and repeatabilities below 1 or not finite are
    // refused, including 0.5, which is positive but below 1.
    const Case cases[] = {
        {"ThresholdStep", "0"},     {"ThresholdStep", "-3"},    {"ThresholdStep", "x"},
        {"MinRepetability", "0.5"}, {"MinRepetability", "0"},   {"MinRepetability", "-1"},
        {"MinRepetability", "nan"}, {"MinRepetability", "inf"}, {"MinRepetability", "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.text);
        WriteSettings(With(DiscSettings(), c.attribute, c.text));
        DetectorBlob detector;
        detector.thresholdStep = 10;
        detector.minRepetability = 2;
        detector.Init(kFile);
        // The members keep the values set before Init, and the OpenCV parameters stay at 1 or
        // more.
        EXPECT_EQ(detector.thresholdStep, 10);
        EXPECT_EQ(detector.minRepetability, 2);
        EXPECT_GE(detector.blobParams.thresholdStep, 1.0f);
        EXPECT_GE(detector.blobParams.minRepeatability, 1u);
    }
}

TEST_F(DetectorBlobTest, DetectionGoesOnWithAStepOrRepeatabilityThatOpenCvRefuses)
{
    for (const auto& attribute : {std::make_pair("ThresholdStep", "0"), std::make_pair("MinRepetability", "0.5")}) {
        SCOPED_TRACE(attribute.first);
        WriteSettings(With(DiscSettings(), attribute.first, attribute.second));
        DetectorBlob detector;
        detector.Init(kFile);
        DetectRun run;
        // Even with such a setting in the file, detection runs and finds the three discs.
        EXPECT_NO_THROW(run = RunDetect(detector));
        EXPECT_EQ(run.count, 3);
    }
}

TEST_F(DetectorBlobTest, ThresholdsFarOutsideTheGreyValuesAreKeptInside)
{
    struct Case {
        const char* minText;
        const char* maxText;
        float expectedMin, expectedMax;
    };
    // Without the limit the first case would run about 1e29 thresholds.
    const Case cases[] = {
        {"-1e30", "1e30", 0, 255},
        {"-300", "400", 0, 255},
        {"10", "200", 10, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minText) + ".." + c.maxText);
        WriteSettings(With(With(DiscSettings(), "MinThreshold", c.minText), "MaxThreshold", c.maxText));
        DetectorBlob detector;
        detector.Init(kFile);
        // The members keep the numbers of the file; only the OpenCV parameters are limited to the
        // grey range 0..255.
        EXPECT_EQ(detector.minThreshold, std::stod(c.minText));
        EXPECT_EQ(detector.maxThreshold, std::stod(c.maxText));
        EXPECT_EQ(detector.blobParams.minThreshold, c.expectedMin);
        EXPECT_EQ(detector.blobParams.maxThreshold, c.expectedMax);
        // All three ranges, limited or not, still find the three discs.
        EXPECT_EQ(RunDetect(detector).count, 3);
    }
}

TEST_F(DetectorBlobTest, OpenCvParametersFollowTheMembers)
{
    struct Case {
        const char* name;
        double minThreshold, maxThreshold;
        int step;
        double repeatability;
        std::size_t expectedRepeatability;
    };
    // Worked numbers: a range no wider than one step, 100 to 105 or 100 to 110 with step 10, caps
    // repeatability at 1; 80 to 255 is wider, so 2.7 is only truncated to 2; 1e30 saturates at the
    // largest size_t.
    const Case cases[] = {
        {"range not wider than one step", 100, 105, 10, 2, 1},
        {"range exactly one step", 100, 110, 10, 3, 1},
        {"fraction truncated", 80, 255, 10, 2.7, 2},
        {"too large saturates", 0, 255, 1, 1e30, std::numeric_limits<std::size_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorBlob detector;
        detector.minThreshold = c.minThreshold;
        detector.maxThreshold = c.maxThreshold;
        detector.thresholdStep = c.step;
        detector.minRepetability = c.repeatability;
        detector.SetDetectorParams();
        EXPECT_EQ(detector.blobParams.minRepeatability, c.expectedRepeatability);
        // Thresholds already inside 0..255 reach blobParams unchanged.
        EXPECT_EQ(detector.blobParams.thresholdStep, static_cast<float>(c.step));
        EXPECT_EQ(detector.blobParams.minThreshold, static_cast<float>(c.minThreshold));
        EXPECT_EQ(detector.blobParams.maxThreshold, static_cast<float>(c.maxThreshold));
    }

    DetectorBlob detector;
    detector.blobColor = 300;
    detector.minInertiaRatio = 0;
    detector.SetDetectorParams();
    // A colour of 300 wraps to 300 - 256 = 44.
    EXPECT_EQ(detector.blobParams.blobColor, 44);
    // A minimum inertia ratio of 0 is replaced by 0.1 in the member as well as in the parameter.
    EXPECT_FLOAT_EQ(detector.blobParams.minInertiaRatio, 0.1f);
    EXPECT_EQ(detector.minInertiaRatio, 0.1);

    detector.minInertiaRatio = -2;
    detector.blobColor = -1;
    detector.SetDetectorParams();
    EXPECT_EQ(detector.minInertiaRatio, 0.1);
    // -1 wraps to 255, and a ratio of -2 is replaced by 0.1 just like 0.
    EXPECT_EQ(detector.blobParams.blobColor, 255);
}

TEST_F(DetectorBlobTest, GreyTeachInMovesTheThresholdRangeAndWritesIt)
{
    enum class Op { Add, Remove };
    struct Case {
        const char* name;
        double minThreshold, maxThreshold;
        Op op;
        int grey;
        double expectedMin, expectedMax;
        const char* fileMin;  // "-7" when not written
        const char* fileMax;  // "-8" when not written
        bool resetBefore;
    };
    // Adding grey g lowers the lower bound to g - 20 when that is below it (100 gives 80, 50 gives
    // 30, 10 floors at 0, 240 keeps 80), and the upper stays 255 in each add here. Removing g
    // moves the nearer bound to g + 2 or g - 2; 140, midway between 80 and 200, moves the upper
    // one. A grey outside changes nothing; 400, or a bound that would cross the other, resets both
    // to 255.
    const Case cases[] = {
        {"add to the reset state", 255, 255, Op::Add, 100, 80, 255, "80", "255", true},
        {"add inside, upper capped", 80, 255, Op::Add, 240, 80, 255, "80", "255", false},
        {"add below", 80, 255, Op::Add, 50, 30, 255, "30", "255", false},
        {"add near 0, lower capped", 80, 255, Op::Add, 10, 0, 255, "0", "255", false},
        {"remove near the lower bound", 80, 200, Op::Remove, 100, 102, 200, "102", "-8", false},
        {"remove near the upper bound", 80, 200, Op::Remove, 180, 80, 178, "-7", "178", false},
        {"remove in the middle moves the upper bound", 80, 200, Op::Remove, 140, 80, 138, "-7", "138", false},
        {"remove outside", 80, 200, Op::Remove, 50, 80, 200, "-7", "-8", false},
        {"remove 400 resets", 80, 200, Op::Remove, 400, 255, 255, "255", "255", false},
        {"lower bound would pass the upper one", 80, 81, Op::Remove, 80, 255, 255, "255", "255", false},
        {"upper bound would pass the lower one", 100, 101, Op::Remove, 101, 255, 255, "255", "255", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -7 and -8 are marks: a bound the teach-in does not write keeps its mark in the file, so
        // fileMin and fileMax show which bounds were written.
        WriteSettings({{"MinThreshold", "-7"}, {"MaxThreshold", "-8"}});
        DetectorBlob detector;
        detector.settingsPath = kFile;
        detector.thresholdStep = 10;
        detector.minRepetability = 2;
        detector.minThreshold = c.minThreshold;
        detector.maxThreshold = c.maxThreshold;
        LogCapture log;
        if (c.op == Op::Add) {
            // Only the first channel carries the grey; the others are 0.
            detector.addColorToDetector(cv::Vec3i(c.grey, 0, 0));
        } else {
            detector.removeColorFromDetector(cv::Vec3i(c.grey, 0, 0));
        }
        EXPECT_EQ(detector.minThreshold, c.expectedMin);
        EXPECT_EQ(detector.maxThreshold, c.expectedMax);
        EXPECT_EQ(FileValue("MinThreshold"), c.fileMin);
        EXPECT_EQ(FileValue("MaxThreshold"), c.fileMax);
        // An add prints "Reset before" only when it starts from the 255..255 state; a remove
        // always prints its grey right after the words, without a space.
        const std::string expectedOut = c.op == Op::Add ? (c.resetBefore ? "Reset before\n" : "")
                                                        : "remove Color From Detector" + std::to_string(c.grey) + "\n";
        EXPECT_EQ(log.Out(), expectedOut);
    }
}

TEST_F(DetectorBlobTest, ParametersByNameKeepTheirLimitsAndAreWrittenAtOnce)
{
    struct Case {
        const char* name;
        double value;
        const char* fileAttribute;
        const char* fileValue;  // the unchanged "-5" when nothing is written
        double readBack;
    };
    // MinThreshold outside 0..255 is written as 0, and a MaxThreshold below the minimum 120 or
    // above 255 becomes 255. A MinArea of 0 or not below MaxArea, or a MaxArea not above MinArea,
    // is refused, leaving both file and member alone. FilterByArea 0.5 is written as is but reads
    // back 0, BlobColor 3 writes nothing and reads back -1, and the lower-case name changes
    // nothing.
    const Case cases[] = {
        {"MinThreshold", 300, "MinThreshold", "0", 0},
        {"MinThreshold", 255, "MinThreshold", "255", 255},
        {"MinThreshold", -1, "MinThreshold", "0", 0},
        {"MinThreshold", 150, "MinThreshold", "150", 150},
        {"MaxThreshold", 100, "MaxThreshold", "255", 255},
        {"MaxThreshold", 180, "MaxThreshold", "180", 180},
        {"MaxThreshold", 300, "MaxThreshold", "255", 255},
        {"MinArea", 0, "MinArea", "-5", 25},
        {"MinArea", 5000, "MinArea", "-5", 25},
        {"MinArea", 50, "MinArea", "50", 50},
        {"MaxArea", 25, "MaxArea", "-5", 5000},
        {"MaxArea", 800.5, "MaxArea", "800.5", 800.5},
        {"FilterByArea", 1, "FilterByArea", "1", 1},
        {"FilterByArea", 0.5, "FilterByArea", "0.5", 0},
        {"BlobColor", 3, "BlobColor", "-5", -1},
        {"minthreshold", 3, "MinThreshold", "-5", 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        // -5 in every attribute marks those that the setter did not write.
        WriteSettings({{"MinThreshold", "-5"},
                       {"MaxThreshold", "-5"},
                       {"MinArea", "-5"},
                       {"MaxArea", "-5"},
                       {"FilterByArea", "-5"},
                       {"BlobColor", "-5"}});
        DetectorBlob detector;
        detector.settingsPath = kFile;
        detector.minThreshold = 120;
        detector.maxThreshold = 200;
        detector.minArea = 25;
        detector.maxArea = 5000;
        detector.filterByArea = false;
        detector.setDetectorParameter(c.name, c.value);
        EXPECT_EQ(FileValue(c.fileAttribute), c.fileValue);
        // The lower-case case is read back under the proper name to show MinThreshold kept 120.
        const std::string readName = std::string(c.name) == "minthreshold" ? "MinThreshold" : c.name;
        EXPECT_EQ(detector.getDetectorParameter(readName), c.readBack);
    }
}

TEST_F(DetectorBlobTest, HasNoReferenceContour)
{
    DetectorBlob detector;
    detector.minThreshold = 17;
    cv::Mat frame = DiscPicture(kDiscs);
    const cv::Mat before = frame.clone();
    // The blob detector has no reference contour: both a picture and an empty Mat give false.
    EXPECT_FALSE(detector.createOriginalContoures(frame));
    EXPECT_FALSE(detector.createOriginalContoures(cv::Mat()));
    // Neither the frame's pixels nor minThreshold are touched.
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
    EXPECT_EQ(detector.minThreshold, 17);
}

TEST_F(DetectorBlobTest, DetectFindsDarkDiscsInWholePicturePixels)
{
    WriteSettings(DiscSettings(), {{"StartX", "20"}, {"StartY", "10"}}, {{"OffsetX", "5"}, {"OffsetY", "3"}});
    DetectorBlob detector;
    detector.Init(kFile);
    // A stale centre, to show that Detect replaces the list instead of adding to it.
    detector.detectedCenters = {cv::Point(1, 1)};
    const DetectRun run = RunDetect(detector);

    ASSERT_EQ(run.count, 3);
    ASSERT_EQ(detector.keyPoints.size(), 3u);
    ASSERT_EQ(detector.detectedCenters.size(), 3u);
    for (const cv::Point& disc : kDiscs) {
        SCOPED_TRACE(disc);
        // The offsets are pixels here, added to the region start.
        const cv::Point2f expected(disc.x + 20 + 5, disc.y + 10 + 3);
        bool found = false;
        // keyPoints and detectedCenters share indices, so the centre at i belongs to key point i.
        for (std::size_t i = 0; i < detector.keyPoints.size(); ++i) {
            const cv::Point2f point = detector.keyPoints[i].pt;
            if (std::fabs(point.x - expected.x) <= 1 && std::fabs(point.y - expected.y) <= 1) {
                found = true;
                // The stored centre is the key point truncated toward zero to whole pixels.
                EXPECT_EQ(detector.detectedCenters[i], cv::Point(static_cast<int>(point.x), static_cast<int>(point.y)));
            }
        }
        EXPECT_TRUE(found);
    }

    // `binary` is a grey copy, `overlay` a drawn copy; `filtered` is drawn on,
    // the frame is left alone.
    EXPECT_EQ(run.binary.type(), CV_8UC1);
    EXPECT_NE(run.binary.data, run.filtered.data);
    EXPECT_EQ(run.overlay.size(), run.image.size());
    EXPECT_NE(run.overlay.data, run.image.data);
    EXPECT_TRUE(HasRed(run.overlay));
    EXPECT_TRUE(HasRed(run.filtered));
    EXPECT_FALSE(HasRed(run.image));
    cv::Mat grey;
    cv::cvtColor(run.image, grey, cv::COLOR_BGR2GRAY);
    // The grey copy equals OpenCV's own BGR-to-grey conversion of the frame, pixel for pixel.
    EXPECT_EQ(cv::norm(run.binary, grey, cv::NORM_INF), 0);
}

TEST_F(DetectorBlobTest, CentresFarOutsideThePictureSaturate)
{
    struct Case {
        const char* start;
        const char* offset;
        int expected;
    };
    // A start of the int maximum or an offset of 1e30 pushes a centre past the int range; the
    // result saturates at the int maximum or minimum, so all three discs share one centre.
    const Case cases[] = {
        {"2147483647", "0", std::numeric_limits<int>::max()},
        {"0", "1e30", std::numeric_limits<int>::max()},
        {"-2147483648", "-1e30", std::numeric_limits<int>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.offset);
        WriteSettings(DiscSettings(), {{"StartX", c.start}, {"StartY", c.start}},
                      {{"OffsetX", c.offset}, {"OffsetY", c.offset}});
        DetectorBlob detector;
        detector.Init(kFile);
        ASSERT_EQ(RunDetect(detector).count, 3);
        for (const cv::Point& center : detector.detectedCenters) {
            EXPECT_EQ(center, cv::Point(c.expected, c.expected));
        }
    }
}

TEST_F(DetectorBlobTest, DetectReadsTheSettingsFileAgain)
{
    WriteSettings(DiscSettings());
    DetectorBlob detector;
    detector.Init(kFile);
    ASSERT_EQ(RunDetect(detector).count, 3);

    // A MinArea of 2000 exceeds a disc's area of about 1257, so once Detect reads the file again
    // it finds nothing.
    WriteSettings(With(DiscSettings(), "MinArea", "2000"));
    const DetectRun run = RunDetect(detector);
    EXPECT_EQ(run.count, 0);
    // The key points and centres of the earlier run are cleared, not kept.
    EXPECT_TRUE(detector.keyPoints.empty());
    EXPECT_TRUE(detector.detectedCenters.empty());
    // The value read again reaches the member as well.
    EXPECT_EQ(detector.minArea, 2000);
}
