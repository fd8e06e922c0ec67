// Tests of the image pre-filter: settings, turns, region, colour steps and background.
#include "vision/Filter.h"

#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// The default test picture size. Region and the default camera element use the same 100 x 60, and
// both sides stay below 256, so each coordinate fits in one byte channel.
constexpr int kCols = 100;
constexpr int kRows = 60;

// A picture whose pixels tell where they are: blue = column, green = row, red = 200.
cv::Mat PositionPicture(int cols = kCols, int rows = kRows)
{
    cv::Mat picture(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // Any pixel read back from a cut-out or a turned picture names where it came from. For
            // example, row 5, column 10 holds (10, 5, 200).
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), 200);
        }
    }
    return picture;
}

cv::Vec3b Position(int x, int y) { return cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), 200); }

bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    // NORM_INF is the largest absolute channel difference, so 0 means every channel of every pixel
    // matches. Size and type are checked first because cv::norm of two arrays needs both to agree.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Three vertical HSV patches, 20 columns each, as a BGR picture.
const cv::Vec3b kPatchHsv[] = {{30, 200, 100}, {90, 150, 200}, {0, 0, 0}};

cv::Mat PatchPicture()
{
    // The patches are built in HSV and converted to BGR, so reading them back as HSV gives values
    // only close to kPatchHsv. The pixel-pick test allows for that.
    cv::Mat hsv(10, 60, CV_8UC3);
    for (int p = 0; p < 3; ++p) {
        hsv(cv::Rect(20 * p, 0, 20, 10)).setTo(cv::Scalar(kPatchHsv[p][0], kPatchHsv[p][1], kPatchHsv[p][2]));
    }
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    return bgr;
}

// True when every pixel of the patch is 0 in every channel.
bool PatchBlank(const cv::Mat& picture, int patch)
{
    // reshape(1) flattens the three channels into one, because countNonZero accepts only
    // single-channel input. Every channel value of the patch is then counted.
    return cv::countNonZero(picture(cv::Rect(20 * patch, 0, 20, 10)).reshape(1)) == 0;
}

// gtest builds a new fixture for each test, so values set on the filter member never carry over
// from one test to another.
class FilterTest : public TempWorkDir {
protected:
    // A filter set up for a kCols x kRows picture with the given region.
    void Region(int x, int y, int w, int h)
    {
        // The picture size is set along with the region, so clamping and fit checks measure the
        // region against the 100 x 60 test picture.
        filter.pictureWidth = kCols;
        filter.pictureHeight = kRows;
        filter.startX = x;
        filter.startY = y;
        filter.widthX = w;
        filter.widthY = h;
    }

    // Picture size and region set to cover `picture` whole.
    void CoverPicture(const cv::Mat& picture)
    {
        filter.pictureWidth = picture.cols;
        filter.pictureHeight = picture.rows;
        filter.startX = filter.startY = 0;
        filter.widthX = picture.cols;
        filter.widthY = picture.rows;
    }

    // Writes a settings file with "FilterConfiguration" and "camera" and points the filter at it.
    void SettingsWith(const SettingsFileBuilder::Attributes& config,
                      const SettingsFileBuilder::Attributes& camera = {{"width", "100"}, {"height", "60"}})
    {
        // Both elements are written because Init reads FilterConfiguration and then camera.
        // InitStopsAtTheFirstMissingPiece shows that a missing camera element stops Init after the
        // filter values.
        SettingsFileBuilder().Element("camera", camera).Element("FilterConfiguration", config).Write();
        // The path is also set directly, so setters target this file even before Init runs.
        filter.settingsPath = "tessara.xml";
    }

    // Reads one attribute of App/cam1/FilterConfiguration back from disk, so checks see what was
    // written rather than the field in memory. The two marker strings tell a load failure apart
    // from a missing attribute.
    static std::string Stored(const char* attribute)
    {
        tinyxml2::XMLDocument document;
        if (document.LoadFile("tessara.xml") != tinyxml2::XML_SUCCESS) {
            return "<unreadable>";
        }
        const char* text = document.FirstChildElement("App")
                               ->FirstChildElement("cam1")
                               ->FirstChildElement("FilterConfiguration")
                               ->Attribute(attribute);
        return text == nullptr ? "<none>" : text;
    }

    Filter filter;
};

// ---- Start values -----------------------------------------------------------------

TEST_F(FilterTest, UninitialisedFilterPassesAFullSizePictureThroughUnchanged)
{
    // The filter's start picture size is 960 x 540, as GetActivePictureSize reports below. The
    // default region therefore covers this whole picture, and the output equals the input.
    cv::Mat picture = PositionPicture(960, 540);
    const cv::Mat original = picture.clone();
    cv::Mat filtered;
    LogCapture log;
    filter.DoFilter(picture, filtered);
    EXPECT_TRUE(SamePixels(filtered, original));
    EXPECT_TRUE(SamePixels(picture, original));  // the frame lies outside the picture
    // The kept copy is what getPixelColor reads later, so an unchanged pass must still store it.
    EXPECT_TRUE(SamePixels(filter.lastFilteredPicture, original));
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(filter.GetActivePictureSize(), cv::Size(960, 540));
    EXPECT_EQ(filter.pickedColor, cv::Vec3i(0, 0, 0));
    EXPECT_FALSE(filter.removeBackground);
    EXPECT_EQ(filter.colorMaxVBackground, 0);
    EXPECT_EQ(filter.detectorType, "");
}

