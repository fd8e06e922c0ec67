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

#include "tests/support/ReferencePass.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/SyntheticScene.h"
#include "vision/DetectorContour.h"
#include "vision/Log.h"
#include "vision/VisionRuntimePolicy.h"
#include "vision/VisionTask.h"

namespace {

using Clock = std::chrono::steady_clock;

// The task's and the detector's own lines would only interrupt the table: the
// log is quiet while the benchmark runs, and its own lines are printed with
// the log's standard sink for a moment.
Log::Sink Quiet()
{
    // A sink that discards every line of either stream.
    return [](Log::Stream, const std::string&) {};
}

// Setting a null sink reinstates the log's standard sink and hands back the quiet one, which is
// put back after the single line.
void Report(const std::string& line)
{
    const Log::Sink quiet = Log::SetSink(nullptr);
    Log::Out(line);
    Log::SetSink(quiet);
}

// Written once in main, then read by the task as its simulation image and by the minimal pipeline
// as its input.
const char* const kScenePath = "./scene.bmp";
const int kSceneWidth = 1280;
const int kSceneHeight = 720;
// The match limit, shared by the settings file and the minimal pipeline's class settings.
const double kMatchLimit = 1.1;
// Area bounds, written to the settings file and given to the minimal pipeline alike.
const double kMinArea = 100;
const double kMaxArea = 100000;

// The five class colours (B, G, R) and their hues.
struct Hue {
    cv::Scalar color;
    int hue;
};
// Hues use OpenCV's 8-bit HSV scale of 0 to 180, where red, yellow, green, cyan and blue lie at 0,
// 30, 60, 90 and 120.
const Hue kHues[5] = {{cv::Scalar(0, 0, 255), 0},
                      {cv::Scalar(0, 255, 255), 30},
                      {cv::Scalar(0, 255, 0), 60},
                      {cv::Scalar(255, 255, 0), 90},
                      {cv::Scalar(255, 0, 0), 120}};

// %.17g prints enough digits for the double to read back unchanged from the settings file.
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

// Class 1 uses the plain name, other classes a numbered one, e.g. class 3 gives
// ./Data/contourOrigClass3.bmp.
std::string ReferencePath(int classId)
{
    return classId == 1 ? "./Data/contourOrig.bmp" : "./Data/contourOrigClass" + std::to_string(classId) + ".bmp";
}

// A band of five either side, clamped at 0: red gives 0 to 5, green 55 to 65.
double HueLow(int hue) { return std::max(0, hue - 5); }
double HueHigh(int hue) { return hue + 5; }

// 5 hues, three notched bars each, on a ground of faint noise.
cv::Mat Scene()
{
    // The fixed seed makes the noise, and so the scene, the same in every run; adding it saturates
    // at 255.
    cv::Mat scene = SyntheticScene::Canvas(kSceneWidth, kSceneHeight);
    cv::RNG random(12345);
    cv::Mat noise(scene.size(), CV_8UC3);
    random.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(9));
    // The noise per channel is drawn uniformly from [0, 9).
    scene += noise;
    const double angles[3] = {23, 141, 262};
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < 3; ++i) {
            // Column c is the class, row i the copy, e.g. c = 0, i = 0 gives the centre (128,
            // 120).
            const cv::Point2f center(kSceneWidth / 5.0f * (c + 0.5f), kSceneHeight / 3.0f * (i + 0.5f));
            // Angles are shifted by 9 per class, e.g. class 3 in row 1 is drawn at 141 + 18 = 159.
            SyntheticScene::FillPolygon(scene, SyntheticScene::NotchedBar(center, 140, 48, angles[i] + 9 * c),
                                        kHues[c].color);
        }
    }
    return scene;
}

