// Tests of the settings file access: value texts, readers, writers and saves.
#include "vision/SettingsFile.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/TempWorkDir.h"
#include "vision/Filter.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Opening = SettingsFile::Opening;
using Status = SettingsFile::Status;

// Fixture whose helper reads the file back with tinyxml2 directly, so checks see what is actually
// on disk rather than what SettingsFile reports.
class SettingsFileTest : public TempWorkDir {
protected:
    // Attribute text of the first element `element` below the first "cam1", or "<none>".
    static std::string AttributeOf(const std::string& element, const std::string& attribute,
                                   const std::string& path = "tessara.xml")
    {
        tinyxml2::XMLDocument document;
        // An unparsable file, a missing element or attribute, and a real value each give a
        // distinct text, so failures read clearly.
        if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
            return "<unreadable>";
        }
        const tinyxml2::XMLElement* cam1 = document.FirstChildElement("App")->FirstChildElement("cam1");
        const tinyxml2::XMLElement* child = cam1 == nullptr ? nullptr : cam1->FirstChildElement(element.c_str());
        const char* text = child == nullptr ? nullptr : child->Attribute(attribute.c_str());
        return text == nullptr ? "<none>" : text;
    }
};

// ---- Value texts ------------------------------------------------------------------

TEST_F(SettingsFileTest, BooleanTextsFollowTheIntegerFirstRule)
{
    // One boolean text, whether it parses, and the value it gives.
    struct Case {
        const char* text;
        bool parses;
        bool value;
    };
    // A text that starts as a decimal integer reads as that integer being nonzero, and anything
    // after it is ignored: "2x" is true, "0.9" reads 0 and is false, "0x1" reads 0 and is false.
    // The integer read skips leading space, so " 7" parses. Otherwise only true or false in any
    // letter case is accepted, with no spaces or extra characters around it.
    const Case cases[] = {
        {"1", true, true},        {"0", true, false},
        {"-3", true, true},       {"2", true, true},
        {"2x", true, true},       {"0.9", true, false},
        {" 7", true, true},       {"0x1", true, false},
        {"TRUE", true, true},     {"True", true, true},
        {"tRuE", true, true},     {"true", true, true},
        {"False", true, false},   {"FALSE", true, false},
        {"false", true, false},   {"yes", false, false},
        {"", false, false},       {" true", false, false},
        {"true ", false, false},  {"truex", false, false},
        {"falsey", false, false}, {"\xC3\x84rue", false, false},
    };
    for (const Case& c : cases) {
        // Both start values show that a failed read leaves the target alone.
        for (const bool start : {false, true}) {
            bool value = start;
            EXPECT_EQ(SettingsFile::ParseBool(c.text, value), c.parses) << '"' << c.text << '"';
            EXPECT_EQ(value, c.parses ? c.value : start) << '"' << c.text << "\" from " << start;
        }
    }
    // A null text fails without touching the target.
    bool untouched = true;
    EXPECT_FALSE(SettingsFile::ParseBool(nullptr, untouched));
    EXPECT_TRUE(untouched);
}

// Leading space and a sign are accepted, reading stops at the first non-digit ("640.7" and "12abc"
// stop there, "0x10" gives 0), and values beyond int saturate. A text with no digits, a lone "-"
// included, fails and leaves 42 in place.
TEST_F(SettingsFileTest, IntegerTextsReadLikeScanfDecimal)
{
    struct Case {
        const char* text;
        bool parses;
        int value;
    };
    const Case cases[] = {
        {"640", true, 640},
        {"640.7", true, 640},
        {"12abc", true, 12},
        {"1.9", true, 1},
        {"  -5", true, -5},
        {"+7", true, 7},
        {"0x10", true, 0},
        {"99999999999", true, INT_MAX},
        {"-99999999999", true, INT_MIN},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        int value = 42;
        EXPECT_EQ(SettingsFile::ParseInt(c.text, value), c.parses) << c.text;
        EXPECT_EQ(value, c.parses ? c.value : 42) << c.text;
    }
}

