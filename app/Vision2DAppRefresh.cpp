// The UI refresh of each loop iteration: the live preview with the class rows, the cadence of the setting values, the camera accuracy.
#include "app/Vision2DApp.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/PreviewCanvas.h"
#include "app/UiElementNames.h"
#include "app/Vision2DAppInternal.h"
#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/VisionRuntimePolicy.h"

using Vision2DAppInternal::AppendCheckboxUiChange;
using Vision2DAppInternal::AppendTextUiChange;
using Vision2DAppInternal::BuildClassOverviewRowElementName;
using Vision2DAppInternal::BuildClassOverviewRowText;
using Vision2DAppInternal::ReadStatusMemory;

namespace {

// Every 200th refresh clears all caches of sent UI so that everything is sent again.
constexpr std::uint64_t kChannelResetPeriod = 200;
// Setting values go out on every 40th refresh, once early on the 5th, and on the first refresh
// until one publish has happened.
constexpr std::uint64_t kValuesPeriod = 40;
constexpr std::uint64_t kEarlyValuesRefresh = 5;

// The digits after a "VmRSS:" style label: blanks skipped, up to the first
// other character; 0 without digits.
std::int64_t LeadingNumber(const std::string& line, std::size_t from)
{
    // From 6 on "VmRSS:\t  1234 kB" this skips the blanks and returns 1234.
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

// Count text for a class row: 0 or less gives "0 objects", 1 gives "1 object", above 10 gives "10+
// objects".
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

}  // namespace

// The offsets 6 and 7 are the lengths of the labels; a label that appears twice keeps the last
// figure.
std::pair<std::int64_t, std::int64_t> Vision2DAppInternal::ReadStatusMemory(const std::string& path)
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

// Class 2, selected, on, 3 objects at 12.4 and -3.6 with angle 45.2 gives "> C2 | on | 3 objects |
// X:12 Y:-4 A:45"; a slot with nothing found ends in "-".
std::string Vision2DAppInternal::BuildClassOverviewRowText(int classId, bool selected, bool enabled,
                                                           const ClassDetectionSlot& slot)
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

// Both overloads replace the whole map under pictureMutex, one by copy and one by move.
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

// Picks and sends the preview picture, then runs the cadence of setting values and refreshes the
// camera accuracy field.
void Vision2DApp::UpdateUI()
{
    std::string chosen;
    std::vector<unsigned char> stored;
    bool reusable = false;
    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        // An explicit choice is used as it stands; with none, the policy picks among the names the
        // map holds.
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
            // Reuse needs the last rendered preview to carry the same name and equal non-empty
            // bytes; then no copy is taken under the lock.
            reusable = preview.valid && preview.name == chosen && !it->second.empty() && it->second == preview.stored;
            if (!reusable) {
                stored = it->second;
            }
        } else {
            chosen.clear();
        }
    }

    // With no picture only the class rows are published.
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
        // A reset refresh also publishes values, since resetChannels triggers the same call; e.g.
        // counters 5, 40, 80 and 120 publish and 200 resets.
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

    // New camera points show their accuracy once and clear the flag; an invalid calibration shows
    // -1; otherwise the field is left as it is.
    if (visionTask.HasCameraPointsFound()) {
        const double accuracy = visionTask.getMeasureAccuracy(std::string("camera"));
        visionTask.ClearCameraPointsFound();
        SetNumber(UiElementNames::AccuracyCameraValue, accuracy);
    } else if (!visionTask.IsCameraCalibrationValid()) {
        SetNumber(UiElementNames::AccuracyCameraValue, -1);
    }
}

// Renders the canvas unless name, quality and bytes match the last render, records the shown state
// for the click handlers, then sends the image together with the class rows.
void Vision2DApp::SendPreview(const std::string& name, const std::vector<unsigned char>& stored)
{
    // The memory figures are logged only when imageTransportLog allows it; the failure report and
    // the class rows go out each time.
    if (stored.empty()) {
        if (imageTransportLog.Claim()) {
            const auto [rss, size] = ReadStatusMemory();
            Log::Err("[Vision2DApp] Empty encoded image for '" + name + "'. VmRSS=" + std::to_string(rss) +
                     "kB VmSize=" + std::to_string(size) + "kB");
        }
        ReportPreviewFailure(name, "encoded image empty", 0, 0, 0);
        PublishDynamicDetectionUi(visionTask);
        return;
    }
    // The task's quality is clamped into JPEG's range: 0 becomes 1, 150 becomes 100.
    const int quality = std::clamp(visionTask.GetPreviewJpegQuality(), 1, 100);
    // The address check lets the reuse path of UpdateUI, which passes preview.stored itself, skip
    // comparing the bytes.
    const bool reuse = preview.valid && preview.name == name && preview.quality == quality &&
                       (&stored == &preview.stored || stored == preview.stored);
    if (!reuse) {
        // The cache is marked invalid before rendering, so a failed render never matches a later
        // call.
        preview.valid = false;
        const std::string failure =
            preview.canvas.Render(name, stored, quality, preview.state, preview.state.jpegBytes);
        if (!failure.empty()) {
            ReportPreviewFailure(name, failure, stored.size(), preview.state.decodedWidth, preview.state.decodedHeight);
            PublishDynamicDetectionUi(visionTask);
            return;
        }
        preview.state.pictureName = name;
        preview.name = name;
        preview.quality = quality;
        // Copying preview.stored onto itself is skipped.
        if (&stored != &preview.stored) {
            preview.stored = stored;
        }
        preview.valid = true;
    }

    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        // The click handlers read this copy under pictureMutex through TryGetShownPictureState.
        shownPicture = preview.state;
    }
    tessara::AppAction action;
    tessara::AppUIElement& picture = *action.add_ui_changes();
    picture.set_element_name(UiElementNames::shownImage);
    tessara::ImageState_ImageData& image = *picture.mutable_state()->mutable_image_state()->mutable_image_data();
    image.set_encoding(tessara::ImageState_ImageData_ImageEncoding_JPEG);
    image.set_data(preview.state.jpegBytes.data(), preview.state.jpegBytes.size());
    // The image is always sent at the fixed canvas size, whatever the source picture's size.
    image.set_width(PreviewCanvas::kWidth);
    image.set_height(PreviewCanvas::kHeight);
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
        // A repeated reason prints only when imageTransportLog grants another claim.
        print = imageTransportLog.Claim();
    }
    if (!print) {
        return;
    }
    const auto [rss, size] = ReadStatusMemory();
    std::ostringstream line;
    line << "[Vision2DApp] Preview build failed for '" << name << "': " << reason << " (bytes=" << bytes
         << ", detected=" << width << "x" << height << ", VmRSS=" << rss << "kB VmSize=" << size << "kB)";
    Log::Err(line.str());
}

// Adds rows only in Contour mode, for profiles with class ids 1 to 5, each using the snapshot slot
// at id - 1; the checkbox is false when the selected class has no profile.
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
    // The rows are sent only when they differ from lastSentDetectionUi, which SendPreview and the
    // periodic reset clear.
    SendUiActionIfChanged(action, lastSentDetectionUi);
}

// Succeeds only for a preview of that name with all sizes positive and JPEG bytes present, so the
// click mapping never works from an empty layout.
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

// Before any preview has been recorded, the user's selected picture stands in for the shown one.
std::string Vision2DApp::GetDisplayedPictureName() const
{
    std::lock_guard<std::mutex> lock(pictureMutex);
    return shownPicture.pictureName.empty() ? selectedPicture : shownPicture.pictureName;
}
