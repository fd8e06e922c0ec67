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

namespace N = UiElementNames;

namespace {

const char* const kContourMode = "Contour";
const char* const kBlobMode = "Blob";

// Shown in every panel batch; the rest of the panel names start hidden.
const char* const kAlwaysShown[] = {N::GeneralSettingsContent, N::FilterSettingsContent, N::CalibrationContent,
                                    N::GroupImagesContent,     N::OffsetSettingsContent, N::PortID};
const char* const kStartHidden[] = {
    N::buttonHideGeneralSettings,
    N::buttonShowGeneralSettings,
    N::GeneralSettingsHeaderRow,
    N::buttonHideFilterSettings,
    N::buttonShowFilterSettings,
    N::FilterSettingsHeaderRow,
    N::buttonHideCalibration,
    N::buttonShowCalibration,
    N::CalibrationHeaderRow,
    N::buttonHideClassManagement,
    N::buttonShowClassManagement,
    N::ClassManagementHeaderRow,
    N::buttonHideContourDetection,
    N::buttonShowContourDetection,
    N::ContourDetectionHeaderRow,
    N::buttonHideImages,
    N::buttonShowImages,
    N::ImagesHeaderRow,
    N::buttonHideOffsetSettings,
    N::buttonShowOffsetSettings,
    N::OffsetSettingsHeaderRow,
    N::ClassManagementGroup,
    N::ClassManagementContent,
    N::ContourDetectionGroup,
    N::ContourDetectionContent,
    N::DetectorSettings,
    N::DetectorType,
    N::ObjectShape,
    N::ClassManagementHeader,
    N::ObjectClassSelector,
    N::ObjectClassSelectorImages,
    N::checkboxClassEnabled,
    N::ClassOverviewRow1,
    N::ClassOverviewRow2,
    N::ClassOverviewRow3,
    N::ClassOverviewRow4,
    N::ClassOverviewRow5,
    N::SelectedClassImageStatusPrefix,
    N::ContourDetectionHeader,
    N::BlobDetection,
    N::GroupHSVValues,
    N::checkboxShowHSV,
    N::checkboxTestContours,
    N::MaxContourMatchValue,
    N::checkboxTestContoursHint,
    N::ClickedImage,
    N::clickImageStart,
    N::clickImageEnd,
    N::clickedColorTextContour,
    N::clickedH,
    N::PixelColorH,
    N::clickedS,
    N::PixelColorS,
    N::clickedV,
    N::PixelColorV,
    N::clickedColorTextBlob,
    N::PixelColorGrey,
    N::buttonAddColor,
    N::buttonRemoveColor,
    N::buttonResetColor,
    N::PictureRotationText,
    N::buttonTurnRight,
    N::buttonTurnLeft,
    N::StartX,
    N::StartY,
    N::WidthX,
    N::WidthY,
    N::buttonAddColorBackground,
    N::backgoundText,
    N::clickRemoveBackground,
    N::buttonResetBackgroundColor,
};
const char* const kContourShown[] = {
    N::ClassManagementGroup,      N::ClassManagementContent, N::ObjectClassSelector,
    N::ObjectClassSelectorImages, N::checkboxClassEnabled,   N::SelectedClassImageStatusPrefix,
    N::ClassOverviewRow1,         N::ClassOverviewRow2,      N::ClassOverviewRow3,
    N::ClassOverviewRow4,         N::ClassOverviewRow5,      N::ContourDetectionGroup,
    N::ContourDetectionContent,   N::checkboxShowHSV};
// Clicks on the overview set the region; the rotation buttons turn the picture.
const char* const kOverviewShown[] = {N::ClickedImage,    N::clickImageStart, N::clickImageEnd, N::PictureRotationText,
                                      N::buttonTurnRight, N::buttonTurnLeft,  N::StartX,        N::StartY,
                                      N::WidthX,          N::WidthY};
// Clicks on the filtered picture pick a colour.
const char* const kFilteredShown[] = {
    N::buttonAddColor, N::buttonRemoveColor, N::buttonResetColor, N::StartX, N::StartY, N::WidthX, N::WidthY};
const char* const kFilteredContourShown[] = {N::buttonAddColorBackground,
                                             N::backgoundText,
                                             N::clickRemoveBackground,
                                             N::buttonResetBackgroundColor,
                                             N::clickedColorTextContour,
                                             N::clickedH,
                                             N::PixelColorH,
                                             N::clickedS,
                                             N::PixelColorS,
                                             N::clickedV,
                                             N::PixelColorV};

template <std::size_t count>
void SetAll(std::map<std::string, bool>& visibility, const char* const (&names)[count], bool visible)
{
    for (const char* name : names) {
        visibility[name] = visible;
    }
}

std::list<std::string> ToList(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

}  // namespace

std::string Vision2DAppInternal::BuildClassSummaryValue(int classId) { return "Class " + std::to_string(classId); }

std::string Vision2DAppInternal::BuildClassOverviewRowElementName(int classId)
{
    return N::ClassOverviewRowPrefix + std::to_string(classId);
}

std::list<std::string> Vision2DAppInternal::BuildObjectClassSelectorOptions()
{
    std::list<std::string> options;
    for (int id = 1; id <= 5; ++id) {
        options.push_back(BuildClassSummaryValue(id));
    }
    return options;
}

void Vision2DApp::setUIValues(VisionTask& task)
{
    tessara::AppAction action;
    const std::string mode = task.GetDetectionMode();
    AppendNumberUiChange(action, N::ContrastValue, task.GetFilterContrast());
    AppendNumberUiChange(action, N::BrightnessValue, task.GetFilterBrightness());
    AppendNumberUiChange(action, N::OffsetX, task.getParameter("OffsetX"));
    AppendNumberUiChange(action, N::OffsetY, task.getParameter("OffsetY"));
    AppendNumberUiChange(action, N::OffsetZ, task.getParameter("OffsetZ"));
    if (mode == kBlobMode) {
        AppendNumberUiChange(action, N::MinThreshold, task.GetDetectorParameter("MinThreshold"));
        AppendNumberUiChange(action, N::MaxThreshold, task.GetDetectorParameter("MaxThreshold"));
        AppendNumberUiChange(action, N::MinArea, task.GetDetectorParameter("MinArea"));
        AppendNumberUiChange(action, N::MaxArea, task.GetDetectorParameter("MaxArea"));
        AppendCheckboxUiChange(action, N::checkBoxFilterObjectSize, task.GetDetectorParameter("FilterByArea") != 0);
        AppendCheckboxUiChange(action, N::checkboxLightDark, task.GetFilterInvertPicture());
    }
    if (mode == kContourMode) {
        const bool saved = task.HasSelectedReferenceContourSaved();
        AppendCheckboxUiChange(action, N::checkboxTestContours,
                               saved && task.GetDetectorParameter("TestContours") > 0.5);
        AppendTextUiChange(action, N::checkboxTestContoursHint, saved ? "" : "Save a reference contour first.");
        AppendCheckboxUiChange(action, N::checkBoxFilterObjectSizeContour,
                               task.GetDetectorParameter("FilterByArea") != 0);
        AppendCheckboxUiChange(action, N::clickRemoveBackground,
                               task.GetSelectedClassImageFilterParameter("RemoveBackground") != 0);
        for (const char* name : {N::ColorMinH, N::ColorMaxH, N::ColorMinS, N::ColorMaxS, N::ColorMinV, N::ColorMaxV,
                                 N::MaxContourMatchValue}) {
            AppendNumberUiChange(action, name, task.GetDetectorParameter(name));
        }
        AppendNumberUiChange(action, N::MinAreaValue, task.GetDetectorParameter("MinArea"));
        AppendNumberUiChange(action, N::MaxAreaValue, task.GetDetectorParameter("MaxArea"));
        AppendNumberUiChange(action, N::OffsetAngle, task.getParameter("OffsetAngle"));
    }
    AppendNumberUiChange(action, N::GausBlurValue, task.GetFilterGausBlurFactor());
    for (const char* name : {N::StartX, N::StartY, N::WidthX, N::WidthY}) {
        AppendNumberUiChange(action, name, Numbers::TruncToInt(task.GetSelectedClassImageFilterParameter(name)));
    }
    char port[16];
    std::snprintf(port, sizeof port, "%d", task.getCameraPort());
    AppendDropDownUiChange(action, N::PortID, port, {"0", "1", "2", "3", "4", "5", "6"});
    AppendDropDownUiChange(action, N::CameraQualityProfile, task.GetCameraQualityProfileLabel(),
                           ToList(VisionRuntimePolicy::BuildCameraQualityProfileOptions()));
    AppendDropDownUiChange(action, N::CameraFps, PanelMappings::CameraFpsLabel(task.GetCameraFps()),
                           PanelMappings::CameraFpsOptions());
    const int selectedClass = task.GetSelectedObjectClassId();
    const std::list<std::string> classOptions = BuildObjectClassSelectorOptions();
    AppendDropDownUiChange(action, N::ObjectClassSelector, BuildClassSummaryValue(selectedClass), classOptions);
    AppendDropDownUiChange(action, N::ObjectClassSelectorImages, BuildClassSummaryValue(selectedClass), classOptions);
    // The picture panel's class follows the selected class after every rebuild.
    imagesPanelClassId = selectedClass;
    AppendDropDownUiChange(action, N::angleCombo,
                           PanelMappings::AngleRangeLabel(Numbers::TruncToInt(task.GetDetectorParameter("AngleRange"))),
                           PanelMappings::AngleRangeOptions());
    std::string picture;
    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        picture = selectedPicture;
    }
    AppendDropDownUiChange(action, N::picture, picture.empty() ? "overview" : picture,
                           ToList(VisionRuntimePolicy::BuildSelectablePictureNames(true)));
    AppendTextUiChange(action, N::Name, task.GetCameraName());

    SendUiActionIfChanged(action, lastSentUiValues);
    SetUIVisability();
    setUIVisabilityRobCalibration();
}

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
    const bool contour = visionTask.GetDetectionMode() == kContourMode;
    if (contour) {
        const bool saved = visionTask.HasSelectedReferenceContourSaved();
        SetAll(visibility, kContourShown, true);
        visibility[N::checkboxTestContours] = saved;
        visibility[N::MaxContourMatchValue] = saved;
        visibility[N::checkboxTestContoursHint] = !saved;
        if (showHsvValues) {
            visibility[N::GroupHSVValues] = true;
        }
    }
    if (picture == "overview") {
        SetAll(visibility, kOverviewShown, true);
    } else if (picture == "filtered") {
        SetAll(visibility, kFilteredShown, true);
        if (contour) {
            SetAll(visibility, kFilteredContourShown, true);
        }
    }
    SendVisibilityIfChanged(visibility, lastSentVisibility);
}