// Trains the reference contour of every class on one bar of its colour.
bool TrainReferences()
{
    // All five references are trained whatever the case, so every class path named in the settings
    // file exists.
    for (int c = 0; c < 5; ++c) {
        cv::Mat training = SyntheticScene::Canvas(640, 360);
        SyntheticScene::FillPolygon(training, SyntheticScene::NotchedBar(cv::Point2f(320, 180), 140, 48, 17),
                                    kHues[c].color);
        DetectorContour trainer;
        trainer.referenceContourPath = ReferencePath(c + 1);
        trainer.colorMinH = HueLow(kHues[c].hue);
        trainer.colorMaxH = HueHigh(kHues[c].hue);
        trainer.colorMinS = 200;
        // Saturation and value start at 200 as in the settings file; the upper bounds stay at the
        // trainer's own values.
        trainer.colorMinV = 200;
        if (!trainer.createOriginalContouresInternal(training, false)) {
            Report("training failed: " + trainer.trainingStatusText);
            return false;
        }
    }
    return true;
}

// One benchmark configuration: quality profile name, number of enabled classes, angle range, and
// the rotation and blur filter values.
struct Case {
    std::string profile;
    int classes;
    int angleRange;
    int rotation;
    int blur;
};

// Short label for the report, e.g. "Standard, 5 classes, range 0, rotation 1".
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

// Writes tessara.xml into the working directory; RunCase passes that name to the task's Init.
void WriteSettings(const Case& c)
{
    SettingsFileBuilder builder;
    builder.Element("camera", {{"DetectorType", "Contour"}, {"Name", "bench"}, {"QualityProfile", c.profile}});
    // Four marks in normalized camera coordinates, each paired below with a robot point at 1000
    // times its value, so the map is a scale by 1000: (0.9, 0.1) goes to (900, 100).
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
    // Blur is switched on only for a positive factor, and the factor written is at least 1.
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
    // All five classes are written, but only the first c.classes are enabled, each pointing at the
    // reference TrainReferences wrote.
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
        // Per-class child elements nested inside each ObjectClass element.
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
    // A temporary stream, flushed and closed at the end of this statement, before the task reads
    // the file.
    std::ofstream("tessara.xml") << builder.Xml();
}

// --- The minimal pipeline ---------------------------------------------------------

// An object of the minimal pipeline and its pose by the calibration's linear map.
struct Found {
    // The detected object plus its robot-space pose and its distance from the map's origin.
    ReferencePass::Found object;
    double x, y, distance;
};

// The reference pass of the settings above, with the pose and the ranking of the task.
struct Minimal {
    // Refers to the caller's Case, which must outlive this object.
    const Case& config;
    VisionRuntimePolicy::CameraQualityProfileSettings profile;
    ReferencePass reference;
    std::vector<Found> found;
    std::vector<unsigned char> jpeg;

    // Maps a case to the reference pass's settings: output size and JPEG quality come from the
    // quality profile, and only enabled classes are added.
    static ReferencePass::Settings SettingsOf(const Case& c,
                                              const VisionRuntimePolicy::CameraQualityProfileSettings& profile)
    {
        ReferencePass::Settings settings;
        settings.bounds = cv::Size(profile.width, profile.height);
        settings.jpegQuality = profile.previewJpegQuality;
        settings.rotation = c.rotation;
        settings.blurFactor = c.blur;
        for (int id = 1; id <= c.classes; ++id) {
            const int hue = kHues[id - 1].hue;
            ReferencePass::ClassSettings k;
            k.classId = id;
            k.lower = k.originalLower = cv::Scalar(HueLow(hue), 200, 200, 0);
            k.upper = k.originalUpper = cv::Scalar(HueHigh(hue), 255, 255, 0);
            k.filterByArea = true;
            k.minArea = kMinArea;
            k.maxArea = kMaxArea;
            k.testContours = true;
            k.maxMatchValue = kMatchLimit;
            k.angleRange = c.angleRange;
            k.referencePath = ReferencePath(id);
            settings.classes.push_back(k);
        }
        return settings;
    }

    // Members are initialised in declaration order, so profile is ready before reference is built
    // from it.
    explicit Minimal(const Case& c)
        : config(c), profile(VisionRuntimePolicy::GetCameraQualityProfileSettings(
                         VisionRuntimePolicy::ParseCameraQualityProfile(c.profile))),
          reference(SettingsOf(c, profile))
    {
    }

