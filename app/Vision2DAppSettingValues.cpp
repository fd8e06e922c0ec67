// The setting values batch and the panel visibility.
#include "app/Vision2DApp.h"

#include <cstdio>

#include "app/PanelMappings.h"
#include "app/UiElementNames.h"
#include "app/Vision2DAppInternal.h"
#include "vision/Numbers.h"
#include "vision/VisionRuntimePolicy.h"

using Vision2DAppInternal::AppendCheckboxUiChange;
using Vision2DAppInternal::AppendDropDownUiChange;
using Vision2DAppInternal::AppendNumberUiChange;
using Vision2DAppInternal::AppendTextUiChange;
using Vision2DAppInternal::BuildClassSummaryValue;
using Vision2DAppInternal::BuildObjectClassSelectorOptions;

namespace names = UiElementNames;

namespace {

// Both mode strings are compared with the task's detection mode here and in SetUIVisability; a
// mode matching neither gets only the fields common to all modes.
const char* const kContourMode = "Contour";
const char* const kBlobMode = "Blob";

// Shown in every panel batch; the rest of the panel names start hidden.
const char* const kAlwaysShown[] = {names::GeneralSettingsContent, names::FilterSettingsContent,
                                    names::CalibrationContent,     names::GroupImagesContent,
                                    names::OffsetSettingsContent,  names::PortID};
// Written after kAlwaysShown, so these start false and stay hidden unless a later list or flag
// sets them true. The header rows, the hide and show buttons, and detector entries such as
// DetectorType appear in no later list, so every batch from this file hides them.
const char* const kStartHidden[] = {
    names::buttonHideGeneralSettings,
    names::buttonShowGeneralSettings,
    names::GeneralSettingsHeaderRow,
    names::buttonHideFilterSettings,
    names::buttonShowFilterSettings,
    names::FilterSettingsHeaderRow,
    names::buttonHideCalibration,
    names::buttonShowCalibration,
    names::CalibrationHeaderRow,
    names::buttonHideClassManagement,
    names::buttonShowClassManagement,
    names::ClassManagementHeaderRow,
    names::buttonHideContourDetection,
    names::buttonShowContourDetection,
    names::ContourDetectionHeaderRow,
    names::buttonHideImages,
    names::buttonShowImages,
    names::ImagesHeaderRow,
    names::buttonHideOffsetSettings,
    names::buttonShowOffsetSettings,
    names::OffsetSettingsHeaderRow,
    names::ClassManagementGroup,
    names::ClassManagementContent,
    names::ContourDetectionGroup,
    names::ContourDetectionContent,
    names::DetectorSettings,
    names::DetectorType,
    names::ObjectShape,
    names::ClassManagementHeader,
    names::ObjectClassSelector,
    names::ObjectClassSelectorImages,
    names::checkboxClassEnabled,
    names::ClassOverviewRow1,
    names::ClassOverviewRow2,
    names::ClassOverviewRow3,
    names::ClassOverviewRow4,
    names::ClassOverviewRow5,
    names::SelectedClassImageStatusPrefix,
    names::ContourDetectionHeader,
    names::BlobDetection,
    names::GroupHSVValues,
    names::checkboxShowHSV,
    names::checkboxTestContours,
    names::MaxContourMatchValue,
    names::checkboxTestContoursHint,
    names::ClickedImage,
    names::clickImageStart,
    names::clickImageEnd,
    names::clickedColorTextContour,
    names::clickedH,
    names::PixelColorH,
    names::clickedS,
    names::PixelColorS,
    names::clickedV,
    names::PixelColorV,
    names::clickedColorTextBlob,
    names::PixelColorGrey,
    names::buttonAddColor,
    names::buttonRemoveColor,
    names::buttonResetColor,
    names::PictureRotationText,
    names::buttonTurnRight,
    names::buttonTurnLeft,
    names::StartX,
    names::StartY,
    names::WidthX,
    names::WidthY,
    names::buttonAddColorBackground,
    names::backgoundText,
    names::clickRemoveBackground,
    names::buttonResetBackgroundColor,
};
// Applied only in contour mode. The test-contour checkbox, its hint and the match value are not in
// this list because each depends on whether a reference contour is saved.
const char* const kContourShown[] = {
    names::ClassManagementGroup,      names::ClassManagementContent, names::ObjectClassSelector,
    names::ObjectClassSelectorImages, names::checkboxClassEnabled,   names::SelectedClassImageStatusPrefix,
    names::ClassOverviewRow1,         names::ClassOverviewRow2,      names::ClassOverviewRow3,
    names::ClassOverviewRow4,         names::ClassOverviewRow5,      names::ContourDetectionGroup,
    names::ContourDetectionContent,   names::checkboxShowHSV};
// Clicks on the overview set the region; the rotation buttons turn the picture.
const char* const kOverviewShown[] = {
    names::ClickedImage,    names::clickImageStart, names::clickImageEnd, names::PictureRotationText,
    names::buttonTurnRight, names::buttonTurnLeft,  names::StartX,        names::StartY,
    names::WidthX,          names::WidthY};
// Clicks on the filtered picture pick a colour.
const char* const kFilteredShown[] = {names::buttonAddColor,
                                      names::buttonRemoveColor,
                                      names::buttonResetColor,
                                      names::StartX,
                                      names::StartY,
                                      names::WidthX,
                                      names::WidthY};
// Added only when the filtered picture is selected in contour mode. In blob mode the filtered
// picture shows just kFilteredShown, without the background and HSV pick controls.
const char* const kFilteredContourShown[] = {names::buttonAddColorBackground,
                                             names::backgoundText,
                                             names::clickRemoveBackground,
                                             names::buttonResetBackgroundColor,
                                             names::clickedColorTextContour,
                                             names::clickedH,
                                             names::PixelColorH,
                                             names::clickedS,
                                             names::PixelColorS,
                                             names::clickedV,
                                             names::PixelColorV};

// The count comes from the array reference, so only real arrays bind here. The map's operator[]
// inserts or overwrites, so when two calls name one element, the later call wins.
template <std::size_t count>
void SetAll(std::map<std::string, bool>& visibility, const char* const (&elements)[count], bool visible)
{
    for (const char* name : elements) {
        visibility[name] = visible;
    }
}

// Copies the vector's options into a std::list, the same form the other option lists passed to
// AppendDropDownUiChange take here.
std::list<std::string> ToList(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

}  // namespace

// Class 3 gives "Class 3". A dropdown value only selects an entry when it equals one of these
// option strings exactly.
std::string Vision2DAppInternal::BuildClassSummaryValue(int classId) { return "Class " + std::to_string(classId); }

std::string Vision2DAppInternal::BuildClassOverviewRowElementName(int classId)
{
    // Joins the prefix and the decimal id, so class 2 names the prefix followed by "2".
    return names::ClassOverviewRowPrefix + std::to_string(classId);
}

std::list<std::string> Vision2DAppInternal::BuildObjectClassSelectorOptions()
{
    std::list<std::string> options;
    // The selector always offers classes 1 to 5, the same count as ClassOverviewRow1 to
    // ClassOverviewRow5.
    for (int id = 1; id <= 5; ++id) {
        options.push_back(BuildClassSummaryValue(id));
    }
    return options;
}

// Fields for the blob mode and the contour mode are added only in their own mode, while the
// filter, offset, camera, class and picture fields are always added. Values go out first, then the
// panel visibility, then the wizard visibility.
void Vision2DApp::setUIValues(VisionTask& task)
{
    // One action collects every value of the batch, so the panel receives all of them together
    // through the single send at the end.
    tessara::AppAction action;
    // Reading the mode once means both mode checks below see the same value.
    const std::string mode = task.GetDetectionMode();
    AppendNumberUiChange(action, names::ContrastValue, task.GetFilterContrast());
    AppendNumberUiChange(action, names::BrightnessValue, task.GetFilterBrightness());
    AppendNumberUiChange(action, names::OffsetX, task.getParameter("OffsetX"));
    AppendNumberUiChange(action, names::OffsetY, task.getParameter("OffsetY"));
    AppendNumberUiChange(action, names::OffsetZ, task.getParameter("OffsetZ"));
    if (mode == kBlobMode) {
        AppendNumberUiChange(action, names::MinThreshold, task.GetDetectorParameter("MinThreshold"));
        AppendNumberUiChange(action, names::MaxThreshold, task.GetDetectorParameter("MaxThreshold"));
        AppendNumberUiChange(action, names::MinArea, task.GetDetectorParameter("MinArea"));
        AppendNumberUiChange(action, names::MaxArea, task.GetDetectorParameter("MaxArea"));
        // FilterByArea is stored as a number, and any nonzero value shows as checked.
        AppendCheckboxUiChange(action, names::checkBoxFilterObjectSize, task.GetDetectorParameter("FilterByArea") != 0);
        AppendCheckboxUiChange(action, names::checkboxLightDark, task.GetFilterInvertPicture());
    }
    if (mode == kContourMode) {
        const bool saved = task.HasSelectedReferenceContourSaved();
        AppendCheckboxUiChange(action, names::checkboxTestContours,
                               saved && task.GetDetectorParameter("TestContours") > 0.5);
        // An empty hint once a contour is saved; SetUIVisability also hides the hint in that case.
        AppendTextUiChange(action, names::checkboxTestContoursHint, saved ? "" : "Save a reference contour first.");
        AppendCheckboxUiChange(action, names::checkBoxFilterObjectSizeContour,
                               task.GetDetectorParameter("FilterByArea") != 0);
        AppendCheckboxUiChange(action, names::clickRemoveBackground,
                               task.GetSelectedClassImageFilterParameter("RemoveBackground") != 0);
        // These element names double as the detector parameter keys they display.
        for (const char* name : {names::ColorMinH, names::ColorMaxH, names::ColorMinS, names::ColorMaxS,
                                 names::ColorMinV, names::ColorMaxV, names::MaxContourMatchValue}) {
            AppendNumberUiChange(action, name, task.GetDetectorParameter(name));
        }
        // In contour mode the area limits go to the MinAreaValue and MaxAreaValue fields, not to
        // the MinArea and MaxArea fields the blob branch fills.
        AppendNumberUiChange(action, names::MinAreaValue, task.GetDetectorParameter("MinArea"));
        AppendNumberUiChange(action, names::MaxAreaValue, task.GetDetectorParameter("MaxArea"));
        AppendNumberUiChange(action, names::OffsetAngle, task.getParameter("OffsetAngle"));
    }
    AppendNumberUiChange(action, names::GausBlurValue, task.GetFilterGausBlurFactor());
    for (const char* name : {names::StartX, names::StartY, names::WidthX, names::WidthY}) {
        // The region names also serve as keys of the selected class image's filter parameters, and
        // each value passes through Numbers::TruncToInt before display.
        AppendNumberUiChange(action, name, Numbers::TruncToInt(task.GetSelectedClassImageFilterParameter(name)));
    }
    char port[16];
    // Sixteen bytes hold any int in decimal, sign included. The port is then matched against the
    // fixed options "0" to "6".
    std::snprintf(port, sizeof port, "%d", task.getCameraPort());
    AppendDropDownUiChange(action, names::PortID, port, {"0", "1", "2", "3", "4", "5", "6"});
    AppendDropDownUiChange(action, names::CameraQualityProfile, task.GetCameraQualityProfileLabel(),
                           ToList(VisionRuntimePolicy::BuildCameraQualityProfileOptions()));
    AppendDropDownUiChange(action, names::CameraFps, PanelMappings::CameraFpsLabel(task.GetCameraFps()),
                           PanelMappings::CameraFpsOptions());
    // Both class selectors get the same value and the same option list built from the selected
    // class id.
    const int selectedClass = task.GetSelectedObjectClassId();
    const std::list<std::string> classOptions = BuildObjectClassSelectorOptions();
    AppendDropDownUiChange(action, names::ObjectClassSelector, BuildClassSummaryValue(selectedClass), classOptions);
    AppendDropDownUiChange(action, names::ObjectClassSelectorImages, BuildClassSummaryValue(selectedClass),
                           classOptions);
    // The picture panel's class follows the selected class after every rebuild.
    imagesPanelClassId = selectedClass;
    AppendDropDownUiChange(action, names::angleCombo,
                           PanelMappings::AngleRangeLabel(Numbers::TruncToInt(task.GetDetectorParameter("AngleRange"))),
                           PanelMappings::AngleRangeOptions());
    std::string picture;
    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        picture = selectedPicture;
    }
    // An empty selection is shown as "overview". The options are the selectable picture names from
    // VisionRuntimePolicy.
    AppendDropDownUiChange(action, names::picture, picture.empty() ? "overview" : picture,
                           ToList(VisionRuntimePolicy::BuildSelectablePictureNames(true)));
    AppendTextUiChange(action, names::Name, task.GetCameraName());