// ---- Region ----------------------------------------------------------------------

TEST_F(FilterTest, RegionIsCutOutAndFramedOnThePictureOnly)
{
    Region(10, 5, 30, 20);
    cv::Mat picture = PositionPicture();
    cv::Mat filtered;
    LogCapture log;
    filter.DoFilter(picture, filtered);

    ASSERT_EQ(filtered.size(), cv::Size(30, 20));
    bool allInPlace = true;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            // Cut-out pixel (x, y) must be original pixel (10 + x, 5 + y). For example, (0, 0)
            // holds Position(10, 5) and (29, 19) holds Position(39, 24).
            allInPlace = allInPlace && filtered.at<cv::Vec3b>(y, x) == Position(10 + x, 5 + y);
        }
    }
    EXPECT_TRUE(allInPlace) << "the cut-out must be the region, without the frame";
    // Frame corners (start - 2) and (start + width + 2) are black, the inside and far outside are kept.
    EXPECT_EQ(picture.at<cv::Vec3b>(3, 8), cv::Vec3b(0, 0, 0));
    // The far frame corner lies at row 5 + 20 + 2 = 27 and column 10 + 30 + 2 = 42.
    EXPECT_EQ(picture.at<cv::Vec3b>(27, 42), cv::Vec3b(0, 0, 0));
    // Row 15, column 8 lies on the left side at 10 - 2. Column 25 lies inside the region and keeps
    // its colour, so the frame is only an outline.
    EXPECT_EQ(picture.at<cv::Vec3b>(15, 8), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(15, 25), Position(25, 15));
    EXPECT_EQ(picture.at<cv::Vec3b>(50, 80), Position(80, 50));
    EXPECT_TRUE(SamePixels(filter.lastFilteredPicture, filtered));
    // The kept picture equals the output but has its own buffer, so later writes into filtered
    // cannot change what a pixel pick reads.
    EXPECT_NE(filter.lastFilteredPicture.data, filtered.data);
    EXPECT_EQ(log.All(), "");
}

TEST_F(FilterTest, RegionMustFitTheTurnedPictureOrTheWholePictureIsUsed)
{
    struct Case {
        int x, y, w, h;
        bool fits;
    };
    // Each pair tests a limit. Start 70 plus width 30 equals the 100 columns and fits, while 71
    // overflows by one; rows do the same with 40 + 20 = 60. INT_MAX plus INT_MAX would overflow an
    // int sum, and that case must still be rejected.
    const Case cases[] = {
        {70, 0, 30, 10, true}, {71, 0, 30, 10, false}, {0, 40, 10, 20, true},  {0, 41, 10, 20, false},
        {0, 0, 100, 60, true}, {-1, 0, 10, 10, false}, {0, -1, 10, 10, false}, {INT_MAX, 0, INT_MAX, 10, false},
    };
    for (const Case& c : cases) {
        Region(c.x, c.y, c.w, c.h);
        cv::Mat picture = PositionPicture();
        cv::Mat filtered;
        // The capture is created inside the loop, so each case's output is checked on its own.
        LogCapture log;
        filter.DoFilter(picture, filtered);
        if (c.fits) {
            EXPECT_EQ(filtered.size(), cv::Size(c.w, c.h)) << c.x << "," << c.y;
            EXPECT_EQ(filtered.at<cv::Vec3b>(0, 0), Position(c.x, c.y));
            EXPECT_EQ(log.Out(), "");
        } else {
            // A region that does not fit gives the whole untouched picture, draws no frame and
            // prints one error line.
            EXPECT_TRUE(SamePixels(filtered, PositionPicture())) << c.x << "," << c.y;
            EXPECT_TRUE(SamePixels(picture, PositionPicture())) << "no frame for a region that does not fit";
            EXPECT_EQ(log.Out(), "Error Mat Cols and Rows range\n");
        }
    }
}

TEST_F(FilterTest, RegionAtTheOriginDrawsOnlyTheFrameSidesInsideThePicture)
{
    Region(0, 0, 30, 20);
    cv::Mat picture = PositionPicture();
    cv::Mat filtered;
    filter.DoFilter(picture, filtered);
    // (0, 0) keeps its colour because the top and left sides would lie at row and column -2,
    // outside the picture, so they are not drawn.
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), Position(0, 0));
    // The right side is at column 0 + 30 + 2 = 32, and the bottom at row 0 + 20 + 2 = 22 is
    // checked next.
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 32), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(22, 10), cv::Vec3b(0, 0, 0));
}

