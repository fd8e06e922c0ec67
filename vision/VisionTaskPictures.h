// What a contour pass keeps so that its pictures can be drawn and encoded only when shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/DetectorContour.h"
#include "vision/VisionTask.h"

// The sources of "overview", "filtered" and "binaryDetectionFrame" of one pass.
// Rendering one replays what the pass would have done to it, in the same
// order (outlines, enlargement, labels), so its JPEG bytes equal those of a
// pass that draws and encodes at once. Used on the main thread only.
struct VisionTask::PassPictures {
    DetectorContour::OutlineRecord outlines;
    // The pass's candidates, scaled with the overview when it was enlarged.
    std::vector<DetectorContour::DetectionCandidate> candidates;
    // Draws the labels; the detector of the pass.
    std::shared_ptr<DetectorContour> labeller;
    bool enlarge = false;
    float scale = 1;
    cv::Mat overview;  // the overview before its outlines
    cv::Mat filtered;  // the selected class's cut-out before its outlines
    cv::Mat mask;      // the selected class's mask, encoded as it is
    int quality = 70;  // JPEG quality of the pass's profile
    // Set by the contour evaluation once the sources above belong to this pass.
    bool prepared = false;
    bool overviewPending = false;
    bool filteredPending = false;
    bool maskPending = false;

    // Forgets the pass, keeping the buffers.
    void Clear();
    bool IsPending(const std::string& name) const;
    void SetPending(const std::string& name, bool pending);
    // The picture of a pending entry as the pass would have drawn it; false
    // when that name is not pending here.
    bool Render(const std::string& name, cv::Mat& picture) const;

    // A size multiplied by `t` in single precision, each side rounded half away from zero.
    static cv::Size Scaled(const cv::Size& size, float t);
};
