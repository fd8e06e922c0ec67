// Detection of one class: colour threshold, contour search, area and shape
// tests, measurements, outlines and labels.
#include "vision/DetectorContour.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"
#include "vision/VisionRuntimePolicy.h"

namespace {

using Numbers::TruncToInt;

// Pi divided by 180; GripOffset multiplies degrees by it to get the radians that std::cos and
// std::sin take.
const double kDegreesToRadians = 0.017453292519943295;

// Classes 1 to 5 each get a fixed colour, and any other id, including 0 and negative ids, gets the
// default; outlines, markers and labels of one class therefore share a colour.
cv::Scalar GetClassDebugColor(int classId)
{
    switch (classId) {
    case 1:
        return cv::Scalar(0, 0, 255, 0);
    case 2:
        return cv::Scalar(0, 200, 0, 0);
    case 3:
        return cv::Scalar(255, 140, 0, 0);
    case 4:
        return cv::Scalar(0, 215, 255, 0);
    case 5:
        return cv::Scalar(255, 0, 255, 0);
    default:
        return cv::Scalar(0, 255, 255, 0);
    }
}

// Grip offset turned by the object's angle, each component truncated toward
// zero; negated first when the picture is turned by an odd number of quarter
// turns against the calibration. Kept in double: a huge offset must not
// overflow the sums it goes into.
cv::Point2d GripOffset(cv::Point2f offset, double angle, int rotation, int calibRotation)
{
    double ox = offset.x;
    double oy = offset.y;
    // Only the parity of the two quarter-turn counts matters: rotation 1 against calibration 0
    // negates the offset, while rotation 2 against calibration 0 leaves it as it is.
    if (calibRotation % 2 != rotation % 2) {
        ox = -ox;
        oy = -oy;
    }
    // Turning by 360 minus the angle is a turn by minus the angle; for angle 90, theta is 270
    // degrees, cos is about 0 and sin is -1, so an offset (10, 0) becomes (0, 10).
    const double theta = (360.0 - angle) * kDegreesToRadians;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // std::trunc cuts toward zero, so 2.9 gives 2 and -2.9 gives -2, and the cos term near 0 left
    // by the 270-degree case vanishes.
    return cv::Point2d(std::trunc(ox * c + oy * s), std::trunc(oy * c - ox * s));
}

// A sum of pixel positions, clamped into the int range.
cv::Point ClampedPoint(double x, double y) { return cv::Point(Numbers::ClampToInt(x), Numbers::ClampToInt(y)); }

// Expects low <= high; PutLabel's upper bound is max(height, ...) so that always holds there.
int ClampInt(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// One label below the centre, horizontally centred and kept inside the picture.
void PutLabel(cv::Mat& picture, const std::string& text, cv::Point center, int below, double scale, int thickness,
              const cv::Scalar& color, bool outlined)
{
    int baseline = 0;
    // getTextSize gives the width and height above the baseline, and fills baseline with the depth
    // below it, which the vertical clamp keeps inside the picture.
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    // Summed in double: a centre far outside the picture must not overflow.
    const int x = std::clamp(Numbers::ClampToInt(static_cast<double>(center.x) - size.width / 2), 0,
                             std::max(picture.cols - size.width, 0));
    // y is the text baseline: centre y plus the gap plus the text height, so the label's top
    // starts `below` pixels under the centre; e.g. centre 100, gap 18, height 12 gives 130,
    // clamped so the top stays at or below row 0.
    const int y = ClampInt(Numbers::ClampToInt(static_cast<double>(center.y) + below + size.height), size.height,
                           std::max(size.height, picture.rows - baseline));
    // The black copy is one pixel thicker, leaving a dark rim around the coloured text drawn over
    // it.
    if (outlined) {
        cv::putText(picture, text, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), thickness + 1,
                    cv::LINE_AA);
    }
    cv::putText(picture, text, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, scale, color, thickness, cv::LINE_AA);
}

void DrawLabels(cv::Mat& picture, const DetectorContour::DetectionCandidate& candidate, cv::Point center, cv::Point tip)
{
    const cv::Scalar color = GetClassDebugColor(candidate.classId);
    // A marker further outside than its size shows nothing; OpenCV's line
    // drawing would crawl for minutes along a tip near the end of the int range.
    const int markerSize = 10;
    // The picture grown by the marker size on every side; on a 640x480 picture it covers x from
    // -10 up to 649 and y from -10 up to 489.
    const cv::Rect reach(-markerSize, -markerSize, picture.cols + 2 * markerSize, picture.rows + 2 * markerSize);
    if (reach.contains(tip)) {
        cv::drawMarker(picture, tip, color, cv::MARKER_TILTED_CROSS, markerSize, 5, cv::LINE_AA);
    }
    // The class label sits 18 pixels below the centre; the angle line goes at 50, and the area
    // line at 70 when an angle line is shown, otherwise at 50.
    PutLabel(picture, "C" + std::to_string(candidate.classId), center, 18, 0.5, 2, color, true);
    // The angle is shown only with the shape test on and a positive angle range, rounded to the
    // nearest whole degree.
    const bool withAngle = candidate.testContours && candidate.angleRange > 0;
    if (withAngle) {
        PutLabel(picture, "angle:" + std::to_string(std::lround(candidate.angle)), center, 50, 0.38, 1, color, false);
    }
    // An area below 0 is not shown.
    if (candidate.testContours && candidate.area >= 0) {
        PutLabel(picture, "area:" + std::to_string(std::lround(candidate.area)), center, withAngle ? 70 : 50, 0.38, 1,
                 color, false);
    }
}

}  // namespace

