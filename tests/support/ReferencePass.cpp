// The reference pass: the contour detection and its pictures in plain OpenCV calls.
#include "tests/support/ReferencePass.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using Contours = DetectorContour::Contours;

// At most this many contours per class become objects; contours rejected by the tests in Detect do
// not count.
constexpr unsigned kBudget = 10;
// Shown pictures narrower than this many columns are enlarged to it.
constexpr int kShownMinColumns = 960;
constexpr double kDegreesToRadians = 0.017453292519943295;

// The outline and label colours (B, G, R) by class id.
cv::Scalar ClassColor(int classId)
{
    // Ids outside 1 to 5 all share the fallback colour.
    static const cv::Scalar colors[5] = {cv::Scalar(0, 0, 255), cv::Scalar(0, 200, 0), cv::Scalar(255, 140, 0),
                                         cv::Scalar(0, 215, 255), cv::Scalar(255, 0, 255)};
    return classId >= 1 && classId <= 5 ? colors[classId - 1] : cv::Scalar(0, 255, 255);
}

// Truncates first, then keeps the sign of the value: TruncRem(-30.7, 180) is -30 and
// TruncRem(450.9, 360) is 90.
int TruncRem(double value, int divisor) { return static_cast<int>(std::fmod(std::trunc(value), divisor)); }

// Maps any count into 0..3, negative ones too: -1 gives 3 and 5 gives 1.
int QuarterTurns(int turns) { return ((turns % 4) + 4) % 4; }

// Half away from zero, in single precision as the shown pictures are scaled.
int Scaled(int value, float t) { return static_cast<int>(std::lround(static_cast<float>(value) * t)); }

// Scales each coordinate on its own.
cv::Point Scaled(const cv::Point& point, float t) { return cv::Point(Scaled(point.x, t), Scaled(point.y, t)); }

}  // namespace

// `contours` gets one list per class up front, and exactly one Reference is pushed per class,
// loaded or not, so both stay aligned index by index with settings.classes.
ReferencePass::ReferencePass(Settings given) : settings(std::move(given)), contours(settings.classes.size())
{
    for (const ClassSettings& c : settings.classes) {
        // The reference exactly as the training left it on disk.
        Reference r;
        // The loader reads the reference through the training's HSV range; only its first contour
        // is kept, and `loaded` is set only when that read succeeded and gave at least one
        // contour.
        if (!c.referencePath.empty()) {
            DetectorContour loader;
            loader.referenceContourPath = c.referencePath;
            loader.originalColorMinH = c.originalLower[0];
            loader.originalColorMinS = c.originalLower[1];
            loader.originalColorMinV = c.originalLower[2];
            loader.originalColorMaxH = c.originalUpper[0];
            loader.originalColorMaxS = c.originalUpper[1];
            loader.originalColorMaxV = c.originalUpper[2];
            loader.updateReferenceContourPaths();
            if (loader.createOriginalContouresInternal(cv::Mat(), false) && !loader.referenceContours.empty()) {
                r.contour = loader.referenceContours[0];
                r.area = std::fabs(cv::contourArea(r.contour));
                r.angle = loader.referenceAngle;
                r.binary = cv::imread(loader.referenceContourBinaryPath, cv::IMREAD_GRAYSCALE);
                r.loaded = true;
            }
        }
        references.push_back(std::move(r));
    }
}

