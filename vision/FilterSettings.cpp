// Filter settings: reading them from the settings file and the setters that
// store each change back.
#include "vision/Filter.h"

#include <algorithm>
#include <utility>

#include <tinyxml2.h>

#include "vision/Log.h"
#include "vision/Numbers.h"
#include "vision/SettingsFile.h"

void Filter::Init(std::string path)
{
    // The path is stored before the file is opened, so WriteToConfig has it even when reading
    // fails below.
    settingsPath = std::move(path);
    SettingsFile::Access access(settingsPath, SettingsFile::Opening::ExistenceTest, SettingsFile::writerMessages);
    // When the file cannot be opened, every field keeps its value from before.
    if (!access.Ok()) {
        return;
    }
    const tinyxml2::XMLElement* config = access.Child("FilterConfiguration");
    // Returning here also skips the "camera" section, so picture size and detector type keep their
    // values.
    if (config == nullptr) {
        Log::OutPart("FilterConfiguration not found");
        return;
    }
    SettingsFile::ReadFiniteDouble(config, "Contrast", contrast);
    SettingsFile::ReadFiniteDouble(config, "Brightness", brightness);
    SettingsFile::ReadBool(config, "GausBlur", gausBlur);
    SettingsFile::ReadInt(config, "GausBlurFactor", gausBlurFactor);
    SettingsFile::ReadInt(config, "StartX", startX);
    SettingsFile::ReadInt(config, "StartY", startY);
    SettingsFile::ReadInt(config, "WidthX", widthX);
    SettingsFile::ReadInt(config, "WidthY", widthY);
    SettingsFile::ReadBool(config, "InvertPicture", invertPicture);
    // Nothing here reduces the rotation or clamps the region; the values read are used as stored
    // until a setter or SetPictureSize clamps them.
    SettingsFile::ReadInt(config, "Rotation", rotation);
    SettingsFile::ReadBool(config, "RemoveBackground", removeBackground);
    SettingsFile::ReadFiniteDouble(config, "ColorMinHBackground", colorMinHBackground);
    SettingsFile::ReadFiniteDouble(config, "ColorMinSBackground", colorMinSBackground);
    SettingsFile::ReadFiniteDouble(config, "ColorMinVBackground", colorMinVBackground);
    SettingsFile::ReadFiniteDouble(config, "ColorMaxHBackground", colorMaxHBackground);
    SettingsFile::ReadFiniteDouble(config, "ColorMaxSBackground", colorMaxSBackground);
    SettingsFile::ReadFiniteDouble(config, "ColorMaxVBackground", colorMaxVBackground);

    const tinyxml2::XMLElement* camera = access.Child("camera");
    if (camera == nullptr) {
        Log::OutPart("camera not found");
        return;
    }
    SettingsFile::ReadInt(camera, "width", pictureWidth);
    SettingsFile::ReadInt(camera, "height", pictureHeight);
    // The detector type decides in DoFilter whether inversion and background removal happen.
    SettingsFile::ReadText(camera, "DetectorType", detectorType);
}

void Filter::WriteToConfig(const char* name, double value)
{
    // Every setter stores its value through here, one attribute at a time.
    SettingsFile::WriteValueToExistingChild(settingsPath, "FilterConfiguration", name, value,
                                            "FilterConfiguration not found", "Filter");
}

void Filter::setContrast(double value)
{
    // The value is stored as given, with no range check; the same holds for brightness.
    contrast = value;
    WriteToConfig("Contrast", contrast);
}

void Filter::setBrightness(double value)
{
    brightness = value;
    WriteToConfig("Brightness", brightness);
}

void Filter::setGausBlurFactor(double value)
{
    // Clamped first: converting a double outside int's range (or NaN) is undefined.
    gausBlurFactor = Numbers::ClampToInt(value);
    WriteToConfig("GausBlurFactor", gausBlurFactor);
}

void Filter::setInvertPicture(bool value)
{
    invertPicture = value;
    // The flag is stored as 1 or 0.
    WriteToConfig("InvertPicture", invertPicture ? 1 : 0);
}

void Filter::setRotation(int value)
{
    // Reducing comes before clamping because one quarter turn swaps the sides. Region (0, 0, 960,
    // 540) on 960x540 turned once meets 540x960, so its width becomes 540. Turning back does not
    // restore the 960.
    rotation = Numbers::ReduceQuarterTurns(value);
    ClampRegionToActivePicture();
    WriteToConfig("Rotation", rotation);
}