TEST_F(SettingsFileTest, ValuesRoundTripThroughTheFile)
{
    SettingsFileBuilder().Element("FilterConfiguration").Write();
    // Doubles are written with 17 significant digits, so 0.2 appears as 0.20000000000000001 and
    // reads back as exactly 0.2. The whole number 640 is written with no fraction.
    SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "Contrast", 0.2);
    SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "WidthX", 640);
    SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "Offset", -1.1);
    EXPECT_EQ(AttributeOf("FilterConfiguration", "Contrast"), "0.20000000000000001");
    EXPECT_EQ(AttributeOf("FilterConfiguration", "WidthX"), "640");
    EXPECT_EQ(AttributeOf("FilterConfiguration", "Offset"), "-1.1000000000000001");

    SettingsFile::Access access("tessara.xml", Opening::TestedLoad);
    ASSERT_TRUE(access.Ok());
    const tinyxml2::XMLElement* config = access.Child("FilterConfiguration");
    double contrast = 0;
    int width = 0;
    double offset = 0;
    EXPECT_TRUE(SettingsFile::ReadDouble(config, "Contrast", contrast));
    EXPECT_TRUE(SettingsFile::ReadInt(config, "WidthX", width));
    EXPECT_TRUE(SettingsFile::ReadDouble(config, "Offset", offset));
    EXPECT_EQ(contrast, 0.2);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(offset, -1.1);

    // Floats get just enough digits to read back as the same float: 0.1f as "0.1", and 1/3 as the
    // 8-digit "0.33333334".
    EXPECT_EQ(SettingsFile::FormatFloat(0.1f), "0.1");
    EXPECT_EQ(SettingsFile::FormatFloat(1.0f / 3.0f), "0.33333334");
    EXPECT_EQ(SettingsFile::FormatBool(true), "1");
    EXPECT_EQ(SettingsFile::FormatBool(false), "0");
    float third = 0;
    tinyxml2::XMLDocument scratch;
    tinyxml2::XMLElement* element = scratch.NewElement("e");
    SettingsFile::WriteFloat(element, "v", 1.0f / 3.0f);
    EXPECT_TRUE(SettingsFile::ReadFloat(element, "v", third));
    EXPECT_EQ(third, 1.0f / 3.0f);
    // ReadFloat accepts a text beyond the float range and stores infinity rather than failing.
    SettingsFile::WriteText(element, "huge", "1e300");
    EXPECT_TRUE(SettingsFile::ReadFloat(element, "huge", third));
    EXPECT_TRUE(std::isinf(third));
}

TEST_F(SettingsFileTest, ReadersLeaveTargetsAloneWhenAttributeOrElementIsMissing)
{
    tinyxml2::XMLDocument scratch;
    tinyxml2::XMLElement* element = scratch.NewElement("e");
    // "x1" starts with no digit, so every numeric reader fails on it as it does on a missing
    // attribute.
    element->SetAttribute("bad", "x1");
    int i = 5;
    double d = 2.5;
    float f = 1.5f;
    bool b = true;
    std::string t = "keep";
    // Each reader is tried with a null element and with a real element; in all cases the target
    // must keep its start value.
    for (const tinyxml2::XMLElement* e :
         {static_cast<const tinyxml2::XMLElement*>(nullptr), static_cast<const tinyxml2::XMLElement*>(element)}) {
        for (const char* name : {"missing", "bad"}) {
            EXPECT_FALSE(SettingsFile::ReadInt(e, name, i));
            EXPECT_FALSE(SettingsFile::ReadDouble(e, name, d));
            EXPECT_FALSE(SettingsFile::ReadFloat(e, name, f));
            EXPECT_FALSE(SettingsFile::ReadBool(e, name, b));
        }
        EXPECT_FALSE(SettingsFile::ReadText(e, "missing", t));
    }
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(b);
    EXPECT_EQ(t, "keep");
    // An empty attribute is still present, so ReadText succeeds and overwrites "keep" with an
    // empty text.
    element->SetAttribute("empty", "");
    EXPECT_TRUE(SettingsFile::ReadText(element, "empty", t));
    EXPECT_EQ(t, "");
}

