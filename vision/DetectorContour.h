// The contour detector: objects of a class by colour, area and contour shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/Detector.h"

namespace tinyxml2 {
class XMLElement;
}

// The detector the system runs with: finds objects of a class by HSV colour
// range, area and contour shape, measures centre, size, angle and grip point,
// and trains, stores and caches the per-class reference contour.
//
// No lock of its own: the vision task calls every operation with its state
// lock held.
class DetectorContour : public Detector {
public:
    using Contour = std::vector<cv::Point>;
    using Contours = std::vector<Contour>;

    // The reference picture of class 1 (its variants have names of their own);
    // another class N keeps it in "./Data/contourOrigClass<N>.bmp".
    static constexpr const char* kClassOneReferenceContourPath = "./Data/contourOrig.bmp";

    // Detection settings of one object class, handed over before each
    // detection of that class.
    struct RuntimeClassProfile {
        int classId = 1;
        std::string className;
        bool useReferenceContour = false;
        double colorMinH = 0;
        double colorMinS = 0;
        double colorMinV = 0;
        double colorMaxH = 179;
        double colorMaxS = 255;
        double colorMaxV = 255;
        bool testContours = false;
        double maxContourMatchValue = 1.1;
        bool filterByArea = false;
        double minArea = 0;
        double maxArea = 15000;
        int angleRange = 0;
        double originalColorMinH = 0;
        double originalColorMinS = 0;
        double originalColorMinV = 0;
        double originalColorMaxH = 179;
        double originalColorMaxS = 255;
        double originalColorMaxV = 255;
        bool originalFilterByArea = false;
        double originalMinArea = 0;
        double originalMaxArea = 15000;
        int contourRotation = 0;
        std::string referenceContourPath;
    };

    // One object found for one class; positions in pixels of the whole picture.
    struct DetectionCandidate {
        int classId = 0;
        cv::Point center;
        cv::Point tip;           // grip point
        double angle = 0;        // degrees; -1 when the 360 range lacks its reference
        double sizeRatio = -1;   // linear size in percent of the reference; -1 without one
        double matchValue = -1;  // shape distance to the reference; -1 with the test off
        double area = 0;
        bool testContours = false;
        cv::Point roiOffset;
        int angleRange = 0;
    };

    // Outlines the detection would have drawn, kept so that a picture can be
    // drawn later, only when it is shown. Each contour's points are stored
    // once; each stroke is one drawing of a contour on one picture.
    struct OutlineRecord {
        enum class Target { Overlay, Preview };
        struct Stroke {
            std::size_t contour = 0;
            Target target = Target::Overlay;
            cv::Scalar color;
            int thickness = 1;
            cv::Point offset;
        };
        // The contours in use are the first `contourCount`; the rest are
        // kept buffers.
        Contours contours;
        std::size_t contourCount = 0;
        std::vector<Stroke> strokes;

        void Clear();
        bool Empty() const { return strokes.empty(); }
        // One contour drawn on the overlay at `offset` and, when `onPreview`,
        // on the class preview without offset.
        void Add(const Contour& contour, const cv::Scalar& color, int thickness, cv::Point offset, bool onPreview);
        // Draws the strokes of one target in the order they were made, exactly
        // as the detection draws them.
        void Draw(Target target, cv::Mat& picture) const;
    };

    // Value of one entry of the reference-contour cache.
    struct CachedReferenceContour {
        Contours contours;
        double referenceAngle = 0;
        bool hasContour = false;
        bool known = false;
    };

    DetectorContour() = default;