TEST_F(FilterTest, ZeroWidthFromTheFileIsRepairedWrittenAndUsedNextPass)
{
    struct Case {
        const char* widthX;
        const char* widthY;
        cv::Size next;
    };
    // A width of 0 or below is rejected on the first pass. It is then expected to be repaired to
    // 1, both in memory and in the file, while the other side keeps its value.
    const Case cases[] = {{"0", "20", {1, 20}}, {"30", "-3", {30, 1}}};
    for (const Case& c : cases) {
        SettingsWith({{"StartX", "5"}, {"StartY", "4"}, {"WidthX", c.widthX}, {"WidthY", c.widthY}});
        filter.Init("tessara.xml");
        cv::Mat picture = PositionPicture();
        cv::Mat filtered;
        {
            // The capture is scoped to cover only the first, rejected pass.
            LogCapture log;
            filter.DoFilter(picture, filtered);
            EXPECT_TRUE(SamePixels(filtered, PositionPicture()));
            EXPECT_EQ(log.Out(), "Error Mat Cols and Rows range\n");
        }
        EXPECT_EQ(cv::Size(filter.widthX, filter.widthY), c.next);
        EXPECT_EQ(Stored("WidthX"), std::to_string(c.next.width));
        EXPECT_EQ(Stored("WidthY"), std::to_string(c.next.height));

        // The second pass uses the repaired one-pixel side, so the cut-out starts at the file's
        // StartX 5 and StartY 4.
        picture = PositionPicture();
        filter.DoFilter(picture, filtered);
        ASSERT_EQ(filtered.size(), c.next);
        EXPECT_EQ(filtered.at<cv::Vec3b>(0, 0), Position(5, 4));
    }
}

