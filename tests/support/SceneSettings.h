// The tests' standard scene: the settings document of a simulated camera, its classes and the red-rectangle picture.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/SettingsFileBuilder.h"

// The settings document of a 960x540 simulated camera "cam" with quality
// profile Standard, the whole picture as region and five classes: classes 1
// (red) and 2 (green) enabled with their colour taught, 3 to 5 untaught.
// The calibration maps pixel (px, py) to the robot position x = 1000 px / 960,
// y = 1000 py / 540, z = 0. Tests change the fields they need, then write
// Settings() (and may add to it first). Fixtures derive from it, so the
// fields read as the fixture's own.
class SceneSettings {
public:
    // One class of the settings file; an untaught class has no colour range.
    struct ClassSpec {
        int classId = 1;
        bool enabled = true;
        bool taught = true;  // a colour range is selected
        double minH = 0;
        double maxH = 10;
        bool testContours = false;
        bool filterByArea = true;
        double minArea = 50;
        double maxArea = 200000;
        double minS = 200;
        double minV = 200;
        int angleRange = 0;
        double offsetX = 0;
        double offsetY = 0;
        double offsetZ = 0;
        double offsetAngle = 0;
        std::string referencePath{};  // empty: the class's default path
        std::string className{};      // empty: "Class <id>"
        double maxContourMatchValue = 1.1;
        std::optional<bool> hasContourSelection{};  // unset: as taught
    };

    // Four calibration marks (normalised picture positions), the robot
    // points they were taught at, and the tool orientation.
    struct Calibration {
        std::array<cv::Point2d, 4> marks;
        std::array<cv::Point3d, 4> robot;
        double a = 0;
        double b = 0;
        double c = 0;
    };

    // The red rectangle of RedRectangleScene(): centre pixel (480, 270),
    // under the standard calibration the robot position (500, 500).
    static const cv::Rect kRedRectangle;

    static ClassSpec RedClass();
    static ClassSpec GreenClass();
    // x = 1000 u, y = 1000 v with (u, v) the mark's position in the picture; A 180, B 0, C 90.
    static Calibration StandardCalibration();

    // The document of the current fields.
    SettingsFileBuilder Settings() const;

    // The pieces of the document, for files built differently.
    static std::string ClassXml(const ClassSpec& spec);
    // The class's "ContourDetectorSettings" and "OriginalContourSettings"; "cam1" carries the selected class's too.
    static SettingsFileBuilder::Attributes ContourAttributes(const ClassSpec& spec);
    static SettingsFileBuilder::Attributes OriginalAttributes(const ClassSpec& spec);
    // "CamCalibrationPoints" and "RobCalibrationPoints" of a calibration taken on a picture of that size.
    static void AddCalibration(SettingsFileBuilder& builder, const Calibration& calibration, int width = 960,
                               int height = 540);
    // The attributes of "FilterConfiguration" of "cam1".
    static SettingsFileBuilder::Attributes FilterAttributes(double contrast, int blurFactor, int rotation,
                                                            const cv::Rect& region);
    // Background removal off: the class's "FilterConfiguration", and the tail of the camera's.
    static SettingsFileBuilder::Attributes BackgroundAttributes();
    static SettingsFileBuilder::Attributes OffsetAttributes(double x = 0, double y = 0, double z = 0, double angle = 0);
    static SettingsFileBuilder::Attributes RuntimeAttributes();
    // A number as the program writes it (17 significant digits).
    static std::string FormatNumber(double value);

    // A black 960x540 picture with the red kRedRectangle (columns 431..530, rows 241..300).
    static cv::Mat RedRectangleScene();
    // Writes a picture; throws std::runtime_error when it cannot.
    static void WritePicture(const std::string& path, const cv::Mat& picture);
    // An attribute of a child of "cam1" in "tessara.xml"; empty when missing.
    static std::string FileAttribute(const std::string& element, const std::string& attribute);
    // A child of "cam1" in "tessara.xml" as XML text, to see that nothing in it changed; empty when missing.
    static std::string FileElement(const std::string& element);

    std::string detectorType = "Contour";
    std::string qualityProfile = "Standard";
    int pictureWidth = 960;
    int pictureHeight = 540;
    double contrast = 1;
    int rotation = 0;
    int blurFactor = 0;  // 0: blur off
    cv::Rect region;     // empty: the whole picture
    std::optional<Calibration> calibration = StandardCalibration();
    std::vector<ClassSpec> classes{RedClass(), GreenClass()};
    int selectedClassId = 1;
};
