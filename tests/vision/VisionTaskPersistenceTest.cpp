// Tests of the vision task settings file: debounce, class and runtime repairs, camera and calibration values.
#include "vision/VisionTask.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneSettings.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/VisionTaskTestAccess.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <tinyxml2.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using A = VisionTaskTestAccess;
using Attributes = SettingsFileBuilder::Attributes;
using Profile = VisionTask::ObjectClassProfile;
using namespace std::chrono_literals;

// Relative path of the settings file. Every write below uses it, and each error message names it.
constexpr const char* kPath = "tessara.xml";

// The saved file, parsed for inspection.
class SavedFile {
public:
    // The file is parsed once at construction, so a SavedFile must be made after the write it
    // inspects. A missing file leaves the document empty and every lookup null.
    SavedFile() { document.LoadFile(kPath); }

    const tinyxml2::XMLElement* Cam1() const
    {
        // All settings sit under App/cam1.
        const tinyxml2::XMLElement* app = document.FirstChildElement("App");
        return app == nullptr ? nullptr : app->FirstChildElement("cam1");
    }
    const tinyxml2::XMLElement* Child(const char* name) const
    {
        // Returns only the first child of cam1 with that name. So "OffsetValues" or
        // "ContourDetectorSettings" mean the top-level elements, not those nested in each
        // ObjectClass.
        return Cam1() == nullptr ? nullptr : Cam1()->FirstChildElement(name);
    }
    std::vector<const tinyxml2::XMLElement*> Classes() const
    {
        std::vector<const tinyxml2::XMLElement*> classes;
        // Collects the ObjectClass elements in file order; without ObjectClasses the list is
        // empty.
        const tinyxml2::XMLElement* parent = Child("ObjectClasses");
        for (const tinyxml2::XMLElement* e = parent == nullptr ? nullptr : parent->FirstChildElement("ObjectClass");
             e != nullptr; e = e->NextSiblingElement("ObjectClass")) {
            classes.push_back(e);
        }
        return classes;
    }
    // The attribute's text, "<none>" when the element or the attribute is missing.
    static std::string Attr(const tinyxml2::XMLElement* element, const char* name)
    {
        const char* value = element == nullptr ? nullptr : element->Attribute(name);
        return value == nullptr ? "<none>" : value;
    }
    std::string Attr(const char* child, const char* name) const { return Attr(Child(child), name); }

private:
    tinyxml2::XMLDocument document;
};

// One class element as a clean file holds it: a taught colour, nothing to repair.
std::string ClassXml(int id, const std::string& head = "")
{
    // Values follow from the id: class 3 gets hue 30..35, OffsetX 3 and ./Data/ref3.bmp.
    const std::string n = std::to_string(id);
    const std::string hue = std::to_string(10 * id);
    const std::string hueTop = std::to_string(10 * id + 5);
    // A non-empty head replaces every attribute of the class element, which is how the repair
    // cases drop or change the id, name and flags.
    const std::string attributes = head.empty()
                                       ? "ClassId=\"" + n + "\" ClassName=\"Part " + n +
                                             "\" Enabled=\"1\" UseReferenceContour=\"0\" HasContourSelection=\"1\""
                                       : head;
    return "<ObjectClass " + attributes + ">\n" +
           SettingsFileBuilder::ElementXml("OffsetValues",
                                           {{"OffsetX", n}, {"OffsetY", "2"}, {"OffsetZ", "3"}, {"OffsetAngle", "4"}}) +
           SettingsFileBuilder::ElementXml("FilterConfiguration", SceneSettings::BackgroundAttributes()) +
           SettingsFileBuilder::ElementXml("ContourDetectorSettings", {{"ColorMinH", hue},
                                                                       {"ColorMinS", "50"},
                                                                       {"ColorMinV", "50"},
                                                                       {"ColorMaxH", hueTop},
                                                                       {"ColorMaxS", "255"},
                                                                       {"ColorMaxV", "255"},
                                                                       {"TestContours", "0"},
                                                                       {"MaxContourMatchValue", "0.5"},
                                                                       {"FilterByArea", "1"},
                                                                       {"MinArea", "200"},
                                                                       {"MaxArea", "5000"},
                                                                       {"AngleRange", "0"}}) +
           SettingsFileBuilder::ElementXml("OriginalContourSettings",
                                           {{"ColorMinH", hue},
                                            {"ColorMinS", "50"},
                                            {"ColorMinV", "50"},
                                            {"ColorMaxH", hueTop},
                                            {"ColorMaxS", "255"},
                                            {"ColorMaxV", "255"},
                                            {"FilterByArea", "1"},
                                            {"MinArea", "200"},
                                            {"MaxArea", "5000"},
                                            {"ContourRotation", "0"},
                                            {"ReferenceContourPath", "./Data/ref" + n + ".bmp"}}) +
           "</ObjectClass>\n";
}

// Ids 1 to 5, a full set that needs no repair.
std::vector<std::string> CleanClasses()
{
    std::vector<std::string> classes;
    for (int id = 1; id <= 5; ++id) {
        classes.push_back(ClassXml(id));
    }
    return classes;
}

// A runtime element that needs no repair: rollout 5, with budgets from 130 to 210 ms rising by 20
// per class count.
const Attributes kCleanRuntime{{"EnableDiagnosticImages", "0"},  {"EnableDebugLogging", "0"},
                               {"RolloutMaxActiveClasses", "5"}, {"MaxCycleTimeClass1Ms", "130"},
                               {"MaxCycleTimeClass2Ms", "150"},  {"MaxCycleTimeClass3Ms", "170"},
                               {"MaxCycleTimeClass4Ms", "190"},  {"MaxCycleTimeClass5Ms", "210"}};

// The region covers the whole 960x540 picture.
const Attributes kRegion{{"StartX", "0"}, {"StartY", "0"}, {"WidthX", "960"}, {"WidthY", "540"}};

// A file with the given class elements, the shared region and, when given, the runtime settings.
void WriteClassFile(const std::vector<std::string>& classes, const Attributes* runtime = &kCleanRuntime)
{
    std::string inner;
    for (const std::string& c : classes) {
        inner += c;
    }
    SettingsFileBuilder builder;
    builder.Element("camera", {{"width", "960"}, {"height", "540"}})
        .Element("FilterConfiguration", kRegion)
        .Element("ObjectClasses", {{"SelectedClassId", "1"}}, inner);
    // Passing nullptr leaves RuntimeSettings out of the file.
    if (runtime != nullptr) {
        builder.Element("RuntimeSettings", *runtime);
    }
    builder.Write(kPath);
}

// Five classes with taught colours, ids 1 to 5, the first `enabled` of them enabled.
std::vector<Profile> TaughtClasses(int enabled = 5)
{
    // In-memory classes that match ClassXml in the fields the tests compare: hue, offsetX and
    // reference path.
    std::vector<Profile> profiles;
    for (int id = 1; id <= 5; ++id) {
        Profile p;
        p.classId = id;
        p.className = "Part " + std::to_string(id);
        // For example, enabled = 3 enables ids 1 to 3 only.
        p.enabled = id <= enabled;
        p.hasContourSelection = true;
        p.contourSettings.colorMinH = 10 * id;
        p.contourSettings.colorMaxH = 10 * id + 5;
        p.contourSettings.colorMinS = 50;
        p.contourSettings.colorMinV = 50;
        p.offsetX = id;
        p.originalContourSettings.referenceContourPath = "./Data/ref" + std::to_string(id) + ".bmp";
        profiles.push_back(p);
    }
    return profiles;
}

