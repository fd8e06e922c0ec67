// Free helpers shared by two or more of the vision task's sources (not for the app).
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "vision/DetectorContour.h"
#include "vision/VisionTask.h"

namespace VisionTaskInternal {

// False when the colour range is the reset range or the full range (each bound within 1e-6).
// (VisionTaskClasses.cpp)
bool HasActiveContourSelection(const VisionTask::ContourSettings& settings);

// The state of a class without a taught colour: the reset colour range, the
// shape test off, the area filter on with a minimum of 100; the other fields
// stay. (VisionTaskClasses.cpp)
void ResetContourSelection(VisionTask::ContourSettings& settings);

// Clamps the region into a width x height picture (each at least 1): the start
// first, then the widths behind it (Filter::ClampedRegion). (VisionTaskClasses.cpp)
void NormalizeRegionSettings(VisionTask::RegionSettings& region, int width, int height);

// The contour detector's view of a class record. (VisionTaskClasses.cpp)
DetectorContour::RuntimeClassProfile RuntimeProfileOf(const VisionTask::ObjectClassProfile& record);

// "./Data/contourOrig.bmp" for class 1, "./Data/contourOrigClass<N>.bmp" otherwise.
// (VisionTaskClasses.cpp)
std::string GetDefaultReferenceContourPath(int classId);

// The largest size of the same aspect that fits the box. (VisionTaskCamera.cpp)
cv::Size FitSizeIntoBounds(const cv::Size& size, int maxWidth, int maxHeight);

// Same aspect ratio, compared exactly (64-bit cross products). A change of it
// invalidates the camera calibration, and only points of the same aspect are
// accepted. (VisionTaskCamera.cpp)
bool SameAspect(const cv::Size& a, const cv::Size& b);

// The region cut out of the prepared picture (Filter::Prepare) with the
// class's background blanked when its removal is on; `regionStart` gets the
// cut's top left. (VisionTaskDetection.cpp)
void BuildClassFilteredFrame(const cv::Mat& prepared, const VisionTask::RegionSettings& region,
                             const VisionTask::ImageSettings& imageSettings, cv::Mat& out, cv::Point& regionStart);

}  // namespace VisionTaskInternal
