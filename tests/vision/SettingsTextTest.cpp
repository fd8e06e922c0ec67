// Texts the settings file keeps: the rule, the written file's well-formedness and the task's names read back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/XmlWellFormed.h"
#include "tests/vision/VisionTaskCoreTestKit.h"
#include "vision/DetectorContour.h"
#include "vision/SettingsFile.h"
#include "vision/VisionTask.h"

namespace {

// The three bytes that the kept text puts in place of each dropped control character, noncharacter
// or stray byte; being valid text itself, they pass through the rule unchanged, as
// WellFormedUtf8Unchanged shows.
const std::string kFffd = "\xEF\xBF\xBD";

// One input of the rule, shared by every test below: name labels the instance, typed is what goes
// in, kept is what must come out, both from KeptText and after a round trip through the file.
struct TextCase {
    const char* name;
    std::string typed;
    std::string kept;
    // The typed text written as it is makes the file ill-formed.
    bool rawIllFormed;
};

// GoogleTest calls this overload to print a parameter, so a failing instance shows its case name
// rather than a byte dump of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Text ends at the first NUL, so "ab\0\x01cd" keeps only "ab" and a leading NUL keeps nothing; tab
// and LF stay as they are, while CR and CRLF come back from the file as LF.
const std::vector<TextCase> kCases = {
    {"Control01",
     "a\x01"
     "b",
     "a" + kFffd + "b", true},
    {"Control1F", "a\x1f", "a" + kFffd, true},
    {"UFFFE", "x\xEF\xBF\xBEy", "x" + kFffd + "y", true},
    {"UFFFF", "\xEF\xBF\xBF", kFffd, true},
    {"LoneE4", "Gr\xE4n", "Gr" + kFffd + "n", true},
    {"EmbeddedNul",
     std::string("ab\0\x01"
                 "cd",
                 6),
     "ab", true},
    {"LeadingNul", std::string("\0ab", 3), "", true},
    {"TabAndLineFeedKept", "a\tb\nc", "a\tb\nc", false},
    {"PlainUnchanged", "Kamera 7", "Kamera 7", false},
    {"EmptyUnchanged", "", "", false},
    // Valid UTF-8 up to U+10FFFF, DEL and the C1 controls are XML characters.
    {"WellFormedUtf8Unchanged", "Gr\xC3\xBCn \xE2\x82\xAC \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF \xEF\xBF\xBD \x7F \xC2\x80",
     "Gr\xC3\xBCn \xE2\x82\xAC \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF \xEF\xBF\xBD \x7F \xC2\x80", false},
    // Ill-formed UTF-8: one replacement for each byte that starts no well-formed sequence.
    {"OverlongSlash", "\xC0\xAF", kFffd + kFffd, true},
    {"OverlongThreeBytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd, true},
    {"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, true},
    {"AboveU10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, true},
    {"LeadF5", "\xF5\x80", kFffd + kFffd, true},
    {"LoneContinuation",
     "a\x80"
     "b",
     "a" + kFffd + "b", true},
    {"CutSequence", "\xE4\xB8x", kFffd + kFffd + "x", true},
    {"CutAtTheEnd", "a\xF0\x9F\x98", "a" + kFffd + kFffd + kFffd, true},
    // The file reads every line end back as LF.
    {"CarriageReturns", "a\r\nb\rc", "a\nb\nc", false},
};

// ---- The rule ---------------------------------------------------------------------

class KeptTextTest : public ::testing::TestWithParam<TextCase> {};

// Checks four things per case: the kept result, that unchanged text is handed back as the caller's
// own string without growing storage, that keeping is idempotent, and that KeepText reports a
// change exactly when typed differs from kept.
TEST_P(KeptTextTest, TextBecomesWhatTheFileCanHoldAndPlainTextIsNotCopied)
{
    const TextCase& c = GetParam();
    std::string storage;
    const std::string& kept = SettingsFile::KeptText(c.typed, storage);
    EXPECT_EQ(kept, c.kept);
    // When nothing must change, KeptText returns a reference to its argument itself; when
    // something changes, the returned reference must point elsewhere.
    EXPECT_EQ(&kept == &c.typed, c.typed == c.kept) << "a text kept as it is is the caller's own";
    if (c.typed == c.kept) {
        // A capacity equal to a default-constructed string's shows that storage was never grown on
        // the unchanged path.
        EXPECT_EQ(storage.capacity(), std::string().capacity()) << "nothing allocated";
    }
    // Kept twice is kept once; in place the same.
    std::string again;
    EXPECT_EQ(SettingsFile::KeptText(c.kept, again), c.kept);
    std::string inPlace = c.typed;
    // KeepText reports whether it changed the string: "Kamera 7" gives false, "a\x1f" gives true
    // and leaves "a" plus the replacement bytes.
    EXPECT_EQ(SettingsFile::KeepText(inPlace), c.typed != c.kept);
    EXPECT_EQ(inPlace, c.kept);
}

// Each case's name becomes the test suffix, e.g. Texts/KeptTextTest.Control01, so the names in the
// table must stay unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Texts, KeptTextTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// ---- Through the file ---------------------------------------------------------------

class SettingsTextTest : public VisionTaskCoreTest {
protected:
    // Reads the whole settings file from the current directory as raw bytes; binary mode keeps CR
    // and NUL bytes, so the well-formedness check sees exactly what was written.
    static std::string FileBytes()
    {
        std::ifstream in("tessara.xml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(SettingsTextTest, TheStrictCheckRefusesWhatTheFileHeldBefore)
{
    // Written as typed, as TinyXML-2 alone would keep them.
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SettingsFileBuilder::Attributes camera = CameraAttributes();
        camera.emplace_back("Label", c.typed);
        // Each case rewrites tessara.xml, so every check sees only that case's label.
        DefaultFile(camera).Write();
        EXPECT_EQ(!XmlWellFormedFault(FileBytes()).empty(), c.rawIllFormed) << XmlWellFormedFault(FileBytes());
    }
    // Each snippet breaks one XML rule: a character reference to a control character or a
    // noncharacter, an undeclared entity, a raw "<" in an attribute, a repeated attribute, crossed
    // tags, two roots, an unclosed tag and "--" inside a comment.
    const char* const broken[] = {"<App a=\"&#1;\"/>", "<App a=\"&#xFFFE;\"/>",  "<App a=\"&nbsp;\"/>",
                                  "<App a=\"<\"/>",    "<App a=\"1\" a=\"2\"/>", "<App><cam1></App></cam1>",
                                  "<App/><App/>",      "<App a=\"x\"",           "<!-- a -- b --><App/>"};
    for (const char* text : broken) {
        EXPECT_FALSE(XmlWellFormedFault(text).empty()) << text;
    }
    // The counter-check: a declaration, a comment, a single-quoted attribute with a predefined
    // entity and hex and decimal character references, and CDATA holding "<&" must all pass, so
    // the checker does not refuse good XML.
    EXPECT_EQ(
        XmlWellFormedFault("<?xml version=\"1.0\"?>\n<!-- c --><App a='&lt;&#xE4;&#228;'>t<![CDATA[<&]]></App>\n"), "");
}

TEST_F(SettingsTextTest, NamesAreWrittenWellFormedAndReadBackAsTheTaskHoldsThem)
{
    VisionTask task;
    InitTask(task);
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case goes in both as the task name and as the second class's name; task and file
        // must then both hold the kept form.
        task.SetParameter("Name", c.typed);
        std::vector<Profile> profiles = FiveRedClasses();
        profiles[1].className = c.typed;
        SeedAndPersist(task, profiles);

        EXPECT_EQ(task.GetCameraName(), c.kept);
        EXPECT_EQ(Access::CameraName(task), c.kept);
        const std::string className = task.GetObjectClassProfiles()[1].className;
        // An empty kept text, as in LeadingNul, reads back as "Class 2", the default name of the
        // class at index 1; any other kept text is held as it is.
        EXPECT_EQ(className, c.kept.empty() ? "Class 2" : c.kept);
        EXPECT_EQ(XmlWellFormedFault(FileBytes()), "");
        // The file attributes must equal what the task reports, so memory and file agree after
        // SeedAndPersist.
        EXPECT_EQ(SceneSettings::FileAttribute("camera", "Name"), task.GetCameraName());
        EXPECT_EQ(ClassAttribute(2, nullptr, "ClassName"), className);

        // Loading the classes again, as a restart does, finds them as they are.
        const std::string written = FileBytes();
        // Reloading must give the same class name and must not rewrite the file, which the byte
        // comparison after it checks.
        task.LoadObjectClassProfiles();
        EXPECT_EQ(task.GetObjectClassProfiles()[1].className, className);
        EXPECT_EQ(FileBytes(), written);
    }

    // A whole restart after a hostile name: the task named from the file, the classes read from it.
    task.SetParameter("Name", kCases.front().typed);
    std::vector<Profile> profiles = FiveRedClasses();
    profiles[1].className = kCases.front().typed;
    SeedAndPersist(task, profiles);
    VisionTask restarted;
    // The restarted task takes its name from the file attribute rather than the typed text and
    // reads its classes from tessara.xml, so both must already hold the kept form.
    restarted.Init("Contour", SceneSettings::FileAttribute("camera", "Name"), 0, 0, true, kSimulationPicture,
                   "tessara.xml");
    EXPECT_EQ(restarted.GetCameraName(), kCases.front().kept);
    EXPECT_EQ(restarted.GetObjectClassProfiles()[1].className, kCases.front().kept);
}

TEST_F(SettingsTextTest, EveryTextWriterKeepsTheFileWellFormed)
{
    VisionTask task;
    InitTask(task);
    // Each of the three faults becomes one replacement: the control byte, the lone 0xE4 (the next
    // byte continues no sequence) and the noncharacter, giving "p", R, "q", R, R.
    const std::string hostile = std::string("p\x01q\xE4\xEF\xBF\xBF");
    std::vector<Profile> profiles = FiveRedClasses();
    profiles[0].originalContourSettings.referenceContourPath = "./Data/" + hostile + ".bmp";
    SeedAndPersist(task, profiles);
    EXPECT_EQ(XmlWellFormedFault(FileBytes()), "");
    EXPECT_EQ(ClassAttribute(1, "OriginalContourSettings", "ReferenceContourPath"),
              "./Data/p" + kFffd + "q" + kFffd + kFffd + ".bmp");

    // The single-value text writers of the task and of the contour detector.
    SettingsFile::WriteTaskString("tessara.xml", "SimulationImageFile", hostile);
    DetectorContour detector;
    detector.Init("tessara.xml");
    detector.WriteStringToConfig("OriginalContourSettings", "ReferenceContourPath", hostile);
    EXPECT_EQ(XmlWellFormedFault(FileBytes()), "");
    const std::string kept = "p" + kFffd + "q" + kFffd + kFffd;
    EXPECT_EQ(SceneSettings::FileAttribute("camera", "SimulationImageFile"), kept);
    EXPECT_EQ(SceneSettings::FileAttribute("OriginalContourSettings", "ReferenceContourPath"), kept);
}

}  // namespace
