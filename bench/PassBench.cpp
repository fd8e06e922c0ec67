// Times the detection pass of the real vision task in simulation mode against a
// minimal pipeline that makes the result-defining OpenCV calls once each, after
// checking that both give the same snapshot and the same shown pictures.
//
// Usage: PassBench [iterations]   (prints medians, p95 and the two ratios per case)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/SyntheticScene.h"
#include "vision/DetectorContour.h"
#include "vision/Log.h"
#include "vision/VisionRuntimePolicy.h"
#include "vision/VisionTask.h"

namespace {

using Clock = std::chrono::steady_clock;
using Contours = DetectorContour::Contours;

// The task's and the detector's own lines would only interrupt the table: the
// log is quiet while the benchmark runs, and its own lines are printed with
// the log's standard sink for a moment.
Log::Sink Quiet()
{
    return [](Log::Stream, const std::string&) {};
}

void Report(const std::string& line)
{
    const Log::Sink quiet = Log::SetSink(nullptr);
    Log::Out(line);
    Log::SetSink(quiet);
}

const char* const kScenePath = "./scene.bmp";
const int kSceneWidth = 1280;
const int kSceneHeight = 720;
const unsigned kBudget = 10;
const double kMatchLimit = 1.1;
const double kMinArea = 100;
const double kMaxArea = 100000;

// The five class colours (B, G, R) and their hues.
struct Hue {
    cv::Scalar color;
    int hue;
};
const Hue kHues[5] = {{cv::Scalar(0, 0, 255), 0},
                      {cv::Scalar(0, 255, 255), 30},
                      {cv::Scalar(0, 255, 0), 60},
                      {cv::Scalar(255, 255, 0), 90},
                      {cv::Scalar(255, 0, 0), 120}};

// The detector's outline colours by class id.
cv::Scalar OutlineColor(int classId)
{
    static const cv::Scalar colors[5] = {cv::Scalar(0, 0, 255), cv::Scalar(0, 200, 0), cv::Scalar(255, 140, 0),
                                         cv::Scalar(0, 215, 255), cv::Scalar(255, 0, 255)};
    return classId >= 1 && classId <= 5 ? colors[classId - 1] : cv::Scalar(0, 255, 255);
}

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

std::string ReferencePath(int classId)
{
    return classId == 1 ? "./Data/contourOrig.bmp" : "./Data/contourOrigClass" + std::to_string(classId) + ".bmp";
}

double HueLow(int hue) { return std::max(0, hue - 5); }
double HueHigh(int hue) { return hue + 5; }

// 5 hues, three notched bars each, on a ground of faint noise.
cv::Mat Scene()
{
    cv::Mat scene = SyntheticScene::Canvas(kSceneWidth, kSceneHeight);
    cv::RNG random(12345);
    cv::Mat noise(scene.size(), CV_8UC3);
    random.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(9));
    scene += noise;
    const double angles[3] = {23, 141, 262};
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < 3; ++i) {
            const cv::Point2f center(kSceneWidth / 5.0f * (c + 0.5f), kSceneHeight / 3.0f * (i + 0.5f));
            SyntheticScene::FillPolygon(scene, SyntheticScene::NotchedBar(center, 140, 48, angles[i] + 9 * c),
                                        kHues[c].color);
        }
    }
    return scene;
}

// Trains the reference contour of every class on one bar of its colour.
bool TrainReferences()
{
    for (int c = 0; c < 5; ++c) {
        cv::Mat training = SyntheticScene::Canvas(640, 360);
        SyntheticScene::FillPolygon(training, SyntheticScene::NotchedBar(cv::Point2f(320, 180), 140, 48, 17),
                                    kHues[c].color);
        DetectorContour trainer;
        trainer.referenceContourPath = ReferencePath(c + 1);
        trainer.colorMinH = HueLow(kHues[c].hue);
        trainer.colorMaxH = HueHigh(kHues[c].hue);
        trainer.colorMinS = 200;
        trainer.colorMinV = 200;
        if (!trainer.createOriginalContouresInternal(training, false)) {
            Report("training failed: " + trainer.trainingStatusText);
            return false;
        }
    }
    return true;
}

struct Case {
    std::string profile;
    int classes;
    int angleRange;
    int rotation;
    int blur;
};

