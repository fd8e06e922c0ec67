// Times the live preview of the UI refresh against the minimal OpenCV calls that define its bytes, and checks they are equal.
//
// Usage: PreviewBench [iterations]   (prints medians and their ratio per case)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/Vision2DApp.h"
#include "tests/support/SyntheticScene.h"
#include "vision/Log.h"

// The bench's own access to the application object (the friend's name).
class Vision2DAppTestAccess {
public:
    // Writes the app's selectedPicture field directly; the refresh then previews the picture-map
    // entry with this name.
    static void Select(Vision2DApp& app, const std::string& name) { app.selectedPicture = name; }
    // Returns a copy of the JPEG bytes the app last stored in shownPicture, which the loop
    // compares with MinimalPreview's output.
    static std::vector<unsigned char> Sent(Vision2DApp& app) { return app.shownPicture.jpegBytes; }
};

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// One benchmark configuration: picture is the picture-map key selected in the app, profile goes
// into the settings file's QualityProfile, grey selects the thresholded one-channel scene and
// nearest-neighbour scaling, and quality is both the encode quality and the one the task must
// report.
struct Case {
    const char* name;
    const char* picture;
    const char* profile;
    int width;
    int height;
    bool grey;
    int quality;
};

// Takes the samples by value, so sorting leaves the caller's vector untouched; for an even count
// it returns the upper of the two middle values, e.g. {1, 2, 3, 4} gives 3, and an empty vector
// would be indexed out of range, hence the caller's empty check.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Variants 0 and 1 differ in base colour, noise spread (20 against 21) and a horizontal mirror, so
// their JPEG encodings differ.
cv::Mat Scene(int width, int height, bool grey, int variant)
{
    cv::Mat scene =
        SyntheticScene::TenBars(width, height, variant == 0 ? SyntheticScene::Red() : SyntheticScene::Green());
    // randn refills every element with Gaussian noise of mean 60 and standard deviation 20 +
    // variant.
    cv::randn(scene, cv::Scalar::all(60), cv::Scalar::all(20 + variant));
    cv::Mat bars = SyntheticScene::TenBars(width, height, SyntheticScene::Yellow());
    // The per-channel maximum lays the yellow bars over the noise.
    scene = cv::max(scene, bars);
    if (variant != 0) {
        cv::flip(scene, scene, 1);
    }
    if (grey) {
        cv::Mat mask;
        cv::cvtColor(scene, mask, cv::COLOR_BGR2GRAY);
        // Grey values above 128 become 255 and the rest 0, giving a one-channel binary picture.
        cv::threshold(mask, mask, 128, 255, cv::THRESH_BINARY);
        return mask;
    }
    return scene;
}

// The preview with nothing but the calls that define its bytes.
Bytes MinimalPreview(const Bytes& stored, bool nearest, int quality)
{
    // IMREAD_UNCHANGED keeps a grey JPEG at one channel; it is widened to BGR so the three-channel
    // grey background below matches its type.
    cv::Mat decoded = cv::imdecode(stored, cv::IMREAD_UNCHANGED);
    if (decoded.channels() == 1) {
        cv::cvtColor(decoded, decoded, cv::COLOR_GRAY2BGR);
    }
    // Fits inside 640x480 keeping the aspect ratio: 960x540 gives min(0.667, 0.889) = 0.667, so
    // 640x360; 1280x720 gives 0.5 and also 640x360.
    const double scale = std::min(640.0 / decoded.cols, 480.0 / decoded.rows);
    const cv::Size size(static_cast<int>(std::lround(decoded.cols * scale)),
                        static_cast<int>(std::lround(decoded.rows * scale)));
    cv::Mat scaled;
    // Nearest-neighbour keeps a binary picture at 0 and 255; area averaging is used for the colour
    // scenes.
    cv::resize(decoded, scaled, size, 0, 0, nearest ? cv::INTER_NEAREST : cv::INTER_AREA);
    cv::Mat canvas(480, 640, decoded.type(), cv::Scalar(242, 242, 242));
    // Centres the scaled picture: for 640x360 the offset is (0, 60), leaving 60 grey rows above
    // and below.
    scaled.copyTo(canvas(cv::Rect((640 - size.width) / 2, (480 - size.height) / 2, size.width, size.height)));
    Bytes out;
    cv::imencode(".jpg", canvas, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return out;
}

void WriteSettings(const Case& c)
{
    // Relative to the temporary working directory; trunc replaces the previous case's settings
    // before the next app reads them through Init's last argument.
    std::ofstream file("tessara.xml", std::ios::trunc);
    file << "<?xml version=\"1.0\"?>\n<App><cam1><camera Simulation=\"1\" QualityProfile=\"" << c.profile
         << "\" width=\"" << c.width << "\" height=\"" << c.height << "\"/></cam1></App>\n";
}

}  // namespace

