// Clicks on the live preview: the dispatcher, the colour pick on "filtered" and the region corner on "overview".
#include "app/Vision2DApp.h"

#include <mutex>
#include <optional>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/PanelMappings.h"
#include "app/UiElementNames.h"
#include "vision/Log.h"

namespace names = UiElementNames;

namespace {

// The B, G, R bytes of one pixel of an 8-bit picture of 1, 3 or 4 channels.
cv::Vec3b BgrAt(const cv::Mat& picture, int x, int y)
{
    // A grey pixel is repeated into all three; for 3 or 4 channels the first three bytes are taken
    // and alpha is ignored. The caller checks depth, channel count and bounds.
    if (picture.channels() == 1) {
        const uchar g = picture.at<uchar>(y, x);
        return {g, g, g};
    }
    const uchar* p = picture.ptr<uchar>(y) + static_cast<std::size_t>(x) * picture.channels();
    return {p[0], p[1], p[2]};
}

}  // namespace

// Only picture clicks act; the other known states are ignored, and a null element or one without a
// state reaches the default branch and is logged as unknown.
void Vision2DApp::ExamplePrintUIEvents(const UiElements& elements)
{
    using State = tessara::AppUIElement::AppUIState;
    for (const auto& [name, element] : elements) {
        const State::StateCase kind =
            element != nullptr && element->has_state() ? element->state().state_case() : State::STATE_NOT_SET;
        switch (kind) {
        case State::kButtonState:
        case State::kCheckboxState:
        case State::kDropdownState:
        case State::kTextfieldState:
        case State::kNumberfieldState:
            break;
        case State::kImageState: {
            const tessara::ImageState& image = element->state().image_state();
            if (!image.has_clicked_at()) {
                break;
            }
            const tessara::ImageState::ClickedAt& click = image.clicked_at();
            // The element's own name does not matter: any picture click is a click on the preview.
            const std::string shown = GetDisplayedPictureName();
            // A picture state that reports no click leaves nothing to do.
            if (click.is_clicked() == tessara::NOT_CLICKED) {
                break;
            }
            // The route follows the picture currently shown; clicks on any other picture are
            // dropped.
            if (shown == "overview") {
                DetectionImageClicked(click.x(), click.y());
            } else if (shown == "filtered") {
                FilteredImageClicked(click.x(), click.y());
            }
            break;
        }
        default:
            Log::Err("Got UI update for UI element '" + name + "' with unknown type");
            break;
        }
    }
}

