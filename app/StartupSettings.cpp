// Reading the start-up settings from the settings file.
#include "app/StartupSettings.h"

#include <tinyxml2.h>

#include "vision/Log.h"
#include "vision/SettingsFile.h"

void StartupSettings::readXML(std::string path)
{
    // These texts are printed when the file, the App element or the cam1 element is missing.
    SettingsFile::Messages messages;
    messages.noFile = "Brintel: could not find file";
    messages.noApp = "Line App not found";
    messages.noCam1 = "cam not found";
    SettingsFile::Access file(path, SettingsFile::Opening::ExistenceTest, messages);
    if (!file.Ok()) {
        return;
    }
    // When the camera element is missing, reading stops after its message, so every setting keeps
    // its value.
    const tinyxml2::XMLElement* camera = file.Child("camera");
    if (camera == nullptr) {
        Log::OutPart("camera not found");
        return;
    }
    // Each read leaves its field unchanged when the attribute is missing or unparsable, so the
    // defaults or earlier values survive.
    SettingsFile::ReadText(camera, "DetectorType", typeOfDetector);
    SettingsFile::ReadText(camera, "Name", name);
    SettingsFile::ReadText(camera, "SimulationImageFile", simulationImageFile);
    SettingsFile::ReadInt(camera, "CamNumber", camID);
    SettingsFile::ReadBool(camera, "Simulation", simulation);
    SettingsFile::ReadInt(camera, "CamPort", camPort);

    // These lines print the values in effect, read or kept, and not only what the file held.
    Log::Out("Detector Type:" + typeOfDetector);
    Log::Out("Name:" + name);
    Log::Out("USB Cam ID:" + std::to_string(camID));
    Log::Out(std::string("Simulation:") + (simulation ? "1" : "0"));
    Log::Out("PortID:" + std::to_string(camPort));
}