int main(int argc, char** argv)
{
    Log::QuietOpenCv();
    // A count below 5, including a non-numeric argument that atoi turns into 0, is raised to 5;
    // without an argument 60 iterations run.
    const int iterations = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    // The task's and the app's lines are not part of the measurement.
    Log::SetSink([](Log::Stream, const std::string&) {});
    const std::filesystem::path previous = std::filesystem::current_path();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created directory
    // used for the chdir and the final removal.
    char pattern[] = "/tmp/kestrix-preview-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    // From here every relative path (settings, sim.bmp, Data) resolves inside the temporary
    // directory.
    std::filesystem::current_path(pattern);
    std::filesystem::create_directories("Data");

    const Case cases[] = {
        {"overview 960x540 q70", "overview", "Standard", 960, 540, false, 70},
        {"overview 1280x720 q80", "overview", "High", 1280, 720, false, 80},
        {"binaryDetectionFrame 960x540 q70", "binaryDetectionFrame", "Standard", 960, 540, true, 70},
    };
    // OpenCV's first decodes, resizes and encodes pay for its start-up (thread pool, codec tables):
    // run every case's minimal preview a while first, so the first case's ratio measures the preview.
    for (const Case& c : cases) {
        Bytes stored;
        cv::imencode(".jpg", Scene(c.width, c.height, c.grey, 0), stored, {cv::IMWRITE_JPEG_QUALITY, c.quality});
        for (int i = 0; i < 20; ++i) {
            MinimalPreview(stored, c.grey, c.quality);
        }
    }
    // Set to 1 on any quality or byte mismatch and returned as the exit code; the remaining cases
    // still run.
    int status = 0;
    std::printf("%-34s %12s %12s %8s\n", "case", "preview ms", "minimal ms", "ratio");
    for (const Case& c : cases) {
        WriteSettings(c);
        cv::imwrite("sim.bmp", Scene(c.width, c.height, false, 0));
        Vision2DApp app("127.0.0.1:1");
        app.visionTask.Init("Contour", "bench", 0, 0, true, "./sim.bmp", "tessara.xml");
        // A profile that does not yield the case's quality would make the byte comparison
        // meaningless, so such a case is reported and skipped.
        if (app.visionTask.GetPreviewJpegQuality() != c.quality) {
            std::fprintf(stderr, "%s: the task's quality is %d\n", c.name, app.visionTask.GetPreviewJpegQuality());
            status = 1;
            continue;
        }
        Vision2DAppTestAccess::Select(app, c.picture);
        // Two pictures in turn, so that no refresh can resend the previous bytes.
        const Bytes stored[2] = {
            [&] {
                Bytes b;
                cv::imencode(".jpg", Scene(c.width, c.height, c.grey, 0), b, {cv::IMWRITE_JPEG_QUALITY, c.quality});
                return b;
            }(),
            [&] {
                Bytes b;
                cv::imencode(".jpg", Scene(c.width, c.height, c.grey, 1), b, {cv::IMWRITE_JPEG_QUALITY, c.quality});
                return b;
            }()};
        std::vector<double> previewMs;
        std::vector<double> minimalMs;
        const int warmUp = 3;
        for (int i = 0; i < iterations + warmUp; ++i) {
            const Bytes& picture = stored[i % 2];
            // setImages takes the map by move, so a fresh one is built on every iteration.
            std::map<std::string, Bytes> map{{c.picture, picture}};
            // Alternating which one runs first keeps cache effects out of the ratio.
            Bytes minimal;
            double minimalTime = 0;
            const auto runMinimal = [&] {
                const auto start = Clock::now();
                minimal = MinimalPreview(picture, c.grey, c.quality);
                minimalTime = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            };
            // Odd iterations run the minimal preview before the app, even ones after it.
            if (i % 2 == 1) {
                runMinimal();
            }
            // Only setImages and UpdateUI are inside the timed span.
            const auto t0 = Clock::now();
            app.setImages(std::move(map));
            app.UpdateUI();
            const auto t1 = Clock::now();
            if (i % 2 == 0) {
                runMinimal();
            }
            // Byte equality is checked on every iteration, warm-up included; the first difference
            // ends the case with status 1.
            if (Vision2DAppTestAccess::Sent(app) != minimal) {
                std::fprintf(stderr, "%s: the preview bytes differ from the minimal ones\n", c.name);
                status = 1;
                break;
            }
            // The first three iterations are checked but left out of the timings.
            if (i >= warmUp) {
                previewMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                minimalMs.push_back(minimalTime);
            }
        }
        // Empty when the very first iteration stopped on a mismatch, where Median would index an
        // empty vector.
        if (previewMs.empty()) {
            continue;
        }
        const double p = Median(previewMs);
        const double m = Median(minimalMs);
        // A ratio above 1 means the app's preview took longer than the minimal calls.
        std::printf("%-34s %12.3f %12.3f %8.2f\n", c.name, p, m, p / m);
    }

    // A pass leaves the shown entry pending; the refresh renders it through the task.
    {
        const Case& c = cases[0];
        WriteSettings(c);
        cv::imwrite("sim.bmp", Scene(c.width, c.height, false, 0));
        Vision2DApp app("127.0.0.1:1");
        app.visionTask.Init("Contour", "bench", 0, 0, true, "./sim.bmp", "tessara.xml");
        std::vector<double> refreshMs;
        for (int i = 0; i < iterations; ++i) {
            // Each iteration runs a pass and copies the task's picture map into the app; only the
            // following UpdateUI is timed.
            app.visionTask.EvaluatePicture();
            app.setImages(app.visionTask.CopyPictureMap());
            const auto t0 = Clock::now();
            app.UpdateUI();
            refreshMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::printf("%-34s %12.3f %12s %8s\n", "refresh after a pass (overview)", Median(refreshMs), "-", "-");
    }
    // The original directory is restored first, then the temporary one is removed with all its
    // contents.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(pattern);
    return status;
}