class VisionTaskPersistenceTest : public TempWorkDir {
protected:
    void SetUp() override
    {
        TempWorkDir::SetUp();
        // Each test writes kPath, and 960x540 is the size the task writes as the region reference.
        A::SettingsPath(task) = kPath;
        A::PictureWidth(task) = 960;
        A::PictureHeight(task) = 540;
    }

    VisionTask task;
};

// --- Debounced flush ----------------------------------------------------------

struct DebounceStep {
    const char* what;
    // What the step does to the task before the flush.
    std::function<void(VisionTask&)> act;
    bool classesWritten;  // "ObjectClasses" in the file after the step's flush
};

TEST_F(VisionTaskPersistenceTest, ChangesAreWrittenOnceAfterOneHundredFiftyMillisecondsOfQuiet)
{
    SettingsFileBuilder().Element("camera").Write(kPath);
    A::SeedClasses(task, TaughtClasses());
    // mark stamps a change on the classes; age moves the stamp back by d, as if that much time had
    // passed.
    const auto mark = [](VisionTask& t) { A::MarkClassesDirty(t); };
    const auto age = [](std::chrono::nanoseconds d) { return [d](VisionTask& t) { A::AgeSettingsChange(t, d); }; };
    // The first change is at 0 and 100 ms later nothing is written. The second change restamps, so
    // 100 ms after it still waits, and only 150 ms after it are the five classes written.
    const DebounceStep steps[] = {
        {"first change", mark, false},          {"100 ms later", age(100ms), false},  {"second change", mark, false},
        {"100 ms after it", age(100ms), false}, {"150 ms after it", age(50ms), true},
    };
    for (const DebounceStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(task);
        // An unforced flush writes only once 150 ms have passed since the last change.
        task.FlushPendingConfigurationWrites(false);
        EXPECT_EQ(SavedFile().Classes().size(), step.classesWritten ? 5u : 0u);
        EXPECT_EQ(A::ClassesDirty(task), !step.classesWritten);
    }
    // Written once: a later flush has nothing to do, even long after.
    WriteFile(kPath, SettingsFileBuilder().Element("camera").Xml());
    A::AgeSettingsChange(task, 10s);
    task.FlushPendingConfigurationWrites(false);
    EXPECT_TRUE(SavedFile().Classes().empty());
}

TEST_F(VisionTaskPersistenceTest, BothFlagsShareOneStampAndAForcedFlushWritesAtOnce)
{
    SettingsFileBuilder().Element("camera").Write(kPath);
    A::SeedClasses(task, TaughtClasses());
    A::MarkClassesDirty(task);
    // The class change is 1 s old, well past 150 ms.
    A::AgeSettingsChange(task, 1s);
    // A runtime change postpones the classes too.
    A::MarkRuntimeDirty(task);
    // The runtime change restamped the shared time, so the unforced flush returns false and writes
    // nothing.
    EXPECT_FALSE(A::FlushLocked(task, false));
    EXPECT_TRUE(A::ClassesDirty(task));
    EXPECT_TRUE(A::RuntimeDirty(task));

    // A forced flush ignores the wait, writes both parts and clears both flags.
    EXPECT_TRUE(A::FlushLocked(task, true));
    EXPECT_FALSE(A::ClassesDirty(task));
    EXPECT_FALSE(A::RuntimeDirty(task));
    SavedFile file;
    EXPECT_EQ(file.Classes().size(), 5u);
    EXPECT_EQ(file.Attr("RuntimeSettings", "RolloutMaxActiveClasses"), "5");
    // Nothing pending: nothing to do, and that counts as success.
    EXPECT_TRUE(A::FlushLocked(task, false));
}

TEST_F(VisionTaskPersistenceTest, AMissingFileKeepsTheFlagsAndTheStampUntilItIsBack)
{
    A::SeedClasses(task, TaughtClasses());
    A::MarkClassesDirty(task);
    A::MarkRuntimeDirty(task);
    A::AgeSettingsChange(task, 1s);
    // The stamp must not move while writes keep failing.
    const auto stamp = A::LastSettingsChange(task);
    LogCapture log;
    // No file exists, so each flush fails and keeps both flags.
    for (int flush = 1; flush <= 3; ++flush) {
        EXPECT_FALSE(A::FlushLocked(task, false));
        EXPECT_TRUE(A::ClassesDirty(task));
        EXPECT_TRUE(A::RuntimeDirty(task));
        EXPECT_EQ(A::LastSettingsChange(task), stamp);
    }
    // Each flush reports each write it tried.
    std::string expected;
    // Three flushes with two writes each give six messages, printed without newlines.
    for (int i = 0; i < 6; ++i) {
        expected += "Could not load file";
    }
    EXPECT_EQ(log.Out(), expected);

    // Once the file exists again, the next unforced flush writes at once, since the stamp is still
    // 1 s old.
    SettingsFileBuilder().Element("camera").Write(kPath);
    EXPECT_TRUE(A::FlushLocked(task, false));
    EXPECT_FALSE(A::ClassesDirty(task));
    EXPECT_FALSE(A::RuntimeDirty(task));
    EXPECT_EQ(SavedFile().Classes().size(), 5u);
}

TEST_F(VisionTaskPersistenceTest, AFailedRuntimeWriteClearsOnlyTheClassFlag)
{
    SettingsFileBuilder().Element("camera").Write(kPath);
    A::SeedClasses(task, TaughtClasses());
    ASSERT_TRUE(task.PersistObjectClassProfiles());
    // Size of the file holding just the five classes.
    const std::size_t classFileSize = ReadFile(kPath).size();

    A::MarkClassesDirty(task);
    A::MarkRuntimeDirty(task);
    LogCapture log;
    {
        // The class file fits; the runtime write adds its element and does not.
        FileSizeLimit limit(classFileSize + 16);
        // The forced flush reports failure because one of its writes failed.
        EXPECT_FALSE(A::FlushLocked(task, true));
    }
    // The two writes stand apart: the class write succeeded and cleared its flag, while the
    // runtime flag stays set for a later flush.
    EXPECT_FALSE(A::ClassesDirty(task));
    EXPECT_TRUE(A::RuntimeDirty(task));
    EXPECT_EQ(log.Err(), "VisionTask: failed to persist runtime settings to tessara.xml\n");
    // The failed runtime write leaves the file as the class write left it.
    EXPECT_EQ(SavedFile().Child("RuntimeSettings"), nullptr);
}

// --- Writing the classes --------------------------------------------------------