TEST_F(FilterTest, ClampingKeepsTheRegionInsideTheActivePicture)
{
    struct Case {
        int pictureW, pictureH, rotation;
        int x, y, w, h;
        int ex, ey, ew, eh;
    };
    // Worked cases. A region at -5,-5 of 500 x 500 on 100 x 60 becomes 0,0 and 100 x 60. Start
    // 200,90 goes to the last pixel 99,59 with side 1, and 90,50 keeps only the 10 x 10 that
    // remains. Rotation 1, 3 or -1 makes the active picture 60 wide, so start 70 becomes 59 with
    // width 1. A 0 x -4 picture counts as 1 x 1.
    const Case cases[] = {
        {100, 60, 0, -5, -5, 500, 500, 0, 0, 100, 60}, {100, 60, 0, 200, 90, 10, 10, 99, 59, 1, 1},
        {100, 60, 0, 10, 10, 0, -4, 10, 10, 1, 1},     {100, 60, 0, 90, 50, 20, 20, 90, 50, 10, 10},
        {100, 60, 1, 70, 10, 30, 80, 59, 10, 1, 80},   {100, 60, 3, 0, 0, 100, 100, 0, 0, 60, 100},
        {100, 60, -1, 0, 0, 100, 100, 0, 0, 60, 100},  {0, -4, 0, 3, 3, 5, 5, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        filter.pictureWidth = c.pictureW;
        filter.pictureHeight = c.pictureH;
        filter.rotation = c.rotation;
        filter.startX = c.x;
        filter.startY = c.y;
        filter.widthX = c.w;
        filter.widthY = c.h;
        filter.ClampRegionToActivePicture();
        EXPECT_EQ(cv::Vec4i(filter.startX, filter.startY, filter.widthX, filter.widthY),
                  cv::Vec4i(c.ex, c.ey, c.ew, c.eh))
            << c.pictureW << "x" << c.pictureH << " rot " << c.rotation << " region " << c.x << "," << c.y << " " << c.w
            << "x" << c.h;
    }
}

TEST_F(FilterTest, PictureSizeIsAtLeastOnePixelAndClampsTheRegion)
{
    Region(30, 20, 50, 30);
    // A zero size is raised to 1 x 1, and the existing region is clamped into it at once.
    filter.SetPictureSize(0, 0);
    EXPECT_EQ(filter.pictureWidth, 1);
    EXPECT_EQ(filter.pictureHeight, 1);
    EXPECT_EQ(cv::Vec4i(filter.startX, filter.startY, filter.widthX, filter.widthY), cv::Vec4i(0, 0, 1, 1));
    filter.SetPictureSize(640, 480);
    EXPECT_EQ(filter.GetActivePictureSize(), cv::Size(640, 480));
    EXPECT_EQ(filter.widthX, 1) << "growing the picture does not grow the region";
}

// ---- Rotation ----------------------------------------------------------------------

TEST_F(FilterTest, RotationTurnsByQuarterTurnsAndSetsTheActiveSize)
{
    struct Case {
        int rotation;
        cv::Size turned;    // picture after DoFilter
        cv::Vec3b topLeft;  // which original pixel lands at (0, 0)
        cv::Size active;
    };
    // The values name the original pixel that lands at the top left. One quarter turn brings the
    // bottom-left (0, 59) there, which is clockwise; two turns bring (99, 59), and three bring
    // (99, 0). Rotation 5 and -1 leave the picture unturned while the active size reads 60 x 100.
    const Case cases[] = {
        {0, {100, 60}, Position(0, 0), {100, 60}},   {1, {60, 100}, Position(0, 59), {60, 100}},
        {2, {100, 60}, Position(99, 59), {100, 60}}, {3, {60, 100}, Position(99, 0), {60, 100}},
        {5, {100, 60}, Position(0, 0), {60, 100}},   {-1, {100, 60}, Position(0, 0), {60, 100}},
    };
    for (const Case& c : cases) {
        // A 1 x 1 region at the origin fits every orientation and reads exactly the turned
        // picture's top-left pixel.
        Region(0, 0, 1, 1);
        filter.rotation = c.rotation;
        cv::Mat picture = PositionPicture();
        cv::Mat filtered;
        filter.DoFilter(picture, filtered);
        EXPECT_EQ(picture.size(), c.turned) << "rotation " << c.rotation;
        ASSERT_EQ(filtered.size(), cv::Size(1, 1));
        EXPECT_EQ(filtered.at<cv::Vec3b>(0, 0), c.topLeft) << "rotation " << c.rotation;
        EXPECT_EQ(filter.GetActivePictureSize(), c.active) << "rotation " << c.rotation;
    }
}

TEST_F(FilterTest, SetRotationStoresQuarterTurnsClampsAndWritesOnlyRotation)
{
    SettingsWith({{"Rotation", "0"}, {"StartX", "80"}, {"WidthX", "20"}});
    filter.Init("tessara.xml");
    // Expected reduction to 0 to 3 quarter turns. -1 becomes 3, 6 becomes 2, 4 becomes 0, and
    // INT_MIN, a multiple of 4, becomes 0. Each result is written to the file at once.
    const int cases[][2] = {{-1, 3}, {6, 2}, {4, 0}, {INT_MIN, 0}, {1, 1}};
    for (const auto& c : cases) {
        filter.setRotation(c[0]);
        EXPECT_EQ(filter.rotation, c[1]) << c[0];
        EXPECT_EQ(Stored("Rotation"), std::to_string(c[1]));
    }
    // After a quarter turn the picture is 60 wide: the region was moved in, but only in memory.
    EXPECT_EQ(filter.startX, 59);
    EXPECT_EQ(filter.widthX, 1);
    // The file keeps StartX 80 and WidthX 20, so setRotation writes only Rotation even though it
    // clamps the region.
    EXPECT_EQ(Stored("StartX"), "80");
    EXPECT_EQ(Stored("WidthX"), "20");
}

// ---- Setters ---------------------------------------------------------------------

TEST_F(FilterTest, RegionSettersClampWriteAndReport)
{
    // FilterConfiguration starts with no attributes, so each Stored check below also shows that a
    // setter adds an attribute that is missing.
    SettingsWith({});
    filter.Init("tessara.xml");
    LogCapture log;
    filter.setStartX(-7);
    filter.setStartY(-7);
    // Start X logs the requested -7 while storing the clamped 0. Start Y logs the value after
    // clamping. The messages are compared exactly as printed.
    EXPECT_EQ(log.Out(), "Start X wird geschrieben: -7\nSet start y auf 0\n");
    EXPECT_EQ(Stored("StartX"), "0");
    EXPECT_EQ(Stored("StartY"), "0");

    filter.setStartX(90);
    filter.setStartY(500);
    EXPECT_EQ(log.OutLines().back(), "Set start y auf 59");
    filter.setWidthX(500);
    filter.setWidthY(0);
    // With start 90 only 10 columns remain, so width 500 becomes 10. Start Y 500 becomes the last
    // row 59, and width Y 0 becomes 1.
    EXPECT_EQ(cv::Vec4i(filter.startX, filter.startY, filter.widthX, filter.widthY), cv::Vec4i(90, 59, 10, 1));
    EXPECT_EQ(Stored("StartY"), "59");
    EXPECT_EQ(Stored("WidthX"), "10");
    EXPECT_EQ(Stored("WidthY"), "1");
}

TEST_F(FilterTest, ValueSettersStoreAndWriteAtOnce)
{
    SettingsWith({});
    filter.Init("tessara.xml");
    filter.setContrast(1.25);
    filter.setBrightness(-0.2);
    filter.setInvertPicture(true);
    EXPECT_EQ(Stored("Contrast"), "1.25");
    // The double is written at full precision, so the stored text shows the nearest binary value
    // of -0.2 rather than "-0.2".
    EXPECT_EQ(Stored("Brightness"), "-0.20000000000000001");
    EXPECT_EQ(Stored("InvertPicture"), "1");
    filter.setInvertPicture(false);
    EXPECT_EQ(Stored("InvertPicture"), "0");

    struct Case {
        double value;
        int stored;
    };
    // The factor is expected to be cut toward zero (4.9 gives 4, -2.7 gives -2) and held at the
    // int limits for plus or minus 1e20. NaN is stored as 0.
    const Case blur[] = {{4.9, 4}, {-2.7, -2}, {1e20, INT_MAX}, {-1e20, INT_MIN}, {std::nan(""), 0}, {7, 7}};
    for (const Case& c : blur) {
        filter.setGausBlurFactor(c.value);
        EXPECT_EQ(filter.gausBlurFactor, c.stored) << c.value;
        EXPECT_EQ(Stored("GausBlurFactor"), std::to_string(c.stored)) << c.value;
    }
}

TEST_F(FilterTest, SettersKeepTheNewValueWhenTheFileCannotBeWritten)
{
    filter.settingsPath = "missing.xml";
    LogCapture log;
    filter.setContrast(3);
    filter.setFilterParameter("RemoveBackground", 1);
    EXPECT_EQ(filter.contrast, 3);
    EXPECT_TRUE(filter.removeBackground);
    // Each failed write prints the message with no newline, so the two messages run together. The
    // file is not created.
    EXPECT_EQ(log.Out(), "Could not find fileCould not find file");
    EXPECT_FALSE(FileExists("missing.xml"));
}

TEST_F(FilterTest, FilterParametersByName)
{
    SettingsWith({});
    filter.Init("tessara.xml");
    // The value is a double but RemoveBackground is a bool, so any nonzero value such as 0.5 turns
    // it on and is written as 1.
    filter.setFilterParameter("RemoveBackground", 0.5);
    EXPECT_TRUE(filter.removeBackground);
    EXPECT_EQ(Stored("RemoveBackground"), "1");
    EXPECT_EQ(filter.getFilterParameter("RemoveBackground"), 1);
    filter.setFilterParameter("ColorMaxSBackground", 12.5);
    EXPECT_EQ(filter.colorMaxSBackground, 12.5);
    EXPECT_EQ(Stored("ColorMaxSBackground"), "12.5");
    // getFilterParameter gives -1 for every name here except RemoveBackground, even for a name
    // that setFilterParameter accepts.
    EXPECT_EQ(filter.getFilterParameter("ColorMaxSBackground"), -1);
    EXPECT_EQ(filter.getFilterParameter("Contrast"), -1);

    const std::string before = ReadFile("tessara.xml");
    LogCapture log;
    // Contrast is not a name setFilterParameter accepts. It only prints a message, and neither the
    // field, still at its start value 1, nor the file changes.
    filter.setFilterParameter("Contrast", 9);
    EXPECT_EQ(log.Out(), "PAram not found\n");
    EXPECT_EQ(filter.contrast, 1);
    EXPECT_EQ(ReadFile("tessara.xml"), before);
    filter.setFilterParameter("RemoveBackground", 0);
    EXPECT_EQ(filter.getFilterParameter("RemoveBackground"), 0);
}

// ---- Pixel steps -----------------------------------------------------------------

TEST_F(FilterTest, ContrastAndBrightnessTakeTheAbsoluteValue)
{
    struct Case {
        double contrast, brightness;
        uchar in, out;
    };
    // The output is the absolute value of contrast times input plus brightness, held to 0..255. So
    // |-1 * 100| = 100, |100 - 300| = 200, 2 * 200 = 400 is held to 255, 100 - 100 = 0, 0.5 * 10 +
    // 10 = 15, and |-300 - 10| = 310 is held to 255.
    const Case cases[] = {{-1, 0, 100, 100}, {1, -300, 100, 200}, {2, 0, 200, 255},
                          {1, -100, 100, 0}, {0.5, 10, 10, 15},   {-3, -10, 100, 255}};
    for (const Case& c : cases) {
        Region(0, 0, kCols, kRows);
        filter.contrast = c.contrast;
        filter.brightness = c.brightness;
        cv::Mat picture(kRows, kCols, CV_8UC3, cv::Scalar::all(c.in));
        cv::Mat filtered;
        filter.DoFilter(picture, filtered);
        EXPECT_EQ(filtered.at<cv::Vec3b>(30, 50), cv::Vec3b(c.out, c.out, c.out))
            << c.contrast << " x " << int(c.in) << " + " << c.brightness;
    }
}

TEST_F(FilterTest, BlurSizeFromTheFileNeverThrows)
{
    cv::Mat stripes(kRows, kCols, CV_8UC3, cv::Scalar::all(0));
    // White columns every 4 pixels make sharp edges, so any blur changes pixels and a wrong kernel
    // size shows.
    for (int x = 0; x < kCols; x += 4) {
        stripes.col(x).setTo(cv::Scalar::all(255));
    }
    struct Case {
        const char* factor;
        int side;  // 0: no blur
    };
    // Expected kernel side for each file factor. 4 gives 5, 0 and -3 give no blur, and 1 and 3
    // stay as they are. Gaussian blur in OpenCV needs a positive odd side.
    const Case cases[] = {{"4", 5}, {"0", 0}, {"-3", 0}, {"1", 1}, {"3", 3}};
    for (const Case& c : cases) {
        // The region covers the whole 100 x 60 picture, so the whole blurred result is compared.
        SettingsWith({{"GausBlur", "1"}, {"GausBlurFactor", c.factor}, {"WidthX", "100"}, {"WidthY", "60"}});
        filter.Init("tessara.xml");
        cv::Mat picture = stripes.clone();
        cv::Mat filtered;
        ASSERT_NO_THROW(filter.DoFilter(picture, filtered)) << c.factor;
        cv::Mat expected = stripes.clone();
        if (c.side > 0) {
            cv::GaussianBlur(expected, expected, cv::Size(c.side, c.side), 0, 0);
        }
        EXPECT_TRUE(SamePixels(filtered, expected)) << c.factor;
    }
}

TEST_F(FilterTest, InversionOnlyForBlobAndBackgroundRemovalOnlyForContour)
{
    const cv::Mat patches = PatchPicture();
    struct Case {
        const char* type;
        bool suppress;
        bool inverted;
        bool removed;
    };
    // Inversion only for Blob, applied to the picture itself. Background removal only for Contour
    // when suppressBackgroundRemoval is false, applied to the cut-out. An empty type does neither.
    const Case cases[] = {{"Blob", false, true, false},
                          {"Contour", false, false, true},
                          {"Contour", true, false, false},
                          {"", false, false, false}};
    for (const Case& c : cases) {
        CoverPicture(patches);
        filter.detectorType = c.type;
        filter.suppressBackgroundRemoval = c.suppress;
        filter.invertPicture = true;
        filter.removeBackground = true;
        // The bounds bracket the first patch's HSV (30, 200, 100) by 5 or more on each channel, so
        // conversion error keeps it inside while the second patch (90, 150, 200) lies outside.
        filter.colorMinHBackground = 25;
        filter.colorMaxHBackground = 35;
        filter.colorMinSBackground = 190;
        filter.colorMaxSBackground = 210;
        filter.colorMinVBackground = 90;
        filter.colorMaxVBackground = 110;
        cv::Mat picture = patches.clone();
        cv::Mat filtered;
        filter.DoFilter(picture, filtered);
        cv::Mat inverted;
        cv::bitwise_not(patches, inverted);
        EXPECT_TRUE(SamePixels(picture, c.inverted ? inverted : patches)) << c.type << c.suppress;
        EXPECT_EQ(PatchBlank(filtered, 0), c.removed) << c.type << c.suppress;
        EXPECT_FALSE(PatchBlank(filtered, 1)) << c.type << c.suppress;
        EXPECT_FALSE(PatchBlank(picture, 0)) << "removal works on the cut-out only";
    }
}

TEST_F(FilterTest, EmptyPictureGivesAnEmptyResult)
{
    cv::Mat kept = PositionPicture();
    filter.lastFilteredPicture = kept;
    cv::Mat picture;
    // filtered starts non-empty, so the test shows that an empty input clears it rather than
    // leaving old data.
    cv::Mat filtered = PositionPicture();
    ASSERT_NO_THROW(filter.DoFilter(picture, filtered));
    EXPECT_TRUE(filtered.empty());
    EXPECT_TRUE(picture.empty());
    // Equal data pointers show the kept picture was neither replaced nor written into.
    EXPECT_EQ(filter.lastFilteredPicture.data, kept.data);
}

// ---- Background removal and teach-in --------------------------------------------

TEST_F(FilterTest, TeachInFollowsResetFirstColourAndWidening)
{
    // The file starts with removal on and a hue range of 20..40, so the reset must visibly
    // overwrite existing bounds.
    SettingsWith({{"RemoveBackground", "1"}, {"ColorMinHBackground", "20"}, {"ColorMaxHBackground", "40"}});
    filter.Init("tessara.xml");
    {
        LogCapture log;
        // The colour (400, 0, 0) resets the range. All six bounds become 0 in the file, and
        // removal stays on.
        filter.addColorToBackground({400, 0, 0});
        EXPECT_EQ(log.Out(), "Background Color Reset\n");
    }
    for (const char* name : {"ColorMinHBackground", "ColorMinSBackground", "ColorMinVBackground", "ColorMaxHBackground",
                             "ColorMaxSBackground", "ColorMaxVBackground"}) {
        EXPECT_EQ(Stored(name), "0") << name;
    }
    EXPECT_TRUE(filter.removeBackground);
    {
        LogCapture log;
        filter.addColorToBackground({3, 200, 100});
        EXPECT_EQ(log.Out(), "First Color after reset\n");
    }
    // The first colour after a reset sets a range of plus or minus 5 around it. Hue 3 gives -2..8,
    // saturation 200 gives 195..205 and value 100 gives 95..105, so the low hue bound may go below
    // 0.
    const std::vector<double> afterFirst = {-2, 195, 95, 8, 205, 105};
    auto bounds = [this] {
        return std::vector<double>{filter.colorMinHBackground, filter.colorMinSBackground, filter.colorMinVBackground,
                                   filter.colorMaxHBackground, filter.colorMaxSBackground, filter.colorMaxVBackground};
    };
    EXPECT_EQ(bounds(), afterFirst);
    EXPECT_EQ(Stored("ColorMinHBackground"), "-2");
    EXPECT_EQ(Stored("ColorMaxSBackground"), "205");

    // A colour inside the range changes and writes nothing.
    const std::string before = ReadFile("tessara.xml");
    LogCapture log;
    filter.addColorToBackground({3, 200, 100});
    EXPECT_EQ(bounds(), afterFirst);
    EXPECT_EQ(ReadFile("tessara.xml"), before);
    EXPECT_EQ(log.All(), "");

    // A colour beyond moves only the bounds it lies beyond.
    filter.addColorToBackground({10, 180, 100});
    EXPECT_EQ(bounds(), (std::vector<double>{-2, 175, 95, 15, 205, 105}));
    EXPECT_EQ(Stored("ColorMinSBackground"), "175");
    EXPECT_EQ(Stored("ColorMaxHBackground"), "15");
}

TEST_F(FilterTest, TaughtColourPickedFromThePictureIsRemovedNextPass)
{
    const cv::Mat patches = PatchPicture();
    filter.detectorType = "Contour";
    CoverPicture(patches);
    cv::Mat picture = patches.clone();
    cv::Mat filtered;
    // The first pass runs with removal off and only fills lastFilteredPicture, which the pick
    // below reads.
    filter.DoFilter(picture, filtered);

    LogCapture quiet;  // no settings file here
    filter.addColorToBackground({400, 0, 0});
    // Column 25, row 5 lies in the second patch. For Contour the pick is HSV, so that patch's
    // colour plus or minus 5 becomes the range.
    filter.addColorToBackground(filter.getPixelColor("Contour", 25, 5));
    filter.removeBackground = true;
    picture = patches.clone();
    filter.DoFilter(picture, filtered);
    EXPECT_FALSE(PatchBlank(filtered, 0));
    EXPECT_TRUE(PatchBlank(filtered, 1));
    EXPECT_TRUE(PatchBlank(filtered, 2)) << "black was already black";
    // Removal shows in the kept copy as well, so the copy is taken after removal.
    EXPECT_FALSE(PatchBlank(filter.lastFilteredPicture, 0));
    EXPECT_TRUE(PatchBlank(filter.lastFilteredPicture, 1));
}

TEST_F(FilterTest, ResetRangeWithRemovalOnBlanksOnlyPureBlack)
{
    cv::Mat picture(1, 3, CV_8UC3);
    picture.at<cv::Vec3b>(0, 0) = {0, 0, 0};
    picture.at<cv::Vec3b>(0, 1) = {1, 0, 0};
    picture.at<cv::Vec3b>(0, 2) = {0, 0, 1};
    // At start values all bounds are 0, so only a pixel whose HSV is exactly 0,0,0 matches. A
    // single channel at 1 makes V equal 1, which lies outside the range.
    filter.RemoveBackground(picture);
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 1), cv::Vec3b(1, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 1));
}

