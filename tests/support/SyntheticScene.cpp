// Synthetic pictures for the detector tests and benchmarks.
#include "tests/support/SyntheticScene.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {

// Local point (x along the angle, y across) turned by `degrees` and moved to `center`.
cv::Point Place(cv::Point2f center, double x, double y, double degrees)
{
    // With y pointing down, a positive angle turns clockwise as seen: centre (100, 100), x = 10, y
    // = 0 at 90 degrees gives (100, 110), below the centre; lround rounds halves away from zero.
    const double radians = degrees * CV_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    return cv::Point(static_cast<int>(std::lround(center.x + x * c - y * s)),
                     static_cast<int>(std::lround(center.y + x * s + y * c)));
}

}  // namespace

cv::Mat SyntheticScene::Canvas(int width, int height) { return cv::Mat::zeros(height, width, CV_8UC3); }

void SyntheticScene::FillRect(cv::Mat& scene, const cv::Rect& rect, const cv::Scalar& color)
{
    cv::rectangle(scene, rect, color, cv::FILLED, cv::LINE_8);
}

void SyntheticScene::FillPolygon(cv::Mat& scene, const Polygon& polygon, const cv::Scalar& color)
{
    cv::fillPoly(scene, std::vector<Polygon>{polygon}, color, cv::LINE_8);
}

SyntheticScene::Polygon SyntheticScene::TurnedRect(cv::Point2f center, cv::Size2f size, double degrees)
{
    const double l = size.width / 2.0;
    const double w = size.height / 2.0;
    // The corners run around the rectangle in turn, so the polygon never crosses itself.
    return {Place(center, -l, -w, degrees), Place(center, l, -w, degrees), Place(center, l, w, degrees),
            Place(center, -l, w, degrees)};
}

SyntheticScene::Polygon SyntheticScene::NotchedBar(cv::Point2f center, float length, float width, double degrees)
{
    const double l = length / 2.0;
    const double w = width / 2.0;
    const double notch = length / 4.0;
    // The front quarter on the -w side is cut away: length 40, width 14 gives l 20, w 7, notch 10
    // and the points (-20,-7), (10,-7), (10,0), (20,0), (20,7), (-20,7).
    return {Place(center, -l, -w, degrees), Place(center, l - notch, -w, degrees), Place(center, l - notch, 0, degrees),
            Place(center, l, 0, degrees),   Place(center, l, w, degrees),          Place(center, -l, w, degrees)};
}

cv::Mat SyntheticScene::TenBars(int width, int height, const cv::Scalar& color, std::vector<cv::Point2f>* centers)
{
    // Fixed angles make every call draw the same picture.
    static const double kAngles[10] = {17, 63, 112, 158, 203, 247, 292, 338, 35, 128};
    cv::Mat scene = Canvas(width, height);
    // A grid of 5 by 2 cells, one bar per cell: 960x540 gives cells of 192x270, length 148.5, and
    // for i = 6 the centre (288, 405).
    const float cellWidth = width / 5.0f;
    const float cellHeight = height / 2.0f;
    const float length = cellHeight * 0.55f;
    if (centers != nullptr) {
        // Cleared first, so the vector holds exactly the ten centres in drawing order.
        centers->clear();
    }
    for (int i = 0; i < 10; ++i) {
        const cv::Point2f center(cellWidth * (i % 5 + 0.5f), cellHeight * (i / 5 + 0.5f));
        FillPolygon(scene, NotchedBar(center, length, length * 0.35f, kAngles[i]), color);
        if (centers != nullptr) {
            centers->push_back(center);
        }
    }
    return scene;
}

cv::Mat SyntheticScene::ToHsv(const cv::Mat& bgr)
{
    cv::Mat hsv;
    // For 8-bit pictures OpenCV gives hue as 0..179, the scale of the k...Hue constants.
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    return hsv;
}