std::string CaseName(const Case& c)
{
    std::string name = c.profile + ", " + std::to_string(c.classes) + " class" + (c.classes == 1 ? "" : "es") +
                       ", range " + std::to_string(c.angleRange);
    if (c.rotation != 0) {
        name += ", rotation " + std::to_string(c.rotation);
    }
    if (c.blur != 0) {
        name += ", blur " + std::to_string(c.blur);
    }
    return name;
}

void WriteSettings(const Case& c)
{
    SettingsFileBuilder builder;
    builder.Element("camera", {{"DetectorType", "Contour"}, {"Name", "bench"}, {"QualityProfile", c.profile}});
    const double marks[4][2] = {{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.26, 0.26}};
    SettingsFileBuilder::Attributes cam = {{"CalibRotation", "0"}, {"CoordinateSpace", "normalized"}};
    SettingsFileBuilder::Attributes rob = {{"PA", "180"}, {"PB", "0"}, {"PC", "90"}};
    for (int i = 0; i < 4; ++i) {
        const std::string p = "P" + std::to_string(i);
        cam.push_back({p + "x", Number(marks[i][0])});
        cam.push_back({p + "y", Number(marks[i][1])});
        rob.push_back({p + "x", Number(1000 * marks[i][0])});
        rob.push_back({p + "y", Number(1000 * marks[i][1])});
        rob.push_back({p + "z", "0"});
    }
    builder.Element("CamCalibrationPoints", cam);
    builder.Element("RobCalibrationPoints", rob);
    builder.Element("OffsetValues", {{"OffsetX", "0"}, {"OffsetY", "0"}, {"OffsetZ", "0"}, {"OffsetAngle", "0"}});
    builder.Element("FilterConfiguration", {{"Contrast", "1"},
                                            {"Brightness", "0"},
                                            {"GausBlur", c.blur > 0 ? "1" : "0"},
                                            {"GausBlurFactor", std::to_string(std::max(c.blur, 1))},
                                            {"InvertPicture", "0"},
                                            {"Rotation", std::to_string(c.rotation)},
                                            {"StartX", "0"},
                                            {"StartY", "0"},
                                            {"WidthX", "100000"},
                                            {"WidthY", "100000"},
                                            {"RemoveBackground", "0"}});
    builder.Element("ContourDetectorSettings");
    builder.Element("OriginalContourSettings");
    std::string classes;
    for (int id = 1; id <= 5; ++id) {
        const bool on = id <= c.classes;
        const int hue = kHues[id - 1].hue;
        const SettingsFileBuilder::Attributes contour = {{"ColorMinH", Number(HueLow(hue))},
                                                         {"ColorMinS", "200"},
                                                         {"ColorMinV", "200"},
                                                         {"ColorMaxH", Number(HueHigh(hue))},
                                                         {"ColorMaxS", "255"},
                                                         {"ColorMaxV", "255"},
                                                         {"TestContours", "1"},
                                                         {"MaxContourMatchValue", Number(kMatchLimit)},
                                                         {"FilterByArea", "1"},
                                                         {"MinArea", Number(kMinArea)},
                                                         {"MaxArea", Number(kMaxArea)},
                                                         {"AngleRange", std::to_string(c.angleRange)}};
        SettingsFileBuilder::Attributes original = {{"ColorMinH", Number(HueLow(hue))},
                                                    {"ColorMinS", "200"},
                                                    {"ColorMinV", "200"},
                                                    {"ColorMaxH", Number(HueHigh(hue))},
                                                    {"ColorMaxS", "255"},
                                                    {"ColorMaxV", "255"},
                                                    {"FilterByArea", "0"},
                                                    {"MinArea", "0"},
                                                    {"MaxArea", "15000"},
                                                    {"ContourRotation", "0"},
                                                    {"ReferenceContourPath", ReferencePath(id)}};
        const std::string inner =
            SettingsFileBuilder::ElementXml("OffsetValues", {{"OffsetX", "0"}, {"OffsetY", "0"}, {"OffsetZ", "0"}}) +
            SettingsFileBuilder::ElementXml("FilterConfiguration", {{"RemoveBackground", "0"}}) +
            SettingsFileBuilder::ElementXml("ContourDetectorSettings", contour) +
            SettingsFileBuilder::ElementXml("OriginalContourSettings", original);
        classes += SettingsFileBuilder::ElementXml("ObjectClass",
                                                   {{"ClassId", std::to_string(id)},
                                                    {"ClassName", "Class " + std::to_string(id)},
                                                    {"Enabled", on ? "1" : "0"},
                                                    {"UseReferenceContour", "1"},
                                                    {"HasContourSelection", "1"}},
                                                   inner);
    }
    builder.Element("ObjectClasses", {{"SelectedClassId", "1"}}, classes);
    builder.Element("RuntimeSettings", {{"RolloutMaxActiveClasses", "5"}});
    std::ofstream("tessara.xml") << builder.Xml();
}

