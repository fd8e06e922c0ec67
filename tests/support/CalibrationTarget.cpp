// Synthetic calibration target for the mark-search and calibration tests: black discs on white.
#include "tests/support/CalibrationTarget.h"

#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

cv::Mat CalibrationTarget::Picture() const
{
    // A white three-channel canvas of the target's size.
    cv::Mat picture(size, CV_8UC3, cv::Scalar::all(255));
    for (const cv::Point2f& mark : marks) {
        // Sub-pixel centres (shift 4) keep each disc centred on its mark.
        const cv::Point centre(cvRound(mark.x * 16), cvRound(mark.y * 16));
        // Radius and centre are both scaled by 16 to match shift 4, so a mark at (200.5, 100)
        // lands at (3208, 1600) in fixed point.
        cv::circle(picture, centre, kRadius * 16, cv::Scalar::all(0), cv::FILLED, cv::LINE_AA, 4);
    }
    return picture;
}

void CalibrationTarget::Write(const std::string& path) const
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        // imwrite does not create missing folders, so they are made here first.
        std::filesystem::create_directories(parent);
    }
    if (!cv::imwrite(path, Picture())) {
        throw std::runtime_error("could not write " + path);
    }
}

std::vector<App::DataTypes::Vector3> CalibrationTarget::Normalised() const
{
    std::vector<App::DataTypes::Vector3> points;
    for (const cv::Point2f& mark : marks) {
        // The division is done in double before narrowing to float; for example, P3 (320, 340) on
        // 960x540 gives (0.333..., 0.6296..., 0).
        points.emplace_back(static_cast<float>(static_cast<double>(mark.x) / size.width),
                            static_cast<float>(static_cast<double>(mark.y) / size.height), 0.0f);
    }
    return points;
}
