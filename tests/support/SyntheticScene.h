// Synthetic pictures for the detector tests and benchmarks.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Synthetic BGR pictures for the detector tests and benchmarks: objects in
// pure colours on a black ground, drawn with LINE_8 so that every pixel is
// either fully the object's colour or fully the ground.
//
// Angles are in degrees in picture coordinates (y pointing down), so a
// positive angle turns clockwise as seen, the sense in which the contour
// detector measures angles.
class SyntheticScene {
public:
    using Polygon = std::vector<cv::Point>;

    // Pure colours (B, G, R) and their HSV hue as OpenCV gives it.
    static cv::Scalar Red() { return cv::Scalar(0, 0, 255); }
    static cv::Scalar Green() { return cv::Scalar(0, 255, 0); }
    static cv::Scalar Blue() { return cv::Scalar(255, 0, 0); }
    static cv::Scalar Yellow() { return cv::Scalar(0, 255, 255); }
    static cv::Scalar White() { return cv::Scalar(255, 255, 255); }
    static constexpr int kRedHue = 0;
    static constexpr int kGreenHue = 60;
    static constexpr int kBlueHue = 120;
    static constexpr int kYellowHue = 30;

    // A black picture of that size.
    static cv::Mat Canvas(int width, int height);
    // An axis-aligned filled rectangle: exactly the pixels of `rect`.
    static void FillRect(cv::Mat& scene, const cv::Rect& rect, const cv::Scalar& color);
    // A filled polygon.
    static void FillPolygon(cv::Mat& scene, const Polygon& polygon, const cv::Scalar& color);

    // Corners of a rectangle of `size` (length along the angle, width across)
    // centred on `center` and turned by `degrees`, rounded to pixels.
    static Polygon TurnedRect(cv::Point2f center, cv::Size2f size, double degrees);
    // A bar of `length` by `width` with a notch cut out of one side at its
    // front end (the end the angle points to), so that a half turn of the bar
    // does not look the same.
    static Polygon NotchedBar(cv::Point2f center, float length, float width, double degrees);

    // Ten notched bars of one colour spread over a picture of that size, with
    // varied angles away from axis alignment; the bar length scales with the
    // picture. Their centres in `centers` when given.
    static cv::Mat TenBars(int width, int height, const cv::Scalar& color, std::vector<cv::Point2f>* centers = nullptr);

    static cv::Mat ToHsv(const cv::Mat& bgr);
};
