// The detector base: the settings writer and the search for the calibration marks.
#include "vision/Detector.h"

#include <cerrno>
#include <ctime>

#include <opencv2/imgproc.hpp>

#include "vision/Log.h"
#include "vision/SettingsFile.h"

// Forwards to SettingsFile::WriteDetectorValue; DetectorBlob's setDetectorParameter calls it for
// each value it accepts.
void Detector::WriteToConfig(std::string path, std::string element, const char* attribute, double value)
{
    SettingsFile::WriteDetectorValue(path, element, attribute, value);
}

namespace {

// The mark search's blob parameters; minCircularity is given as a float on purpose, so the limit
// is the float nearest to 0.9.
void FillCalibrationParams(cv::SimpleBlobDetector::Params& params)
{
    // Resetting to OpenCV's defaults first means that fields not set below never keep values from
    // the caller's struct.
    params = cv::SimpleBlobDetector::Params();
    params.thresholdStep = 2;
    // On the inverted grey picture, thresholds from 150 to 255 keep marks darker than about 105 in
    // the original.
    params.minThreshold = 150;
    params.maxThreshold = 255;
    // A blob has to show up at two or more thresholds to be kept.
    params.minRepeatability = 2;
    params.minDistBetweenBlobs = 10;
    params.filterByColor = false;
    params.filterByArea = false;
    params.filterByCircularity = true;
    params.minCircularity = 0.9f;
    params.maxCircularity = 500;
    params.filterByInertia = false;
    params.filterByConvexity = false;
}

}  // namespace

bool Detector::SetCalibrationParams(cv::SimpleBlobDetector::Params& params) const
{
    FillCalibrationParams(params);
    return true;
}

bool Detector::getCalibrationPoints(cv::Mat& frame, cv::Mat& filtered, std::vector<cv::Point2f>& points)
{
    // Cleared first, so every false return leaves `points` empty.
    points.clear();

    // One buffer for the grey conversion and the inversion: dark marks become bright blobs.
    keyPoints.clear();
    // With no region, nothing is detected, `keyPoints` stays empty and the count check below
    // fails.
    if (!filtered.empty()) {
        cv::Mat marks;
        cv::cvtColor(filtered, marks, cv::COLOR_BGR2GRAY);
        cv::bitwise_not(marks, marks);
        cv::SimpleBlobDetector::Params params;
        FillCalibrationParams(params);
        cv::Ptr<cv::SimpleBlobDetector> blobs = cv::SimpleBlobDetector::create(params);
        blobs->detect(marks, keyPoints);
    }

    // The shift is stored in the member, so GetKeyPoint afterwards returns whole-picture
    // positions.
    for (cv::KeyPoint& point : keyPoints) {
        point.pt.x += static_cast<float>(startX);
        point.pt.y += static_cast<float>(startY);
    }
    if (!frame.empty()) {
        cv::drawKeypoints(frame, keyPoints, frame, cv::Scalar(0, 0, 255),
                          cv::DrawMatchesFlags::DRAW_RICH_KEYPOINTS | cv::DrawMatchesFlags::DRAW_OVER_OUTIMG);
    }

    // Each message is logged once per run of failures: the flag is set on the first failure and
    // cleared only when four marks are seen again.
    if (keyPoints.size() != 4) {
        if (!pointsCountReported) {
            Log::Out("Can not detect 4 Points");
            pointsCountReported = true;
        }
        return false;
    }
    pointsCountReported = false;

    std::vector<cv::Point2f> detected;
    detected.reserve(4);
    for (const cv::KeyPoint& point : keyPoints) {
        detected.push_back(point.pt);
    }
    if (!AssignPoints(detected, points)) {
        return false;
    }
    // Cleared only after an ordering succeeds, so a run of bad layouts logs "Wrong Points
    // detected" once.
    wrongPointsReported = false;

    for (std::size_t j = 0; j < points.size(); ++j) {
        float x = points[j].x;
        float y = points[j].y;
        // Labels are kept inside the picture: on a frame 640 wide, a mark at x 600 (beyond 590)
        // gets its label at 550, and a mark above y 20 has its label moved down 20.
        if (x > static_cast<float>(frame.cols - 50)) {
            Log::Out("Punkt liegt am Rand in x richtung ");
            x -= 50;
        }
        if (points[j].y < 20) {
            Log::Out("Punkt liegt am Rand in y richtung ");
            y += 20;
        }
        if (!frame.empty()) {
            cv::putText(frame, "P" + std::to_string(j), cv::Point(cvRound(x), cvRound(y)), cv::FONT_HERSHEY_DUPLEX, 1.2,
                        cv::Scalar(0, 0, 255), 1, cv::LINE_8);
        }
    }

    waitMillis(10);
    Log::Out("This could be the new reference Points");
    return true;
}

