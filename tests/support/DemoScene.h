// A working folder for a simulated run of the program: settings, scene picture and class 1's trained reference.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// The folder holds "tessara.xml" (simulation mode, quality profile
// Standard, calibration points mapping the 960 by 540 picture onto a robot
// area of 1000 by 1000 units, class 1 with a red colour range, the shape
// test and the area filter), "./Data/DemoScene.bmp" with several red
// notched bars, "./Data/NoCamera.bmp", and class 1's reference contour
// trained from a one-bar picture by the contour detector's own training.
class DemoScene {
public:
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 540;
    static constexpr double kRobotSide = 1000.0;
    static constexpr const char* kCameraName = "Kestrix demo";
    static constexpr const char* kScenePicture = "./Data/DemoScene.bmp";

    struct Bar {
        cv::Point2f center;  // pixels of the scene picture
        double degrees;
    };

    // The bars of the scene picture.
    static std::vector<Bar> Bars();
    // Robot x and y of a scene pixel under the folder's calibration.
    static cv::Point2f RobotPosition(cv::Point2f pixel);

    // The settings file's text; `detectorType` goes into "DetectorType".
    static std::string SettingsXml(const std::string& detectorType = "Contour");
    static cv::Mat ScenePicture();

    // Creates the folder when missing and writes everything into it; the
    // reference is trained with the folder as working directory, which is
    // restored afterwards. Throws std::runtime_error on failure.
    static void Prepare(const std::string& folder);
};
