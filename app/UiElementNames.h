// The names of the app's UI elements on the controller, shared with the controller's UI definition.
#pragma once

// Every element the app writes, reads or shows, by its exact name (historical
// spellings such as "backgoundText" are the controller's). The rows of the
// class overview are "ClassOverviewRow" followed by the class id 1 to 5.
namespace UiElementNames {

// General settings panel.
inline constexpr char PortID[] = "PortID";
// Each value repeats its identifier exactly, apart from ClassOverviewRowPrefix. Because these are
// inline constexpr, every file that includes this header shares one definition of each array.
inline constexpr char CameraQualityProfile[] = "CameraQualityProfile";
// This is the dropdown whose labels and frame rates PanelMappings maps both ways; an unknown label
// reads as the driver's own rate.
inline constexpr char CameraFps[] = "CameraFps";
inline constexpr char Name[] = "Name";
inline constexpr char buttonSave[] = "buttonSave";
inline constexpr char buttonLoad[] = "buttonLoad";

// Image filter panel.
inline constexpr char ContrastValue[] = "ContrastValue";
// Each filter value here has its own minus and plus button, and one reset button serves the whole
// panel.
inline constexpr char BrightnessValue[] = "BrightnessValue";
inline constexpr char GausBlurValue[] = "GausBlurValue";
inline constexpr char buttonMinusContrast[] = "buttonMinusContrast";
inline constexpr char buttonPlusContrast[] = "buttonPlusContrast";
inline constexpr char buttonMinusBrightness[] = "buttonMinusBrightness";
inline constexpr char buttonPlusBrightness[] = "buttonPlusBrightness";
inline constexpr char buttonMinusGausBlur[] = "buttonMinusGausBlur";
inline constexpr char buttonPlusGausBlur[] = "buttonPlusGausBlur";
inline constexpr char buttonResetFilter[] = "buttonResetFilter";

// Object classes and contour detection.
inline constexpr char ObjectClassSelector[] = "ObjectClassSelector";
inline constexpr char checkboxClassEnabled[] = "checkboxClassEnabled";
inline constexpr char SelectedClassImageStatusValue[] = "SelectedClassImageStatusValue";
inline constexpr char buttonSaveContour[] = "buttonSaveContour";
// This element's text is what ReferenceContourMessage derives from a reference-contour status.
inline constexpr char resultSaveContour[] = "resultSaveContour";
inline constexpr char ColorMinH[] = "ColorMinH";
inline constexpr char ColorMaxH[] = "ColorMaxH";
inline constexpr char ColorMinS[] = "ColorMinS";
inline constexpr char ColorMaxS[] = "ColorMaxS";
inline constexpr char ColorMinV[] = "ColorMinV";
inline constexpr char ColorMaxV[] = "ColorMaxV";
inline constexpr char MaxContourMatchValue[] = "MaxContourMatchValue";
inline constexpr char MinAreaValue[] = "MinAreaValue";
inline constexpr char MaxAreaValue[] = "MaxAreaValue";
inline constexpr char checkboxTestContours[] = "checkboxTestContours";
inline constexpr char checkboxTestContoursHint[] = "checkboxTestContoursHint";
inline constexpr char checkBoxFilterObjectSizeContour[] = "checkBoxFilterObjectSizeContour";
inline constexpr char checkboxShowHSV[] = "checkboxShowHSV";
inline constexpr char color[] = "color";

// Pictures and region.
inline constexpr char shownImage[] = "shownImage";
// These names are matched by exact text, so changing one without the controller's definition
// leaves the element unreachable.
inline constexpr char picture[] = "picture";
inline constexpr char ObjectClassSelectorImages[] = "ObjectClassSelectorImages";
inline constexpr char buttonTurnLeft[] = "buttonTurnLeft";
inline constexpr char buttonTurnRight[] = "buttonTurnRight";
inline constexpr char buttonAddColor[] = "buttonAddColor";
inline constexpr char buttonRemoveColor[] = "buttonRemoveColor";
inline constexpr char buttonResetColor[] = "buttonResetColor";
inline constexpr char buttonAddColorBackground[] = "buttonAddColorBackground";
inline constexpr char buttonResetBackgroundColor[] = "buttonResetBackgroundColor";
inline constexpr char clickRemoveBackground[] = "clickRemoveBackground";
inline constexpr char clickImageStart[] = "clickImageStart";
inline constexpr char clickImageEnd[] = "clickImageEnd";
inline constexpr char StartX[] = "StartX";
inline constexpr char StartY[] = "StartY";
inline constexpr char WidthX[] = "WidthX";
inline constexpr char WidthY[] = "WidthY";
inline constexpr char PixelColorH[] = "PixelColorH";
inline constexpr char PixelColorS[] = "PixelColorS";
inline constexpr char PixelColorV[] = "PixelColorV";
inline constexpr char PixelColorGrey[] = "PixelColorGrey";

// Offsets.
inline constexpr char OffsetX[] = "OffsetX";
// These values are read and written under the same exact names on the controller.
inline constexpr char OffsetY[] = "OffsetY";
inline constexpr char OffsetZ[] = "OffsetZ";
inline constexpr char OffsetAngle[] = "OffsetAngle";
// This is the dropdown that AngleRangeFromLabel and AngleRangeLabel map: an unknown label reads as
// 360, and an unknown range gives an empty label.
inline constexpr char angleCombo[] = "angleCombo";

// Calibration wizard.
inline constexpr char buttonStartCalibration[] = "buttonStartCalibration";
// The four point buttons are numbered from 0, unlike the class overview rows, which start at 1.
inline constexpr char buttonNextCalibrationRobot[] = "buttonNextCalibrationRobot";
inline constexpr char buttonBackCalibrationRobot[] = "buttonBackCalibrationRobot";
inline constexpr char buttonCancelCalibrationRobot[] = "buttonCancelCalibrationRobot";
inline constexpr char buttonPoint0[] = "buttonPoint0";
inline constexpr char buttonPoint1[] = "buttonPoint1";
inline constexpr char buttonPoint2[] = "buttonPoint2";
inline constexpr char buttonPoint3[] = "buttonPoint3";
inline constexpr char buttonAdoptRobotPoints[] = "buttonAdoptRobotPoints";
inline constexpr char buttonAdoptCalibrationPoints[] = "buttonAdoptCalibrationPoints";
inline constexpr char buttonRestartCamCalibration[] = "buttonRestartCamCalibration";
inline constexpr char buttonCalibrationFinished[] = "buttonCalibrationFinished";
inline constexpr char PointCoordinateX[] = "PointCoordinateX";
inline constexpr char PointCoordinateY[] = "PointCoordinateY";
inline constexpr char PointCoordinateZ[] = "PointCoordinateZ";
inline constexpr char PointNumberValue[] = "PointNumberValue";
inline constexpr char AccuracyRobotValue[] = "AccuracyRobotValue";
inline constexpr char AccuracyCameraValue[] = "AccuracyCameraValue";
inline constexpr char CurrentPoint[] = "CurrentPoint";
inline constexpr char TextAccuracyRobot[] = "TextAccuracyRobot";
inline constexpr char TextAccuracyCamera[] = "TextAccuracyCamera";
inline constexpr char TextDescriptionRobotCalibration[] = "TextDescriptionRobotCalibration";
inline constexpr char TextDescriptionRobotCalibration2[] = "TextDescriptionRobotCalibration2";
inline constexpr char TextDescriptionRobotCalibration3[] = "TextDescriptionRobotCalibration3";
inline constexpr char TextDescriptionCameraCalibration[] = "TextDescriptionCameraCalibration";
inline constexpr char TextDescriptionCalibrationSettings[] = "TextDescriptionCalibrationSettings";
inline constexpr char TextDescriptionCalibrationFinished[] = "TextDescriptionCalibrationFinished";

// Blob detector settings (never shown).
inline constexpr char MinThreshold[] = "MinThreshold";
// These names cover the blob detector's thresholds, area limits and options.
inline constexpr char MaxThreshold[] = "MaxThreshold";
inline constexpr char MinArea[] = "MinArea";
inline constexpr char MaxArea[] = "MaxArea";
inline constexpr char checkBoxFilterObjectSize[] = "checkBoxFilterObjectSize";
inline constexpr char checkboxLightDark[] = "checkboxLightDark";

// Panel frames (visibility only).
inline constexpr char buttonHideGeneralSettings[] = "buttonHideGeneralSettings";
// Each section has a hide and show button pair, a header row and a content frame. The class
// management and contour detection sections also have a Group and a Header name.
inline constexpr char buttonShowGeneralSettings[] = "buttonShowGeneralSettings";
inline constexpr char GeneralSettingsHeaderRow[] = "GeneralSettingsHeaderRow";
inline constexpr char GeneralSettingsContent[] = "GeneralSettingsContent";
inline constexpr char buttonHideFilterSettings[] = "buttonHideFilterSettings";
inline constexpr char buttonShowFilterSettings[] = "buttonShowFilterSettings";
inline constexpr char FilterSettingsHeaderRow[] = "FilterSettingsHeaderRow";
inline constexpr char FilterSettingsContent[] = "FilterSettingsContent";
inline constexpr char buttonHideCalibration[] = "buttonHideCalibration";
inline constexpr char buttonShowCalibration[] = "buttonShowCalibration";
inline constexpr char CalibrationHeaderRow[] = "CalibrationHeaderRow";
inline constexpr char CalibrationContent[] = "CalibrationContent";
inline constexpr char ClassManagementGroup[] = "ClassManagementGroup";
inline constexpr char buttonHideClassManagement[] = "buttonHideClassManagement";
inline constexpr char buttonShowClassManagement[] = "buttonShowClassManagement";
inline constexpr char ClassManagementHeaderRow[] = "ClassManagementHeaderRow";
inline constexpr char ClassManagementContent[] = "ClassManagementContent";
inline constexpr char ClassManagementHeader[] = "ClassManagementHeader";
inline constexpr char ContourDetectionGroup[] = "ContourDetectionGroup";
inline constexpr char buttonHideContourDetection[] = "buttonHideContourDetection";
inline constexpr char buttonShowContourDetection[] = "buttonShowContourDetection";
inline constexpr char ContourDetectionHeaderRow[] = "ContourDetectionHeaderRow";
inline constexpr char ContourDetectionContent[] = "ContourDetectionContent";
inline constexpr char ContourDetectionHeader[] = "ContourDetectionHeader";
inline constexpr char buttonHideImages[] = "buttonHideImages";
inline constexpr char buttonShowImages[] = "buttonShowImages";
inline constexpr char ImagesHeaderRow[] = "ImagesHeaderRow";
// The images section's content frame is "GroupImagesContent", not "ImagesContent", so a name built
// from the section's other names would miss it.
inline constexpr char GroupImagesContent[] = "GroupImagesContent";
inline constexpr char buttonHideOffsetSettings[] = "buttonHideOffsetSettings";
inline constexpr char buttonShowOffsetSettings[] = "buttonShowOffsetSettings";
inline constexpr char OffsetSettingsHeaderRow[] = "OffsetSettingsHeaderRow";
inline constexpr char OffsetSettingsContent[] = "OffsetSettingsContent";

// Captions and rows (visibility only).
inline constexpr char DetectorSettings[] = "DetectorSettings";
// These captions and rows are only shown or hidden, and their values are never read.
inline constexpr char DetectorType[] = "DetectorType";
inline constexpr char ObjectShape[] = "ObjectShape";
inline constexpr char BlobDetection[] = "BlobDetection";
inline constexpr char SelectedClassImageStatusPrefix[] = "SelectedClassImageStatusPrefix";
inline constexpr char GroupHSVValues[] = "GroupHSVValues";
inline constexpr char ClickedImage[] = "ClickedImage";
inline constexpr char PictureRotationText[] = "PictureRotationText";
inline constexpr char clickedColorTextContour[] = "clickedColorTextContour";
inline constexpr char clickedH[] = "clickedH";
inline constexpr char clickedS[] = "clickedS";
inline constexpr char clickedV[] = "clickedV";
inline constexpr char clickedColorTextBlob[] = "clickedColorTextBlob";
inline constexpr char backgoundText[] = "backgoundText";

// This holds "ClassOverviewRow" with no digit. Appending a class id of 1 to 5 in decimal gives
// exactly the names below; any other id gives a name that none of these constants hold.
inline constexpr char ClassOverviewRowPrefix[] = "ClassOverviewRow";
// Each of these five names equals the prefix followed by its class id.
inline constexpr char ClassOverviewRow1[] = "ClassOverviewRow1";
inline constexpr char ClassOverviewRow2[] = "ClassOverviewRow2";
inline constexpr char ClassOverviewRow3[] = "ClassOverviewRow3";
inline constexpr char ClassOverviewRow4[] = "ClassOverviewRow4";
inline constexpr char ClassOverviewRow5[] = "ClassOverviewRow5";

}  // namespace UiElementNames
