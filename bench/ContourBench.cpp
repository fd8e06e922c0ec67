// Times the contour detection of one class on synthetic scenes with ten
// objects against a minimal function that makes only the OpenCV calls that
// define the result, once each, and checks that both find the same objects.
//
// Usage: ContourBench [iterations]   (prints medians and their ratio)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/ReferencePass.h"
#include "tests/support/SyntheticScene.h"
#include "vision/DetectorContour.h"
#include "vision/Log.h"

namespace {

using Clock = std::chrono::steady_clock;
using Contours = DetectorContour::Contours;

// Upper bound on objects per detection: Minimal stops at this count and DetectForClass gets it as
// its limit, and with ten bars in the scene a case passes only when exactly this many candidates
// come back.
const unsigned kBudget = 10;
// A contour is kept only when its matchShapes I1 value lies in [0, kMatchLimit); the profile's
// maxContourMatchValue is set to the same value so both sides filter alike.
const double kMatchLimit = 0.5;

// One object of the minimal function, holding the fields that Same compares exactly with a
// detection candidate.
struct Found {
    cv::Point center;
    double area;
    double matchValue;
    double sizeRatio;
    double angle;
};

// Always passes three doubles, so a format that uses fewer simply ignores the rest; the text is
// cut at 159 characters.
std::string Format(const char* format, double a, double b = 0, double c = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// What the minimal function knows beforehand: the class colour, the trained
// contour with its angle and area, and the decoded binary reference picture.
struct Reference {
    cv::Scalar lower;
    cv::Scalar upper;
    DetectorContour::Contour contour;
    double angle;
    double area;
    cv::Mat binary;
};

// Persistent pictures of the minimal function.
struct Buffers {
    cv::Mat hsv;
    cv::Mat mask;
    ReferencePass::AngleBuffers angle;
    Contours contours;
    DetectorContour turner;  // only for its turning operation
};

// With `overlay` and `preview` it also draws each object's outline on both,
// as the detection must for its pictures.
std::vector<Found> Minimal(const cv::Mat& scene, const Reference& reference, int angleRange, Buffers& b,
                           cv::Mat* overlay = nullptr, cv::Mat* preview = nullptr)
{
    // Each call starts empty; the pictures and contour list in `b` are reused, so repeated calls
    // allocate little.
    std::vector<Found> found;
    cv::cvtColor(scene, b.hsv, cv::COLOR_BGR2HSV);
    cv::inRange(b.hsv, reference.lower, reference.upper, b.mask);
    // RETR_LIST returns every contour, holes included, and CHAIN_APPROX_NONE keeps every boundary
    // point, which the moments and area below are computed from.
    cv::findContours(b.mask, b.contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (std::size_t index = 0; index < b.contours.size(); ++index) {
        const DetectorContour::Contour& contour = b.contours[index];
        const double match = cv::matchShapes(reference.contour, contour, cv::CONTOURS_MATCH_I1, 0);
        // Written negated so that a NaN match is skipped too, since every comparison with NaN is
        // false.
        if (!(match >= 0 && match < kMatchLimit)) {
            continue;
        }
        const cv::Moments m = cv::moments(contour, false);
        // A zero m00 would divide by zero in the centroid below.
        if (m.m00 == 0) {
            continue;
        }
        const double area = std::fabs(cv::contourArea(contour));
        // A full angle is computed only for a 360 range; any other range reports 0.
        const double angle = angleRange == 360 ? ReferencePass::FullAngle(contour, b.mask, reference.binary,
                                                                          reference.angle, 0, b.turner, b.angle)
                                               : 0;
        if (overlay != nullptr && preview != nullptr) {
            // Line thickness is chosen from the overlay's width and used on both pictures.
            const int thickness = DetectorContour::OverlayLineThickness(overlay->cols);
            for (cv::Mat* picture : {overlay, preview}) {
                cv::drawContours(*picture, b.contours, static_cast<int>(index), cv::Scalar(0, 0, 255), thickness,
                                 cv::LINE_AA, cv::noArray(), 0);
            }
        }
        // The centroid is truncated to whole pixels; the size ratio is a percentage of the linear
        // size, e.g. an area four times the reference gives 100 * sqrt(4) = 200.
        found.push_back({cv::Point(static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00)), area, match,
                         100.0 * std::sqrt(area / reference.area), angle});
        // Stopping at the budget means findContours' order decides which objects are kept, so both
        // sides must meet contours in the same order to agree.
        if (found.size() >= kBudget) {
            break;
        }
    }
    return found;
}

// Exact, position-by-position equality: the same objects in a different order count as a mismatch.
bool Same(const std::vector<DetectorContour::DetectionCandidate>& candidates, const std::vector<Found>& found)
{
    if (candidates.size() != found.size()) {
        return false;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& c = candidates[i];
        const Found& f = found[i];
        if (c.center != f.center || c.area != f.area || c.matchValue != f.matchValue || c.sizeRatio != f.sizeRatio ||
            c.angle != f.angle) {
            return false;
        }
    }
    return true;
}

// Takes a copy so the caller's timings stay in run order; for an even count it returns the upper
// middle value, e.g. index 2 of 4, and main guarantees at least one run.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Elapsed steady-clock time as fractional milliseconds.
double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One scene size and angle range; false when the two disagree.
bool RunCase(int width, int height, int angleRange, int iterations)
{
    const cv::Scalar red = SyntheticScene::Red();
    const cv::Mat scene = SyntheticScene::TenBars(width, height, red);

    // Train the class on one bar of the scene's size.
    const float length = height / 2.0f * 0.55f;
    cv::Mat training = SyntheticScene::Canvas(width / 2, height / 2);
    SyntheticScene::FillPolygon(
        training, SyntheticScene::NotchedBar(cv::Point2f(width / 4.0f, height / 4.0f), length, length * 0.35f, 17),
        red);
    // One file per width so the two scene sizes do not share a reference; the path is relative to
    // the temporary working directory set up in main.
    const std::string path = "./ref" + std::to_string(width) + ".bmp";
    DetectorContour detector;
    detector.referenceContourPath = path;
    // The colour bounds read back from the detector below are whatever setColor and the training
    // leave in it.
    detector.setColor("red");
    // The training's own line would only interrupt the table.
    const Log::Sink previousSink = Log::SetSink([](Log::Stream, const std::string&) {});
    const bool trained = detector.createOriginalContouresInternal(training, false);
    Log::SetSink(previousSink);
    if (!trained) {
        Log::Err("training failed: " + detector.trainingStatusText);
        return false;
    }

    // The current and original colour bounds are set alike, from the trained detector, so the
    // profile starts unadjusted.
    DetectorContour::RuntimeClassProfile profile;
    profile.classId = 1;
    profile.useReferenceContour = true;
    profile.testContours = true;
    profile.maxContourMatchValue = kMatchLimit;
    profile.angleRange = angleRange;
    profile.colorMinH = profile.originalColorMinH = detector.colorMinH;
    profile.colorMaxH = profile.originalColorMaxH = detector.colorMaxH;
    profile.colorMinS = profile.originalColorMinS = detector.colorMinS;
    profile.colorMaxS = profile.originalColorMaxS = detector.colorMaxS;
    profile.colorMinV = profile.originalColorMinV = detector.colorMinV;
    profile.colorMaxV = profile.originalColorMaxV = detector.colorMaxV;
    profile.referenceContourPath = path;

    // Built from the trained detector's state: referenceContours.at(0) throws if training left no
    // contour, and the binary picture is the one training wrote to referenceContourBinaryPath.
    Reference reference{cv::Scalar(detector.colorMinH, detector.colorMinS, detector.colorMinV, 0),
                        cv::Scalar(detector.colorMaxH, detector.colorMaxS, detector.colorMaxV, 0),
                        detector.referenceContours.at(0),
                        detector.referenceAngle,
                        std::fabs(cv::contourArea(detector.referenceContours.at(0))),
                        cv::imread(detector.referenceContourBinaryPath, cv::IMREAD_GRAYSCALE)};
    Buffers buffers;

    // As in the detection pass: the overview as overlay, an accumulating
    // binary picture, the class picture as preview and the class mask.
    cv::Mat hsv;
    // The overlay and preview are never reset, so outlines pile up on the same pictures across
    // runs.
    cv::Mat overlay = scene.clone();
    cv::Mat binary;
    cv::Mat preview = scene.clone();
    cv::Mat classMask;
    std::vector<DetectorContour::DetectionCandidate> candidates;
    // The HSV conversion is inside the timed call because Minimal also converts on every call.
    auto detect = [&]() {
        cv::cvtColor(scene, hsv, cv::COLOR_BGR2HSV);
        candidates = detector.DetectForClass(profile, scene, scene, hsv, overlay, binary, cv::Point2f(0, 0),
                                             cv::Point(0, 0), &preview, &classMask, kBudget);
    };
    std::vector<Found> found;

    // Three warm-up rounds; only the last round's results are compared.
    for (int i = 0; i < 3; ++i) {
        detect();
        found = Minimal(scene, reference, angleRange, buffers);
    }
    const bool same = Same(candidates, found);

    std::vector<double> detectorTimes;
    std::vector<double> minimalTimes;
    std::vector<double> outlinedTimes;
    cv::Mat minimalOverlay = scene.clone();
    cv::Mat minimalPreview = scene.clone();
    // Each round times the detector, the bare minimal function and the minimal function with
    // drawing, always in that order.
    for (int i = 0; i < iterations; ++i) {
        Clock::time_point start = Clock::now();
        detect();
        detectorTimes.push_back(MillisecondsSince(start));
        start = Clock::now();
        // Reassigned every round, so the mismatch listing below shows the last timed round.
        found = Minimal(scene, reference, angleRange, buffers);
        minimalTimes.push_back(MillisecondsSince(start));
        start = Clock::now();
        Minimal(scene, reference, angleRange, buffers, &minimalOverlay, &minimalPreview);
        outlinedTimes.push_back(MillisecondsSince(start));
    }
    const double detectorMedian = Median(detectorTimes);
    const double minimalMedian = Median(minimalTimes);
    const double outlinedMedian = Median(outlinedTimes);
    Log::Out(std::to_string(width) + "x" + std::to_string(height) + " range " + std::to_string(angleRange) + ": " +
             std::to_string(candidates.size()) + " candidates, " + (same ? "same as minimal" : "DIFFERENT"));
    Log::Out(Format("  DetectForClass %.3f ms, minimal %.3f ms, ratio %.2f", detectorMedian, minimalMedian,
                    detectorMedian / minimalMedian));
    Log::Out(Format("  minimal with the outlines on overlay and preview %.3f ms, ratio %.2f", outlinedMedian,
                    detectorMedian / outlinedMedian));
    if (!same) {
        // Walks the longer of the two lists so surplus objects on either side are shown too.
        for (std::size_t i = 0; i < std::max(candidates.size(), found.size()); ++i) {
            std::string line = "  #" + std::to_string(i);
            if (i < candidates.size()) {
                line += Format(" detector (%.0f, %.0f) angle %.0f", candidates[i].center.x, candidates[i].center.y,
                               candidates[i].angle);
            }
            if (i < found.size()) {
                line +=
                    Format(" minimal (%.0f, %.0f) angle %.0f", found[i].center.x, found[i].center.y, found[i].angle);
            }
            Log::Err(line);
        }
    }
    // Agreement alone is not enough: all ten bars must have been found.
    return same && candidates.size() == kBudget;
}

}  // namespace

int main(int argc, char** argv)
{
    Log::QuietOpenCv();
    // A non-numeric argument makes atoi return 0, which is raised to 1; without an argument 101
    // runs are made.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 101;

    // The detector writes its reference pictures relative to the working directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-bench-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        Log::Err("cannot create a working directory");
        return 1;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(name.data());

    Log::Out("Contour detection of one class, ten objects, median of " + std::to_string(iterations) + " runs");
    bool ok = true;
    // Two scene sizes times two angle ranges give four cases.
    for (const cv::Size size : {cv::Size(960, 540), cv::Size(1280, 720)}) {
        for (const int range : {0, 360}) {
            // RunCase is called before `&& ok` so every case still runs after an earlier failure.
            ok = RunCase(size.width, size.height, range, iterations) && ok;
        }
    }

    // The previous directory is restored before the temporary one is removed.
    std::filesystem::current_path(previous);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing; the result ignores it.
    std::filesystem::remove_all(name.data(), ignored);
    return ok ? 0 : 1;
}