    // The reference detection, then each object back into the calibration
    // orientation and through the calibration's linear map, and the ranking.
    void Detect()
    {
        // Runs the reference detection on the scene file, then converts each object's centre to a
        // pose.
        reference.Detect(kScenePath);
        const int workW = reference.WorkingSize().width;
        const int workH = reference.WorkingSize().height;
        found.clear();
        for (const ReferencePass::Found& object : reference.Objects()) {
            double px = object.center.x;
            double py = object.center.y;
            // Turns a point from the rotated working picture back, e.g. workW 1280, workH 720:
            // (100, 200) gives dx -260, dy -440, and so (200, 620).
            if (config.rotation == 1) {
                const double dx = px - workH / 2.0;
                const double dy = py - workW / 2.0;
                px = dy + workW / 2.0;
                py = -dx + workH / 2.0;
            }
            // The linear map of the settings file: x = 1000 * px / workW, e.g. 640 of 1280 gives
            // 500; z stays 0.
            Found f{object, 1000.0 * px / workW, 1000.0 * py / workH, 0};
            f.distance = std::sqrt(f.x * f.x + f.y * f.y);
            found.push_back(f);
        }
        // The task's stable insertion sort; the tolerance makes the order intransitive.
        auto preferred = [](const Found& a, const Found& b) {
            VisionRuntimePolicy::RankedDetectionCandidate ra{
                true, a.object.matchValue, a.distance, a.object.classId, a.object.center.x, a.object.center.y};
            VisionRuntimePolicy::RankedDetectionCandidate rb{
                true, b.object.matchValue, b.distance, b.object.classId, b.object.center.x, b.object.center.y};
            // 0.000001 is the comparison tolerance passed to the ranking.
            return VisionRuntimePolicy::IsCandidatePreferred(ra, rb, 0.000001);
        };
        // For each element, scans left while it is preferred to its predecessor; rotate then moves
        // it to slot j and shifts the skipped elements one place right, so ties keep their order.
        for (std::size_t i = 1; i < found.size(); ++i) {
            std::size_t j = i;
            while (j > 0 && preferred(found[i], found[j - 1])) {
                --j;
            }
            std::rotate(found.begin() + static_cast<std::ptrdiff_t>(j), found.begin() + static_cast<std::ptrdiff_t>(i),
                        found.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }

    // The shown overview as JPEG.
    void RenderOverview() { jpeg = reference.Encoded(reference.Overview()); }
};

// The live preview of the UI refresh: the picture fitted into a 640 x 480 canvas.
std::vector<unsigned char> Preview(const std::vector<unsigned char>& jpeg, int quality)
{
    // An undecodable or empty input yields an empty preview.
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
    if (decoded.empty()) {
        return {};
    }
    std::vector<unsigned char> out;
    // A picture already 640 x 480 is returned byte for byte, without re-encoding.
    if (decoded.cols == 640 && decoded.rows == 480) {
        return jpeg;
    }
    // Fits by the tighter axis, e.g. 1280 x 720 gives scale 0.5, so 640 x 360 centred 60 rows down
    // on the canvas.
    const double scale = std::min(640.0 / decoded.cols, 480.0 / decoded.rows);
    const int sw = std::clamp(static_cast<int>(std::lround(decoded.cols * scale)), 1, 640);
    const int sh = std::clamp(static_cast<int>(std::lround(decoded.rows * scale)), 1, 480);
    cv::Mat scaled;
    // INTER_AREA when shrinking, INTER_CUBIC when enlarging.
    const int interpolation =
        std::min(double(sw) / decoded.cols, double(sh) / decoded.rows) < 1 ? cv::INTER_AREA : cv::INTER_CUBIC;
    cv::resize(decoded, scaled, cv::Size(sw, sh), 0, 0, interpolation);
    // The margin colour is 242 in every channel, in the decoded picture's type.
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

// Index min(n - 1, n * 95 / 100), e.g. 31 values give index 29 and a single value index 0.
double P95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Relative tolerance 1e-4 once |b| exceeds 1, absolute below it, e.g. b = 500 allows 0.05.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b)); }