// ---- The access rule ------------------------------------------------------------

TEST_F(SettingsFileTest, OpeningClassifiesBrokenFilesByHowItOpens)
{
    // Halving this well-formed text gives the truncated case.
    const std::string wellFormed = SettingsFileBuilder().Element("camera").Xml();
    struct Case {
        const char* what;
        std::function<void()> make;
        Status tested;
        Status existence;
    };
    // TestedLoad reports NoFile for anything that fails to parse. ExistenceTest reports NoApp for
    // a file that exists but fails to parse, and NoFile only for a missing path or a directory.
    // The two agree once the file parses.
    const Case cases[] = {
        {"missing", [] {}, Status::NoFile, Status::NoFile},
        {"empty", [] { WriteFile("tessara.xml", ""); }, Status::NoFile, Status::NoApp},
        {"truncated", [&] { WriteFile("tessara.xml", wellFormed.substr(0, wellFormed.size() / 2)); }, Status::NoFile,
         Status::NoApp},
        {"other root", [] { WriteFile("tessara.xml", "<Settings><cam1/></Settings>"); }, Status::NoApp, Status::NoApp},
        {"no cam1", [] { SettingsFileBuilder().WithoutCam1().Write(); }, Status::NoCam1, Status::NoCam1},
        {"a directory", [] { ::mkdir("tessara.xml", 0755); }, Status::NoFile, Status::NoFile},
        {"fine", [] { SettingsFileBuilder().Element("camera").Write(); }, Status::Ok, Status::Ok},
    };
    // Whichever of a file or a directory the previous case left is removed, so each case starts
    // from nothing.
    for (const Case& c : cases) {
        ::unlink("tessara.xml");
        ::rmdir("tessara.xml");
        c.make();
        SettingsFile::Access tested("tessara.xml", Opening::TestedLoad);
        SettingsFile::Access existence("tessara.xml", Opening::ExistenceTest);
        EXPECT_EQ(tested.GetStatus(), c.tested) << c.what;
        EXPECT_EQ(existence.GetStatus(), c.existence) << c.what;
        // Only a file that parsed may ever be saved.
        const bool parsed = c.tested != Status::NoFile;
        // Loaded() is true exactly when the file parsed, whatever the root or cam1 look like.
        EXPECT_EQ(tested.Loaded(), parsed) << c.what;
        if (!parsed) {
            const bool existed = FileExists("tessara.xml");
            const std::string before = existed ? ReadFile("tessara.xml") : "";
            // A Save on an unparsed document must return false in both modes and leave the path's
            // existence and bytes as they were.
            EXPECT_FALSE(tested.Save()) << c.what;
            EXPECT_FALSE(existence.Save()) << c.what;
            EXPECT_EQ(FileExists("tessara.xml"), existed) << c.what;
            if (existed) {
                EXPECT_EQ(ReadFile("tessara.xml"), before) << c.what;
            }
        }
    }
}

// Only the first missing piece is reported, on standard output and with no line end added; a
// complete file prints nothing. "<App><cam1>" is not well formed, yet this mode reports "no app"
// for it. Empty Messages print nothing even when the file is missing.
TEST_F(SettingsFileTest, AccessReportsTheFirstMissingPieceWithoutLineEnd)
{
    const SettingsFile::Messages messages{"no file", "no app", "no cam"};
    struct Case {
        std::function<void()> make;
        const char* printed;
    };
    const Case cases[] = {
        {[] {}, "no file"},
        {[] { WriteFile("tessara.xml", "<App><cam1>"); }, "no app"},
        {[] { SettingsFileBuilder().WithoutCam1().Write(); }, "no cam"},
        {[] { SettingsFileBuilder().Write(); }, ""},
    };
    for (const Case& c : cases) {
        ::unlink("tessara.xml");
        c.make();
        LogCapture log;
        SettingsFile::Access access("tessara.xml", Opening::ExistenceTest, messages);
        EXPECT_EQ(log.Out(), c.printed);
        EXPECT_EQ(log.Err(), "");
    }
    LogCapture log;
    SettingsFile::Access silent("missing.xml", Opening::TestedLoad, SettingsFile::Messages{});
    EXPECT_EQ(log.All(), "");
}

