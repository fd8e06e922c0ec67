// The camera through OpenCV's video capture: the device the task uses by default.
#pragma once

#include <opencv2/videoio.hpp>

#include "vision/CameraDevice.h"

// Forwards every call to one cv::VideoCapture; destroying it releases an open camera.
class OpenCvCameraDevice final : public CameraDevice {
public:
    OpenCvCameraDevice() = default;

    bool Open(int index, int api) override;
    bool IsOpened() const override;
    bool Set(int property, double value) override;
    double Get(int property) const override;
    bool Read(cv::Mat& frame) override;
    bool Grab() override;
    bool Retrieve(cv::Mat& frame) override;
    void Release() override;

private:
    cv::VideoCapture capture;
};
