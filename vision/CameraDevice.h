// The camera as the vision task uses it: the part of cv::VideoCapture it calls.
#pragma once

#include <opencv2/core.hpp>

// A video source opened by device index. Calls follow cv::VideoCapture's
// meaning: a property set on a closed device may be ignored, a property read
// from a closed device gives 0, and a read gives false (and an empty or
// unchanged picture) when no frame could be had. Not thread-safe: the task
// guards every call with its capture lock.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    // Opens device `index` through the back end `api` (a cv::CAP_* value),
    // closing what was open; true when it opened.
    virtual bool Open(int index, int api) = 0;
    virtual bool IsOpened() const = 0;
    // Sets a cv::CAP_PROP_* property; true when the device took it.
    virtual bool Set(int property, double value) = 0;
    // Reads back a cv::CAP_PROP_* property; 0 when unknown.
    virtual double Get(int property) const = 0;
    // Grabs and decodes the next frame into `frame`.
    virtual bool Read(cv::Mat& frame) = 0;
    // Grabs the next frame; Retrieve decodes the grabbed one into `frame`.
    virtual bool Grab() = 0;
    virtual bool Retrieve(cv::Mat& frame) = 0;
    // Closes the device; nothing when it is closed.
    virtual void Release() = 0;

protected:
    CameraDevice() = default;
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;
};
