// The UI refresh of each loop iteration: the live preview with the class rows, the cadence of the setting values, the camera accuracy.
#include "app/Vision2DApp.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/UiElementNames.h"
#include "app/Vision2DAppInternal.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/VisionRuntimePolicy.h"

namespace {

constexpr int kCanvasWidth = 640;
constexpr int kCanvasHeight = 480;
const cv::Scalar kCanvasColour(242, 242, 242);
constexpr std::uint64_t kChannelResetPeriod = 200;
constexpr std::uint64_t kValuesPeriod = 40;
constexpr std::uint64_t kEarlyValuesRefresh = 5;

// The digits after a "VmRSS:" style label: blanks skipped, up to the first
// other character; 0 without digits.
std::int64_t LeadingNumber(const std::string& line, std::size_t from)
{
    while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) {
        ++from;
    }
    std::int64_t value = 0;
    while (from < line.size() && line[from] >= '0' && line[from] <= '9') {
        value = value * 10 + (line[from] - '0');
        ++from;
    }
    return value;
}

std::string CountText(int count)
{
    if (count <= 0) {
        return "0 objects";
    }
    if (count == 1) {
        return "1 object";
    }
    if (count <= 10) {
        return std::to_string(count) + " objects";
    }
    return "10+ objects";
}

// Fills the canvas around the placed picture only; the picture covers the rest.
void FillCanvasBorder(cv::Mat& canvas, const PreviewPlacement& place)
{
    const int bottom = place.offsetY + place.scaledHeight;
    const int right = place.offsetX + place.scaledWidth;
    if (place.offsetY > 0) {
        canvas(cv::Rect(0, 0, kCanvasWidth, place.offsetY)).setTo(kCanvasColour);
    }
    if (bottom < kCanvasHeight) {
        canvas(cv::Rect(0, bottom, kCanvasWidth, kCanvasHeight - bottom)).setTo(kCanvasColour);
    }
    if (place.offsetX > 0) {
        canvas(cv::Rect(0, place.offsetY, place.offsetX, place.scaledHeight)).setTo(kCanvasColour);
    }
    if (right < kCanvasWidth) {
        canvas(cv::Rect(right, place.offsetY, kCanvasWidth - right, place.scaledHeight)).setTo(kCanvasColour);
    }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> ReadStatusMemory(const std::string& path)
{
    std::int64_t rss = -1;
    std::int64_t size = -1;
    std::ifstream file(path);
    if (!file) {
        return {rss, size};
    }
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            rss = LeadingNumber(line, 6);
        } else if (line.rfind("VmSize:", 0) == 0) {
            size = LeadingNumber(line, 7);
        }
    }
    return {rss, size};
}

std::pair<std::int64_t, std::int64_t> ReadProcSelfStatusMemory() { return ReadStatusMemory("/proc/self/status"); }

PreviewPlacement PlacePreview(int width, int height)
{
    const double scale =
        std::min(static_cast<double>(kCanvasWidth) / width, static_cast<double>(kCanvasHeight) / height);
    PreviewPlacement place;
    place.scaledWidth = std::clamp(static_cast<int>(std::lround(width * scale)), 1, kCanvasWidth);
    place.scaledHeight = std::clamp(static_cast<int>(std::lround(height * scale)), 1, kCanvasHeight);
    place.offsetX = (kCanvasWidth - place.scaledWidth) / 2;
    place.offsetY = (kCanvasHeight - place.scaledHeight) / 2;
    return place;
}

std::string BuildClassOverviewRowText(int classId, bool selected, bool enabled, const ClassDetectionSlot& slot)
{
    std::string row = selected ? "> " : "  ";
    row += "C" + std::to_string(classId);
    row += enabled ? " | on" : " | off";
    row += " | " + CountText(slot.count);
    row += " | ";
    if (!slot.found) {
        return row + "-";
    }
    row += "X:" + std::to_string(Numbers::RoundToInt(slot.x)) + " Y:" + std::to_string(Numbers::RoundToInt(slot.y));
    // A negative robot angle is valid; the flag says whether there is one.
    if (slot.hasAngle) {
        row += " A:" + std::to_string(Numbers::RoundToInt(slot.angle));
    }
    return row;
}