TEST_F(VisionTaskPersistenceTest, ClassWriteReplacesEveryClassAndMirrorsTheSelectedOne)
{
    // The old file has classes 7, 1 and 1 with a Note between them, plus an unrelated Extra
    // element.
    SettingsFileBuilder()
        .Element("camera")
        .Element("Extra", {{"keep", "yes"}})
        .Element("ObjectClasses", {{"SelectedClassId", "4"}},
                 ClassXml(7) + "<Note text=\"stays\"/>\n" + ClassXml(1) + ClassXml(1))
        .Write(kPath);
    A::SeedClasses(task, TaughtClasses());
    A::SelectedId(task) = 3;
    // The region is given as start x, start y, width and height.
    A::Region(task) = {10, 20, 300, 200};
    ASSERT_TRUE(task.PersistObjectClassProfiles());

    SavedFile file;
    const auto classes = file.Classes();
    // The old class elements are replaced by exactly ids 1 to 5 in order; class 7 and the
    // duplicate are gone.
    ASSERT_EQ(classes.size(), 5u);
    for (int id = 1; id <= 5; ++id) {
        EXPECT_EQ(SavedFile::Attr(classes[id - 1], "ClassId"), std::to_string(id));
    }
    const tinyxml2::XMLElement* third = classes[2];
    // Attributes and children in their order.
    std::vector<std::string> names;
    for (const tinyxml2::XMLAttribute* a = third->FirstAttribute(); a != nullptr; a = a->Next()) {
        names.push_back(a->Name());
    }
    for (const tinyxml2::XMLElement* c = third->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        names.push_back(c->Name());
    }
    // Attributes come first, then the children, in this fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"ClassId", "ClassName", "Enabled", "UseReferenceContour",
                                               "HasContourSelection", "OffsetValues", "FilterConfiguration",
                                               "ContourDetectorSettings", "OriginalContourSettings"}));
    EXPECT_EQ(SavedFile::Attr(third, "ClassName"), "Part 3");
    EXPECT_EQ(SavedFile::Attr(third->FirstChildElement("ContourDetectorSettings"), "ColorMinH"), "30");

    // The selection attribute and the top-level elements follow selected class 3: OffsetX 3, hue
    // 30 and ref3.bmp.
    EXPECT_EQ(file.Attr("ObjectClasses", "SelectedClassId"), "3");
    // Non-class children of ObjectClasses and other elements of cam1 stay.
    EXPECT_NE(file.Child("ObjectClasses")->FirstChildElement("Note"), nullptr);
    EXPECT_EQ(file.Attr("Extra", "keep"), "yes");
    EXPECT_EQ(file.Attr("OffsetValues", "OffsetX"), "3");
    EXPECT_EQ(file.Attr("ContourDetectorSettings", "ColorMinH"), "30");
    EXPECT_EQ(file.Attr("OriginalContourSettings", "ReferenceContourPath"), "./Data/ref3.bmp");
    EXPECT_EQ(file.Attr("FilterConfiguration", "StartX"), "10");
    EXPECT_EQ(file.Attr("FilterConfiguration", "WidthY"), "200");
    // The region reference size is the task's picture size from SetUp.
    EXPECT_EQ(file.Attr("FilterConfiguration", "RoiReferenceWidth"), "960");
    EXPECT_EQ(file.Attr("FilterConfiguration", "RoiReferenceHeight"), "540");
}

TEST_F(VisionTaskPersistenceTest, AnEmptyClassListLeavesTheStoredClassesAlone)
{
    WriteClassFile(CleanClasses());
    const std::string before = ReadFile(kPath);
    ASSERT_TRUE(A::Profiles(task).empty());
    // With no classes in memory, the write reports success without touching the file.
    EXPECT_TRUE(task.PersistObjectClassProfiles());
    A::MarkClassesDirty(task);
    // A forced flush with the flag set also leaves the bytes alone, yet clears the flag.
    task.FlushPendingConfigurationWrites(true);
    EXPECT_EQ(ReadFile(kPath), before);
    EXPECT_FALSE(A::ClassesDirty(task));
}

TEST_F(VisionTaskPersistenceTest, ClassWriteFailuresAreReported)
{
    A::SeedClasses(task, TaughtClasses());
    {
        LogCapture log;
        // Without a file the write fails with the load message.
        EXPECT_FALSE(task.PersistObjectClassProfiles());
        EXPECT_EQ(log.Out(), "Could not load file");
    }
    {
        SettingsFileBuilder().WithoutCam1().Write(kPath);
        LogCapture log;
        // Without cam1 it fails and prints nothing at all.
        EXPECT_FALSE(task.PersistObjectClassProfiles());
        EXPECT_EQ(log.All(), "");
    }
    {
        SettingsFileBuilder().Element("camera").Write(kPath);
        LogCapture log;
        // Under a 32-byte limit the save fails and the error names the file.
        FileSizeLimit limit(32);
        EXPECT_FALSE(task.PersistObjectClassProfiles());
        EXPECT_EQ(log.Err(), "VisionTask: failed to persist object class profiles to tessara.xml\n");
    }
    {
        LogCapture log;
        FileSizeLimit limit(32);
        // With its last argument false, the call writes nothing and succeeds despite the limit.
        // With it true, the call fails and prints the class error followed by the normalized
        // error.
        EXPECT_TRUE(A::PersistNormalizedIfNeeded(task, false, false));
        EXPECT_FALSE(A::PersistNormalizedIfNeeded(task, false, true));
        EXPECT_EQ(log.Err(), "VisionTask: failed to persist object class profiles to tessara.xml\n"
                             "VisionTask: failed to persist normalized object class profiles to tessara.xml\n");
    }
}

TEST_F(VisionTaskPersistenceTest, LegacySyncWritesOnlyTheSelectionAndTheMirror)
{
    WriteClassFile(CleanClasses());
    A::SeedClasses(task, TaughtClasses());
    // The rename and offsetY 42 exist only in memory.
    A::Profiles(task)[1].className = "Renamed";
    A::Profiles(task)[1].offsetY = 42;
    A::SelectedId(task) = 2;
    // The sync writes the selected id and copies class 2 into the top-level elements (OffsetY 42,
    // hue 20). The ObjectClass elements stay as they were, so the stored name is still "Part 2".
    A::SyncLegacyConfig(task);
    SavedFile file;
    EXPECT_EQ(file.Attr("ObjectClasses", "SelectedClassId"), "2");
    EXPECT_EQ(file.Attr("OffsetValues", "OffsetY"), "42");
    EXPECT_EQ(file.Attr("ContourDetectorSettings", "ColorMinH"), "20");
    EXPECT_EQ(SavedFile::Attr(file.Classes()[1], "ClassName"), "Part 2");
}

// --- Loading the classes --------------------------------------------------------