    // --- Detector slots
    void Init(std::string path) override;
    int Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overlay, cv::Mat& binary, cv::Point2f offset) override;
    void addColorToDetector(cv::Vec3i color) override;
    void removeColorFromDetector(cv::Vec3i color) override;
    void setDetectorParameter(std::string name, double value) override;
    double getDetectorParameter(std::string name) const override;
    bool createOriginalContoures(cv::Mat frame) override;

    // --- Configuration
    void updateFilterParameter();
    void setColor(std::string colorName);
    void setColorValue(int h, int s, int v);
    void SetRuntimeDiagnostics(bool diagnosticImages, bool debugLogging);
    // The image rotation and the calibration rotation (quarter turns) now in
    // force; the vision task hands them over whenever it applies a class
    // profile, so angles and grip points follow a turned picture or a new
    // calibration without waiting for the next settings read.
    void SetRotations(int imageRotation, int calibrationRotation);
    // One number into the selected class's element and into the element of "cam1".
    void WriteToConfig(const std::string& element, const char* attribute, double value);
    // The same for a text; "ReferenceContourPath" also becomes the detector's path.
    void WriteStringToConfig(const std::string& element, const char* attribute, const std::string& value);
    bool SaveContourParameters();

    // --- Detection
    std::vector<DetectionCandidate> DetectForClass(const RuntimeClassProfile& profile, const cv::Mat& frame,
                                                   const cv::Mat& classFrame, const cv::Mat& classHsv, cv::Mat& overlay,
                                                   cv::Mat& binary, cv::Point2f offset, cv::Point roiOffset,
                                                   cv::Mat* classPreview, cv::Mat* classMask, unsigned budget);
    // With the detector's current settings. `classMask`, when given, receives
    // the class mask into its own buffer.
    std::vector<DetectionCandidate> DetectConfigured(const cv::Mat& frame, const cv::Mat& hsv, cv::Mat& overlay,
                                                     cv::Mat& binary, cv::Point2f offset, int classId,
                                                     cv::Point roiOffset, cv::Mat* classPreview, cv::Mat* classMask,
                                                     unsigned budget);
    int calculateAngle(Contours contours, int index, cv::Mat mask);
    // Turns a picture about its centre (positive degrees counter-clockwise as
    // seen) without cutting it, then crops it to its non-zero pixels.
    void rotateImage(cv::Mat source, int degrees, cv::Mat& out);
    void DrawCandidateOverlayLabels(const std::vector<DetectionCandidate>& candidates, cv::Mat& overlay,
                                    cv::Mat* second) const;
    Contours MatchContours(Contours contours);
    double GetContourMatchValue(const Contour& contour) const;
    // Outline thickness for an overlay of that many columns.
    static int OverlayLineThickness(int columns);

    // --- Reference contour
    bool EnsureOriginalContourLoaded(bool reloadSettings);
    bool ApplyRuntimeClassProfile(const RuntimeClassProfile& profile);
    bool ApplyClassProfile(const RuntimeClassProfile& profile);
    void updateReferenceContourPaths();
    void MarkReferenceContourMissing();
    int GetCachedReferenceContourCount() const;
    // Path of a variant ("Drawn", "Bin") of a reference-contour picture; the
    // one rule for every part of the system that names these pictures.
    static std::string GetReferenceContourVariantPath(const std::string& path, const std::string& suffix);

    // --- Internal steps of the detector's own operations, public only because
    // the vision task and the tests call them directly.
    bool createOriginalContouresInternal(cv::Mat frame, bool reloadSettings);
    bool TryUseCachedReferenceContour();
    void StoreReferenceContourInCache();

    // --- Configuration members (the region start, rotation and offsets live
    // in the base). Start values are those of a fresh RuntimeClassProfile, so
    // nothing is undefined before Init has read the file.
    double colorMinH = 0;
    double colorMinS = 0;
    double colorMinV = 0;
    double colorMaxH = 179;
    double colorMaxS = 255;
    double colorMaxV = 255;
    double originalColorMinH = 0;
    double originalColorMinS = 0;
    double originalColorMinV = 0;
    double originalColorMaxH = 179;
    double originalColorMaxS = 255;
    double originalColorMaxV = 255;
    bool testContours = false;
    double maxContourMatchValue = 1.1;
    bool filterByArea = false;
    double minArea = 0;
    double maxArea = 15000;
    bool originalFilterByArea = false;
    double originalMinArea = 0;
    double originalMaxArea = 15000;
    int angleRange = 0;
    int contourRotation = 0;
    int calibRotation = 0;
    int selectedClassId = 1;
    std::string settingsPath;
    std::string referenceContourPath;
    bool enableDiagnosticImages = false;
    bool enableDebugLogging = false;

    // While set, DetectConfigured appends its outlines here instead of
    // drawing them; everything else it does is unchanged.
    OutlineRecord* outlineRecord = nullptr;

    // --- Reference contour members
    bool useReferenceContour = false;
    std::string className;
    std::string referenceContourDrawnPath;
    std::string referenceContourBinaryPath;
    std::string trainingStatusText;
    std::map<std::string, CachedReferenceContour> referenceContourCache;
    Contours referenceContours;
    double referenceAngle = 0;

private:
    // Identity of a file's content as far as a stat can tell.
    struct FileStamp {
        bool exists = false;
        std::uintmax_t size = 0;
        std::int64_t modifiedNs = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileStamp& other) const;
    };
    static FileStamp StampOf(const std::string& path);

    // A decoded binary reference picture and the file it came from.
    struct BinaryReference {
        FileStamp stamp;
        cv::Mat picture;
    };

    // A reference picture that exists but gave no reference contour with the
    // training-time settings below, so it need not be decoded again.
    struct FailedExtraction {
        FileStamp stamp;
        double colors[6] = {0, 0, 0, 0, 0, 0};
        bool filterByArea = false;
        double minArea = 0;
        double maxArea = 0;
        bool unreadable = false;
        std::size_t contourCount = 0;
    };

    // Parts of the settings reading; the first two print their element's
    // message and return false when it is missing.
    bool ReadRegionAndRotation(const tinyxml2::XMLElement* filter);
    bool ReadOffsets(const tinyxml2::XMLElement* offsets);
    void ReadShapeAndAreaSettings(const tinyxml2::XMLElement* contour);
    void CopyProfile(const RuntimeClassProfile& profile);
    void DebugLine(const std::string& line) const;
    std::string ClassLabel() const;
    int AngleOfContour(const Contour& contour, const cv::Mat& mask);
    const cv::Mat* LoadBinaryReference();
    bool MatchesFailedExtraction(const FailedExtraction& failed, const FileStamp& stamp) const;
    void RememberFailedExtraction(const FileStamp& stamp, bool unreadable, std::size_t contourCount);
    bool ReportLoadFailure(bool unreadable, std::size_t contourCount, bool loadMode);
    bool WriteTrainingPictures(const cv::Mat& frame, const cv::Mat& preview, const cv::Mat& objectTurned);
    void WriteNumberOrText(const std::string& element, const char* attribute, const std::string* text, double value);

    // Buffers kept from frame to frame so that a detection allocates no
    // full-size pictures once the sizes have settled.
    cv::Mat maskBuffer;
    cv::Mat hsvBuffer;
    cv::Mat fillBuffer;
    cv::Mat objectBuffer;
    cv::Mat turnBuffer;
    cv::Mat turnedBuffer;
    cv::Mat resizeBuffer;
    cv::Mat hitsBuffer;
    Contours contourBuffer;
    std::vector<double> areaBuffer;
    std::vector<std::size_t> keptBuffer;

    std::map<std::string, BinaryReference> binaryReferences;
    std::map<std::string, FailedExtraction> failedExtractions;
};

// The "ObjectClass" element of a class under "cam1"/"ObjectClasses", or null.
tinyxml2::XMLElement* GetObjectClassElementById(tinyxml2::XMLElement* cam1, int classId);
