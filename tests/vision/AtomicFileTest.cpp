// Tests of the atomic file writer: replacement, kept links and modes, failures
// that leave nothing behind, several files replaced together, leftovers.
#include "vision/AtomicFile.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TempWorkDir.h"

namespace {

using Names = std::vector<std::string>;

class AtomicFileTest : public TempWorkDir {};

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(AtomicFileTest, WriteReplacesTheWholeFileKeepsItsModeAndLeavesNoTemporary)
{
    WriteFile("a.txt", "a much longer old content");
    ASSERT_EQ(::chmod("a.txt", 0640), 0);
    EXPECT_TRUE(AtomicFile::Write("a.txt", std::string("new")));
    EXPECT_EQ(ReadFile("a.txt"), "new");
    EXPECT_EQ(ModeOf("a.txt"), 0640u);
    EXPECT_EQ(ListDir("."), Names{"a.txt"});

    EXPECT_TRUE(AtomicFile::Write("a.txt", "", 0));
    EXPECT_EQ(ReadFile("a.txt"), "");
}

TEST_F(AtomicFileTest, ANewFileGetsTheModeTheUmaskGives)
{
    const mode_t mask = ::umask(022);
    const bool written = AtomicFile::Write("new.txt", std::string("x"));
    ::umask(mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(ModeOf("new.txt"), 0644u);
}

TEST_F(AtomicFileTest, ALinkIsKeptAndTheFileItNamesReplaced)
{
    ASSERT_EQ(::mkdir("real", 0755), 0);
    WriteFile("real/file.txt", "old");
    ASSERT_EQ(::symlink("real/file.txt", "link.txt"), 0);
    EXPECT_TRUE(AtomicFile::Write("link.txt", std::string("new")));
    struct stat info {};
    ASSERT_EQ(::lstat("link.txt", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile("real/file.txt"), "new");
    EXPECT_EQ(ListDir("real"), Names{"file.txt"});
}

TEST_F(AtomicFileTest, TheEncoderSeesTheFinalTargetAndItsFailureChangesNothing)
{
    ASSERT_EQ(::mkdir("real", 0755), 0);
    WriteFile("real/file.bin", "old");
    ASSERT_EQ(::symlink("real/file.bin", "link.bmp"), 0);
    std::string seen;
    EXPECT_TRUE(AtomicFile::Write("link.bmp", [&seen](const std::string& target, std::vector<unsigned char>& bytes) {
        seen = target;
        bytes = {'o', 'k'};
        return true;
    }));
    EXPECT_EQ(seen, Dir() + "/real/file.bin");
    EXPECT_EQ(ReadFile("real/file.bin"), "ok");

    EXPECT_FALSE(AtomicFile::Write("link.bmp", [](const std::string&, std::vector<unsigned char>& bytes) {
        bytes = {'x'};
        return false;
    }));
    EXPECT_FALSE(AtomicFile::Write("link.bmp", AtomicFile::Encoder()));
    EXPECT_THROW(AtomicFile::Write("link.bmp",
                                   [](const std::string&, std::vector<unsigned char>&) -> bool {
                                       throw std::runtime_error("encoder");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile("real/file.bin"), "ok");
    EXPECT_EQ(ListDir("real"), Names{"file.bin"});
}

TEST_F(AtomicFileTest, AFailedRenameOrAMissingFolderLeavesTheTargetAndNoTemporary)
{
    ASSERT_EQ(::mkdir("target", 0755), 0);
    WriteFile("target/inside.txt", "kept");
    EXPECT_FALSE(AtomicFile::Write("target", std::string("x")));
    EXPECT_EQ(ReadFile("target/inside.txt"), "kept");
    EXPECT_EQ(ListDir("."), Names{"target"});

    EXPECT_FALSE(AtomicFile::Write("missing/file.txt", std::string("x")));
    EXPECT_EQ(ListDir("."), Names{"target"});
}

TEST_F(AtomicFileTest, PreparedFilesReplaceTheirTargetsOnlyWhenCommitted)
{
    WriteFile("one.txt", "old one");
    WriteFile("two.txt", "old two");
    {
        AtomicFile::Pending one = AtomicFile::Prepare("one.txt", "new one", 7);
        AtomicFile::Pending two = AtomicFile::Prepare("two.txt", "new two", 7);
        ASSERT_TRUE(one.Ready());
        ASSERT_TRUE(two.Ready());
        EXPECT_EQ(ReadFile("one.txt"), "old one");
        EXPECT_EQ(AtomicFile::Leftovers("one.txt").size(), 1u);
        EXPECT_TRUE(one.Commit());
        EXPECT_FALSE(one.Ready());
        EXPECT_FALSE(one.Commit());
        // `two` goes out of scope uncommitted.
    }
    EXPECT_EQ(ReadFile("one.txt"), "new one");
    EXPECT_EQ(ReadFile("two.txt"), "old two");
    EXPECT_EQ(ListDir("."), (Names{"one.txt", "two.txt"}));

    AtomicFile::Pending moved = AtomicFile::Prepare("two.txt", "moved", 5);
    AtomicFile::Pending holder = std::move(moved);
    EXPECT_FALSE(moved.Ready());
    holder.Discard();
    EXPECT_FALSE(holder.Commit());
    EXPECT_EQ(ListDir("."), (Names{"one.txt", "two.txt"}));
}

TEST_F(AtomicFileTest, LeftoversAreTheTemporariesOfThatTargetOnly)
{
    WriteFile("file.xml", "x");
    for (const char* name :
         {".file.xml.tmp-a1B2c3", ".file.xml.tmp-zzzzzz", ".file.xml.tmp-a1B2c", ".file.xml.tmp-a1B2c34",
          ".file.xml.tmp-a1_2c3", ".other.xml.tmp-a1B2c3", "file.xml.tmp-a1B2c3"}) {
        WriteFile(name, "left");
    }
    ASSERT_EQ(::symlink("file.xml", "link.xml"), 0);
    const Names expected{Dir() + "/.file.xml.tmp-a1B2c3", Dir() + "/.file.xml.tmp-zzzzzz"};
    Names found = AtomicFile::Leftovers("link.xml");  // a link names its target's leftovers
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    EXPECT_EQ(AtomicFile::RemoveLeftovers(Dir() + "/file.xml"), 2u);
    EXPECT_TRUE(AtomicFile::Leftovers("file.xml").empty());
    EXPECT_EQ(ListDir(".").size(), 7u);  // the file, the link and the five names that do not match
    EXPECT_TRUE(AtomicFile::Leftovers("missing/file.xml").empty());
    EXPECT_EQ(AtomicFile::RemoveLeftovers("missing/file.xml"), 0u);
}

}  // namespace