// Needs a recorded preview of "filtered" to map the click; the colour is then read from the task's
// filtered frame at picture coordinates, or from the decoded preview at canvas coordinates.
void Vision2DApp::FilteredImageClicked(double x, double y)
{
    ShownPictureState shown;
    if (!TryGetShownPictureState("filtered", shown)) {
        return;
    }
    const std::optional<PanelMappings::ClickPixel> pixel = PanelMappings::MapClickToPicture(shown, x, y);
    if (!pixel) {
        return;
    }
    cv::Mat picture = visionTask.CopySelectedClassFilteredFrame();
    int px = pixel->pictureX;
    int py = pixel->pictureY;
    if (picture.empty()) {
        // Without a filtered frame the colour comes from the preview sent, at
        // the canvas pixel under the click: what the user saw there.
        if (shown.jpegBytes.empty()) {
            return;
        }
        picture = cv::imdecode(shown.jpegBytes, cv::IMREAD_UNCHANGED);
        if (picture.empty()) {
            return;
        }
        px = pixel->canvasX;
        py = pixel->canvasY;
    }
    // Only 8-bit pictures with 1, 3 or 4 channels can be read by BgrAt.
    if (picture.depth() != CV_8U || (picture.channels() != 1 && picture.channels() != 3 && picture.channels() != 4)) {
        return;
    }
    // Coordinates past the right or bottom edge are dropped, as when the decoded preview is
    // smaller than the mapped pixel.
    if (px >= picture.cols || py >= picture.rows) {
        return;
    }
    const cv::Vec3b bgr = BgrAt(picture, px, py);
    const std::string mode = visionTask.GetDetectionMode();
    // Contour mode stores the OpenCV 8-bit HSV of the pixel, H in 0..179: pure red, BGR (0, 0,
    // 255), becomes (0, 255, 255).
    if (mode == "Contour") {
        cv::Mat one(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
        cv::Mat hsv;
        cv::cvtColor(one, hsv, cv::COLOR_BGR2HSV);
        const cv::Vec3b value = hsv.at<cv::Vec3b>(0, 0);
        visionTask.SetFilterPickedColor(cv::Vec3i(value[0], value[1], value[2]));
        SetNumber(names::PixelColorH, value[0]);
        SetNumber(names::PixelColorS, value[1]);
        SetNumber(names::PixelColorV, value[2]);
        return;
    }
    // Every other mode stores one grey value in all three components; a colour pixel goes through
    // BGR2GRAY, so BGR (0, 0, 255) gives 76.
    int grey = bgr[0];
    if (picture.channels() > 1) {
        cv::Mat one(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
        cv::Mat g;
        cv::cvtColor(one, g, cv::COLOR_BGR2GRAY);
        grey = g.at<uchar>(0, 0);
    }
    visionTask.SetFilterPickedColor(cv::Vec3i(grey, grey, grey));
    // The grey field is updated only in Blob mode, though the picked colour is stored in every
    // non-Contour mode.
    if (mode == "Blob") {
        SetNumber(names::PixelColorGrey, grey);
    }
}

// Each click sets one region corner in active-picture pixels; the recorded overview layout is used
// when present, otherwise one derived from the active picture size.
void Vision2DApp::DetectionImageClicked(double x, double y)
{
    ShownPictureState shown;
    PreviewCanvas::Layout layout;
    const cv::Size active = visionTask.GetActivePictureSize();
    if (TryGetShownPictureState("overview", shown)) {
        // The shown state supplies the layout the preview was actually drawn with.
        layout = shown;
    } else {
        layout = PanelMappings::LayoutForPictureSize(active.width, active.height);
    }
    const std::optional<PanelMappings::ClickPixel> pixel = PanelMappings::MapClickToPicture(layout, x, y);
    if (!pixel) {
        return;
    }
    // The overview may be enlarged; the region lives in active-picture pixels.
    const PanelMappings::PixelPoint corner = PanelMappings::ScalePixelToActivePicture(
        pixel->pictureX, pixel->pictureY, layout.decodedWidth, layout.decodedHeight, active.width, active.height);
    const auto get = [this](const char* n) { return visionTask.GetSelectedClassImageFilterParameter(n); };
    // The click is combined with the selected class's current start and size, read from the task.
    const PanelMappings::RegionRect region =
        PanelMappings::RegionForClick(regionClickSetsStart, corner.x, corner.y, get(names::StartX), get(names::StartY),
                                      get(names::WidthX), get(names::WidthY));
    visionTask.SetSelectedClassRegion(region.x, region.y, region.width, region.height);
    // Read back after the task clamped the region.
    if (regionClickSetsStart) {
        SetNumber(names::StartX, get(names::StartX));
        SetNumber(names::StartY, get(names::StartY));
        regionClickSetsStart = false;
    } else {
        SetNumber(names::StartX, get(names::StartX));
        SetNumber(names::StartY, get(names::StartY));
        SetNumber(names::WidthX, get(names::WidthX));
        SetNumber(names::WidthY, get(names::WidthY));
        regionClickSetsStart = true;
    }
    // The two checkboxes always show the flag's two sides, so the user sees which corner the next
    // click sets.
    SetCheckboxState(names::clickImageStart, regionClickSetsStart);
    SetCheckboxState(names::clickImageEnd, !regionClickSetsStart);
}