// Scales with the picture width around 800 columns: under 400 columns gives 1, over 1600 gives 4,
// and between them round(2 * columns / 800), e.g. 640 gives round(1.6) = 2 and 1280 gives
// round(3.2) = 3.
int DetectorContour::OverlayLineThickness(int columns)
{
    const float s = static_cast<float>(columns) / 800.0f;
    if (s < 0.5f) {
        return 1;
    }
    if (s > 2.0f) {
        return 4;
    }
    const int thickness = static_cast<int>(std::lround(2.0f * s));
    return thickness < 1 ? 1 : thickness;
}

// Loads one class profile into this detector, makes sure the reference contour the profile needs
// is in memory, and then runs DetectConfigured on the class's HSV picture; detector settings stay
// those of this profile afterwards.
std::vector<DetectorContour::DetectionCandidate> DetectorContour::DetectForClass(
    const RuntimeClassProfile& profile, const cv::Mat& frame, const cv::Mat& classFrame, const cv::Mat& classHsv,
    cv::Mat& overlay, cv::Mat& binary, cv::Point2f offset, cv::Point roiOffset, cv::Mat* classPreview,
    cv::Mat* classMask, unsigned budget)
{
    // Apply the profile and pick up its reference contour from the cache. A
    // second cache look-up could not find more than the first, so a miss goes
    // straight to the picture on disk.
    const bool cached = ApplyRuntimeClassProfile(profile);
    // After ApplyRuntimeClassProfile the member list is empty unless the cache held the contour,
    // so a miss loads from disk without reloading settings; when that also fails, the class gives
    // no candidates and nothing is drawn.
    if (VisionRuntimePolicy::RequiresReferenceContour(useReferenceContour) && !cached && referenceContours.empty() &&
        !createOriginalContouresInternal(cv::Mat(), false)) {
        return {};
    }
    // The preview is seeded only into an empty buffer and only from a non-empty class picture;
    // otherwise DetectConfigured starts it as a black picture.
    if (classPreview != nullptr && classPreview->empty() && !classFrame.empty()) {
        *classPreview = classFrame.clone();
    }
    return DetectConfigured(frame, classHsv, overlay, binary, offset, profile.classId, roiOffset, classPreview,
                            classMask, budget);
}