// --- The minimal pipeline ---------------------------------------------------------

struct Reference {
    cv::Scalar lower;
    cv::Scalar upper;
    DetectorContour::Contour contour;
    double area = 0;
    double angle = 0;
    cv::Mat binary;
};

struct Found {
    int classId;
    std::size_t contour;
    cv::Point center;
    double angle;
    double sizeRatio;
    double matchValue;
    double area;
    double x, y, distance;
};

// Buffers kept from frame to frame.
struct Minimal {
    const Case& config;
    std::vector<Reference> references;
    VisionRuntimePolicy::CameraQualityProfileSettings profile;
    cv::Mat picture;
    cv::Mat hsv;
    cv::Mat mask;
    cv::Mat filled;
    cv::Mat object;
    cv::Mat sized;
    cv::Mat hits;
    std::vector<Contours> contours;  // per class
    std::vector<Found> found;
    DetectorContour tools;  // turning and labels only
    cv::Mat overview;
    std::vector<unsigned char> jpeg;

    explicit Minimal(const Case& c) : config(c), contours(5)
    {
        profile = VisionRuntimePolicy::GetCameraQualityProfileSettings(
            VisionRuntimePolicy::ParseCameraQualityProfile(c.profile));
        for (int id = 1; id <= c.classes; ++id) {
            // The reference exactly as the task's detector loads it from disk.
            const int hue = kHues[id - 1].hue;
            DetectorContour loader;
            loader.referenceContourPath = ReferencePath(id);
            loader.originalColorMinH = HueLow(hue);
            loader.originalColorMaxH = HueHigh(hue);
            loader.originalColorMinS = 200;
            loader.originalColorMinV = 200;
            loader.updateReferenceContourPaths();
            Reference r;
            if (loader.createOriginalContouresInternal(cv::Mat(), false) && !loader.referenceContours.empty()) {
                r.contour = loader.referenceContours[0];
            }
            r.lower = cv::Scalar(HueLow(hue), 200, 200, 0);
            r.upper = cv::Scalar(HueHigh(hue), 255, 255, 0);
            r.area = std::fabs(cv::contourArea(r.contour));
            r.angle = loader.referenceAngle;
            r.binary = cv::imread(loader.referenceContourBinaryPath, cv::IMREAD_GRAYSCALE);
            references.push_back(r);
        }
    }

    int TruncRem(double value, int divisor) { return static_cast<int>(std::fmod(std::trunc(value), divisor)); }