// Of two camera elements the first is read. A second cam1 is never searched, so its
// FilterConfiguration is not found.
TEST_F(SettingsFileTest, AccessUsesTheFirstCam1AndTheFirstChildOfAName)
{
    SettingsFileBuilder()
        .Element("camera", {{"Name", "first"}})
        .Element("camera", {{"Name", "second"}})
        .AfterCam1("<cam1><FilterConfiguration Contrast=\"9\"/></cam1>\n")
        .Write();
    SettingsFile::Access access("tessara.xml", Opening::TestedLoad);
    ASSERT_TRUE(access.Ok());
    std::string name;
    EXPECT_TRUE(SettingsFile::ReadText(access.Child("camera"), "Name", name));
    EXPECT_EQ(name, "first");
    EXPECT_EQ(access.Child("FilterConfiguration"), nullptr);
}

// ---- The generic writers ----------------------------------------------------------

// Every writer that changes one value, with what it should have written.
struct Writer {
    const char* name;
    std::function<void()> write;
    const char* element;
    const char* attribute;
    const char* expected;
};

// The four routes each write one value. A number is expected as "0.5", and a name containing < and
// > must read back unchanged.
std::vector<Writer> AllWriters()
{
    return {
        {"task value", [] { SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "Contrast", 0.5); },
         "FilterConfiguration", "Contrast", "0.5"},
        {"task string", [] { SettingsFile::WriteTaskString("tessara.xml", "Name", "Cell <7>"); }, "camera", "Name",
         "Cell <7>"},
        {"detector value",
         [] { SettingsFile::WriteDetectorValue("tessara.xml", "FilterConfiguration", "Contrast", 0.5); },
         "FilterConfiguration", "Contrast", "0.5"},
        {"filter",
         [] {
             // setContrast writes through to the file named by settingsPath.
             Filter filter;
             filter.settingsPath = "tessara.xml";
             filter.setContrast(0.5);
         },
         "FilterConfiguration", "Contrast", "0.5"},
    };
}

// A save rewrites the whole document, so this checks that the comment, unknown attributes and
// elements, the root's Version and the whole second cam1 survive. Only the first cam1 is edited,
// so Contrast="7" in the second one stays. Nothing may be printed on standard error.
TEST_F(SettingsFileTest, EveryWriterKeepsUnknownContentAndTheSecondCam1)
{
    for (const Writer& writer : AllWriters()) {
        WriteFile("tessara.xml", "<?xml version=\"1.0\"?>\n"
                                 "<!-- kept comment -->\n"
                                 "<App Version=\"3\">\n"
                                 "  <cam1 Extra=\"x\">\n"
                                 "    <camera Name=\"old\" Unknown=\"u\"/>\n"
                                 "    <FilterConfiguration Contrast=\"2\" Mystery=\"m\"/>\n"
                                 "    <Future><Nested Deep=\"d\"/></Future>\n"
                                 "  </cam1>\n"
                                 "  <cam1><camera Name=\"second\"/><FilterConfiguration Contrast=\"7\"/></cam1>\n"
                                 "  <Other/>\n"
                                 "</App>\n");
        LogCapture log;
        writer.write();
        EXPECT_EQ(AttributeOf(writer.element, writer.attribute), writer.expected) << writer.name;
        const std::string after = ReadFile("tessara.xml");
        for (const char* kept :
             {"<!-- kept comment -->", "Version=\"3\"", "Extra=\"x\"", "Unknown=\"u\"", "Mystery=\"m\"",
              "<Nested Deep=\"d\"/>", "<Other/>", "Name=\"second\"", "Contrast=\"7\""}) {
            EXPECT_NE(after.find(kept), std::string::npos) << writer.name << " lost " << kept;
        }
        EXPECT_EQ(log.Err(), "") << writer.name;
    }
}