// ---- Pixel colour pick -----------------------------------------------------------

TEST_F(FilterTest, PixelColourIsClampedIntoTheLastFilteredPicture)
{
    // Before any pass the kept picture is empty, so the pick returns zeros and leaves pickedColor
    // as it was.
    EXPECT_EQ(filter.getPixelColor("Contour", 1, 1), cv::Vec3i(0, 0, 0));
    filter.pickedColor = {7, 8, 9};
    EXPECT_EQ(filter.getPixelColor("Contour", 1, 1), cv::Vec3i(0, 0, 0));
    EXPECT_EQ(filter.pickedColor, cv::Vec3i(7, 8, 9)) << "an empty picture leaves the pick";

    filter.lastFilteredPicture = PatchPicture();
    struct Case {
        const char* type;
        int x, y;
        cv::Vec3i expected;
    };
    // Last column, first row: the black patch; column 0: the first patch.
    cv::Mat grey;
    cv::cvtColor(PatchPicture(), grey, cv::COLOR_BGR2GRAY);
    const int g = grey.at<uchar>(0, 0);
    cv::Mat hsv;
    cv::cvtColor(PatchPicture(), hsv, cv::COLOR_BGR2HSV);
    const cv::Vec3b first = hsv.at<cv::Vec3b>(0, 0);
    // Coordinates are clamped into the picture. (10000, -3) becomes the last column of the first
    // row, in the black patch, and (-5, 100) becomes column 0 of the last row, in the first patch.
    // Contour gives HSV and Blob gives grey in all three channels. Template matches neither, so it
    // returns the Blob grey left from the previous case.
    const Case cases[] = {
        {"Contour", 10000, -3, {0, 0, 0}},
        {"Contour", -5, 100, {first[0], first[1], first[2]}},
        {"Blob", 0, 0, {g, g, g}},
        {"Template", 25, 5, {g, g, g}},  // unknown type keeps the previous pick
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter.getPixelColor(c.type, c.x, c.y), c.expected) << c.type << " " << c.x << "," << c.y;
        EXPECT_EQ(filter.pickedColor, c.expected);
    }
    // The HSV round trip may drift slightly: hue must be within 1 of 30 and saturation within 2 of
    // 200.
    EXPECT_LE(std::abs(first[0] - 30), 1);
    EXPECT_LE(std::abs(first[1] - 200), 2);
}

