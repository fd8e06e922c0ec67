// A detector whose answers the test sets, for the task's roads outside the contour detector and for the base's own code.
#pragma once

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "vision/Detector.h"

// Detection finds the centres set in `detectedCenters` (or throws "scripted
// failure" when `throwOnDetect` is set); training keeps its frame in
// `trainedOn` and returns `trainResult`; the colour and parameter slots do
// nothing. With `destroyed` set, the destructor sets it to true.
class ScriptedDetector : public Detector {
public:
    ScriptedDetector() = default;
    explicit ScriptedDetector(bool trainResult) : trainResult(trainResult) {}
    ~ScriptedDetector() override
    {
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }
    ScriptedDetector(const ScriptedDetector&) = delete;
    ScriptedDetector& operator=(const ScriptedDetector&) = delete;

    void Init(std::string) override {}
    int Detect(cv::Mat, cv::Mat, cv::Mat&, cv::Mat&, cv::Point2f) override
    {
        if (throwOnDetect) {
            throw std::runtime_error("scripted failure");
        }
        return static_cast<int>(detectedCenters.size());
    }
    void addColorToDetector(cv::Vec3i) override {}
    void removeColorFromDetector(cv::Vec3i) override {}
    void setDetectorParameter(std::string, double) override {}
    double getDetectorParameter(std::string) const override { return -1; }
    bool createOriginalContoures(cv::Mat frame) override
    {
        trainedOn = frame;
        return trainResult;
    }

    bool throwOnDetect = false;
    bool trainResult = false;
    cv::Mat trainedOn;
    bool* destroyed = nullptr;
};