TEST_F(SettingsFileTest, NoWriterCreatesOrTouchesAFileThatIsMissingOrBroken)
{
    // Cutting 20 characters off the end of this text gives the truncated case.
    const std::string full =
        SettingsFileBuilder().Element("camera", {{"Name", "a"}}).Element("FilterConfiguration").Xml();
    struct State {
        const char* what;
        std::function<void()> make;
        const char* message;
    };
    // The expected notice for each broken state; empty and truncated files share one text.
    const State states[] = {
        {"missing", [] {}, "Could not find file"},
        {"empty", [] { WriteFile("tessara.xml", ""); }, "Line App not found"},
        {"truncated", [&] { WriteFile("tessara.xml", full.substr(0, full.size() - 20)); }, "Line App not found"},
        {"no cam1", [] { SettingsFileBuilder().WithoutCam1().Write(); }, "cam1 not found"},
    };
    // Every writer meets every broken state. Each must print the matching notice, create no file
    // (ListDir also shows no temporary file), and leave existing bytes unchanged.
    for (const Writer& writer : AllWriters()) {
        for (const State& state : states) {
            ::unlink("tessara.xml");
            state.make();
            const bool existed = FileExists("tessara.xml");
            const std::string before = existed ? ReadFile("tessara.xml") : "";
            LogCapture log;
            writer.write();
            EXPECT_EQ(log.Out(), state.message) << writer.name << " / " << state.what;
            EXPECT_EQ(FileExists("tessara.xml"), existed) << writer.name << " / " << state.what;
            if (existed) {
                EXPECT_EQ(ReadFile("tessara.xml"), before) << writer.name << " / " << state.what;
            }
            EXPECT_EQ(ListDir("."), existed ? std::vector<std::string>{"tessara.xml"} : std::vector<std::string>{})
                << writer.name << " / " << state.what;
        }
    }
}

// When cam1 lacks the element, only WriteTaskValue creates it, and it still prints its notice. The
// other writers print their own not-found text and leave the file as it was. The texts differ in
// leading space and line end, so they are matched exactly.
TEST_F(SettingsFileTest, MissingElementIsCreatedOnlyByTheTaskValueWriter)
{
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* printed;
        bool changes;
    };
    const Case cases[] = {
        {"task value", [] { SettingsFile::WriteTaskValue("tessara.xml", "OffsetValues", "OffsetX", 2.5); },
         " Child Type not found OffsetValues\n", true},
        {"task string", [] { SettingsFile::WriteTaskString("tessara.xml", "Name", "x"); }, " camera not found", false},
        {"detector value",
         [] { SettingsFile::WriteDetectorValue("tessara.xml", "BlobDetectorSettings", "MinArea", 3); },
         " Detector Type not found", false},
        {"filter",
         [] {
             Filter filter;
             filter.settingsPath = "tessara.xml";
             filter.setBrightness(3);
         },
         "FilterConfiguration not found", false},
    };
    for (const Case& c : cases) {
        // A fresh file for each case, so a change made by an earlier case cannot hide a later one.
        SettingsFileBuilder().Element("RobCalibrationPoints", {{"P0x", "1"}}).Write();
        const std::string before = ReadFile("tessara.xml");
        LogCapture log;
        c.write();
        EXPECT_EQ(log.Out(), c.printed) << c.what;
        EXPECT_EQ(ReadFile("tessara.xml") != before, c.changes) << c.what;
    }
    // The created element comes last and holds the value.
    SettingsFileBuilder().Element("RobCalibrationPoints", {{"P0x", "1"}}).Write();
    // The appended element must be cam1's last child and must hold the written value.
    cases[0].write();
    SettingsFile::Access access("tessara.xml", Opening::TestedLoad);
    ASSERT_TRUE(access.Ok());
    const tinyxml2::XMLElement* last = access.Cam1()->LastChildElement();
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->Name(), "OffsetValues");
    EXPECT_STREQ(last->Attribute("OffsetX"), "2.5");
}