double ReferencePass::FullAngle(const DetectorContour::Contour& contour, const cv::Mat& mask,
                                const cv::Mat& referenceBinary, double referenceAngle, double turnDegrees,
                                DetectorContour& turner, AngleBuffers& buffers)
{
    // `a` is the working angle; `a0`, its truncated value, is the only amount the object picture
    // itself is turned by.
    const cv::RotatedRect box = cv::minAreaRect(contour);
    double a = turnDegrees + box.angle;
    const double a0 = std::trunc(a);
    buffers.filled.create(mask.size(), CV_8UC1);
    buffers.filled.setTo(0);
    // Filling the contour and masking it with `mask` isolates this object's own pixels, holes
    // included, from other objects in the mask.
    cv::drawContours(buffers.filled, Contours{contour}, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    cv::bitwise_and(buffers.filled, mask, buffers.object);
    cv::Mat turned;
    turner.rotateImage(buffers.object, static_cast<int>(a0), turned);
    // The 90 added for a wide box changes only the numeric angle, not the already turned picture.
    if (box.size.height < box.size.width) {
        a += 90;
    }
    const cv::Mat& ref = referenceBinary;
    // Unless both pictures are taller than wide or both wider than tall (a square on either side
    // counts as a mismatch), the object is turned a further 90 so its shape lies like the
    // reference's.
    if (!((turned.rows > turned.cols && ref.rows > ref.cols) || (turned.rows < turned.cols && ref.rows < ref.cols))) {
        turner.rotateImage(turned, 90, turned);
    }
    cv::resize(turned, buffers.sized, ref.size(), 0, 0, cv::INTER_LINEAR);
    cv::bitwise_and(buffers.sized, ref, buffers.hits);
    const int hits0 = cv::countNonZero(buffers.hits);
    // Overlap is counted twice, upright and turned 180; the turn with more overlapping pixels
    // picks the half, and a tie keeps the upright one.
    turner.rotateImage(turned, 180, turned);
    cv::resize(turned, buffers.sized, ref.size(), 0, 0, cv::INTER_LINEAR);
    cv::bitwise_and(buffers.sized, ref, buffers.hits);
    const int hits180 = cv::countNonZero(buffers.hits);
    // For example a = 30 and a reference angle of 10 give half = TruncRem(380, 180) = 20, and 200
    // when the turned overlap wins.
    const int half = TruncRem(a - referenceAngle + 360, 180);
    double result = hits0 < hits180 ? half + 180 : half;
    if (ref.rows != ref.cols) {
        // For an oblong reference, a half beyond 180 (reference taller) or 270 (wider) minus the
        // reference angle, or above 90 with no whole-degree turn, flips the result; with a taller
        // reference at angle 10 the limit is 170.
        const double limit = (ref.rows > ref.cols ? 180.0 : 270.0) - referenceAngle;
        if (limit < half || (half > 90 && a0 == 0)) {
            result += 180;
        }
    }
    return TruncRem(result, 360);
}

double ReferencePass::ClassAngle(const DetectorContour::Contour& contour, const cv::Mat& classMask,
                                 const Reference& reference)
{
    // An unloaded reference or a binary picture that failed to read gives -1 instead of an angle.
    if (!reference.loaded || reference.binary.empty()) {
        return -1;
    }
    // Each quarter turn of the rotation adds 90 degrees; a rotation of 5 adds 90.
    return FullAngle(contour, classMask, reference.binary, reference.angle, 90.0 * QuarterTurns(settings.rotation),
                     tools, angleBuffers);
}

void ReferencePass::Detect(const std::string& picturePath)
{
    // `found` is emptied before the empty check, so an unreadable file leaves no objects from the
    // previous pass.
    picture = cv::imread(picturePath, cv::IMREAD_COLOR);
    found.clear();
    if (picture.empty()) {
        return;
    }
    // The picture is only ever shrunk, keeping its proportions: 1920x1080 into bounds of 1280x720
    // gives s = 0.667 and 1280x720; each side stays at least 1.
    const double s = std::min(static_cast<double>(settings.bounds.width) / picture.cols,
                              static_cast<double>(settings.bounds.height) / picture.rows);
    if (s < 1) {
        const cv::Size fitted(std::max(1, static_cast<int>(std::lround(picture.cols * s))),
                              std::max(1, static_cast<int>(std::lround(picture.rows * s))));
        cv::resize(picture, picture, fitted, 0, 0, cv::INTER_AREA);
    }
    workingSize = picture.size();
    // Indexed by k - 1: one quarter turn is clockwise, two a half turn, three counterclockwise.
    static const cv::RotateFlags turns[3] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
    const int k = QuarterTurns(settings.rotation);
    if (k > 0) {
        cv::rotate(picture, picture, turns[k - 1]);
    }
    // Each value becomes |value * contrast + brightness|, saturated to 0..255.
    cv::convertScaleAbs(picture, picture, settings.contrast, settings.brightness);
    if (settings.blurFactor > 0) {
        // The factor made odd.
        const int side = settings.blurFactor % 2 == 0 ? settings.blurFactor + 1 : settings.blurFactor;
        // A factor of 4 gives a 5x5 kernel; a sigma of 0 lets OpenCV derive it from the kernel
        // size.
        cv::GaussianBlur(picture, picture, cv::Size(side, side), 0, 0);
    }
    const cv::Rect whole(0, 0, picture.cols, picture.rows);
    // The class region is clipped to the picture; contours, masks and centres are in region
    // coordinates until 475 shifts them.
    region = settings.classRegion.empty() ? whole : (settings.classRegion & whole);
    cv::cvtColor(picture(region), hsv, cv::COLOR_BGR2HSV);

    bool selectedFound = false;
    for (std::size_t ci = 0; ci < settings.classes.size(); ++ci) {
        const ClassSettings& c = settings.classes[ci];
        const Reference& reference = references[ci];
        // The selected class's mask is kept for its picture.
        const bool selected = c.classId == settings.selectedClassId;
        selectedFound = selectedFound || selected;
        // Other classes reuse `mask`, overwritten class by class; when several classes carry the
        // selected id, the last one's mask is kept.
        cv::Mat& classMask = selected ? selectedMask : mask;
        cv::inRange(hsv, c.lower, c.upper, classMask);
        Contours& list = contours[ci];
        // RETR_LIST returns every contour, holes too, with no hierarchy; CHAIN_APPROX_NONE keeps
        // every boundary point.
        cv::findContours(classMask, list, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        unsigned taken = 0;
        for (std::size_t i = 0; i < list.size() && taken < kBudget; ++i) {
            const double area = std::fabs(cv::contourArea(list[i]));
            // The bounds are inclusive: an area equal to minArea or maxArea passes.
            if (c.filterByArea && (area < c.minArea || area > c.maxArea)) {
                continue;
            }
            double match = -1;
            if (c.testContours) {
                // The shape test needs a loaded reference and two points on each side; otherwise
                // the contour is skipped, so a class without a reference finds nothing while it
                // tests shapes.
                if (!reference.loaded || reference.contour.size() < 2 || list[i].size() < 2) {
                    continue;
                }
                match = cv::matchShapes(reference.contour, list[i], cv::CONTOURS_MATCH_I1, 0);
                // Accepts a match in [0, maxMatchValue); written negated so that a NaN is rejected
                // too.
                if (!(match >= 0 && match < c.maxMatchValue)) {
                    continue;
                }
            }
            const cv::Moments m = cv::moments(list[i], false);
            // A contour of zero area has no centroid and would divide by zero.
            if (m.m00 == 0) {
                continue;
            }
            Found f;
            f.classId = c.classId;
            f.classIndex = ci;
            f.contour = i;
            // The centroid is truncated toward zero by the int casts.
            const cv::Point inRegion(static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00));
            f.center = inRegion + region.tl();
            f.matchValue = match;
            f.area = area;
            // Percent of the reference's linear size: area 400 against a reference of 100 gives
            // 200; -1 when either area is not positive.
            f.sizeRatio = reference.area > 0 && area > 0 ? 100.0 * std::sqrt(area / reference.area) : -1;
            // Range 0 always gives angle 0; range 360 gives -1 when the class has no usable
            // reference.
            f.angle = c.angleRange == 360 ? ClassAngle(list[i], classMask, reference) : 0;
            // The grip offset turned by the angle, negated while the picture is turned crosswise to the calibration.
            double ox = c.gripOffset.x;
            double oy = c.gripOffset.y;
            // With calibration rotation 0, rotations 1 and 3 negate the offset and 2 does not.
            if (QuarterTurns(settings.calibRotation) % 2 != k % 2) {
                ox = -ox;
                oy = -oy;
            }
            // The offset is turned by 360 minus the object's angle, so angle 0 leaves it in place;
            // each coordinate is truncated toward zero and the tip is the centre plus it.
            const double theta = (360.0 - f.angle) * kDegreesToRadians;
            const cv::Point grip(static_cast<int>(std::trunc(ox * std::cos(theta) + oy * std::sin(theta))),
                                 static_cast<int>(std::trunc(oy * std::cos(theta) - ox * std::sin(theta))));
            f.tip = f.center + grip;
            found.push_back(f);
            ++taken;
        }
    }
    // With no class carrying the selected id, Mask() is an all-zero picture of the region's size
    // instead of one left from an earlier pass.
    if (!selectedFound) {
        selectedMask = cv::Mat::zeros(region.size(), CV_8UC1);
    }
}

float ReferencePass::Enlargement() const
{
    // A 640-column picture gives 1.5; at 960 columns or more the answer is 0, meaning the pictures
    // keep their size.
    return picture.cols < kShownMinColumns ? static_cast<float>(kShownMinColumns) / static_cast<float>(picture.cols)
                                           : 0.0f;
}

void ReferencePass::Outlines(cv::Mat& target, cv::Point offset, int thickness) const
{
    // Each object's contour is drawn from its class's list by index; `offset` moves region
    // coordinates into the target's.
    for (const Found& f : found) {
        cv::drawContours(target, contours[f.classIndex], static_cast<int>(f.contour), ClassColor(f.classId), thickness,
                         cv::LINE_AA, cv::noArray(), 0, offset);
    }
}

std::vector<DetectorContour::DetectionCandidate> ReferencePass::Labels(float t) const
{
    std::vector<DetectorContour::DetectionCandidate> labels;
    for (const Found& f : found) {
        const ClassSettings& c = settings.classes[f.classIndex];
        DetectorContour::DetectionCandidate label;
        label.classId = f.classId;
        // With t > 0, positions are scaled like the enlarged picture so labels land on their
        // objects; with t = 0 they stay as found.
        label.center = t > 0 ? Scaled(f.center, t) : f.center;
        label.tip = t > 0 ? Scaled(f.tip, t) : f.tip;
        label.roiOffset = t > 0 ? Scaled(region.tl(), t) : region.tl();
        label.angle = f.angle;
        label.area = f.area;
        label.testContours = c.testContours;
        label.angleRange = c.angleRange;
        labels.push_back(label);
    }
    return labels;
}

cv::Mat ReferencePass::Overview()
{
    // Frame and outlines are drawn at working size before the enlargement, and the labels after
    // it, so the lettering is not scaled with the picture.
    cv::Mat overview = picture.clone();
    if (overview.empty()) {
        return overview;
    }
    // The filter's region frame, just outside the region.
    const cv::Rect frame =
        settings.filterRegion.empty() ? cv::Rect(0, 0, overview.cols, overview.rows) : settings.filterRegion;
    cv::rectangle(overview, cv::Point(frame.x - 2, frame.y - 2),
                  cv::Point(frame.x + frame.width + 2, frame.y + frame.height + 2), cv::Scalar(0, 0, 0), 2, cv::LINE_8);
    Outlines(overview, region.tl(), DetectorContour::OverlayLineThickness(overview.cols));
    const float t = Enlargement();
    if (t > 0) {
        cv::resize(overview, overview, cv::Size(Scaled(overview.cols, t), Scaled(overview.rows, t)), 0, 0,
                   cv::INTER_CUBIC);
    }
    tools.DrawCandidateOverlayLabels(Labels(t), overview, nullptr);
    return overview;
}

cv::Mat ReferencePass::Filtered()
{
    if (picture.empty()) {
        return cv::Mat();
    }
    // The cut is in region coordinates already, so the outlines need no offset.
    cv::Mat cut = picture(region).clone();
    // The outline thickness follows the overview's width.
    Outlines(cut, cv::Point(0, 0), DetectorContour::OverlayLineThickness(picture.cols));
    const float t = Enlargement();
    if (t > 0) {
        cv::resize(cut, cut, cv::Size(Scaled(cut.cols, t), Scaled(cut.rows, t)), 0, 0, cv::INTER_CUBIC);
    }
    cv::Mat none;
    // The labels go onto the cut, given through the pointer, while the first picture passed stays
    // empty.
    tools.DrawCandidateOverlayLabels(Labels(t), none, &cut);
    return cut;
}

cv::Mat ReferencePass::ShownCut() const
{
    if (picture.empty()) {
        return cv::Mat();
    }
    // The same cut and enlargement as Filtered, without outlines and labels.
    cv::Mat cut = picture(region).clone();
    const float t = Enlargement();
    if (t > 0) {
        cv::resize(cut, cut, cv::Size(Scaled(cut.cols, t), Scaled(cut.rows, t)), 0, 0, cv::INTER_CUBIC);
    }
    return cut;
}

std::vector<unsigned char> ReferencePass::Encoded(const cv::Mat& shown) const
{
    std::vector<unsigned char> bytes;
    // The quality comes from the settings, 70 unless set otherwise.
    cv::imencode(".jpg", shown, bytes, {cv::IMWRITE_JPEG_QUALITY, settings.jpegQuality});
    return bytes;
}