    // The action is compared against lastSentUiValues when it is sent.
    SendUiActionIfChanged(action, lastSentUiValues);
    SetUIVisability();
    // The wizard elements live in their own visibility map, so they are refreshed by a separate
    // call.
    setUIVisabilityRobCalibration();
}

// The full map is rebuilt on every call. The order of writes matters because each later write
// overrides the ones before it: always-shown, then start-hidden, then the mode, then the picture.
void Vision2DApp::SetUIVisability()
{
    std::string picture;
    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        picture = selectedPicture;
    }
    std::map<std::string, bool> visibility;
    SetAll(visibility, kAlwaysShown, true);
    SetAll(visibility, kStartHidden, false);
    // Reads the member visionTask, not a task passed in, so it reflects the app's current task.
    const bool contour = visionTask.GetDetectionMode() == kContourMode;
    if (contour) {
        const bool saved = visionTask.HasSelectedReferenceContourSaved();
        SetAll(visibility, kContourShown, true);
        // Exactly one of these appears: with a saved reference contour, the checkbox and match
        // value; without one, the hint.
        visibility[names::checkboxTestContours] = saved;
        visibility[names::MaxContourMatchValue] = saved;
        visibility[names::checkboxTestContoursHint] = !saved;
        // The HSV group appears only in contour mode with showHsvValues set; otherwise it keeps
        // its false value from kStartHidden.
        if (showHsvValues) {
            visibility[names::GroupHSVValues] = true;
        }
    }
    // Only the "overview" and "filtered" selections add elements, and any other picture name adds
    // nothing here. StartX, StartY, WidthX and WidthY are in both lists, so they show for either
    // picture.
    if (picture == "overview") {
        SetAll(visibility, kOverviewShown, true);
    } else if (picture == "filtered") {
        SetAll(visibility, kFilteredShown, true);
        if (contour) {
            SetAll(visibility, kFilteredContourShown, true);
        }
    }
    // Sent against lastSentVisibility, which is kept apart from the wizard's
    // lastSentCalibrationVisibility.
    SendVisibilityIfChanged(visibility, lastSentVisibility);
}
