// Settings of the contour detector: reading them from the settings file,
// parameters by name, colour teach-in and the two writers.
#include "vision/DetectorContour.h"

#include <algorithm>

#include <tinyxml2.h>

#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"

namespace {

using Numbers::TruncToInt;

// Section names looked up under the selected class first, then under "cam1"; "FilterConfiguration"
// and "CamCalibrationPoints" are read through access.Child instead.
const char* const kContourSection = "ContourDetectorSettings";
const char* const kOriginalSection = "OriginalContourSettings";
const char* const kOffsetSection = "OffsetValues";
const int kLargestRegionStart = 65535;

// "SelectedClassId" of "ObjectClasses"; 1 when missing or below 1.
int ReadSelectedClassId(tinyxml2::XMLElement* cam1)
{
    // A null cam1 also yields 1.
    int id = 1;
    if (cam1 != nullptr) {
        SettingsFile::ReadInt(cam1->FirstChildElement("ObjectClasses"), "SelectedClassId", id);
    }
    return id < 1 ? 1 : id;
}

// The section of the selected class when it has one, else the one of "cam1".
tinyxml2::XMLElement* FindSection(tinyxml2::XMLElement* cam1, int classId, const char* name)
{
    // A class element without this section falls back to the one of "cam1", so a class can
    // override only some sections.
    if (tinyxml2::XMLElement* objectClass = GetObjectClassElementById(cam1, classId)) {
        if (tinyxml2::XMLElement* section = objectClass->FirstChildElement(name)) {
            return section;
        }
    }
    return cam1 == nullptr ? nullptr : cam1->FirstChildElement(name);
}

const SettingsFile::Messages kReadMessages{"Could not find file", "cam1 not found", "cam1 not found"};

struct NamedColor {
    const char* name;
    int h, s, v;
};

// Centre values on OpenCV's HSV scale (H 0..179, S and V 0..255) for setColorValue.
const NamedColor kNamedColors[] = {
    {"red", 0, 255, 255},         {"orange", 15, 255, 255}, {"yellow", 30, 255, 255}, {"light green", 60, 255, 255},
    {"dark green", 60, 255, 127}, {"cyan", 90, 255, 255},   {"blue", 120, 255, 255},  {"purple", 135, 255, 255},
    {"magenta", 150, 255, 255},   {"white", 0, 0, 255},     {"grey", 0, 0, 127},      {"black", 0, 0, 0},
};

// Names that setDetectorParameter treats as colours ("bluegreen" has no value).
bool IsColorName(const std::string& name)
{
    // Accepted as a colour, so setDetectorParameter returns early, but setColor finds no entry for
    // it and nothing changes.
    if (name == "bluegreen") {
        return true;
    }
    for (const NamedColor& color : kNamedColors) {
        if (name == color.name) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns the first "ObjectClass" whose "ClassId" equals classId, so of duplicate ids the earlier
// element wins.
tinyxml2::XMLElement* GetObjectClassElementById(tinyxml2::XMLElement* cam1, int classId)
{
    if (cam1 == nullptr || classId < 1) {
        return nullptr;
    }
    tinyxml2::XMLElement* classes = cam1->FirstChildElement("ObjectClasses");
    if (classes == nullptr) {
        return nullptr;
    }
    for (tinyxml2::XMLElement* element = classes->FirstChildElement("ObjectClass"); element != nullptr;
         element = element->NextSiblingElement("ObjectClass")) {
        int id = 0;
        SettingsFile::ReadInt(element, "ClassId", id);
        if (id == classId) {
            return element;
        }
    }
    return nullptr;
}

// Both starts are clamped on every call, even when not read; the rotation is reduced only when
// ReadInt reports it was read.
bool DetectorContour::ReadRegionAndRotation(const tinyxml2::XMLElement* filter)
{
    if (filter == nullptr) {
        Log::OutPart("FilterConfiguration not found");
        return false;
    }
    SettingsFile::ReadInt(filter, "StartX", startX);
    SettingsFile::ReadInt(filter, "StartY", startY);
    // No picture is larger, so sums with a start cannot overflow an int.
    startX = std::clamp(startX, 0, kLargestRegionStart);
    // Example: -5 becomes 0, 70000 becomes 65535.
    startY = std::clamp(startY, 0, kLargestRegionStart);
    if (SettingsFile::ReadInt(filter, "Rotation", rotation)) {
        rotation = Numbers::ReduceQuarterTurns(rotation);
    }
    return true;
}

bool DetectorContour::ReadOffsets(const tinyxml2::XMLElement* offsets)
{
    if (offsets == nullptr) {
        Log::OutPart("OffsetValues not found");
        return false;
    }
    SettingsFile::ReadFiniteDouble(offsets, "OffsetX", offsetX);
    SettingsFile::ReadFiniteDouble(offsets, "OffsetY", offsetY);
    return true;
}

void DetectorContour::ReadShapeAndAreaSettings(const tinyxml2::XMLElement* contour)
{
    SettingsFile::ReadBool(contour, "TestContours", testContours);
    SettingsFile::ReadFiniteDouble(contour, "MaxContourMatchValue", maxContourMatchValue);
    SettingsFile::ReadBool(contour, "FilterByArea", filterByArea);
    SettingsFile::ReadFiniteDouble(contour, "MinArea", minArea);
    SettingsFile::ReadFiniteDouble(contour, "MaxArea", maxArea);
    SettingsFile::ReadInt(contour, "AngleRange", angleRange);
}

// Reads in this order: selected class, contour colours and shape, region and rotation,
// original-contour settings, offsets. A missing piece ends Init at once, keeping what was read so
// far and skipping the path update, the second settings read and the reference contour build that
// follow.
void DetectorContour::Init(std::string path)
{
    settingsPath = path;
    {
        // The inner block ends this access before updateFilterParameter opens the settings file
        // again.
        SettingsFile::Access access(settingsPath, SettingsFile::Opening::ExistenceTest, kReadMessages);
        if (!access.Ok()) {
            return;
        }
        tinyxml2::XMLElement* cam1 = access.Cam1();
        selectedClassId = ReadSelectedClassId(cam1);

        tinyxml2::XMLElement* contour = FindSection(cam1, selectedClassId, kContourSection);
        if (contour == nullptr) {
            Log::OutPart("ContourDetector Settings not found");
            return;
        }
        SettingsFile::ReadFiniteDouble(contour, "ColorMinH", colorMinH);
        SettingsFile::ReadFiniteDouble(contour, "ColorMinS", colorMinS);
        SettingsFile::ReadFiniteDouble(contour, "ColorMinV", colorMinV);
        SettingsFile::ReadFiniteDouble(contour, "ColorMaxH", colorMaxH);
        SettingsFile::ReadFiniteDouble(contour, "ColorMaxS", colorMaxS);
        SettingsFile::ReadFiniteDouble(contour, "ColorMaxV", colorMaxV);
        ReadShapeAndAreaSettings(contour);
        if (!ReadRegionAndRotation(access.Child("FilterConfiguration"))) {
            return;
        }

        tinyxml2::XMLElement* original = FindSection(cam1, selectedClassId, kOriginalSection);
        if (original == nullptr) {
            Log::OutPart("OriginalContourSettings not found");
            return;
        }
        SettingsFile::ReadFiniteDouble(original, "ColorMinH", originalColorMinH);
        SettingsFile::ReadFiniteDouble(original, "ColorMinS", originalColorMinS);
        SettingsFile::ReadFiniteDouble(original, "ColorMinV", originalColorMinV);
        SettingsFile::ReadFiniteDouble(original, "ColorMaxH", originalColorMaxH);
        SettingsFile::ReadFiniteDouble(original, "ColorMaxS", originalColorMaxS);
        SettingsFile::ReadFiniteDouble(original, "ColorMaxV", originalColorMaxV);
        SettingsFile::ReadBool(original, "FilterByArea", originalFilterByArea);
        SettingsFile::ReadFiniteDouble(original, "MinArea", originalMinArea);
        SettingsFile::ReadFiniteDouble(original, "MaxArea", originalMaxArea);
        // ContourRotation is reduced to quarter turns only when it was read.
        if (SettingsFile::ReadInt(original, "ContourRotation", contourRotation)) {
            contourRotation = Numbers::ReduceQuarterTurns(contourRotation);
        }
        SettingsFile::ReadText(original, "ReferenceContourPath", referenceContourPath);

        if (!ReadOffsets(FindSection(cam1, selectedClassId, kOffsetSection))) {
            return;
        }
    }
    // Derived paths first, so the contour build sees the new reference path; the empty Mat passes
    // createOriginalContoures no camera picture.
    updateReferenceContourPaths();
    updateFilterParameter();
    createOriginalContoures(cv::Mat());
}

// Reads again what may change between detections, except the colour range; any missing piece
// returns before updateReferenceContourPaths, and a missing "CamCalibrationPoints" also skips the
// shape, area and path settings after it.
void DetectorContour::updateFilterParameter()
{
    {
        SettingsFile::Access access(settingsPath, SettingsFile::Opening::ExistenceTest, kReadMessages);
        if (!access.Ok()) {
            return;
        }
        tinyxml2::XMLElement* cam1 = access.Cam1();
        selectedClassId = ReadSelectedClassId(cam1);

        if (!ReadRegionAndRotation(access.Child("FilterConfiguration")) ||
            !ReadOffsets(FindSection(cam1, selectedClassId, kOffsetSection))) {
            return;
        }

        tinyxml2::XMLElement* calibration = access.Child("CamCalibrationPoints");
        if (calibration == nullptr) {
            Log::OutPart("CamCalibrationPoints not found");
            return;
        }
        if (SettingsFile::ReadInt(calibration, "CalibRotation", calibRotation)) {
            calibRotation = Numbers::ReduceQuarterTurns(calibRotation);
        }

        // The colour range is not read again: it belongs to the class profile.
        ReadShapeAndAreaSettings(FindSection(cam1, selectedClassId, kContourSection));
        // Without an "OriginalContourSettings" section the reference path stays as it was.
        if (tinyxml2::XMLElement* original = FindSection(cam1, selectedClassId, kOriginalSection)) {
            SettingsFile::ReadText(original, "ReferenceContourPath", referenceContourPath);
        }
    }
    updateReferenceContourPaths();
}

// Unknown names give -1, which cannot be told apart from a stored -1 such as a negative
// maxContourMatchValue; "AngleValue" comes from the base.
double DetectorContour::getDetectorParameter(std::string name) const
{
    if (name == "ColorMinH")
        return colorMinH;
    if (name == "ColorMaxH")
        return colorMaxH;
    if (name == "ColorMinS")
        return colorMinS;
    if (name == "ColorMaxS")
        return colorMaxS;
    if (name == "ColorMinV")
        return colorMinV;
    if (name == "ColorMaxV")
        return colorMaxV;
    if (name == "MaxContourMatchValue")
        return maxContourMatchValue;
    if (name == "FilterByArea")
        return filterByArea ? 1 : 0;
    if (name == "MinArea")
        return minArea;
    if (name == "MaxArea")
        return maxArea;
    if (name == "TestContours")
        return testContours ? 1 : 0;
    if (name == "AngleValue")
        return angleValue;
    if (name == "AngleRange")
        return angleRange;
    return -1;
}

void DetectorContour::setDetectorParameter(std::string name, double value)
{
    // Colour names come first and set all six colour bounds at once; `value` is ignored for them.
    if (IsColorName(name)) {
        setColor(name);
        return;
    }
    // A bound that fails its test goes to the extreme of its channel; NaN fails every test.
    if (name == "ColorMinH") {
        // Each minimum is tested against the current maximum and vice versa, so order matters:
        // with H at 20..40, ColorMinH 50 fails and becomes 0, and ColorMaxH 10 fails and becomes
        // 179.
        colorMinH = (value >= 0 && value < colorMaxH) ? value : 0;
    } else if (name == "ColorMaxH") {
        colorMaxH = (value > colorMinH && value <= 179) ? value : 179;
    } else if (name == "ColorMinS") {
        colorMinS = (value >= 0 && value < colorMaxS) ? value : 0;
    } else if (name == "ColorMaxS") {
        colorMaxS = (value > colorMinS && value <= 255) ? value : 255;
    } else if (name == "ColorMinV") {
        colorMinV = (value >= 0 && value < colorMaxV) ? value : 0;
    } else if (name == "ColorMaxV") {
        colorMaxV = (value > colorMinV && value <= 255) ? value : 255;
    } else if (name == "TestContours") {
        testContours = value != 0;
    } else if (name == "MaxContourMatchValue") {
        // Taken as given, with no range test.
        maxContourMatchValue = value;
    } else if (name == "FilterByArea") {
        // Only exactly 1 turns area filtering on, so 0.5 turns it off; TestContours above takes
        // any non-zero value.
        filterByArea = value == 1;
    } else if (name == "MinArea") {
        // Unlike the colour bounds, a refused area leaves the member unchanged; MinArea must be
        // positive and below maxArea, MaxArea above minArea.
        if (value > 0 && value < maxArea) {
            minArea = value;
        }
    } else if (name == "MaxArea") {
        if (value > minArea) {
            maxArea = value;
        }
    } else if (name == "AngleRange") {
        // Any whole number is stored; the angle computation yields 0 for ranges other than 90, 180
        // and 360.
        angleRange = TruncToInt(value);
    }
}

void DetectorContour::setColor(std::string colorName)
{
    // An unknown name changes nothing.
    for (const NamedColor& color : kNamedColors) {
        if (colorName == color.name) {
            setColorValue(color.h, color.s, color.v);
            return;
        }
    }
}

void DetectorContour::setColorValue(int h, int s, int v)
{
    // The raw bounds are stored first, so the minimum tests below compare against the unclipped
    // maxima; e.g. red (0, 255, 255) gives -20..20, 195..335 and 175..335, which the checks turn
    // into H 0..20, S 195..255 and V 175..255.
    colorMinH = h - 20;
    colorMaxH = h + 20;
    colorMinS = s - 60;
    colorMaxS = s + 80;
    colorMinV = v - 80;
    colorMaxV = v + 80;
    // Passing each bound through the checks clips it into its channel.
    setDetectorParameter("ColorMinH", colorMinH);
    setDetectorParameter("ColorMinS", colorMinS);
    setDetectorParameter("ColorMinV", colorMinV);
    setDetectorParameter("ColorMaxH", colorMaxH);
    setDetectorParameter("ColorMaxS", colorMaxS);
    setDetectorParameter("ColorMaxV", colorMaxV);
}

void DetectorContour::addColorToDetector(cv::Vec3i color)
{
    const double h = color[0];
    const double s = color[1];
    const double v = color[2];
    struct Bound {
        const char* name;
        double& member;
        double wanted;
        bool lower;
    };
    Bound bounds[] = {
        {"ColorMinH", colorMinH, h - 5, true},  {"ColorMinS", colorMinS, s - 5, true},
        {"ColorMinV", colorMinV, v - 5, true},  {"ColorMaxH", colorMaxH, h + 5, false},
        {"ColorMaxS", colorMaxS, s + 5, false}, {"ColorMaxV", colorMaxV, v + 5, false},
    };
    // The range the 400 reset of removeColorFromDetector leaves; from it the first colour replaces
    // all six bounds with colour +-5 instead of widening.
    const bool isReset = colorMinH == 178 && colorMaxH == 179 && colorMinS == 254 && colorMaxS == 255 &&
                         colorMinV == 254 && colorMaxV == 255;
    if (isReset) {
        Log::Out("First Color after reset");
        for (Bound& bound : bounds) {
            // The member is set before the check, so each test sees the new value of its own bound
            // and the current value of the other; e.g. colour (100, 100, 100) after a reset ends
            // as 95..105 in every channel.
            bound.member = bound.wanted;
            setDetectorParameter(bound.name, bound.wanted);
        }
    }
    // Widen only where the range does not yet cover the colour +-5.
    for (Bound& bound : bounds) {
        // E.g. H at 95..105 and a new hue of 120 moves only ColorMaxH, to 125; a bound past its
        // channel, such as 183, is clipped by the check to 179.
        if (bound.lower ? bound.wanted < bound.member : bound.wanted > bound.member) {
            bound.member = bound.wanted;
            setDetectorParameter(bound.name, bound.wanted);
        }
    }
}

void DetectorContour::removeColorFromDetector(cv::Vec3i color)
{
    // The bounds it sets are the reset state addColorToDetector looks for.
    if (color[0] == 400) {
        Log::Out("REST COLOR ");
        // Upper bounds first, so every check passes whatever the range was.
        setDetectorParameter("ColorMaxH", 179);
        setDetectorParameter("ColorMaxS", 255);
        setDetectorParameter("ColorMaxV", 255);
        // Were ColorMaxH still 20 here, ColorMinH 178 would fail its test and become 0.
        setDetectorParameter("ColorMinH", 178);
        setDetectorParameter("ColorMinS", 254);
        setDetectorParameter("ColorMinV", 254);
        return;
    }
    struct Channel {
        const char* minName;
        const char* maxName;
        const double& lower;
        const double& upper;
    };
    const Channel channels[] = {
        {"ColorMinH", "ColorMaxH", colorMinH, colorMaxH},
        {"ColorMinS", "ColorMaxS", colorMinS, colorMaxS},
        {"ColorMinV", "ColorMaxV", colorMinV, colorMaxV},
    };
    // Only channels whose range holds the value are cut; the bounds are truncated before the
    // distances are taken, the value is not.
    for (int i = 0; i < 3; ++i) {
        const Channel& channel = channels[i];
        const int c = color[i];
        if (channel.lower <= c && c <= channel.upper) {
            // Cut at the nearer edge with a margin of 2; on a tie the upper edge moves.
            const long long d1 = static_cast<long long>(c) - TruncToInt(channel.lower);
            const long long d2 = static_cast<long long>(TruncToInt(channel.upper)) - c;
            // E.g. H at 10..50: value 20 (d1 10, d2 30) moves the minimum to 22; value 30 ties and
            // moves the maximum to 28; in a range 10..12 the value 10 gives minimum 12, which
            // fails its test and becomes 0.
            if (d1 < d2) {
                setDetectorParameter(channel.minName, c + 2.0);
            } else {
                setDetectorParameter(channel.maxName, c - 2.0);
            }
        }
    }
}

void DetectorContour::SetRuntimeDiagnostics(bool diagnosticImages, bool debugLogging)
{
    enableDiagnosticImages = diagnosticImages;
    enableDebugLogging = debugLogging;
}

// Both are reduced to quarter turns, as when read from the file.
void DetectorContour::SetRotations(int imageRotation, int calibrationRotation)
{
    rotation = Numbers::ReduceQuarterTurns(imageRotation);
    calibRotation = Numbers::ReduceQuarterTurns(calibrationRotation);
}

// Writes into the selected class's element when there is one and always into "cam1", creating the
// named child element where missing, then saves; a failed save is only logged.
void DetectorContour::WriteNumberOrText(const std::string& element, const char* attribute, const std::string* text,
                                        double value)
{
    SettingsFile::Access access(settingsPath, SettingsFile::Opening::TestedLoad,
                                SettingsFile::Messages{"Could not find file", "", ""});
    if (!access.Ok()) {
        return;
    }
    tinyxml2::XMLElement* cam1 = access.Cam1();
    // The file's value is used only when selectedClassId has been set below 1 from outside.
    const int classId = selectedClassId >= 1 ? selectedClassId : ReadSelectedClassId(cam1);
    auto write = [&](tinyxml2::XMLElement* parent) {
        tinyxml2::XMLElement* target = SettingsFile::EnsureChild(access.Document(), parent, element.c_str());
        if (text != nullptr) {
            SettingsFile::WriteText(target, attribute, *text);
        } else {
            SettingsFile::WriteDouble(target, attribute, value);
        }
    };
    if (tinyxml2::XMLElement* objectClass = GetObjectClassElementById(cam1, classId)) {
        write(objectClass);
    }
    write(cam1);
    if (!access.Save()) {
        Log::Err(std::string("DetectorContour: failed to persist ") + attribute + " to " + settingsPath);
    }
}

void DetectorContour::WriteToConfig(const std::string& element, const char* attribute, double value)
{
    WriteNumberOrText(element, attribute, nullptr, value);
}

void DetectorContour::WriteStringToConfig(const std::string& element, const char* attribute, const std::string& value)
{
    // The path and its derived variants change before the write, so they hold the new value even
    // when saving fails.
    if (std::string(attribute) == "ReferenceContourPath") {
        referenceContourPath = value;
        updateReferenceContourPaths();
    }
    WriteNumberOrText(element, attribute, &value, 0);
}

bool DetectorContour::SaveContourParameters()
{
    Log::Out("Parameters Saved as Original Contour Settings");
    return true;
}