std::vector<DetectorContour::DetectionCandidate> DetectorContour::DetectConfigured(
    const cv::Mat& frame, const cv::Mat& hsv, cv::Mat& overlay, cv::Mat& binary, cv::Point2f offset, int classId,
    cv::Point roiOffset, cv::Mat* classPreview, cv::Mat* classMask, unsigned budget)
{
    budget = VisionRuntimePolicy::ClampCandidateBudget(budget, 1);
    // The fourth channel is 0 in both bounds, so only the three HSV channels are tested.
    const cv::Scalar lower(colorMinH, colorMinS, colorMinV, 0);
    const cv::Scalar upper(colorMaxH, colorMaxS, colorMaxV, 0);
    const cv::Scalar color = GetClassDebugColor(classId);

    // Outlines need a picture to go on; an empty overlay becomes a copy of the whole frame, in
    // whose coordinates roiOffset places the region.
    if (overlay.empty()) {
        overlay = frame.clone();
    }
    // The preview is in region coordinates, the size of the HSV picture, so outlines on it take no
    // offset.
    if (classPreview != nullptr && classPreview->empty()) {
        *classPreview = cv::Mat::zeros(hsv.rows, hsv.cols, CV_8UC3);
    }

    // The size ratio needs the reference picture on disk, even while its
    // contour is held in memory.
    double refArea = -1;
    // refArea stays -1 without the file, which turns every size ratio below into -1.
    if (SettingsFile::IsRegularFile(referenceContourPath)) {
        if (referenceContours.empty() && !TryUseCachedReferenceContour()) {
            createOriginalContouresInternal(cv::Mat(), false);
        }
        if (!referenceContours.empty()) {
            // Only the first reference contour sets the reference area, taken as a positive value
            // whatever the contour's orientation.
            refArea = std::fabs(cv::contourArea(referenceContours[0]));
        }
    }

    // Member buffers keep their allocations from call to call; their contents are valid only until
    // the next call.
    cv::Mat& mask = maskBuffer;
    cv::inRange(hsv, lower, upper, mask);
    if (classMask != nullptr) {
        // Reuse the caller's buffer only while nobody else looks at it.
        if (classMask->u != nullptr && classMask->u->refcount > 1) {
            // copyTo into a Mat of the same size and type writes into its existing data, which
            // other headers sharing it would see change; releasing first gives the copy its own
            // data.
            classMask->release();
        }
        mask.copyTo(*classMask);
    }
    // binary gathers the masks of every class run on it with a bitwise OR.
    if (binary.empty() || binary.size() != mask.size() || binary.type() != mask.type()) {
        // A picture of another size or type cannot take the mask: start afresh.
        mask.copyTo(binary);
    } else {
        cv::bitwise_or(binary, mask, binary);
    }

    // findContours leaves its input untouched, so the mask itself is searched.
    Contours& contours = contourBuffer;
    // RETR_LIST returns every contour, inner ones included, with no hierarchy; CHAIN_APPROX_NONE
    // keeps every boundary point.
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);

    std::vector<double>& areas = areaBuffer;
    std::vector<std::size_t>& kept = keptBuffer;
    // areas is indexed like contours; kept holds the indices within minArea and maxArea inclusive,
    // or all of them with the area filter off.
    areas.resize(contours.size());
    kept.clear();
    for (std::size_t i = 0; i < contours.size(); ++i) {
        areas[i] = std::fabs(cv::contourArea(contours[i]));
        if (!filterByArea || (minArea <= areas[i] && areas[i] <= maxArea)) {
            kept.push_back(i);
        }
    }

    const int thickness = OverlayLineThickness(overlay.cols);
    // An angle is only worth finding when a grip offset has to be turned or the angle range asks
    // for one.
    const bool angleMatters = (offset.x != 0 || offset.y != 0 || angleRange > 0);
    // Only these ranges give an angle other than 0.
    const bool angleComputed = angleMatters && (angleRange == 90 || angleRange == 180 || angleRange == 360);
    const bool drawPreview = classPreview != nullptr && !classPreview->empty();

    std::vector<DetectionCandidate> candidates;
    // Never more candidates than the budget, nor than the contours that passed the area test.
    candidates.reserve(std::min<std::size_t>(kept.size(), budget));
    for (const std::size_t index : kept) {
        const Contour& contour = contours[index];
        double matchValue = -1;
        // With the shape test on, a contour is dropped unless both it and the first reference
        // contour have at least 2 points and the match value lies in [0, maxContourMatchValue); a
        // NaN value fails the negated test as well.
        if (testContours) {
            if (referenceContours.empty() || referenceContours[0].size() < 2 || contour.size() < 2) {
                continue;
            }
            matchValue = cv::matchShapes(referenceContours[0], contour, cv::CONTOURS_MATCH_I1, 0);
            if (!(matchValue >= 0 && matchValue < maxContourMatchValue)) {
                continue;
            }
        }
        const cv::Moments m = cv::moments(contour, false);
        // m00 is the contour area; at 0 the centroid would divide by zero, so a degenerate contour
        // is skipped.
        if (m.m00 == 0) {
            continue;
        }
        // Centroid in region coordinates, truncated toward zero.
        const int cx = TruncToInt(m.m10 / m.m00);
        const int cy = TruncToInt(m.m01 / m.m00);
        const double area = areas[index];
        // The square root turns the area ratio into a ratio of lengths, in percent: area 400
        // against a reference of 100 gives 100 * sqrt(4) = 200.
        const double sizeRatio = (refArea > 0 && area > 0) ? 100.0 * std::sqrt(area / refArea) : -1;
        const double angle = angleComputed ? static_cast<double>(AngleOfContour(contour, mask)) : 0;

        // With a record attached, outlines are only stored, to be drawn later by
        // OutlineRecord::Draw; without one they go straight onto the overlay, shifted by
        // roiOffset, and onto the preview without a shift.
        if (outlineRecord != nullptr) {
            outlineRecord->Add(contour, color, thickness, roiOffset, drawPreview);
        } else {
            cv::drawContours(overlay, contours, static_cast<int>(index), color, thickness, cv::LINE_AA, cv::noArray(),
                             0, roiOffset);
            if (drawPreview) {
                cv::drawContours(*classPreview, contours, static_cast<int>(index), color, thickness, cv::LINE_AA,
                                 cv::noArray(), 0);
            }
        }
        const cv::Point2d grip = GripOffset(offset, angle, rotation, calibRotation);

        DetectionCandidate candidate;
        candidate.classId = classId;
        // Centre in full-frame coordinates, summed in double so a large offset cannot overflow int
        // before the clamp.
        candidate.center = ClampedPoint(static_cast<double>(cx) + roiOffset.x, static_cast<double>(cy) + roiOffset.y);
        // The tip is the centroid moved by the turned grip offset; with a zero offset it equals
        // the centre.
        candidate.tip = ClampedPoint(cx + grip.x + roiOffset.x, cy + grip.y + roiOffset.y);
        candidate.angle = angle;
        candidate.sizeRatio = sizeRatio;
        candidate.matchValue = matchValue;
        candidate.area = area;
        candidate.testContours = testContours;
        candidate.roiOffset = roiOffset;
        candidate.angleRange = angleRange;
        candidates.push_back(candidate);
        // Once the budget is reached the loop stops, so contours later in findContours order are
        // never tested.
        if (candidates.size() >= budget) {
            break;
        }
    }
    return candidates;
}