TEST_F(VisionTaskPersistenceTest, ALegacySingleClassFileBecomesFiveClasses)
{
    // Old layout: one set of settings directly under cam1 and no ObjectClasses element.
    SettingsFileBuilder()
        .Element("camera", {{"width", "960"}, {"height", "540"}})
        .Element("ContourDetectorSettings", {{"ColorMinH", "10"},
                                             {"ColorMinS", "100"},
                                             {"ColorMinV", "90"},
                                             {"ColorMaxH", "20"},
                                             {"ColorMaxS", "250"},
                                             {"ColorMaxV", "240"},
                                             {"TestContours", "1"},
                                             {"MaxContourMatchValue", "0.3"},
                                             {"FilterByArea", "1"},
                                             {"MinArea", "300"},
                                             {"MaxArea", "9000"},
                                             {"AngleRange", "180"}})
        .Element("OriginalContourSettings", {{"ColorMinH", "11"}, {"ReferenceContourPath", "./Data/old.bmp"}})
        .Element("OffsetValues", {{"OffsetX", "5"}, {"OffsetY", "6"}, {"OffsetZ", "7"}, {"OffsetAngle", "8"}})
        .Element("FilterConfiguration", {{"StartX", "10"},
                                         {"StartY", "20"},
                                         {"WidthX", "300"},
                                         {"WidthY", "200"},
                                         {"RemoveBackground", "1"},
                                         {"ColorMinHBackground", "30"},
                                         {"ColorMaxHBackground", "40"}})
        .Element("Extra", {{"keep", "yes"}}, "<!-- a note -->\n")
        .Write(kPath);
    // Loading turns it into five classes and writes them back to the file.
    task.LoadObjectClassProfiles();

    const std::vector<Profile> classes = task.GetObjectClassProfiles();
    ASSERT_EQ(classes.size(), 5u);
    const Profile& first = classes[0];
    // Class 1 gets the default name and takes the legacy colours, area, offsets and background
    // settings; TestContours 1 turns on useReferenceContour.
    EXPECT_EQ(first.className, "Class 1");
    EXPECT_TRUE(first.enabled);
    EXPECT_TRUE(first.hasContourSelection);
    EXPECT_TRUE(first.useReferenceContour);
    EXPECT_EQ(first.contourSettings.colorMinH, 10);
    EXPECT_EQ(first.contourSettings.colorMaxV, 240);
    EXPECT_EQ(first.contourSettings.minArea, 300);
    EXPECT_EQ(first.offsetX, 5);
    EXPECT_EQ(first.offsetAngle, 8);
    EXPECT_TRUE(first.imageSettings.removeBackground);
    EXPECT_EQ(first.imageSettings.colorMaxHBackground, 40);
    EXPECT_EQ(first.originalContourSettings.colorMinH, 11);
    // The reference path becomes ./Data/contourOrig.bmp whatever the legacy file held.
    EXPECT_EQ(first.originalContourSettings.referenceContourPath, "./Data/contourOrig.bmp");
    // Classes 2 to 5 are disabled with no colour selection and the reset hue from 178. They have
    // minArea 100 but keep the legacy maxArea 9000, angle range 180 and original colour, and each
    // gets ./Data/contourOrigClassN.bmp.
    for (std::size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        const Profile& other = classes[i];
        EXPECT_EQ(other.classId, static_cast<int>(i + 1));
        EXPECT_FALSE(other.enabled);
        EXPECT_FALSE(other.hasContourSelection);
        EXPECT_FALSE(other.useReferenceContour);
        EXPECT_EQ(other.contourSettings.colorMinH, 178);
        EXPECT_EQ(other.contourSettings.colorMaxS, 255);
        EXPECT_TRUE(other.contourSettings.filterByArea);
        EXPECT_EQ(other.contourSettings.minArea, 100);
        EXPECT_EQ(other.contourSettings.maxArea, 9000);
        EXPECT_EQ(other.contourSettings.angleRange, 180);
        EXPECT_EQ(other.offsetX, 0);
        EXPECT_FALSE(other.imageSettings.removeBackground);
        EXPECT_EQ(other.originalContourSettings.colorMinH, 11);
        EXPECT_EQ(other.originalContourSettings.referenceContourPath,
                  "./Data/contourOrigClass" + std::to_string(i + 1) + ".bmp");
    }
    // The selection becomes 1 and the region comes from the legacy FilterConfiguration.
    EXPECT_EQ(task.GetSelectedObjectClassId(), 1);
    const VisionTask::RegionSettings region = A::Region(task);
    EXPECT_EQ(region.startX, 10);
    EXPECT_EQ(region.widthY, 200);

    // The rewrite adds the classes and keeps other elements and comments.
    SavedFile file;
    EXPECT_EQ(file.Classes().size(), 5u);
    EXPECT_EQ(file.Attr("ObjectClasses", "SelectedClassId"), "1");
    EXPECT_EQ(file.Attr("Extra", "keep"), "yes");
    EXPECT_NE(ReadFile(kPath).find("<!-- a note -->"), std::string::npos);
}

struct RepairCase {
    const char* name;
    // Changes the clean class list before it is written.
    std::function<void(std::vector<std::string>&)> edit;
    // Inspects the loaded profiles.
    std::function<void(const std::vector<Profile>&)> check;
    // Whether the loader is expected to change the file's bytes.
    bool rewritten;
};

TEST_F(VisionTaskPersistenceTest, LoaderRepairsAndRewritesOnlyWhatNeedsIt)
{
    const RepairCase cases[] = {
        {"clean file", [](std::vector<std::string>&) {},
         [](const std::vector<Profile>& p) {
             EXPECT_EQ(p[3].className, "Part 4");
             EXPECT_EQ(p[3].contourSettings.colorMinH, 40);
             EXPECT_EQ(p[0].offsetAngle, 4);
         },
         false},
        {"class id 3 twice: the first counts",
         [](std::vector<std::string>& c) {
             // A second class 3 element after the five: the first one counts, and the duplicate
             // triggers a rewrite.
             c.push_back(ClassXml(3, "ClassId=\"3\" ClassName=\"Second\" Enabled=\"1\" HasContourSelection=\"1\""));
         },
         [](const std::vector<Profile>& p) { EXPECT_EQ(p[2].className, "Part 3"); }, true},
        {"class id 7 is dropped",
         [](std::vector<std::string>& c) {
             // Id 7 is outside 1 to 5, so the element is dropped and the file rewritten.
             c.push_back(ClassXml(7, "ClassId=\"7\" ClassName=\"Seven\" HasContourSelection=\"1\""));
         },
         [](const std::vector<Profile>& p) { EXPECT_EQ(p.size(), 5u); }, true},
        {"a class without id is dropped, its class keeps the defaults",
         [](std::vector<std::string>& c) { c[1] = ClassXml(2, "ClassName=\"Nameless\" HasContourSelection=\"1\""); },
         [](const std::vector<Profile>& p) {
             // Class 2's element has no id and is dropped, so class 2 keeps the defaults: name
             // "Class 2" and no colour selection.
             EXPECT_EQ(p[1].className, "Class 2");
             EXPECT_FALSE(p[1].hasContourSelection);
         },
         true},
        {"class 4 without a colour selection gets the reset range",
         [](std::vector<std::string>& c) {
             // HasContourSelection 0 replaces the stored colours with the reset settings.
             c[3] = ClassXml(4, "ClassId=\"4\" ClassName=\"Part 4\" Enabled=\"1\" HasContourSelection=\"0\"");
         },
         [](const std::vector<Profile>& p) {
             const VisionTask::ContourSettings& s = p[3].contourSettings;
             EXPECT_FALSE(p[3].hasContourSelection);
             // The reset range is hue 178..179 with S and V from 254, no shape test and an area
             // filter of 100..5000.
             EXPECT_EQ(s.colorMinH, 178);
             EXPECT_EQ(s.colorMaxH, 179);
             EXPECT_EQ(s.colorMinS, 254);
             EXPECT_EQ(s.colorMinV, 254);
             EXPECT_FALSE(s.testContours);
             EXPECT_TRUE(s.filterByArea);
             EXPECT_EQ(s.minArea, 100);
             EXPECT_EQ(s.maxArea, 5000);
         },
         true},
        {"class 1 without the selection flag takes it from its colours",
         [](std::vector<std::string>& c) { c[0] = ClassXml(1, "ClassId=\"1\" ClassName=\"Part 1\" Enabled=\"1\""); },
         [](const std::vector<Profile>& p) {
             // Without the flag, the class is judged by its colours and counts as having a
             // selection.
             EXPECT_TRUE(p[0].hasContourSelection);
             EXPECT_EQ(p[0].contourSettings.colorMinH, 10);
         },
         true},
        {"an empty name becomes the default name",
         [](std::vector<std::string>& c) {
             // An empty name is replaced by "Class 5".
             c[4] = ClassXml(5, "ClassId=\"5\" ClassName=\"\" Enabled=\"1\" HasContourSelection=\"1\"");
         },
         [](const std::vector<Profile>& p) { EXPECT_EQ(p[4].className, "Class 5"); }, true},
        {"use of the reference contour follows the shape test",
         [](std::vector<std::string>& c) {
             // UseReferenceContour 1 with TestContours 0 in the detector settings loads as false.
             c[2] = ClassXml(3, "ClassId=\"3\" ClassName=\"Part 3\" Enabled=\"1\" UseReferenceContour=\"1\" "
                                "HasContourSelection=\"1\"");
         },
         [](const std::vector<Profile>& p) { EXPECT_FALSE(p[2].useReferenceContour); }, true},
    };
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the five clean classes and the clean runtime element.
        std::vector<std::string> classes = CleanClasses();
        c.edit(classes);
        WriteClassFile(classes);
        const std::string before = ReadFile(kPath);
        task.LoadObjectClassProfiles();
        const std::vector<Profile> loaded = task.GetObjectClassProfiles();
        ASSERT_EQ(loaded.size(), 5u);
        c.check(loaded);
        // Comparing the bytes tells whether the loader rewrote the file.
        EXPECT_EQ(ReadFile(kPath) != before, c.rewritten);
        if (c.rewritten) {
            const SavedFile file;
            const auto written = file.Classes();
            ASSERT_EQ(written.size(), 5u);
            // A rewritten file holds ids 1 to 5 in order with the names as loaded.
            for (int id = 1; id <= 5; ++id) {
                EXPECT_EQ(SavedFile::Attr(written[id - 1], "ClassId"), std::to_string(id));
                EXPECT_EQ(SavedFile::Attr(written[id - 1], "ClassName"), loaded[id - 1].className);
            }
        }
    }
}

