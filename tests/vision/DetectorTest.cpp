// Tests of the detector base: defaults, destruction and the settings writer.
#include "vision/Detector.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedDetector.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The smallest detector: reports its destruction so deletion through the base can be seen.
std::unique_ptr<ScriptedDetector> StubDetector(bool* destroyed)
{
    auto detector = std::make_unique<ScriptedDetector>();
    // The caller owns the flag and must keep it alive longer than the detector, because the
    // deletion test reads it only after the detector is gone.
    detector->destroyed = destroyed;
    return detector;
}

class DetectorTest : public TempWorkDir {};

TEST_F(DetectorTest, BaseStartsWithTheSharedDefaults)
{
    bool destroyed = false;
    // The detector is held by its concrete type, so the base fields can be read through a plain
    // reference while the unique_ptr still owns it.
    const std::unique_ptr<ScriptedDetector> stub = StubDetector(&destroyed);
    ScriptedDetector& detector = *stub;
    EXPECT_EQ(detector.templateBlurSize, 5);
    EXPECT_EQ(detector.matchedTemplateIndex, -1);
    EXPECT_TRUE(detector.keyPoints.empty());
    EXPECT_TRUE(detector.detectedCenters.empty());
    EXPECT_EQ(detector.angleValue, 0);
    // Start position and rotation are compared as one triple, so a failure prints all three values
    // together.
    EXPECT_EQ(cv::Vec3i(detector.startX, detector.startY, detector.rotation), cv::Vec3i(0, 0, 0));
    EXPECT_EQ(detector.offsetX, 0);
    EXPECT_EQ(detector.offsetY, 0);
    EXPECT_FALSE(detector.pointsCountReported);
    EXPECT_FALSE(detector.wrongPointsReported);
}

TEST_F(DetectorTest, DeletingThroughTheBaseRunsTheConcreteDestructor)
{
    bool destroyed = false;
    // The unique_ptr to the concrete type converts to one of the base. reset then deletes through
    // Detector, so the flag is set only if the concrete destructor runs on that path.
    std::unique_ptr<Detector> detector = StubDetector(&destroyed);
    detector.reset();
    EXPECT_TRUE(destroyed);
}

TEST_F(DetectorTest, WriterChangesAnExistingElementOnly)
{
    // The file holds only a BlobDetectorSettings element with MinArea 10, so the first write must
    // change an attribute that already exists.
    SettingsFileBuilder().Element("BlobDetectorSettings", {{"MinArea", "10"}}).Write();
    bool destroyed = false;
    const std::unique_ptr<ScriptedDetector> stub = StubDetector(&destroyed);
    ScriptedDetector& detector = *stub;
    // Capture starts before both writes, so the silence of the successful write and the message of
    // the failing one are both seen.
    LogCapture log;
    detector.WriteToConfig("tessara.xml", "BlobDetectorSettings", "MinArea", 0.25);
    // The double 0.25 is expected as the text 0.25. It is found by substring search rather than by
    // parsing the XML.
    EXPECT_NE(ReadFile("tessara.xml").find("MinArea=\"0.25\""), std::string::npos);
    EXPECT_EQ(log.All(), "");

    // Writing to an element that is absent from the file must leave the file byte for byte
    // unchanged and only print a message, so no element is added.
    const std::string before = ReadFile("tessara.xml");
    detector.WriteToConfig("tessara.xml", "OffsetValues", "OffsetX", 1);
    EXPECT_EQ(log.Out(), " Detector Type not found");
    EXPECT_EQ(ReadFile("tessara.xml"), before);
}

}  // namespace