// Single-class detection: fills detectedCenters and angleValue from the current settings and
// returns how many candidates were found.
int DetectorContour::Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overlay, cv::Mat& binary, cv::Point2f offset)
{
    // Without a reference contour where one is required, the previous results are cleared and 0 is
    // returned.
    if (VisionRuntimePolicy::RequiresReferenceContour(useReferenceContour) && referenceContours.empty() &&
        !TryUseCachedReferenceContour() && !createOriginalContouresInternal(cv::Mat(), false)) {
        detectedCenters.clear();
        angleValue = 0;
        return 0;
    }
    // The filtered picture is taken as BGR; the HSV copy lives in a member buffer reused by each
    // call.
    cv::cvtColor(filtered, hsvBuffer, cv::COLOR_BGR2HSV);
    // Class id 1 whatever class is selected, and no practical candidate limit.
    const std::vector<DetectionCandidate> candidates = DetectConfigured(
        frame, hsvBuffer, overlay, binary, offset, 1, cv::Point(startX, startY), nullptr, nullptr, UINT_MAX);
    // Centres include the region start (startX, startY), so they are in frame coordinates.
    detectedCenters.clear();
    for (const DetectionCandidate& candidate : candidates) {
        detectedCenters.push_back(candidate.center);
    }
    // Only the first candidate's angle is kept; with no candidates the angle reads 0.
    angleValue = candidates.empty() ? 0 : candidates.front().angle;
    return static_cast<int>(candidates.size());
}

