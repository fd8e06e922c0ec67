// Object angle from the smallest bounding rectangle, with the 180-degree
// ambiguity of the 360 range resolved against the binary reference picture.
#include "vision/DetectorContour.h"

#include <cmath>
#include <vector>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/Log.h"
#include "vision/Numbers.h"

using Numbers::TruncRem;

// Two stamps match only when all four fields do; two missing files both keep the zero defaults and
// so compare equal.
bool DetectorContour::FileStamp::operator==(const FileStamp& other) const
{
    return exists == other.exists && size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
}

// Only a regular file gets a stamp; a failed stat, a directory or any other kind of entry leaves
// exists false. The modification time is packed into nanoseconds, e.g. 2 s and 5 ns give
// 2000000005.
DetectorContour::FileStamp DetectorContour::StampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        stamp.exists = true;
        stamp.size = static_cast<std::uintmax_t>(info.st_size);
        stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    }
    return stamp;
}

// The canvas is the bounding box of the turned picture, and the translation is shifted by half the
// growth so the centre lands in its middle; e.g. 100 columns by 50 rows turned 90 degrees gives a
// 50 by 100 canvas, x shifted by -25 and y by +25. `out` always receives a clone, never
// turnedBuffer's own pixels.
void DetectorContour::rotateImage(cv::Mat source, int degrees, cv::Mat& out)
{
    const float columns = static_cast<float>(source.cols);
    const float rows = static_cast<float>(source.rows);
    cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(columns * 0.5f, rows * 0.5f), degrees, 1.0);
    const cv::Rect2f box = cv::RotatedRect(cv::Point2f(0, 0), cv::Size2f(columns, rows), degrees).boundingRect2f();
    turn.at<double>(0, 2) += box.width / 2.0f - columns / 2.0f;
    turn.at<double>(1, 2) += box.height / 2.0f - rows / 2.0f;
    const cv::Size size(static_cast<int>(std::nearbyint(box.width)), static_cast<int>(std::nearbyint(box.height)));
    cv::warpAffine(source, turnedBuffer, turn, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    // The non-zero pixels' bounding box: straight from an 8-bit canvas;
    // boundingRect would read any other depth as a point list.
    cv::Rect content;
    if (turnedBuffer.type() == CV_8UC1) {
        content = cv::boundingRect(turnedBuffer);
    } else {
        std::vector<cv::Point> nonZero;
        cv::findNonZero(turnedBuffer, nonZero);
        if (!nonZero.empty()) {
            content = cv::boundingRect(nonZero);
        }
    }
    // An all-zero picture has no content box and is handed back whole.
    if (content.area() > 0) {
        out = turnedBuffer(content).clone();
    } else {
        out = turnedBuffer.clone();
    }
}

// at() throws std::out_of_range for an index outside the list, a negative one included, since it
// converts to a huge unsigned value.
int DetectorContour::calculateAngle(Contours contours, int index, cv::Mat mask)
{
    return AngleOfContour(contours.at(static_cast<std::size_t>(index)), mask);
}

// Returns a pointer into binaryReferences, or null when the file is missing or decodes to an empty
// picture; a failed decode is kept with its stamp and not retried until the file changes.
const cv::Mat* DetectorContour::LoadBinaryReference()
{
    const FileStamp stamp = StampOf(referenceContourBinaryPath);
    if (!stamp.exists) {
        DebugLine("Reference contour binary file missing: " + referenceContourBinaryPath);
        return nullptr;
    }
    // Decoded once per path and kept until the file changes.
    BinaryReference& entry = binaryReferences[referenceContourBinaryPath];
    // A fresh entry has exists false, so it never matches an existing file and the first call
    // always decodes.
    if (!(entry.stamp == stamp)) {
        entry.picture = cv::imread(referenceContourBinaryPath, cv::IMREAD_GRAYSCALE);
        entry.stamp = stamp;
    }
    return entry.picture.empty() ? nullptr : &entry.picture;
}