TEST_F(VisionTaskPersistenceTest, LoaderWithoutFileOrCam1ChangesNothing)
{
    A::SeedClasses(task, TaughtClasses());
    {
        LogCapture log;
        task.LoadObjectClassProfiles();
        // Without a file the loader prints the load message.
        EXPECT_EQ(log.Out(), "Could not load file");
    }
    SettingsFileBuilder().WithoutCam1().Write(kPath);
    {
        LogCapture log;
        task.LoadObjectClassProfiles();
        // Without cam1 it prints "cam1 not found".
        EXPECT_EQ(log.Out(), "cam1 not found");
    }
    // In both cases the classes in memory stay as seeded.
    EXPECT_EQ(task.GetObjectClassProfiles()[0].className, "Part 1");
}

// --- Runtime settings -----------------------------------------------------------

struct RuntimeCase {
    const char* name;
    Attributes changes;  // replaced in the clean element; a value "<drop>" removes the attribute
    // false leaves the RuntimeSettings element out.
    bool withElement;
    // Expected rollout limit after loading.
    int rollout;
    // Expected budget for three active classes.
    double cycleTime3;
    // Whether loading is expected to rewrite the file.
    bool rewritten;
};

TEST_F(VisionTaskPersistenceTest, RuntimeSettingsAreRepairedAndRewrittenWhenTheyCannotBeUsed)
{
    // The rollout is clamped to 1..5. An unreadable or missing rollout, or a negative or NaN
    // budget, keeps the current value and rewrites the file. An unreadable budget text keeps 170
    // without a rewrite, and 99.5 is taken as written.
    const RuntimeCase cases[] = {
        {"clean", {}, true, 5, 170, false},
        {"rollout 9 becomes 5", {{"RolloutMaxActiveClasses", "9"}}, true, 5, 170, true},
        {"rollout 0 becomes 1", {{"RolloutMaxActiveClasses", "0"}}, true, 1, 170, true},
        {"rollout abc keeps the current limit", {{"RolloutMaxActiveClasses", "abc"}}, true, 5, 170, true},
        {"rollout missing", {{"RolloutMaxActiveClasses", "<drop>"}}, true, 5, 170, true},
        {"cycle time -1 keeps 170", {{"MaxCycleTimeClass3Ms", "-1"}}, true, 5, 170, true},
        {"cycle time nan keeps 170", {{"MaxCycleTimeClass3Ms", "nan"}}, true, 5, 170, true},
        {"cycle time abc is left without a rewrite", {{"MaxCycleTimeClass3Ms", "abc"}}, true, 5, 170, false},
        {"cycle time 99.5 is taken", {{"MaxCycleTimeClass3Ms", "99.5"}}, true, 5, 99.5, false},
        {"no element: written with the current values", {}, false, 5, 170, true},
    };
    for (const RuntimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VisionTask fresh;
        A::SettingsPath(fresh) = kPath;
        // Builds the runtime attributes in the clean order, with changed values replaced and
        // "<drop>" ones left out.
        Attributes runtime;
        for (const auto& [key, value] : kCleanRuntime) {
            std::string text = value;
            for (const auto& [changedKey, changedValue] : c.changes) {
                if (changedKey == key) {
                    text = changedValue;
                }
            }
            if (text != "<drop>") {
                runtime.emplace_back(key, text);
            }
        }
        WriteClassFile(CleanClasses(), c.withElement ? &runtime : nullptr);
        const std::string before = ReadFile(kPath);
        fresh.LoadRuntimeSettings();
        EXPECT_EQ(A::RolloutLimit(fresh), c.rollout);
        // The budget for three active classes.
        EXPECT_EQ(fresh.GetConfiguredMaxCycleTimeMs(3), c.cycleTime3);
        EXPECT_EQ(ReadFile(kPath) != before, c.rewritten);
        if (c.rewritten) {
            SavedFile file;
            // A rewritten file carries the rollout in use and the unchanged class-3 budget of 170.
            EXPECT_EQ(file.Attr("RuntimeSettings", "RolloutMaxActiveClasses"), std::to_string(c.rollout));
            EXPECT_EQ(file.Attr("RuntimeSettings", "MaxCycleTimeClass3Ms"), "170");
        }
    }
}

TEST_F(VisionTaskPersistenceTest, ALoadedRolloutLimitAppliesAtOnce)
{
    Attributes runtime = kCleanRuntime;
    // In kCleanRuntime, index 2 is RolloutMaxActiveClasses and index 0 is EnableDiagnosticImages.
    runtime[2].second = "2";
    runtime[0].second = "1";
    WriteClassFile(CleanClasses(), &runtime);
    A::SeedClasses(task, TaughtClasses(3));
    // Three enabled classes are released before loading.
    ASSERT_EQ(A::ReleasedIds(task).size(), 3u);
    task.LoadRuntimeSettings();
    EXPECT_EQ(A::RolloutLimit(task), 2);
    EXPECT_TRUE(A::DiagnosticImages(task));
    // The limit 2 cuts the released ids to the first two at once, without another pass.
    EXPECT_EQ(A::ReleasedIds(task), (std::vector<int>{1, 2}));
}

TEST_F(VisionTaskPersistenceTest, RuntimeWriteFailuresAreReported)
{
    {
        LogCapture log;
        // Without a file, both the persist and the load print the load message, with no newline
        // between them.
        EXPECT_FALSE(task.PersistRuntimeSettings());
        task.LoadRuntimeSettings();
        EXPECT_EQ(log.Out(), "Could not load fileCould not load file");
    }
    SettingsFileBuilder().Element("camera").Write(kPath);
    LogCapture log;
    FileSizeLimit limit(16);
    // Loading finds no RuntimeSettings element and tries to write the current values. Under the
    // 16-byte limit this fails, printing both lines.
    task.LoadRuntimeSettings();
    EXPECT_EQ(log.Err(), "VisionTask: failed to persist runtime settings to tessara.xml\n"
                         "VisionTask: failed to persist normalized runtime settings to tessara.xml\n");
}

// --- Camera settings ------------------------------------------------------------

TEST_F(VisionTaskPersistenceTest, QualityProfileIsWrittenIntoTheCameraElement)
{
    SettingsFileBuilder().Element("camera", {{"Name", "cell"}, {"width", "960"}}).Write(kPath);
    A::QualityProfile(task) = VisionRuntimePolicy::CameraQualityProfile::Low;
    // Low writes its name and its size 640x360 into the camera element and keeps the other
    // attributes.
    EXPECT_TRUE(task.PersistCameraQualityProfileConfig());
    SavedFile file;
    EXPECT_EQ(file.Attr("camera", "QualityProfile"), "Low");
    EXPECT_EQ(file.Attr("camera", "width"), "640");
    EXPECT_EQ(file.Attr("camera", "height"), "360");
    EXPECT_EQ(file.Attr("camera", "Name"), "cell");

    SettingsFileBuilder().Element("other").Write(kPath);
    LogCapture log;
    // Without a camera element it fails and prints nothing.
    EXPECT_FALSE(task.PersistCameraQualityProfileConfig());
    EXPECT_EQ(log.All(), "");
    SettingsFileBuilder().Element("camera").Write(kPath);
    FileSizeLimit limit(16);
    EXPECT_FALSE(task.PersistCameraQualityProfileConfig());
    EXPECT_EQ(log.Err(), "VisionTask: failed to persist camera quality profile to tessara.xml\n");
}