    double FullAngle(const DetectorContour::Contour& contour, const Reference& reference)
    {
        const cv::RotatedRect box = cv::minAreaRect(contour);
        double a = box.angle;
        const double a0 = std::trunc(a);
        filled.create(mask.size(), CV_8UC1);
        filled.setTo(0);
        cv::drawContours(filled, Contours{contour}, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        cv::bitwise_and(filled, mask, object);
        cv::Mat turned;
        tools.rotateImage(object, static_cast<int>(a0), turned);
        if (box.size.height < box.size.width) {
            a += 90;
        }
        const cv::Mat& ref = reference.binary;
        if (!((turned.rows > turned.cols && ref.rows > ref.cols) ||
              (turned.rows < turned.cols && ref.rows < ref.cols))) {
            tools.rotateImage(turned, 90, turned);
        }
        cv::resize(turned, sized, ref.size(), 0, 0, cv::INTER_LINEAR);
        cv::bitwise_and(sized, ref, hits);
        const int hits0 = cv::countNonZero(hits);
        tools.rotateImage(turned, 180, turned);
        cv::resize(turned, sized, ref.size(), 0, 0, cv::INTER_LINEAR);
        cv::bitwise_and(sized, ref, hits);
        const int hits180 = cv::countNonZero(hits);
        const int half = TruncRem(a - reference.angle + 360, 180);
        double result = hits0 < hits180 ? half + 180 : half;
        if (ref.rows != ref.cols) {
            const double limit = (ref.rows > ref.cols ? 180.0 : 270.0) - reference.angle;
            if (limit < half || (half > 90 && a0 == 0)) {
                result += 180;
            }
        }
        return TruncRem(result, 360);
    }

    // Read, fit, turn, adjust, blur, one HSV, per class threshold, contours and measures, ranking.
    void Detect()
    {
        picture = cv::imread(kScenePath, cv::IMREAD_COLOR);
        const double s = std::min(double(profile.width) / picture.cols, double(profile.height) / picture.rows);
        if (s < 1) {
            cv::resize(picture, picture,
                       cv::Size(int(std::lround(picture.cols * s)), int(std::lround(picture.rows * s))), 0, 0,
                       cv::INTER_AREA);
        }
        const int workW = picture.cols;
        const int workH = picture.rows;
        if (config.rotation == 1) {
            cv::rotate(picture, picture, cv::ROTATE_90_CLOCKWISE);
        }
        cv::convertScaleAbs(picture, picture, 1, 0);
        if (config.blur > 0) {
            cv::GaussianBlur(picture, picture, cv::Size(config.blur, config.blur), 0, 0);
        }
        cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
        found.clear();
        for (int id = 1; id <= config.classes; ++id) {
            const Reference& reference = references[static_cast<std::size_t>(id - 1)];
            cv::inRange(hsv, reference.lower, reference.upper, mask);
            Contours& list = contours[static_cast<std::size_t>(id - 1)];
            cv::findContours(mask, list, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
            unsigned taken = 0;
            for (std::size_t i = 0; i < list.size() && taken < kBudget; ++i) {
                const double area = std::fabs(cv::contourArea(list[i]));
                if (area < kMinArea || area > kMaxArea) {
                    continue;
                }
                const double match = cv::matchShapes(reference.contour, list[i], cv::CONTOURS_MATCH_I1, 0);
                if (!(match >= 0 && match < kMatchLimit)) {
                    continue;
                }
                const cv::Moments m = cv::moments(list[i], false);
                if (m.m00 == 0) {
                    continue;
                }
                Found f{id, i, cv::Point(int(m.m10 / m.m00), int(m.m01 / m.m00)), 0, 0, match, area, 0, 0, 0};
                f.sizeRatio = 100.0 * std::sqrt(area / reference.area);
                f.angle = config.angleRange == 360 ? FullAngle(list[i], reference) : 0;
                // Back into the calibration orientation, then the calibration's linear map.
                double px = f.center.x;
                double py = f.center.y;
                if (config.rotation == 1) {
                    const double dx = px - workH / 2.0;
                    const double dy = py - workW / 2.0;
                    px = dy + workW / 2.0;
                    py = -dx + workH / 2.0;
                }
                f.x = 1000.0 * px / workW;
                f.y = 1000.0 * py / workH;
                f.distance = std::sqrt(f.x * f.x + f.y * f.y);
                found.push_back(f);
                ++taken;
            }
        }
        foundInDetectorOrder = found;
        // The task's stable insertion sort; the tolerance makes the order intransitive.
        auto preferred = [](const Found& a, const Found& b) {
            VisionRuntimePolicy::RankedDetectionCandidate ra{true,      a.matchValue, a.distance,
                                                             a.classId, a.center.x,   a.center.y};
            VisionRuntimePolicy::RankedDetectionCandidate rb{true,      b.matchValue, b.distance,
                                                             b.classId, b.center.x,   b.center.y};
            return VisionRuntimePolicy::IsCandidatePreferred(ra, rb, 0.000001);
        };
        for (std::size_t i = 1; i < found.size(); ++i) {
            std::size_t j = i;
            while (j > 0 && preferred(found[i], found[j - 1])) {
                --j;
            }
            std::rotate(found.begin() + static_cast<std::ptrdiff_t>(j), found.begin() + static_cast<std::ptrdiff_t>(i),
                        found.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }

    // The shown overview: the filtered frame, outlines, enlargement, labels, JPEG.
    void RenderOverview()
    {
        picture.copyTo(overview);
        cv::rectangle(overview, cv::Point(-2, -2), cv::Point(overview.cols + 2, overview.rows + 2), cv::Scalar(0, 0, 0),
                      2, cv::LINE_8);
        const int thickness = DetectorContour::OverlayLineThickness(overview.cols);
        std::vector<DetectorContour::DetectionCandidate> labels;
        // Outlines in the detector's order: class by class, contour by contour.
        for (int id = 1; id <= config.classes; ++id) {
            for (const Found& f : foundInDetectorOrder) {
                if (f.classId != id) {
                    continue;
                }
                cv::drawContours(overview, contours[static_cast<std::size_t>(id - 1)], static_cast<int>(f.contour),
                                 OutlineColor(id), thickness, cv::LINE_AA, cv::noArray(), 0);
                DetectorContour::DetectionCandidate c;
                c.classId = id;
                c.center = c.tip = f.center;
                c.angle = f.angle;
                c.area = f.area;
                c.testContours = true;
                c.angleRange = config.angleRange;
                labels.push_back(c);
            }
        }
        if (overview.cols < 960) {
            const float t = 960.0f / static_cast<float>(overview.cols);
            auto round = [t](int v) { return static_cast<int>(std::round(static_cast<float>(v) * t)); };
            cv::resize(overview, overview, cv::Size(round(overview.cols), round(overview.rows)), 0, 0, cv::INTER_CUBIC);
            for (DetectorContour::DetectionCandidate& c : labels) {
                c.center = c.tip = cv::Point(round(c.center.x), round(c.center.y));
            }
        }
        tools.DrawCandidateOverlayLabels(labels, overview, nullptr);
        cv::imencode(".jpg", overview, jpeg, {cv::IMWRITE_JPEG_QUALITY, profile.previewJpegQuality});
    }

    std::vector<Found> foundInDetectorOrder;
};

// The live preview of the UI refresh: the picture fitted into a 640 x 480 canvas.
std::vector<unsigned char> Preview(const std::vector<unsigned char>& jpeg, int quality)
{
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
    if (decoded.empty()) {
        return {};
    }
    std::vector<unsigned char> out;
    if (decoded.cols == 640 && decoded.rows == 480) {
        return jpeg;
    }
    const double scale = std::min(640.0 / decoded.cols, 480.0 / decoded.rows);
    const int sw = std::clamp(static_cast<int>(std::lround(decoded.cols * scale)), 1, 640);
    const int sh = std::clamp(static_cast<int>(std::lround(decoded.rows * scale)), 1, 480);
    cv::Mat scaled;
    const int interpolation =
        std::min(double(sw) / decoded.cols, double(sh) / decoded.rows) < 1 ? cv::INTER_AREA : cv::INTER_CUBIC;
    cv::resize(decoded, scaled, cv::Size(sw, sh), 0, 0, interpolation);
    cv::Mat canvas(480, 640, decoded.type(), cv::Scalar(242, 242, 242));
    scaled.copyTo(canvas(cv::Rect((640 - sw) / 2, (480 - sh) / 2, sw, sh)));
    cv::imencode(".jpg", canvas, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return out;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double P95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b)); }

// Same best object, pose and class slots.
bool SameSnapshot(const DetectionSnapshot& s, const Minimal& m, std::string& why)
{
    if (m.found.empty()) {
        why = "minimal found nothing";
        return false;
    }
    const Found& best = m.found.front();
    if (!s.hasObject || s.classId != best.classId || !s.hasPosition) {
        why = "best object or position";
        return false;
    }
    if (!Near(s.x, best.x) || !Near(s.y, best.y) || !Near(s.z, 0) || !Near(s.score, best.sizeRatio)) {
        why = Format("pose (%.5f, %.5f) against (%.5f, %.5f)", s.x, s.y, best.x, best.y);
        return false;
    }
    const bool hasAngle = m.config.angleRange > 0 && best.angle >= 0;
    if (s.hasAngle != hasAngle || (hasAngle && s.angle != best.angle)) {
        why = "angle";
        return false;
    }
    for (int id = 1; id <= 5; ++id) {
        int count = 0;
        for (const Found& f : m.found) {
            count += f.classId == id ? 1 : 0;
        }
        count = std::min<int>(count, 10);
        if (s.classSlots[static_cast<std::size_t>(id - 1)].count != count && m.found.size() <= 10) {
            why = "class slot " + std::to_string(id);
            return false;
        }
    }
    return true;
}

bool RunCase(const Case& c, int iterations)
{
    WriteSettings(c);
    auto task = std::make_unique<VisionTask>();
    task->Init("Contour", "bench", 0, 0, true, kScenePath, "tessara.xml");
    const int quality = task->GetPreviewJpegQuality();

    Minimal minimal(c);
    std::vector<unsigned char> overview;
    std::vector<unsigned char> preview;
    auto passIteration = [&]() {
        task->EvaluatePicture();
        const auto pictures = task->CopyPictureMap();
        overview = pictures.at("overview");
        if (overview.empty()) {
            task->EncodePendingPicture("overview", overview);
        }
        preview = Preview(overview, quality);
    };
    auto minimalIteration = [&]() {
        minimal.Detect();
        minimal.RenderOverview();
        return Preview(minimal.jpeg, quality);
    };

    // Warm up, then check that both give the same result and pictures.
    std::vector<unsigned char> minimalPreview;
    for (int i = 0; i < 3; ++i) {
        passIteration();
        minimalPreview = minimalIteration();
    }
    std::string why;
    const bool sameSnapshot = SameSnapshot(task->GetDetectionSnapshot(), minimal, why);
    const bool sameOverview = overview == minimal.jpeg;
    const bool samePreview = preview == minimalPreview;

    std::vector<double> evaluate, detect, iteration, minimalPass;
    for (int i = 0; i < iterations; ++i) {
        Clock::time_point start = Clock::now();
        task->EvaluatePicture();
        evaluate.push_back(MillisecondsSince(start));
        start = Clock::now();
        minimal.Detect();
        detect.push_back(MillisecondsSince(start));
        start = Clock::now();
        passIteration();
        iteration.push_back(MillisecondsSince(start));
        start = Clock::now();
        minimalIteration();
        minimalPass.push_back(MillisecondsSince(start));
    }
    const double rSnapshot = Median(evaluate) / Median(detect);
    const double rIteration = Median(iteration) / Median(minimalPass);
    Report(CaseName(c) + ": " + std::to_string(minimal.found.size()) + " objects, snapshot " +
           (sameSnapshot ? "same" : "DIFFERENT (" + why + ")") + ", overview " + (sameOverview ? "same" : "DIFFERENT") +
           ", preview " + (samePreview ? "same" : "DIFFERENT"));
    Report(Format("  EvaluatePicture %.2f ms (p95 %.2f), minimal detection %.2f ms (p95 %.2f)", Median(evaluate),
                  P95(evaluate), Median(detect), P95(detect)));
    Report(Format("  pass iteration %.2f ms (p95 %.2f), minimal pass %.2f ms (p95 %.2f)", Median(iteration),
                  P95(iteration), Median(minimalPass), P95(minimalPass)));
    Report(Format("  R_snapshot %.2f, R_iteration %.2f", rSnapshot, rIteration));
    task.reset();
    return sameSnapshot && sameOverview && samePreview;
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;

    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-passbench-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        Log::Err("cannot create a working directory");
        return 1;
    }
    const std::filesystem::path previousDir = std::filesystem::current_path();
    std::filesystem::current_path(name.data());
    std::filesystem::create_directories("Data");
    cv::imwrite("./Data/NoCamera.bmp", SyntheticScene::Canvas(640, 480));
    cv::imwrite("./Data/CalibrationPicture.bmp", SyntheticScene::Canvas(640, 480));
    cv::imwrite(kScenePath, Scene());

    Log::SetSink(Quiet());
    bool ok = TrainReferences();
    Report("Detection pass in simulation, 15 notched bars in 5 hues, median of " + std::to_string(iterations) +
           " runs");
    std::vector<Case> cases;
    for (const char* profile : {"VeryLow", "Low", "Standard", "High"}) {
        for (const int classes : {1, 5}) {
            for (const int range : {0, 360}) {
                cases.push_back({profile, classes, range, 0, 0});
            }
        }
    }
    cases.push_back({"Standard", 5, 0, 1, 0});
    cases.push_back({"Standard", 5, 0, 0, 5});
    for (const Case& c : cases) {
        if (ok) {
            ok = RunCase(c, iterations) && ok;
        }
    }

    Log::SetSink(nullptr);
    std::filesystem::current_path(previousDir);
    std::error_code ignored;
    std::filesystem::remove_all(name.data(), ignored);
    return ok ? 0 : 1;
}