void Vision2DApp::setImages(const std::map<std::string, std::vector<unsigned char>>& pictures)
{
    std::lock_guard<std::mutex> lock(pictureMutex);
    pictureMap = pictures;
}

void Vision2DApp::setImages(std::map<std::string, std::vector<unsigned char>>&& pictures)
{
    std::lock_guard<std::mutex> lock(pictureMutex);
    pictureMap = std::move(pictures);
}

void Vision2DApp::UpdateUI()
{
    std::string chosen;
    std::vector<unsigned char> stored;
    bool reusable = false;
    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        if (!selectedPicture.empty()) {
            // A selected picture that is missing shows nothing: no fallback.
            if (pictureMap.count(selectedPicture) > 0) {
                chosen = selectedPicture;
            }
        } else {
            std::vector<std::string> names;
            names.reserve(pictureMap.size());
            for (const auto& entry : pictureMap) {
                names.push_back(entry.first);
            }
            chosen = VisionRuntimePolicy::ResolveShownPicture("", names);
        }
        const auto it = chosen.empty() ? pictureMap.end() : pictureMap.find(chosen);
        if (it != pictureMap.end()) {
            reusable = preview.valid && preview.name == chosen && !it->second.empty() && it->second == preview.stored;
            if (!reusable) {
                stored = it->second;
            }
        } else {
            chosen.clear();
        }
    }

    if (chosen.empty()) {
        PublishDynamicDetectionUi(visionTask);
    } else if (reusable) {
        SendPreview(chosen, preview.stored);
    } else {
        // The pass renders some pictures only when they are shown.
        if (stored.empty() && visionTask.EncodePendingPicture(chosen, stored) && !stored.empty()) {
            // The picture clicks and the wizard read these bytes from the map.
            std::lock_guard<std::mutex> lock(pictureMutex);
            pictureMap[chosen] = stored;
        }
        SendPreview(chosen, stored);
    }

    bool resetChannels = false;
    bool publishValues = false;
    {
        std::lock_guard<std::mutex> lock(uiStateMutex);
        ++counter;
        if (counter % kChannelResetPeriod == 0) {
            lastSentUiValues.clear();
            lastSentDetectionUi.clear();
            lastSentVisibility.clear();
            lastSentCalibrationVisibility.clear();
            resetChannels = true;
        } else {
            publishValues = !uiValuesPublished || counter == kEarlyValuesRefresh || counter % kValuesPeriod == 0;
        }
    }
    if (resetChannels || publishValues) {
        setUIValues(visionTask);
        std::lock_guard<std::mutex> lock(uiStateMutex);
        uiValuesPublished = true;
    }

    if (visionTask.HasCameraPointsFound()) {
        const double accuracy = visionTask.getMeasureAccuracy(std::string("camera"));
        visionTask.ClearCameraPointsFound();
        SetNumber(UiElementNames::AccuracyCameraValue, accuracy);
    } else if (!visionTask.IsCameraCalibrationValid()) {
        SetNumber(UiElementNames::AccuracyCameraValue, -1);
    }
}