// Labels go onto the overlay in frame coordinates and onto the second picture in region
// coordinates, found by subtracting each candidate's roiOffset again.
void DetectorContour::DrawCandidateOverlayLabels(const std::vector<DetectionCandidate>& candidates, cv::Mat& overlay,
                                                 cv::Mat* second) const
{
    const bool drawSecond = second != nullptr && !second->empty();
    // Nothing to label, or no picture to label on.
    if (candidates.empty() || (overlay.empty() && !drawSecond)) {
        return;
    }
    for (const DetectionCandidate& candidate : candidates) {
        if (!overlay.empty()) {
            DrawLabels(overlay, candidate, candidate.center, candidate.tip);
        }
        if (drawSecond) {
            DrawLabels(*second, candidate,
                       ClampedPoint(static_cast<double>(candidate.center.x) - candidate.roiOffset.x,
                                    static_cast<double>(candidate.center.y) - candidate.roiOffset.y),
                       ClampedPoint(static_cast<double>(candidate.tip.x) - candidate.roiOffset.x,
                                    static_cast<double>(candidate.tip.y) - candidate.roiOffset.y));
        }
    }
}

// Keeps the contours whose match value against the first reference contour is below
// maxContourMatchValue, moving them out of the by-value argument; a reference that cannot be
// loaded, even after reloading settings, gives an empty result.
DetectorContour::Contours DetectorContour::MatchContours(Contours contours)
{
    if (referenceContours.empty() && !TryUseCachedReferenceContour() &&
        !createOriginalContouresInternal(cv::Mat(), true)) {
        Log::Out("no original Frame saved, Original contour created");
        return {};
    }
    Contours matching;
    for (Contour& contour : contours) {
        // A reference contour of fewer than 2 points lets nothing through.
        if (referenceContours[0].size() >= 2 && contour.size() >= 2 &&
            cv::matchShapes(referenceContours[0], contour, cv::CONTOURS_MATCH_I1, 0) < maxContourMatchValue) {
            matching.push_back(std::move(contour));
        }
    }
    return matching;
}

// Returns -1 when either contour has fewer than 2 points; CONTOURS_MATCH_I1 sums absolute
// differences, so a real value is never negative.
double DetectorContour::GetContourMatchValue(const Contour& contour) const
{
    if (referenceContours.empty() || referenceContours[0].size() < 2 || contour.size() < 2) {
        return -1;
    }
    return cv::matchShapes(referenceContours[0], contour, cv::CONTOURS_MATCH_I1, 0);
}

void DetectorContour::OutlineRecord::Clear()
{
    // The contour vector keeps its elements, so Add can reuse their point buffers on the next
    // pass.
    contourCount = 0;
    strokes.clear();
}

void DetectorContour::OutlineRecord::Add(const Contour& contour, const cv::Scalar& color, int thickness,
                                         cv::Point offset, bool onPreview)
{
    // Reuse the points buffer of an earlier pass where there is one.
    if (contourCount < contours.size()) {
        // assign reuses the capacity of the earlier pass's point buffer.
        contours[contourCount].assign(contour.begin(), contour.end());
    } else {
        contours.push_back(contour);
    }
    const std::size_t index = contourCount++;
    // The overlay stroke carries the region offset; the preview stroke has none, as the preview is
    // in region coordinates.
    strokes.push_back({index, Target::Overlay, color, thickness, offset});
    if (onPreview) {
        strokes.push_back({index, Target::Preview, color, thickness, cv::Point(0, 0)});
    }
}

void DetectorContour::OutlineRecord::Draw(Target target, cv::Mat& picture) const
{
    // Strokes are drawn in the order Add stored them, only those for the given target.
    for (const Stroke& stroke : strokes) {
        if (stroke.target == target) {
            cv::drawContours(picture, contours, static_cast<int>(stroke.contour), stroke.color, stroke.thickness,
                             cv::LINE_AA, cv::noArray(), 0, stroke.offset);
        }
    }
}