void Filter::setStartX(int x)
{
    // A negative start becomes 0 first. Clamping can still move the start, and it shrinks widthX:
    // startX 2000 in a 960-wide picture gives 959 with width 1.
    startX = std::max(0, x);
    ClampRegionToActivePicture();
    WriteToConfig("StartX", startX);
    Log::Out("Start X wird geschrieben: " + std::to_string(x));
}

void Filter::setStartY(int y)
{
    startY = std::max(0, y);
    ClampRegionToActivePicture();
    WriteToConfig("StartY", startY);
    Log::Out("Set start y auf " + std::to_string(startY));
}

void Filter::setWidthX(int w)
{
    // The wish is at least 1 and is cut to what fits behind the start: startX 900 and w 200 in a
    // 960-wide picture give widthX 60. widthY is re-clamped as well.
    ClampRegion(std::max(1, w), widthY);
    WriteToConfig("WidthX", widthX);
}

void Filter::setWidthY(int h)
{
    ClampRegion(widthX, std::max(1, h));
    WriteToConfig("WidthY", widthY);
}

void Filter::setFilterParameter(std::string name, double value)
{
    if (name == "RemoveBackground") {
        // Any nonzero value switches removal on.
        removeBackground = value != 0;
        WriteToConfig("RemoveBackground", removeBackground ? 1 : 0);
        return;
    }
    // The table maps each bound name to its field through a pointer to member, so one loop both
    // sets and stores any of the six bounds.
    struct Bound {
        const char* name;
        double Filter::*field;
    };
    static const Bound bounds[] = {
        {"ColorMinHBackground", &Filter::colorMinHBackground}, {"ColorMinSBackground", &Filter::colorMinSBackground},
        {"ColorMinVBackground", &Filter::colorMinVBackground}, {"ColorMaxHBackground", &Filter::colorMaxHBackground},
        {"ColorMaxSBackground", &Filter::colorMaxSBackground}, {"ColorMaxVBackground", &Filter::colorMaxVBackground},
    };
    for (const Bound& bound : bounds) {
        if (name == bound.name) {
            this->*bound.field = value;
            WriteToConfig(bound.name, value);
            return;
        }
    }
    // An unknown name changes nothing and is only logged.
    Log::Out("PAram not found");
}

double Filter::getFilterParameter(std::string name) const
{
    // Only "RemoveBackground" can be read back; every other name gives -1.
    if (name == "RemoveBackground") {
        return removeBackground ? 1 : 0;
    }
    return -1;
}

void Filter::addColorToBackground(cv::Vec<int, 3> color)
{
    const double h = color[0];
    const double s = color[1];
    const double v = color[2];
    // The reset goes through setFilterParameter, so each of the six zeros is also written to the
    // file.
    if (color[0] == 400) {
        Log::Out("Background Color Reset");
        for (const char* name : {"ColorMinHBackground", "ColorMinSBackground", "ColorMinVBackground",
                                 "ColorMaxHBackground", "ColorMaxSBackground", "ColorMaxVBackground"}) {
            setFilterParameter(name, 0);
        }
        return;
    }
    // Bounds that are all 0 are taken as the state after a reset.
    const bool afterReset = colorMinHBackground == 0 && colorMinSBackground == 0 && colorMinVBackground == 0 &&
                            colorMaxHBackground == 0 && colorMaxSBackground == 0 && colorMaxVBackground == 0;
    if (afterReset) {
        Log::Out("First Color after reset");
    }
    // After a reset every bound is set; otherwise a bound moves only where the colour lies beyond it.
    if (afterReset || colorMinHBackground > h - 5) {
        // Example: after a reset, colour (30, 100, 200) gives bounds 25 to 35, 95 to 105 and 195
        // to 205. Then (40, 100, 200) moves only max H, to 45. Bounds are not limited to any
        // colour range, so h 2 gives a min of -3.
        setFilterParameter("ColorMinHBackground", h - 5);
    }
    if (afterReset || colorMinSBackground > s - 5) {
        setFilterParameter("ColorMinSBackground", s - 5);
    }
    if (afterReset || colorMinVBackground > v - 5) {
        setFilterParameter("ColorMinVBackground", v - 5);
    }
    if (afterReset || colorMaxHBackground < h + 5) {
        setFilterParameter("ColorMaxHBackground", h + 5);
    }
    if (afterReset || colorMaxSBackground < s + 5) {
        setFilterParameter("ColorMaxSBackground", s + 5);
    }
    if (afterReset || colorMaxVBackground < v + 5) {
        setFilterParameter("ColorMaxVBackground", v + 5);
    }
}
