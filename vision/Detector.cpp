#include "vision/Detector.h"

#include "vision/SettingsFile.h"

void Detector::WriteToConfig(std::string path, std::string element, const char* attribute, double value)
{
    SettingsFile::WriteDetectorValue(path, element, attribute, value);
}