// Each mark votes for its nearest other mark. The inner mark is the one at least three marks vote
// for, and the corner is the inner mark's nearest neighbour. Example: for marks (0,0), (10,0),
// (0,5) and (1,1), every mark but the inner one names (1,1), so the order is P0 (0,0), P1 (10,0),
// P2 (0,5), P3 (1,1).
bool Detector::AssignPoints(std::vector<cv::Point2f>& detected, std::vector<cv::Point2f>& ordered)
{
    // All four votes are counted before the inner mark is chosen, so the order in which the
    // blob detector lists the marks does not matter.
    int inner = -1;
    // Any count but four leaves `inner` at -1, and the call fails.
    if (detected.size() == 4) {
        int votes[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; j < 4; ++j) {
            const int nearest = ShortestDistPoint(detected[j], detected);
            ++votes[nearest];
        }
        for (int j = 0; j < 4 && inner < 0; ++j) {
            if (votes[j] >= 3) {
                inner = j;
            }
        }
    }
    // A mark nearest to itself means coinciding marks, which give no corner to start from.
    const int corner = inner < 0 ? -1 : ShortestDistPoint(detected[static_cast<std::size_t>(inner)], detected);
    if (inner < 0 || corner == inner) {
        if (!wrongPointsReported) {
            Log::Out("Wrong Points detected");
            wrongPointsReported = true;
        }
        return false;
    }

    int w = -1;
    int b = -1;
    for (int j = 0; j < 4; ++j) {
        if (j == inner || j == corner) {
            continue;
        }
        (w < 0 ? w : b) = j;
    }
    const cv::Point2f& start = detected[static_cast<std::size_t>(corner)];
    const cv::Point2f& first = detected[static_cast<std::size_t>(w)];
    const cv::Point2f& second = detected[static_cast<std::size_t>(b)];
    ordered.resize(4);
    ordered[0] = start;
    ordered[3] = detected[static_cast<std::size_t>(inner)];
    // Equal arms cannot be told apart; the second mark is then taken as the far corner.
    if (cv::norm(start - first) > cv::norm(start - second)) {
        ordered[1] = first;
        ordered[2] = second;
    } else {
        ordered[1] = second;
        ordered[2] = first;
    }
    return true;
}

// best = 0 stands for nothing found yet, so the first point is always taken, and a zero distance
// (p itself) wins only until a positive one appears. Example: p at index 2 with distances 5, 3, 0,
// 4 gives index 1. If every point coincides with p, the last index is returned.
int Detector::ShortestDistPoint(cv::Point2f p, std::vector<cv::Point2f> list) const
{
    double best = 0;
    int index = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const double d = cv::norm(p - list[i]);
        if ((d != 0 && d < best) || best == 0) {
            best = d;
            index = static_cast<int>(i);
        }
    }
    return index;
}

cv::KeyPoint Detector::GetKeyPoint(int index) const
{
    if (index >= 0 && static_cast<std::size_t>(index) < keyPoints.size()) {
        return keyPoints[static_cast<std::size_t>(index)];
    }
    return cv::KeyPoint();
}

void Detector::waitMillis(unsigned milliseconds)
{
    // The duration is split for nanosleep: 1500 ms becomes 1 s and 500000000 ns.
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (remaining.tv_sec > 0 || remaining.tv_nsec > 0) {
        timespec request = remaining;
        // When a signal interrupts it, nanosleep writes the unslept time into `remaining`, so the
        // loop resumes with only what is left; any other error ends the wait early.
        if (nanosleep(&request, &remaining) == 0) {
            return;
        }
        if (errno != EINTR) {
            return;
        }
    }
}

void waitMillis(unsigned milliseconds) { Detector::waitMillis(milliseconds); }