// The done notice is printed only after a save succeeds. Under FileSizeLimit(8) the save fails, so
// nothing reaches standard output, standard error names the attribute and the path, and the old
// bytes stay.
TEST_F(SettingsFileTest, CameraTextWriterReportsDoneOnlyAfterASave)
{
    SettingsFileBuilder().Element("camera", {{"DetectorType", "Blob"}}).Write();
    {
        LogCapture log;
        SettingsFile::WriteTaskString("tessara.xml", "DetectorType", "Contour");
        EXPECT_EQ(log.Out(), "Write to Config camera done\n");
        EXPECT_EQ(AttributeOf("camera", "DetectorType"), "Contour");
    }
    const std::string before = ReadFile("tessara.xml");
    LogCapture log;
    {
        FileSizeLimit limit(8);
        SettingsFile::WriteTaskString("tessara.xml", "DetectorType", "Blob");
    }
    EXPECT_EQ(log.Out(), "");
    EXPECT_EQ(log.Err(), "VisionTask: failed to persist value 'DetectorType' into tessara.xml\n");
    EXPECT_EQ(ReadFile("tessara.xml"), before);
}

TEST_F(SettingsFileTest, AFailedSaveKeepsTheOldFileAndEveryWriterSaysSo)
{
    // Expected message prefixes, in the same order as AllWriters().
    const std::vector<const char*> owners = {"VisionTask", "VisionTask", "Detector", "Filter"};
    const std::vector<Writer> writers = AllWriters();
    // For each writer, the failed save must be reported with that writer's own prefix, keep the
    // old file whole, and leave nothing beside it.
    for (size_t i = 0; i < writers.size(); ++i) {
        SettingsFileBuilder().Element("camera", {{"Name", "a"}}).Element("FilterConfiguration").Write();
        const std::string before = ReadFile("tessara.xml");
        LogCapture log;
        {
            FileSizeLimit limit(16);
            writers[i].write();
        }
        EXPECT_EQ(log.Err(), std::string(owners[i]) + ": failed to persist value '" + writers[i].attribute +
                                 "' into tessara.xml\n")
            << writers[i].name;
        EXPECT_EQ(ReadFile("tessara.xml"), before) << writers[i].name;
        EXPECT_EQ(ListDir("."), std::vector<std::string>{"tessara.xml"}) << writers[i].name;
    }
}

