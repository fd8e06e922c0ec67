// Tests of the start-up settings read from the camera element.
#include "app/StartupSettings.h"

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"

namespace {

// Each test runs in its own TempWorkDir, so the tessara.xml one test writes is not seen by
// another.
class StartupSettingsTest : public TempWorkDir {};

TEST_F(StartupSettingsTest, StartsWithTheDefaults)
{
    const StartupSettings settings;
    EXPECT_EQ(settings.typeOfDetector, "Contour");
    EXPECT_EQ(settings.name, "Dosen Erkennung");
    EXPECT_EQ(settings.camID, 0);
    EXPECT_FALSE(settings.simulation);
    EXPECT_EQ(settings.camPort, 0);
    EXPECT_EQ(settings.simulationImageFile, "");
    EXPECT_EQ(settings.xmlFileName, "tessara.xml");
}

struct MissingCase {
    const char* name;
    const char* xml;  // nullptr: no file at all
    const char* message;
};

// A missing piece prints its message without a line end and reads nothing.
TEST_F(StartupSettingsTest, MissingPiecesPrintTheirMessageAndKeepTheDefaults)
{
    // Each row removes one more level: the file, the App root, cam1 and the camera element. Text
    // that is not XML gets the same message as a missing App.
    const std::vector<MissingCase> cases = {
        {"no file", nullptr, "Brintel: could not find file"},
        {"not XML", "this is no XML", "Line App not found"},
        {"no App", "<?xml version=\"1.0\"?>\n<Other/>\n", "Line App not found"},
        {"no cam1", "<?xml version=\"1.0\"?>\n<App><cam2/></App>\n", "cam not found"},
        {"no camera", "<?xml version=\"1.0\"?>\n<App><cam1><cameras Name=\"x\"/></cam1></App>\n", "camera not found"},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The "no file" row must stay first: later rows leave a tessara.xml behind, and nullptr
        // writes nothing over it.
        if (c.xml != nullptr) {
            WriteFile("tessara.xml", c.xml);
        }
        StartupSettings settings;
        LogCapture log;
        settings.readXML("tessara.xml");
        // The whole standard output must equal the message, with no line end, and nothing goes to
        // standard error.
        EXPECT_EQ(log.Out(), c.message);
        EXPECT_EQ(log.Err(), "");
        EXPECT_EQ(settings.name, "Dosen Erkennung");
        EXPECT_EQ(settings.typeOfDetector, "Contour");
    }
}

TEST_F(StartupSettingsTest, ReadsEveryAttributeAndPrintsWhatItRead)
{
    SettingsFileBuilder()
        .Element("camera", {{"DetectorType", "Blob"},
                            {"Name", "Cell 4"},
                            {"CamNumber", "3"},
                            {"Simulation", "TRUE"},
                            {"CamPort", "2"},
                            {"SimulationImageFile", "./Data/scene one.bmp"}})
        .Write();
    StartupSettings settings;
    LogCapture log;
    settings.readXML("tessara.xml");
    EXPECT_EQ(settings.typeOfDetector, "Blob");
    EXPECT_EQ(settings.name, "Cell 4");
    EXPECT_EQ(settings.camID, 3);
    EXPECT_TRUE(settings.simulation);
    EXPECT_EQ(settings.camPort, 2);
    EXPECT_EQ(settings.simulationImageFile, "./Data/scene one.bmp");
    // The simulation flag prints as 1, and the simulation picture path is read but not printed.
    EXPECT_EQ(log.Out(), "Detector Type:Blob\nName:Cell 4\nUSB Cam ID:3\nSimulation:1\nPortID:2\n");
}

struct AttributeCase {
    const char* name;
    SettingsFileBuilder::Attributes attributes;
    bool simulation;
    int camID;
    const char* cameraName;
};

// Missing or unparsable attributes keep the value; booleans follow the file's rule.
TEST_F(StartupSettingsTest, MissingAndOddAttributesKeepTheirValue)
{
    // Simulation counts as true for "2" and for any case of "true", but not with a leading blank.
    // CamNumber keeps a leading number ("7abc" gives 7) and otherwise its old value. An empty Name
    // counts as present and replaces the default.
    const std::vector<AttributeCase> cases = {
        {"nothing", {}, false, 0, "Dosen Erkennung"},
        {"simulation as a number", {{"Simulation", "2"}}, true, 0, "Dosen Erkennung"},
        {"simulation mixed case", {{"Simulation", "tRuE"}}, true, 0, "Dosen Erkennung"},
        {"simulation with a blank", {{"Simulation", " true"}}, false, 0, "Dosen Erkennung"},
        {"camera number with a tail", {{"CamNumber", "7abc"}}, false, 7, "Dosen Erkennung"},
        {"camera number not a number", {{"CamNumber", "abc"}}, false, 0, "Dosen Erkennung"},
        {"empty name", {{"Name", ""}}, false, 0, ""},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row writes the file again, replacing the previous row's attributes.
        SettingsFileBuilder().Element("camera", c.attributes).Write();
        StartupSettings settings;
        LogCapture log;
        settings.readXML("tessara.xml");
        EXPECT_EQ(settings.simulation, c.simulation);
        EXPECT_EQ(settings.camID, c.camID);
        EXPECT_EQ(settings.name, c.cameraName);
    }
}

}  // namespace