struct PictureSizeCase {
    const char* name;
    Attributes camera;
    Attributes filter;  // empty: no "FilterConfiguration"
    VisionRuntimePolicy::CameraQualityProfile profile;
    int width;
    int height;
    // Expected frame rate; a fresh task reports 0 when the file sets none.
    int fps;
};

TEST_F(VisionTaskPersistenceTest, PictureSizeAndProfileAreReadAtStart)
{
    using P = VisionRuntimePolicy::CameraQualityProfile;
    // Without a profile, the size picks one: 1024x576 Standard, 800x450 Low, 1280x400 High, and no
    // size VeryLow at 480x270. An explicit profile is kept while a written size stays. A frame
    // rate above 30 is capped at 30, and 0 or a negative rate leaves the old value.
    const PictureSizeCase cases[] = {
        {"1024 x 576 without a profile: Standard",
         {{"width", "1024"}, {"height", "576"}},
         {},
         P::Standard,
         1024,
         576,
         0},
        {"800 x 450: Low", {{"width", "800"}, {"height", "450"}}, {}, P::Low, 800, 450, 0},
        {"1280 x 400: High", {{"width", "1280"}, {"height", "400"}}, {}, P::High, 1280, 400, 0},
        {"no size, no profile: VeryLow", {}, {}, P::VeryLow, 480, 270, 0},
        {"a profile without size takes its size", {{"QualityProfile", "High"}}, {}, P::High, 1280, 720, 0},
        {"the profile wins over the size",
         {{"QualityProfile", "Low"}, {"width", "1280"}, {"height", "720"}},
         {},
         P::Low,
         1280,
         720,
         0},
        {"frame rate 60 gives 30", {{"CameraFps", "60"}}, {}, P::VeryLow, 480, 270, 30},
        {"frame rate 0 is left", {{"CameraFps", "0"}}, {}, P::VeryLow, 480, 270, 7},
        {"frame rate -5 is left", {{"CameraFps", "-5"}}, {}, P::VeryLow, 480, 270, 7},
        {"frame rate 12", {{"CameraFps", "12"}}, {}, P::VeryLow, 480, 270, 12},
        {"region reference overrides the size",
         {{"width", "960"}, {"height", "540"}},
         {{"RoiReferenceWidth", "640"}, {"RoiReferenceHeight", "480"}},
         P::Standard,
         640,
         480,
         0},
        {"a single reference value is ignored",
         {{"width", "960"}, {"height", "540"}},
         {{"RoiReferenceWidth", "640"}},
         P::Standard,
         960,
         540,
         0},
    };
    for (const PictureSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VisionTask fresh;
        A::SettingsPath(fresh) = kPath;
        // The two cases that keep the old frame rate start from 7. They are chosen by name, so
        // renaming them changes the setup.
        if (std::string(c.name).find("frame rate 0") != std::string::npos ||
            std::string(c.name).find("frame rate -5") != std::string::npos) {
            A::CameraFps(fresh) = 7;
        }
        SettingsFileBuilder builder;
        builder.Element("camera", c.camera);
        if (!c.filter.empty()) {
            builder.Element("FilterConfiguration", c.filter);
        }
        builder.Write(kPath);
        A::ReadPictureSize(fresh);
        EXPECT_EQ(A::QualityProfile(fresh), c.profile);
        EXPECT_EQ(A::PictureWidth(fresh), c.width);
        EXPECT_EQ(A::PictureHeight(fresh), c.height);
        // The image filter gets the same picture size as the task, including the region-reference
        // override when both reference values are present.
        EXPECT_EQ(A::ImageFilter(fresh).pictureWidth, c.width);
        EXPECT_EQ(A::ImageFilter(fresh).pictureHeight, c.height);
        EXPECT_EQ(fresh.GetCameraFps(), c.fps);
    }
}

TEST_F(VisionTaskPersistenceTest, PictureSizeReadStopsAtTheFirstMissingPiece)
{
    struct Case {
        std::function<void()> write;
        const char* message;
    };
    // Each case fails at a later step: no file, text that does not parse, no cam1, then cam1
    // without a camera element.
    const Case cases[] = {
        {[] {}, "Could not find file"},
        {[] { WriteFile(kPath, "<App><cam1>"); }, "Line App not found"},
        {[] { SettingsFileBuilder().WithoutCam1().Write(kPath); }, "cam not found"},
        {[] {
             SettingsFileBuilder().Element("FilterConfiguration", {{"RoiReferenceWidth", "9"}}).Write(kPath);
         },
         "camera not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        c.write();
        LogCapture log;
        A::ReadPictureSize(task);
        EXPECT_EQ(log.Out(), c.message);
        // Reading stops before any change, so SetUp's 960 and the default Standard profile stay.
        EXPECT_EQ(A::PictureWidth(task), 960);
        EXPECT_EQ(A::QualityProfile(task), VisionRuntimePolicy::CameraQualityProfile::Standard);
    }
}

// --- Calibration points ---------------------------------------------------------

const Attributes kCamPoints{{"P0x", "0.1"}, {"P0y", "0.2"}, {"P1x", "0.3"},
                            {"P1y", "0.4"}, {"P2x", "0.5"}, {"P2y", "0.6"},
                            {"P3x", "0.7"}, {"P3y", "0.8"}, {"CoordinateSpace", "normalized"}};
// Robot points carry z as well as x and y, plus the angles PA, PB and PC.
const Attributes kRobPoints{{"P0x", "100"}, {"P0y", "200"}, {"P0z", "300"}, {"P1x", "110"}, {"P1y", "210"},
                            {"P1z", "310"}, {"P2x", "120"}, {"P2y", "220"}, {"P2z", "320"}, {"P3x", "130"},
                            {"P3y", "230"}, {"P3z", "330"}, {"PA", "180"},  {"PB", "0"},    {"PC", "90"}};

// The attributes with one value replaced or, for "<drop>", left out.
Attributes With(Attributes attributes, const std::string& key, const std::string& value)
{
    // Replaces the first attribute with that key, or removes it for "<drop>"; a key not yet
    // present is appended.
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it->first == key) {
            if (value == "<drop>") {
                attributes.erase(it);
            } else {
                it->second = value;
            }
            return attributes;
        }
    }
    attributes.emplace_back(key, value);
    return attributes;
}