// ---- Init -----------------------------------------------------------------------

TEST_F(FilterTest, InitTakesOddValuesAsTheyStand)
{
    SettingsWith({{"Contrast", "1.5"},
                  {"Brightness", "abc"},
                  {"GausBlur", "tRuE"},
                  {"GausBlurFactor", "4.9"},
                  {"StartX", "12abc"},
                  {"StartY", "-4"},
                  {"WidthY", "0x20"},
                  {"InvertPicture", "yes"},
                  {"Rotation", "5"},
                  {"RemoveBackground", "2"},
                  {"ColorMinHBackground", "1e1"},
                  {"ColorMaxVBackground", ""}},
                 {{"width", "640"}, {"height", "480.7"}, {"DetectorType", "Contour"}});
    // Set before Init, so an unparsable Brightness shows that the old value is kept.
    filter.brightness = 7;
    LogCapture log;
    filter.Init("tessara.xml");
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(filter.settingsPath, "tessara.xml");
    // Numbers are read from their leading part. "12abc" gives 12, "4.9" gives 4 as an int, "0x20"
    // gives 0, "1e1" gives 10 and "480.7" gives 480. An empty attribute gives 0. For booleans,
    // "tRuE" and "2" are true and "yes" is false.
    EXPECT_EQ(filter.contrast, 1.5);
    EXPECT_EQ(filter.brightness, 7);
    EXPECT_TRUE(filter.gausBlur);
    EXPECT_EQ(filter.gausBlurFactor, 4);
    EXPECT_EQ(filter.startX, 12);
    EXPECT_EQ(filter.startY, -4) << "Init does not clamp";
    EXPECT_EQ(filter.widthX, 960) << "missing attribute keeps the start value";
    EXPECT_EQ(filter.widthY, 0) << "no hexadecimal";
    EXPECT_FALSE(filter.invertPicture);
    EXPECT_EQ(filter.rotation, 5) << "Init does not reduce the rotation";
    EXPECT_TRUE(filter.removeBackground);
    EXPECT_EQ(filter.colorMinHBackground, 10);
    EXPECT_EQ(filter.colorMaxVBackground, 0);
    EXPECT_EQ(filter.pictureWidth, 640);
    EXPECT_EQ(filter.pictureHeight, 480);
    EXPECT_EQ(filter.detectorType, "Contour");
    // The active size is swapped because Rotation 5, kept unreduced, counts as a quarter turn for
    // this size.
    EXPECT_EQ(filter.GetActivePictureSize(), cv::Size(480, 640));
}

