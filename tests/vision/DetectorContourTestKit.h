// Test kit of the contour detector tests: a class profile, scenes and the detection call.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "tests/support/LogCapture.h"
#include "tests/support/SyntheticScene.h"
#include "tests/support/TempWorkDir.h"
#include "vision/DetectorContour.h"

// Shared pieces of the contour detector tests: a red class profile, scenes
// and a detection call with the arguments the detection pass uses.
class DetectorContourTest : public TempWorkDir {
protected:
    // A class that detects pure red (H 0, S 255, V 255), with the same range
    // at training time.
    static DetectorContour::RuntimeClassProfile RedProfile(int classId = 1, const std::string& referencePath = "")
    {
        DetectorContour::RuntimeClassProfile profile;
        profile.classId = classId;
        profile.colorMinH = 0;
        profile.colorMaxH = 10;
        profile.colorMinS = 200;
        profile.colorMinV = 200;
        profile.originalColorMinH = 0;
        profile.originalColorMaxH = 10;
        profile.originalColorMinS = 200;
        profile.originalColorMinV = 200;
        profile.referenceContourPath = referencePath;
        return profile;
    }

    // A red range set straight on the detector, for training.
    static void UseRed(DetectorContour& detector) { detector.setColor("red"); }

    // A black scene with one red notched bar.
    static cv::Mat BarScene(double degrees, cv::Size size = cv::Size(400, 400), float length = 160, float width = 50)
    {
        cv::Mat scene = SyntheticScene::Canvas(size.width, size.height);
        SyntheticScene::FillPolygon(
            scene,
            SyntheticScene::NotchedBar(cv::Point2f(size.width / 2.0f, size.height / 2.0f), length, width, degrees),
            SyntheticScene::Red());
        return scene;
    }

    // Trains the detector's current class on the scene without reading a settings file.
    static bool Train(DetectorContour& detector, const cv::Mat& scene)
    {
        UseRed(detector);
        return detector.createOriginalContouresInternal(scene, false);
    }

    struct Run {
        std::vector<DetectorContour::DetectionCandidate> candidates;
        cv::Mat overlay;
        cv::Mat binary;
        cv::Mat preview;
        cv::Mat mask;
    };

    // One DetectForClass over the whole scene as class picture.
    static Run Detect(DetectorContour& detector, const DetectorContour::RuntimeClassProfile& profile,
                      const cv::Mat& scene, cv::Point2f offset = cv::Point2f(0, 0),
                      cv::Point roiOffset = cv::Point(0, 0), unsigned budget = 10)
    {
        Run run;
        const cv::Mat hsv = SyntheticScene::ToHsv(scene);
        run.candidates = detector.DetectForClass(profile, scene, scene, hsv, run.overlay, run.binary, offset, roiOffset,
                                                 &run.preview, &run.mask, budget);
        return run;
    }

    // Difference of two angles on the circle of `range` degrees.
    static double AngleGap(double a, double b, double range)
    {
        double gap = std::fmod(std::fabs(a - b), range);
        return std::min(gap, range - gap);
    }
};