TEST_F(VisionTaskPersistenceTest, CalibrationPointsRoundTripNormalised)
{
    SettingsFileBuilder()
        .Element("camera", {{"width", "960"}, {"height", "540"}})
        .Element("CamCalibrationPoints")
        .Element("RobCalibrationPoints")
        .Write(kPath);
    // Fractions with many digits test the precision of the written text.
    const std::vector<App::DataTypes::Vector3> cam{
        {0.1234567f, 0.7654321f, 0}, {0.9f, 0.05f, 0}, {0.333333f, 0.666667f, 0}, {1.0f / 7, 0.999999f, 0}};
    std::vector<VisionTask::CalibPoint> rob(4);
    for (int k = 0; k < 4; ++k) {
        rob[k] = {100.125f + k, -200.5f * k, 12.75f, 179.5f, -0.25f, 90.0f};
    }
    A::CamPoints(task) = cam;
    A::RobPoints(task) = rob;
    // The rotation is stored with the points and must come back as 1.
    A::CalibRotation(task) = 1;
    EXPECT_TRUE(task.writeCalibPointsToFile("CamCalibrationPoints"));
    EXPECT_TRUE(task.writeCalibPointsToFile("RobCalibrationPoints"));
    EXPECT_EQ(SavedFile().Attr("CamCalibrationPoints", "CoordinateSpace"), "normalized");

    A::CamPoints(task).clear();
    A::RobPoints(task).clear();
    A::CalibRotation(task) = 0;
    task.readDataFromXMLFile();
    ASSERT_EQ(A::CamPoints(task).size(), 4u);
    ASSERT_EQ(A::RobPoints(task).size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // The 1e-6 tolerance requires the written text to keep nearly all of each float's digits.
        EXPECT_NEAR(A::CamPoints(task)[k].x, cam[k].x, 1e-6);
        EXPECT_NEAR(A::CamPoints(task)[k].y, cam[k].y, 1e-6);
        EXPECT_NEAR(A::RobPoints(task)[k].x, rob[k].x, 1e-6);
        EXPECT_NEAR(A::RobPoints(task)[k].y, rob[k].y, 1e-6);
        EXPECT_NEAR(A::RobPoints(task)[k].z, rob[k].z, 1e-6);
        // The angles are the first point's, for all four.
        EXPECT_NEAR(A::RobPoints(task)[k].A, 179.5f, 1e-6);
        EXPECT_NEAR(A::RobPoints(task)[k].B, -0.25f, 1e-6);
    }
    EXPECT_EQ(A::CalibRotation(task), 1);
}

TEST_F(VisionTaskPersistenceTest, PixelCalibrationPointsAreNormalisedAndRewritten)
{
    SettingsFileBuilder()
        .Element("camera", {{"width", "960"}, {"height", "540"}})
        .Element("CamCalibrationPoints", {{"P0x", "320"},
                                          {"P0y", "180"},
                                          {"P1x", "640"},
                                          {"P1y", "360"},
                                          {"P2x", "1280"},
                                          {"P2y", "0"},
                                          {"P3x", "0"},
                                          {"P3y", "720"},
                                          {"CalibrationPictureWidth", "1280"},
                                          {"CalibrationPictureHeight", "720"}})
        .Element("RobCalibrationPoints", kRobPoints)
        .Write(kPath);
    // Pixel points are divided by the calibration picture size: 320/1280 = 0.25, 640/1280 = 0.5,
    // 360/720 = 0.5 and 720/720 = 1.
    task.readDataFromXMLFile();
    ASSERT_EQ(A::CamPoints(task).size(), 4u);
    EXPECT_FLOAT_EQ(A::CamPoints(task)[0].x, 0.25f);
    EXPECT_FLOAT_EQ(A::CamPoints(task)[1].x, 0.5f);
    EXPECT_FLOAT_EQ(A::CamPoints(task)[1].y, 0.5f);
    EXPECT_FLOAT_EQ(A::CamPoints(task)[3].y, 1.0f);
    SavedFile file;
    // The converted points are written back as normalized, with 1280/1280 stored as "1".
    EXPECT_EQ(file.Attr("CamCalibrationPoints", "CoordinateSpace"), "normalized");
    EXPECT_EQ(file.Attr("CamCalibrationPoints", "P1x"), "0.5");
    EXPECT_EQ(file.Attr("CamCalibrationPoints", "P2x"), "1");
}

struct PointValueCase {
    const char* name;
    std::string p1x;
    std::string rotation;
    float expectedP1x;
    int expectedRotation;
};

TEST_F(VisionTaskPersistenceTest, UnusableCalibrationValuesReadAsMissing)
{
    // A non-finite, out-of-range or missing P1x takes P0x, 0.1. The rotation is reduced to 0..3,
    // so 5 gives 1 and -1 gives 3.
    const PointValueCase cases[] = {
        {"a number", "0.3", "0", 0.3f, 0},
        {"nan takes the point before", "nan", "0", 0.1f, 0},
        {"inf takes the point before", "inf", "0", 0.1f, 0},
        {"-inf takes the point before", "-inf", "0", 0.1f, 0},
        {"beyond float range", "1e39", "0", 0.1f, 0},
        {"missing", "<drop>", "0", 0.1f, 0},
        {"rotation 5 is one turn", "0.3", "5", 0.3f, 1},
        {"rotation -1 is three turns", "0.3", "-1", 0.3f, 3},
    };
    for (const PointValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        VisionTask fresh;
        A::SettingsPath(fresh) = kPath;
        SettingsFileBuilder()
            .Element("camera", {{"width", "960"}, {"height", "540"}})
            .Element("CamCalibrationPoints", With(With(kCamPoints, "P1x", c.p1x), "CalibRotation", c.rotation))
            .Element("RobCalibrationPoints", With(With(kRobPoints, "P2y", c.p1x), "PA", c.p1x == "0.3" ? "1" : c.p1x))
            .Write(kPath);
        fresh.readDataFromXMLFile();
        ASSERT_EQ(A::CamPoints(fresh).size(), 4u);
        ASSERT_EQ(A::RobPoints(fresh).size(), 4u);
        EXPECT_FLOAT_EQ(A::CamPoints(fresh)[1].x, c.expectedP1x);
        EXPECT_EQ(A::CalibRotation(fresh), c.expectedRotation);
        const bool usable = c.p1x == "0.3";
        // Robot points: a missing y keeps the point before; a missing angle is 0.
        EXPECT_FLOAT_EQ(A::RobPoints(fresh)[2].y, usable ? 0.3f : 210.0f);
        EXPECT_FLOAT_EQ(A::RobPoints(fresh)[3].A, usable ? 1.0f : 0.0f);
        // No camera point is left non-finite.
        for (const App::DataTypes::Vector3& point : A::CamPoints(fresh)) {
            EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
        }
    }
}