int DetectorContour::AngleOfContour(const Contour& contour, const cv::Mat& mask)
{
    const cv::RotatedRect box = cv::minAreaRect(contour);
    // Each side reduced first, so no stored value can overflow the difference.
    const int k = Numbers::ReduceQuarterTurns(Numbers::ReduceQuarterTurns(rotation) -
                                              Numbers::ReduceQuarterTurns(contourRotation));
    // The rectangle's angle plus the quarter turns between the picture's rotation and the
    // reference's; e.g. rotation 1, contourRotation 0 and a box angle of 30 give 120.
    double a = 90.0 * k + box.angle;
    const bool lying = box.size.height < box.size.width;
    const bool haveReference = !referenceContours.empty();

    // Ranges 90 and 180 are relative to referenceAngle when reference contours are loaded,
    // absolute otherwise; the 180 range first adds 90 for a lying rectangle. Any range other than
    // 90, 180 or 360 yields 0.
    switch (angleRange) {
    case 90:
        return TruncRem(haveReference ? a - referenceAngle + 360 : a + 360, 90);
    case 180:
        if (lying) {
            a += 90;
        }
        return TruncRem(haveReference ? a - referenceAngle + 360 : a + 360, 180);
    case 360:
        break;
    default:
        return 0;
    }

    if (!haveReference) {
        return -1;
    }
    // The angle before the lying correction below; it turns the object so its rectangle is
    // axis-aligned.
    const double a0 = std::trunc(a);
    // The reference picture is looked for before the costly picture work.
    const cv::Mat* referencePicture = LoadBinaryReference();
    if (referencePicture == nullptr) {
        return -1;
    }
    const cv::Mat& ref = *referencePicture;

    // The object's own pixels, turned upright by its rectangle's angle.
    fillBuffer.create(mask.size(), mask.type());
    fillBuffer.setTo(0);
    const Contours one{contour};
    // Filling this one contour and and-ing with the mask keeps only the mask pixels inside the
    // contour.
    cv::drawContours(fillBuffer, one, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    cv::bitwise_and(fillBuffer, mask, objectBuffer);
    cv::Mat turned;
    rotateImage(objectBuffer, static_cast<int>(a0), turned);
    if (lying) {
        a += 90;
    }

    // A square on either side counts as neither, so the object is then turned a further 90
    // degrees; otherwise the turn matches its orientation to the reference's before stretching.
    const bool bothUpright = turned.rows > turned.cols && ref.rows > ref.cols;
    const bool bothLying = turned.rows < turned.cols && ref.rows < ref.cols;
    if (!bothUpright && !bothLying) {
        rotateImage(turned, 90, turned);
    }
    // Overlap count of a picture stretched to the reference's size and and-ed with it.
    auto hits = [&](const cv::Mat& picture) {
        cv::resize(picture, resizeBuffer, ref.size(), 0, 0, cv::INTER_LINEAR);
        cv::bitwise_and(resizeBuffer, ref, hitsBuffer);
        return cv::countNonZero(hitsBuffer);
    };
    const int hits0 = hits(turned);
    rotateImage(turned, 180, turned);
    const int hits180 = hits(turned);

    const int b = TruncRem(a - referenceAngle + 360, 180);
    // More overlap after the half turn means the object points the other way, so 180 is added.
    double result = hits0 < hits180 ? b + 180 : b;
    // For an oblong reference the threshold is 180 (upright) or 270 (lying) minus referenceAngle;
    // e.g. an upright reference at 30 degrees gives 150, so b = 160 adds a further 180.
    if (ref.rows != ref.cols) {
        const double t = (ref.rows > ref.cols ? 180.0 : 270.0) - referenceAngle;
        if (t < b) {
            result += 180;
        } else if (b > 90 && a0 == 0) {
            result += 180;
        }
    }
    return TruncRem(result, 360);
}
