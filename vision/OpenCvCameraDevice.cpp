// Forwarding of the camera calls to cv::VideoCapture.
#include "vision/OpenCvCameraDevice.h"

// `api` picks the capture backend for the camera at `index`.
bool OpenCvCameraDevice::Open(int index, int api) { return capture.open(index, api); }

bool OpenCvCameraDevice::IsOpened() const { return capture.isOpened(); }

bool OpenCvCameraDevice::Set(int property, double value) { return capture.set(property, value); }

double OpenCvCameraDevice::Get(int property) const { return capture.get(property); }

// Read grabs and decodes in one call; Grab followed by Retrieve splits these two steps.
bool OpenCvCameraDevice::Read(cv::Mat& frame) { return capture.read(frame); }

bool OpenCvCameraDevice::Grab() { return capture.grab(); }

bool OpenCvCameraDevice::Retrieve(cv::Mat& frame) { return capture.retrieve(frame); }

void OpenCvCameraDevice::Release() { capture.release(); }