TEST_F(VisionTaskPersistenceTest, AMissingCalibrationSideStillLoadsTheClasses)
{
    std::string classes;
    for (const std::string& c : CleanClasses()) {
        classes += c;
    }
    const struct {
        const char* name;
        bool cam;
        bool rob;
        const char* message;
    } cases[] = {
        {"no robot points", true, false, "RobCalibrationPoints not found"},
        {"no camera points", false, true, "CamCalibrationPoints not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VisionTask fresh;
        A::SettingsPath(fresh) = kPath;
        SettingsFileBuilder builder;
        builder.Element("camera", {{"width", "960"}, {"height", "540"}, {"QualityProfile", "Standard"}})
            .Element("FilterConfiguration", kRegion)
            .Element("ObjectClasses", {{"SelectedClassId", "2"}}, classes)
            .Element("RuntimeSettings", With(kCleanRuntime, "RolloutMaxActiveClasses", "3"));
        if (c.cam) {
            builder.Element("CamCalibrationPoints", kCamPoints);
        }
        if (c.rob) {
            builder.Element("RobCalibrationPoints", kRobPoints);
        }
        builder.Write(kPath);
        // The picture size is read first, as at start.
        A::ReadPictureSize(fresh);
        LogCapture log;
        fresh.readDataFromXMLFile();
        // The missing side is reported and stays empty. The other side, the classes, the selection
        // and the rollout limit load anyway.
        EXPECT_NE(log.Out().find(c.message), std::string::npos);
        EXPECT_EQ(A::CamPoints(fresh).size(), c.cam ? 4u : 0u);
        EXPECT_EQ(A::RobPoints(fresh).size(), c.rob ? 4u : 0u);
        const std::vector<Profile> loaded = fresh.GetObjectClassProfiles();
        ASSERT_EQ(loaded.size(), 5u);
        EXPECT_EQ(loaded[4].className, "Part 5");
        EXPECT_EQ(fresh.GetSelectedObjectClassId(), 2);
        EXPECT_EQ(A::RolloutLimit(fresh), 3);

        // A later profile change writes the loaded classes, not defaults.
        fresh.SetCameraQualityProfile("Low (640x360)");
        const SavedFile file;
        const auto written = file.Classes();
        ASSERT_EQ(written.size(), 5u);
        for (int id = 1; id <= 5; ++id) {
            EXPECT_EQ(SavedFile::Attr(written[id - 1], "ClassName"), "Part " + std::to_string(id));
        }
    }
}

TEST_F(VisionTaskPersistenceTest, CalibrationReadStopsWithoutFileOrCam1)
{
    // One point is set beforehand to show that a failed read leaves it in place.
    A::CamPoints(task) = {{0.5f, 0.5f, 0}};
    const struct {
        std::function<void()> write;
        const char* message;
    } cases[] = {
        {[] {}, "read CamConfig\nCould not find file"},
        {[] { WriteFile(kPath, "<Other/>"); }, "read CamConfig\nLine App not found"},
        {[] { SettingsFileBuilder().WithoutCam1().Write(kPath); }, "read CamConfig\ncam not found"},
    };
    for (const auto& c : cases) {
        c.write();
        LogCapture log;
        // Each read prints "read CamConfig" and then stops at the missing piece, keeping the
        // points and loading no classes.
        task.readDataFromXMLFile();
        EXPECT_EQ(log.Out(), c.message);
        EXPECT_EQ(A::CamPoints(task).size(), 1u);
        EXPECT_TRUE(A::Profiles(task).empty());
    }
}

struct CalibWriteCase {
    const char* name;
    // Prepares the file and the task's points for the case.
    std::function<void(VisionTask&)> prepare;
    // The element whose points are written.
    const char* which;
    // Expected standard output; the wrong-count cases print nothing there.
    const char* outMessage;
};

TEST_F(VisionTaskPersistenceTest, CalibrationWriteReportsEveryFailure)
{
    const std::vector<App::DataTypes::Vector3> four{{0.1f, 0.1f, 0}, {0.2f, 0.2f, 0}, {0.3f, 0.3f, 0}, {0.4f, 0.4f, 0}};
    const auto bothElements = [] {
        SettingsFileBuilder().Element("CamCalibrationPoints").Element("RobCalibrationPoints").Write(kPath);
    };
    // Four missing pieces and two wrong point counts: writing needs exactly four points, and each
    // failure adds the same error line.
    const CalibWriteCase cases[] = {
        {"no file", [](VisionTask&) {}, "CamCalibrationPoints", "Could not find file"},
        {"no cam1", [](VisionTask&) { SettingsFileBuilder().WithoutCam1().Write(kPath); }, "CamCalibrationPoints",
         "cam1 not found"},
        {"no camera element", [](VisionTask&) { SettingsFileBuilder().Element("RobCalibrationPoints").Write(kPath); },
         "CamCalibrationPoints", "CamCalibrationPoints not found"},
        {"no robot element", [](VisionTask&) { SettingsFileBuilder().Element("CamCalibrationPoints").Write(kPath); },
         "RobCalibrationPoints", "RobCalibrationPoints not found"},
        {"three camera points",
         [&](VisionTask& t) {
             bothElements();
             A::CamPoints(t).pop_back();
         },
         "CamCalibrationPoints", ""},
        {"no robot points",
         [&](VisionTask& t) {
             bothElements();
             A::RobPoints(t).clear();
         },
         "RobCalibrationPoints", ""},
    };
    for (const CalibWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        VisionTask fresh;
        A::SettingsPath(fresh) = kPath;
        // Four camera and four robot points, so only the case's own change can make the write
        // fail.
        A::CamPoints(fresh) = four;
        A::RobPoints(fresh).assign(4, VisionTask::CalibPoint{});
        c.prepare(fresh);
        const std::string before = FileExists(kPath) ? ReadFile(kPath) : "";
        LogCapture log;
        EXPECT_FALSE(fresh.writeCalibPointsToFile(c.which));
        EXPECT_EQ(log.Out(), c.outMessage);
        EXPECT_EQ(log.Err(), "VisionTask: failed to persist calibration points to tessara.xml\n");
        // A failed write leaves the file as it was, or absent.
        EXPECT_EQ(FileExists(kPath) ? ReadFile(kPath) : "", before);
    }

    bothElements();
    A::CamPoints(task) = four;
    LogCapture log;
    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(task.writeCalibPointsToFile("CamCalibrationPoints"));
    }
    EXPECT_EQ(log.Err(), "VisionTask: failed to persist calibration points to tessara.xml\n");
    // Once the limit is lifted the same write succeeds.
    EXPECT_TRUE(task.writeCalibPointsToFile("CamCalibrationPoints"));
    // P3y is written from the float 0.4f, whose text is "0.40000001" rather than "0.4".
    EXPECT_EQ(SavedFile().Attr("CamCalibrationPoints", "P3y"), "0.40000001");
}

// --- Leftovers of interrupted saves ------------------------------------------------

TEST_F(VisionTaskPersistenceTest, InitRemovesOnlyTheTemporariesOfInterruptedSaves)
{
    // Creates the Data folder with the two pictures that Init is given or reads.
    std::filesystem::create_directories("Data");
    cv::imwrite("./Data/NoCamera.bmp", cv::Mat(270, 480, CV_8UC3, cv::Scalar(60, 60, 60)));
    cv::imwrite("./Data/Sim.bmp", cv::Mat(540, 960, CV_8UC3, cv::Scalar(0, 0, 0)));
    SettingsFileBuilder().Element("camera", {{"width", "960"}, {"height", "540"}}).Write(kPath);
    // These names start with a dot, name the settings file or a Data file, and end in .tmp- plus
    // six letters or digits.
    const std::vector<std::string> leftovers{".tessara.xml.tmp-Ab12cD", ".tessara.xml.tmp-000000",
                                             "Data/.contourOrig.bmp.tmp-x1Y2z3",
                                             "Data/.CalibrationPicture.bmp.tmp-QWERTY"};
    // Each kept name differs in one way: five digits, no leading dot, a .bak ending, another file
    // name, an underscore in the suffix, or an unrelated file.
    const std::vector<std::string> kept{
        ".tessara.xml.tmp-12345", "tessara.xml.tmp-123456",           ".tessara.xml.bak",
        ".other.xml.tmp-123456",  "Data/.contourOrig.bmp.tmp-12_456", "Data/contourOrig.bmp.tmp-123456",
        "Data/notes.txt"};
    for (const std::string& name : leftovers) {
        WriteFile(name, "partial");
    }
    for (const std::string& name : kept) {
        WriteFile(name, "mine");
    }
    LogCapture log;
    VisionTask fresh;
    // Init clears the leftovers while it starts.
    fresh.Init("Contour", "cell", 0, 0, true, "./Data/Sim.bmp", kPath);
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(FileExists(name)) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(FileExists(name)) << name;
    }

    // Called with nothing to remove, or without "./Data", it does nothing.
    std::filesystem::remove_all("Data");
    // Run again with Data gone and nothing to remove, the clean-up leaves the settings file in
    // place.
    A::RemoveSaveLeftovers(task);
    EXPECT_TRUE(FileExists(kPath));
}

}  // namespace