// Three saves in a row each replace the value, leave only the target in the folder, and keep the
// 0640 permission bits.
TEST_F(SettingsFileTest, SavingReplacesTheTargetWholeAndLeavesNoTemporaryFile)
{
    SettingsFileBuilder().Element("FilterConfiguration", {{"Contrast", "1"}}).Write();
    ::chmod("tessara.xml", 0640);
    for (int i = 0; i < 3; ++i) {
        // An int argument is written without a fraction, so i appears as "0", "1" and "2".
        SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "Contrast", i);
        EXPECT_EQ(AttributeOf("FilterConfiguration", "Contrast"), std::to_string(i));
        EXPECT_EQ(ListDir("."), std::vector<std::string>{"tessara.xml"});
    }
    struct stat info {};
    ASSERT_EQ(::stat("tessara.xml", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // The saved bytes are the document in the library's indented form.
    SettingsFile::Access access("tessara.xml", Opening::TestedLoad);
    // The second argument false selects the indented, non-compact print; the file must equal
    // exactly this print of the reloaded document.
    tinyxml2::XMLPrinter printer(nullptr, false);
    access.Document().Print(&printer);
    EXPECT_EQ(ReadFile("tessara.xml"), printer.CStr());
}

// Runs `body` as an unprivileged user (in a child process when this one is
// root, since root may write any file); returns the child's exit status.
int RunUnprivileged(const std::function<int()>& body)
{
    // Without root rights the body can run right here.
    if (::geteuid() != 0) {
        return body();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // setgid comes before setuid because once the user id is dropped the group can no longer
        // be changed. If either fails, the child exits with 99.
        const int status = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? body() : 99;
        ::_exit(status);
    }
    int status = 0;
    // A failed fork, a failed wait, or a child that did not exit normally all give -1.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The target is read-only while its folder is writable. The unprivileged save must be refused and
// reported, the old bytes must stay, and no temporary file may be left.
TEST_F(SettingsFileTest, AReadOnlyFileIsNotReplacedEvenInAWritableFolder)
{
    SettingsFileBuilder().Element("FilterConfiguration", {{"Contrast", "1"}}).Write();
    const std::string before = ReadFile("tessara.xml");
    ASSERT_EQ(::chmod("tessara.xml", 0444), 0);
    ASSERT_EQ(::chmod(".", 0777), 0);  // a temporary file could be renamed over it
    const int status = RunUnprivileged([] {
        LogCapture log;
        SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "Contrast", 2);
        return log.Err() == "VisionTask: failed to persist value 'Contrast' into tessara.xml\n" ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "the failed save must be reported";
    EXPECT_EQ(ReadFile("tessara.xml"), before);
    EXPECT_EQ(ListDir("."), std::vector<std::string>{"tessara.xml"});
}

TEST_F(SettingsFileTest, SavingKeepsTheOwnerOfTheFile)
{
    // Saving someone else's file at all needs root, so the test runs only as root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only a privileged process can save a file owned by another user";
    }
    SettingsFileBuilder().Element("FilterConfiguration").Write();
    // After the save, the uid and gid must still be 65534, not those of the saving process.
    ASSERT_EQ(::chown("tessara.xml", 65534, 65534), 0);
    SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "Contrast", 3);
    EXPECT_EQ(AttributeOf("FilterConfiguration", "Contrast"), "3");
    struct stat info {};
    ASSERT_EQ(::stat("tessara.xml", &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
}

// The save must go through the link: tessara.xml stays a link, the file under real/ gets the
// value, and neither folder gains a temporary file.
TEST_F(SettingsFileTest, SavingThroughASymbolicLinkKeepsTheLink)
{
    ::mkdir("real", 0755);
    SettingsFileBuilder().Element("FilterConfiguration").Write("real/settings.xml");
    ASSERT_EQ(::symlink("real/settings.xml", "tessara.xml"), 0);
    SettingsFile::WriteTaskValue("tessara.xml", "FilterConfiguration", "Brightness", 12);

    struct stat info {};
    ASSERT_EQ(::lstat("tessara.xml", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(AttributeOf("FilterConfiguration", "Brightness", "real/settings.xml"), "12");
    EXPECT_EQ(ListDir("."), (std::vector<std::string>{"real", "tessara.xml"}));
    EXPECT_EQ(ListDir("real"), std::vector<std::string>{"settings.xml"});
}

// A path with a folder is saved in that folder: the done notice is printed, and the working folder
// gains no temporary file.
TEST_F(SettingsFileTest, FileInAnotherFolderIsSavedThere)
{
    ::mkdir("conf", 0755);
    SettingsFileBuilder().Element("camera").Write("conf/tessara.xml");
    LogCapture log;
    SettingsFile::WriteTaskString("conf/tessara.xml", "Name", "Cell");
    EXPECT_EQ(log.Out(), "Write to Config camera done\n");
    EXPECT_EQ(AttributeOf("camera", "Name", "conf/tessara.xml"), "Cell");
    EXPECT_EQ(ListDir("conf"), std::vector<std::string>{"tessara.xml"});
    EXPECT_EQ(ListDir("."), std::vector<std::string>{"conf"});
}

}  // namespace