void Vision2DApp::SendPreview(const std::string& name, const std::vector<unsigned char>& stored)
{
    if (stored.empty()) {
        if (imageTransportLog.Claim()) {
            const auto [rss, size] = ReadProcSelfStatusMemory();
            Log::Err("[Vision2DApp] Empty encoded image for '" + name + "'. VmRSS=" + std::to_string(rss) +
                     "kB VmSize=" + std::to_string(size) + "kB");
        }
        ReportPreviewFailure(name, "encoded image empty", 0, 0, 0);
        PublishDynamicDetectionUi(visionTask);
        return;
    }
    const int quality = std::clamp(visionTask.GetPreviewJpegQuality(), 1, 100);
    const bool reuse = preview.valid && preview.name == name && preview.quality == quality &&
                       (&stored == &preview.stored || stored == preview.stored);
    if (!reuse) {
        preview.valid = false;
        std::string failure;
        int width = 0;
        int height = 0;
        try {
            // Not into the kept buffer: a failed decode would leave the previous picture there.
            preview.decoded = cv::imdecode(
                cv::Mat(1, static_cast<int>(stored.size()), CV_8U, const_cast<unsigned char*>(stored.data())),
                cv::IMREAD_UNCHANGED);
            if (preview.decoded.empty()) {
                failure = "imdecode returned empty";
            } else {
                const cv::Mat* picture = &preview.decoded;
                if (preview.decoded.channels() == 1) {
                    cv::cvtColor(preview.decoded, preview.converted, cv::COLOR_GRAY2BGR);
                    picture = &preview.converted;
                } else if (preview.decoded.channels() == 4) {
                    cv::cvtColor(preview.decoded, preview.converted, cv::COLOR_BGRA2BGR);
                    picture = &preview.converted;
                }
                width = picture->cols;
                height = picture->rows;
                ShownPictureState& state = preview.state;
                state = ShownPictureState();
                state.pictureName = name;
                state.decodedWidth = width;
                state.decodedHeight = height;
                state.canvasWidth = kCanvasWidth;
                state.canvasHeight = kCanvasHeight;
                if (width <= 0 || height <= 0) {
                    failure = "invalid preview layout";
                } else if (width == kCanvasWidth && height == kCanvasHeight) {
                    // Already the canvas: sent as stored.
                    state.scaledWidth = kCanvasWidth;
                    state.scaledHeight = kCanvasHeight;
                    state.jpegBytes = stored;
                } else {
                    const PreviewPlacement place = PlacePreview(width, height);
                    state.canvasOffsetX = place.offsetX;
                    state.canvasOffsetY = place.offsetY;
                    state.scaledWidth = place.scaledWidth;
                    state.scaledHeight = place.scaledHeight;
                    int interpolation = cv::INTER_CUBIC;
                    if (name == "binaryDetectionFrame") {
                        interpolation = cv::INTER_NEAREST;
                    } else if (std::min(static_cast<double>(place.scaledWidth) / width,
                                        static_cast<double>(place.scaledHeight) / height) < 1.0) {
                        interpolation = cv::INTER_AREA;
                    }
                    const cv::Mat* scaled = picture;
                    if (place.scaledWidth != width || place.scaledHeight != height) {
                        cv::resize(*picture, preview.scaled, cv::Size(place.scaledWidth, place.scaledHeight), 0, 0,
                                   interpolation);
                        scaled = &preview.scaled;
                    }
                    preview.canvas.create(kCanvasHeight, kCanvasWidth, picture->type());
                    FillCanvasBorder(preview.canvas, place);
                    scaled->copyTo(
                        preview.canvas(cv::Rect(place.offsetX, place.offsetY, place.scaledWidth, place.scaledHeight)));
                    if (cv::imencode(".jpg", preview.canvas, preview.encoded, {cv::IMWRITE_JPEG_QUALITY, quality})) {
                        state.jpegBytes = preview.encoded;
                    } else {
                        failure = "imencode preview failed";
                    }
                }
            }
        } catch (const cv::Exception& e) {
            // A picture OpenCV cannot handle fails this preview, not the program.
            failure = std::string("OpenCV exception: ") + e.what();
            // OpenCV ends its texts with a line end; the failure is one line.
            while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' ')) {
                failure.pop_back();
            }
        }
        if (!failure.empty()) {
            ReportPreviewFailure(name, failure, stored.size(), width, height);
            PublishDynamicDetectionUi(visionTask);
            return;
        }
        preview.name = name;
        preview.quality = quality;
        if (&stored != &preview.stored) {
            preview.stored = stored;
        }
        preview.valid = true;
    }

    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        shownPicture = preview.state;
    }
    tessara::AppAction action;
    tessara::AppUIElement& picture = *action.add_ui_changes();
    picture.set_element_name(UiElementNames::shownImage);
    tessara::ImageState_ImageData& image = *picture.mutable_state()->mutable_image_state()->mutable_image_data();
    image.set_encoding(tessara::ImageState_ImageData_ImageEncoding_JPEG);
    image.set_data(preview.state.jpegBytes.data(), preview.state.jpegBytes.size());
    image.set_width(kCanvasWidth);
    image.set_height(kCanvasHeight);
    AppendDynamicDetectionUiChanges(action, visionTask);
    if (SendAction(action)) {
        // The screen now shows these rows; an equal rows-only batch later must go out again.
        std::lock_guard<std::mutex> lock(uiStateMutex);
        lastSentDetectionUi.clear();
    }
}

