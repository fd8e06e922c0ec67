// Synthetic calibration target for the mark-search and calibration tests: black discs on white.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "datatypes/Vector3.h"

// By default a 960x540 picture with the four marks of a proper target: P0 (200, 400),
// P1 (800, 400), P2 (200, 100) and the inner mark P3 = P0 + 0.2 (P1 - P0) + 0.2 (P2 - P0) =
// (320, 340). Tests move, drop or add marks by editing `marks` before drawing.
//
// Marks are filled discs drawn with LINE_AA: LINE_8 discs of this radius measure a circularity
// of 0.76 to 0.89, below the mark search's 0.9 minimum.
class CalibrationTarget {
public:
    static constexpr int kRadius = 12;

    cv::Size size{960, 540};
    std::vector<cv::Point2f> marks{{200, 400}, {800, 400}, {200, 100}, {320, 340}};

    // The BGR picture.
    cv::Mat Picture() const;
    // The picture written as a BMP (default: the simulation calibration picture); creates the folder.
    void Write(const std::string& path = "./Data/SimPicCalib.bmp") const;
    // The marks as the task keeps them: (x / width, y / height, 0).
    std::vector<App::DataTypes::Vector3> Normalised() const;
};
