// The start-up settings of the program, read from the camera element of the settings file.
#pragma once

#include <string>

// What the vision task is initialised with. The defaults hold for whatever
// the file leaves out.
struct StartupSettings {
    std::string typeOfDetector = "Contour";
    std::string name = "Dosen Erkennung";
    int camID = 0;
    bool simulation = false;
    int camPort = 0;
    std::string simulationImageFile;
    std::string xmlFileName = "tessara.xml";

    // Fills the settings from App / cam1 / camera of the file at `path` and
    // prints what it read. A missing file or element prints its message
    // (without a line end) and reads nothing; a missing or unparsable
    // attribute keeps the current value.
    void readXML(std::string path);
};