TEST_F(FilterTest, InitStopsAtTheFirstMissingPiece)
{
    const SettingsFileBuilder::Attributes config = {{"Contrast", "2"}};
    const SettingsFileBuilder::Attributes camera = {{"width", "640"}, {"DetectorType", "Blob"}};
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* printed;
        double contrast;
        int width;
    };
    // Init checks in order for the file, App, cam1, FilterConfiguration and camera. A missing
    // piece prints its name and stops, keeping only values read before it. Without camera,
    // contrast 2 is kept, but the width stays 960 and the detector type stays empty.
    const Case cases[] = {
        {"no file", [] {}, "Could not find file", 1, 960},
        {"broken", [] { WriteFile("tessara.xml", "<App><cam1>"); }, "Line App not found", 1, 960},
        {"no cam1", [] { SettingsFileBuilder().WithoutCam1().Write(); }, "cam1 not found", 1, 960},
        {"no filter", [&] { SettingsFileBuilder().Element("camera", camera).Write(); }, "FilterConfiguration not found",
         1, 960},
        {"no camera", [&] { SettingsFileBuilder().Element("FilterConfiguration", config).Write(); }, "camera not found",
         2, 960},
        {"both",
         [&] { SettingsFileBuilder().Element("FilterConfiguration", config).Element("camera", camera).Write(); }, "", 2,
         640},
    };
    for (const Case& c : cases) {
        ::unlink("tessara.xml");
        c.make();
        // A fresh Filter per case keeps values from an earlier case's Init out of the check.
        Filter fresh;
        LogCapture log;
        fresh.Init("tessara.xml");
        EXPECT_EQ(log.Out(), c.printed) << c.what;
        // The path is stored even when reading fails, so later setters still target it.
        EXPECT_EQ(fresh.settingsPath, "tessara.xml") << c.what;
        EXPECT_EQ(fresh.contrast, c.contrast) << c.what;
        EXPECT_EQ(fresh.pictureWidth, c.width) << c.what;
        EXPECT_EQ(fresh.detectorType, c.width == 640 ? "Blob" : "") << c.what;
    }
}

}  // namespace