// Same best object, pose and class slots.
bool SameSnapshot(const DetectionSnapshot& s, const Minimal& m, std::string& why)
{
    if (m.found.empty()) {
        why = "minimal found nothing";
        return false;
    }
    const Found& best = m.found.front();
    if (!s.hasObject || s.classId != best.object.classId || !s.hasPosition) {
        why = "best object or position";
        return false;
    }
    // The snapshot's score is checked against the size ratio and its z against 0.
    if (!Near(s.x, best.x) || !Near(s.y, best.y) || !Near(s.z, 0) || !Near(s.score, best.object.sizeRatio)) {
        why = Format("pose (%.5f, %.5f) against (%.5f, %.5f)", s.x, s.y, best.x, best.y);
        return false;
    }
    // An angle is expected only for a non-zero range and a non-negative computed angle, and it
    // must then match exactly.
    const bool hasAngle = m.config.angleRange > 0 && best.object.angle >= 0;
    if (s.hasAngle != hasAngle || (hasAngle && s.angle != best.object.angle)) {
        why = "angle";
        return false;
    }
    // Per-class counts are capped at 10, and they are checked only when the minimal pipeline found
    // at most 10 objects in all.
    for (int id = 1; id <= 5; ++id) {
        int count = 0;
        for (const Found& f : m.found) {
            count += f.object.classId == id ? 1 : 0;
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
    // A new task for each case reads the settings just written, in simulation mode, on the scene
    // file.
    task->Init("Contour", "bench", 0, 0, true, kScenePath, "tessara.xml");
    // The task's own JPEG quality is used for both previews so their bytes can match.
    const int quality = task->GetPreviewJpegQuality();

    Minimal minimal(c);
    std::vector<unsigned char> overview;
    std::vector<unsigned char> preview;
    auto passIteration = [&]() {
        task->EvaluatePicture();
        const auto pictures = task->CopyPictureMap();
        overview = pictures.at("overview");
        // With an empty overview in the map, the task is asked to encode the pending picture
        // instead.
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
    // Warm-up; the comparisons below use the last round.
    for (int i = 0; i < 3; ++i) {
        passIteration();
        minimalPreview = minimalIteration();
    }
    std::string why;
    const bool sameSnapshot = SameSnapshot(task->GetDetectionSnapshot(), minimal, why);
    // Byte-for-byte JPEG comparison, so any pixel or encoder difference shows.
    const bool sameOverview = overview == minimal.jpeg;
    const bool samePreview = preview == minimalPreview;

    std::vector<double> evaluate, detect, iteration, minimalPass;
    // Each round times the bare evaluation, the bare minimal detection, then the full task
    // iteration and the full minimal pass, which evaluate and detect once more.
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
    // R_snapshot compares detection alone, R_iteration the whole pass including the preview; above
    // 1 the task is slower.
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
    // Released before the next case overwrites the settings file.
    task.reset();
    return sameSnapshot && sameOverview && samePreview;
}

}  // namespace

int main(int argc, char** argv)
{
    Log::QuietOpenCv();
    // Defaults to 31 runs; a non-numeric argument gives 0, which is raised to 1.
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
    // The trained references and the two blank 640 x 480 pictures live under Data in the temporary
    // directory.
    std::filesystem::create_directories("Data");
    cv::imwrite("./Data/NoCamera.bmp", SyntheticScene::Canvas(640, 480));
    cv::imwrite("./Data/CalibrationPicture.bmp", SyntheticScene::Canvas(640, 480));
    cv::imwrite(kScenePath, Scene());

    // Quiet for the whole run; only Report lines reach the standard sink.
    Log::SetSink(Quiet());
    // If training fails, ok is false and no case is run.
    bool ok = TrainReferences();
    Report("Detection pass in simulation, 15 notched bars in 5 hues, median of " + std::to_string(iterations) +
           " runs");
    std::vector<Case> cases;
    // Four profiles, two class counts and two ranges give 16 cases, plus the rotation and blur
    // cases below.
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
        // After the first failing case, the remaining cases are skipped.
        if (ok) {
            ok = RunCase(c, iterations) && ok;
        }
    }

    // Reinstates the standard sink before the directory is restored and removed.
    Log::SetSink(nullptr);
    std::filesystem::current_path(previousDir);
    std::error_code ignored;
    std::filesystem::remove_all(name.data(), ignored);
    return ok ? 0 : 1;
}
