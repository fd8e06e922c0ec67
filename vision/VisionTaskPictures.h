// What a contour pass keeps so that its pictures can be drawn and encoded only when shown.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/DetectorContour.h"
#include "vision/VisionTask.h"

// The sources of "overview", "filtered" and "binaryDetectionFrame" of one pass.
// Rendering one replays the drawing of the pass on it, in the order the
// detection defines (outlines, enlargement, labels). Used on the main thread only.
struct VisionTask::PassPictures {
    // How one deferred entry is drawn from its source.
    struct Entry {
        const char* name;
        const char* failureText;
        // Outlines of this target and the labels go on it; the mask is encoded as it is.
        bool drawn;
        DetectorContour::OutlineRecord::Target target;
    };
    static constexpr std::size_t kOverview = 0;
    static constexpr std::size_t kFiltered = 1;
    static constexpr std::size_t kMask = 2;
    // The deferred entries, indexed as above.
    static const std::array<Entry, 3> kEntries;
    // The index of a deferred entry's name; kEntries.size() for any other name.
    static std::size_t IndexOf(const std::string& name);

    DetectorContour::OutlineRecord outlines;
    // The pass's candidates, scaled with the overview when it was enlarged.
    std::vector<DetectorContour::DetectionCandidate> candidates;
    // Draws the labels; the detector of the pass.
    std::shared_ptr<DetectorContour> labeller;
    bool enlarge = false;
    float scale = 1;
    // Per entry: the overview before its outlines, the selected class's
    // cut-out before its outlines, the selected class's mask.
    std::array<cv::Mat, 3> sources;
    std::array<bool, 3> pending{};
    int quality = 70;  // JPEG quality of the pass's profile
    // Set by the contour evaluation once the sources above belong to this pass.
    bool prepared = false;

    // Forgets the pass, keeping the buffers.
    void Clear();
    // The entry's source for this pass, pending until drawn.
    void Keep(std::size_t index, const cv::Mat& picture);
    bool IsPending(const std::string& name) const;
    void SetPending(const std::string& name, bool pending);
    // The picture of a pending entry as the pass draws it; false when that
    // name is not pending here.
    bool Render(const std::string& name, cv::Mat& picture) const;

    // A size multiplied by `t` in single precision, each side rounded half away from zero.
    static cv::Size Scaled(const cv::Size& size, float t);
};