void Vision2DApp::ReportPreviewFailure(const std::string& name, const std::string& reason, std::size_t bytes, int width,
                                       int height)
{
    bool print = false;
    if (!lastImageTransportFailure || *lastImageTransportFailure != reason) {
        // A new reason prints at once and starts the interval, so the same
        // failure on the next refreshes stays quiet for 10 s.
        lastImageTransportFailure = reason;
        imageTransportLog.Claim();
        print = true;
    } else {
        print = imageTransportLog.Claim();
    }
    if (!print) {
        return;
    }
    const auto [rss, size] = ReadProcSelfStatusMemory();
    std::ostringstream line;
    line << "[Vision2DApp] Preview build failed for '" << name << "': " << reason << " (bytes=" << bytes
         << ", detected=" << width << "x" << height << ", VmRSS=" << rss << "kB VmSize=" << size << "kB)";
    Log::Err(line.str());
}

void Vision2DApp::AppendDynamicDetectionUiChanges(tessara::AppAction& action, VisionTask& task)
{
    if (task.GetDetectionMode() != "Contour") {
        return;
    }
    const DetectionSnapshot snapshot = task.GetDetectionSnapshot();
    const std::vector<VisionTask::ObjectClassProfile> profiles = task.GetObjectClassProfiles();
    const int selected = task.GetSelectedObjectClassId();
    bool selectedEnabled = false;
    for (const VisionTask::ObjectClassProfile& profile : profiles) {
        const int id = profile.classId;
        if (id == selected) {
            selectedEnabled = profile.enabled;
        }
        if (id < 1 || id > 5) {
            continue;
        }
        AppendTextUiChange(action, BuildClassOverviewRowElementName(id),
                           BuildClassOverviewRowText(id, id == selected, profile.enabled,
                                                     snapshot.classSlots[static_cast<std::size_t>(id - 1)]));
    }
    AppendCheckboxUiChange(action, UiElementNames::checkboxClassEnabled, selectedEnabled);
}

void Vision2DApp::PublishDynamicDetectionUi(VisionTask& task)
{
    tessara::AppAction action;
    AppendDynamicDetectionUiChanges(action, task);
    SendUiActionIfChanged(action, lastSentDetectionUi);
}

bool Vision2DApp::TryGetShownPictureState(const std::string& name, ShownPictureState& out) const
{
    std::lock_guard<std::mutex> lock(pictureMutex);
    const ShownPictureState& s = shownPicture;
    if (s.pictureName != name || s.decodedWidth <= 0 || s.decodedHeight <= 0 || s.canvasWidth <= 0 ||
        s.canvasHeight <= 0 || s.scaledWidth <= 0 || s.scaledHeight <= 0 || s.jpegBytes.empty()) {
        return false;
    }
    out = s;
    return true;
}

std::string Vision2DApp::GetDisplayedPictureName() const
{
    std::lock_guard<std::mutex> lock(pictureMutex);
    return shownPicture.pictureName.empty() ? selectedPicture : shownPicture.pictureName;
}
