// Tests of the atomic file writer: replacement, kept links and modes, failures
// that leave nothing behind, several files replaced together, leftovers and a
// folder that cannot be listed for them.
#include "vision/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"

namespace {

using Names = std::vector<std::string>;

// Relative names such as "a.txt" and Dir() + "/file.xml" are used for the same files, so the tests
// rely on the fixture's folder being the working folder and starting empty for the ListDir(".")
// checks.
class AtomicFileTest : public TempWorkDir {};

// The leftovers of `path`, from a listing that must succeed.
Names LeftoversOf(const std::string& path)
{
    Names found;
    // A failed listing is recorded as a test failure here, but the list is still returned, so a
    // caller that only checks emptiness cannot mistake a failure for a folder without leftovers.
    EXPECT_TRUE(AtomicFile::Leftovers(path, found)) << path;
    return found;
}

size_t RemoveLeftoversOf(const std::string& path)
{
    size_t removed = 0;
    // The count comes back through the out pointer; a false return fails the test, and the count
    // is still returned.
    EXPECT_TRUE(AtomicFile::RemoveLeftovers(path, &removed)) << path;
    return removed;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type, so a regular file of mode 0640 compares equal to 0640; a failed stat gives 0, which no
    // expected mode here equals.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(AtomicFileTest, WriteReplacesTheWholeFileKeepsItsModeAndLeavesNoTemporary)
{
    // The old content is longer than the new, so a write that overwrote in place without
    // truncating would leave a tail after "new".
    WriteFile("a.txt", "a much longer old content");
    // 0640 is not the mode a usual umask gives a new file, so finding it afterwards shows the mode
    // was carried over to the replacement.
    ASSERT_EQ(::chmod("a.txt", 0640), 0);
    EXPECT_TRUE(AtomicFile::Write("a.txt", std::string("new")));
    EXPECT_EQ(ReadFile("a.txt"), "new");
    EXPECT_EQ(ModeOf("a.txt"), 0640u);
    // Only the target remains, so no temporary is left beside it.
    EXPECT_EQ(ListDir("."), Names{"a.txt"});

    // The pointer-and-length form with zero bytes must still replace the file, leaving it empty.
    EXPECT_TRUE(AtomicFile::Write("a.txt", "", 0));
    EXPECT_EQ(ReadFile("a.txt"), "");
}

TEST_F(AtomicFileTest, ANewFileGetsTheModeTheUmaskGives)
{
    // The umask is fixed at 022 and restored before any assertion, so a failing check cannot leave
    // the process with a changed mask; the expected 0644 is 0666 with the 022 bits cleared.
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
    // The link's target is relative and resolves from the working folder to real/file.txt.
    ASSERT_EQ(::symlink("real/file.txt", "link.txt"), 0);
    EXPECT_TRUE(AtomicFile::Write("link.txt", std::string("new")));
    struct stat info {};
    // lstat looks at the link itself: had the temporary been renamed over link.txt, this would be
    // a regular file, not a link.
    ASSERT_EQ(::lstat("link.txt", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile("real/file.txt"), "new");
    // The temporary belongs in the folder of the resolved file, so that is where its absence is
    // checked.
    EXPECT_EQ(ListDir("real"), Names{"file.txt"});
}

TEST_F(AtomicFileTest, TheEncoderSeesTheFinalTargetAndItsFailureChangesNothing)
{
    ASSERT_EQ(::mkdir("real", 0755), 0);
    WriteFile("real/file.bin", "old");
    ASSERT_EQ(::symlink("real/file.bin", "link.bmp"), 0);
    std::string seen;
    // The encoder gets the target path and fills the bytes to be written; returning true lets the
    // write go on.
    EXPECT_TRUE(AtomicFile::Write("link.bmp", [&seen](const std::string& target, std::vector<unsigned char>& bytes) {
        seen = target;
        bytes = {'o', 'k'};
        return true;
    }));
    // The encoder is handed the absolute, link-resolved file, not the name passed to Write, so it
    // sees the .bin file behind the .bmp link.
    EXPECT_EQ(seen, Dir() + "/real/file.bin");
    EXPECT_EQ(ReadFile("real/file.bin"), "ok");

    // Bytes filled in before a false return must not reach the file.
    EXPECT_FALSE(AtomicFile::Write("link.bmp", [](const std::string&, std::vector<unsigned char>& bytes) {
        bytes = {'x'};
        return false;
    }));
    // A default-constructed Encoder makes the write fail.
    EXPECT_FALSE(AtomicFile::Write("link.bmp", AtomicFile::Encoder()));
    // An exception thrown by the encoder reaches the caller of Write.
    EXPECT_THROW(AtomicFile::Write("link.bmp",
                                   [](const std::string&, std::vector<unsigned char>&) -> bool {
                                       throw std::runtime_error("encoder");
                                   }),
                 std::runtime_error);
    // After the three failed writes the file still holds the first encoding and no temporary lies
    // beside it.
    EXPECT_EQ(ReadFile("real/file.bin"), "ok");
    EXPECT_EQ(ListDir("real"), Names{"file.bin"});
}

TEST_F(AtomicFileTest, AFailedRenameOrAMissingFolderLeavesTheTargetAndNoTemporary)
{
    ASSERT_EQ(::mkdir("target", 0755), 0);
    WriteFile("target/inside.txt", "kept");
    // The target is a non-empty folder, so the temporary cannot replace it; Write returns false
    // and the folder and its file stay.
    EXPECT_FALSE(AtomicFile::Write("target", std::string("x")));
    EXPECT_EQ(ReadFile("target/inside.txt"), "kept");
    EXPECT_EQ(ListDir("."), Names{"target"});

    // With no folder to put the temporary in, nothing at all is created in the working folder.
    EXPECT_FALSE(AtomicFile::Write("missing/file.txt", std::string("x")));
    EXPECT_EQ(ListDir("."), Names{"target"});
}

TEST_F(AtomicFileTest, PreparedFilesReplaceTheirTargetsOnlyWhenCommitted)
{
    WriteFile("one.txt", "old one");
    WriteFile("two.txt", "old two");
    {
        // Prepare takes a pointer and a byte count; 7 is the length of "new one" and of "new two".
        AtomicFile::Pending one = AtomicFile::Prepare("one.txt", "new one", 7);
        AtomicFile::Pending two = AtomicFile::Prepare("two.txt", "new two", 7);
        ASSERT_TRUE(one.Ready());
        ASSERT_TRUE(two.Ready());
        EXPECT_EQ(ReadFile("one.txt"), "old one");
        // The prepared temporary already lies beside its target and counts as one of its
        // leftovers; the temporary of `two` does not count for one.txt.
        EXPECT_EQ(LeftoversOf("one.txt").size(), 1u);
        EXPECT_TRUE(one.Commit());
        EXPECT_FALSE(one.Ready());
        // A committed Pending is spent: it is no longer Ready and a second Commit fails.
        EXPECT_FALSE(one.Commit());
        // `two` goes out of scope uncommitted.
    }
    EXPECT_EQ(ReadFile("one.txt"), "new one");
    EXPECT_EQ(ReadFile("two.txt"), "old two");
    // Destroying the uncommitted `two` removed its temporary and kept its target's old content.
    EXPECT_EQ(ListDir("."), (Names{"one.txt", "two.txt"}));

    AtomicFile::Pending moved = AtomicFile::Prepare("two.txt", "moved", 5);
    AtomicFile::Pending holder = std::move(moved);
    // Moving hands the temporary to `holder`; the moved-from object is left not Ready.
    EXPECT_FALSE(moved.Ready());
    // Discard removes the temporary, after which Commit has nothing to commit and fails.
    holder.Discard();
    EXPECT_FALSE(holder.Commit());
    EXPECT_EQ(ListDir("."), (Names{"one.txt", "two.txt"}));
}

TEST_F(AtomicFileTest, LeftoversAreTheTemporariesOfThatTargetOnly)
{
    // Of the seven names below only the first two are leftovers: a dot, the target name, ".tmp-"
    // and exactly six letters or digits. Five characters, seven, an underscore, another target
    // name and a missing leading dot each fail to match.
    WriteFile("file.xml", "x");
    for (const char* name :
         {".file.xml.tmp-a1B2c3", ".file.xml.tmp-zzzzzz", ".file.xml.tmp-a1B2c", ".file.xml.tmp-a1B2c34",
          ".file.xml.tmp-a1_2c3", ".other.xml.tmp-a1B2c3", "file.xml.tmp-a1B2c3"}) {
        WriteFile(name, "left");
    }
    ASSERT_EQ(::symlink("file.xml", "link.xml"), 0);
    // Leftovers are reported as absolute paths in the folder of the resolved target.
    const Names expected{Dir() + "/.file.xml.tmp-a1B2c3", Dir() + "/.file.xml.tmp-zzzzzz"};
    Names found = LeftoversOf("link.xml");  // a link names its target's leftovers
    // Sorted because the test does not rely on the order of the listing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    // An absolute target name finds the same two leftovers as the relative one, and both are
    // removed.
    EXPECT_EQ(RemoveLeftoversOf(Dir() + "/file.xml"), 2u);
    EXPECT_TRUE(LeftoversOf("file.xml").empty());
    EXPECT_EQ(ListDir(".").size(), 7u);  // the file, the link and the five names that do not match
    // A missing folder is not a failure: it lists as empty and removes nothing, unlike the folder
    // that cannot be listed below.
    EXPECT_TRUE(LeftoversOf("missing/file.xml").empty());
    EXPECT_EQ(RemoveLeftoversOf("missing/file.xml"), 0u);
}

// While it lives, the process may open no further file (EMFILE): the limit is
// the lowest free descriptor. Root is bound by it as well.
class NoFreeDescriptor {
public:
    NoFreeDescriptor()
    {
        // Opening /dev/null yields the lowest free descriptor number; with 0 to 5 in use it is 6,
        // and a soft limit of 6 then leaves no number for the next open.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(lowestFree, 0);
        ::close(lowestFree);
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        struct rlimit none = previous;
        // Only the soft limit is lowered and the hard limit stays, so the destructor can raise it
        // back without privilege.
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &previous); }
    // Copies are deleted so that a single object owns restoring the saved limit.
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

private:
    struct rlimit previous {};
};

enum class ListingObstacle { UnreadableFolder, NoFreeDescriptor };

const char* NameOf(ListingObstacle obstacle)
{
    // Gives both the printed value and the test-name suffix; any value other than UnreadableFolder
    // prints as NoFreeDescriptor.
    return obstacle == ListingObstacle::UnreadableFolder ? "UnreadableFolder" : "NoFreeDescriptor";
}

// Lets gtest print the parameter by name in failure messages.
void PrintTo(ListingObstacle obstacle, std::ostream* out) { *out << NameOf(obstacle); }

class AtomicFileListingTest : public AtomicFileTest, public ::testing::WithParamInterface<ListingObstacle> {};

// A leftover lies in the folder; the listing fails, which must be told apart
// from a folder without leftovers.
TEST_P(AtomicFileListingTest, AFolderThatCannotBeListedIsReportedNotTakenForEmpty)
{
    const bool unreadable = GetParam() == ListingObstacle::UnreadableFolder;
    if (unreadable && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads a folder whatever its mode; the descriptor limit case covers root";
    }
    WriteFile("box/file.xml", "x");
    WriteFile("box/.file.xml.tmp-a1B2c3", "left");
    // strerror gives the text of EACCES for the unreadable folder and of EMFILE for the exhausted
    // descriptors; each failing call logs one such line.
    const std::string expected = "AtomicFile: cannot list " + Dir() +
                                 "/box for leftover temporaries: " + std::strerror(unreadable ? EACCES : EMFILE) + "\n";
    LogCapture log;
    // Seeded with a stale entry and true results, so the checks below show that a failed listing
    // clears the list and reports false rather than leaving the inputs alone.
    Names found{"stale"};
    bool listed = true;
    bool removedListed = true;
    size_t removed = 0;
    if (unreadable) {
        ASSERT_EQ(::chmod("box", 0300), 0);  // names still resolve, the folder cannot be read
        listed = AtomicFile::Leftovers("box/file.xml", found);
        removedListed = AtomicFile::RemoveLeftovers("box/file.xml", &removed);
        // The mode is restored before any check so the listing at the end can read the folder
        // again.
        ASSERT_EQ(::chmod("box", 0700), 0);
    } else {
        // The limit lives only in this block and is lifted before the checks, which need
        // descriptors of their own.
        NoFreeDescriptor limit;
        listed = AtomicFile::Leftovers("box/file.xml", found);
        removedListed = AtomicFile::RemoveLeftovers("box/file.xml", &removed);
    }
    EXPECT_FALSE(listed);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(removedListed);
    EXPECT_EQ(removed, 0u);
    // Leftovers and RemoveLeftovers each log the message once, hence two copies.
    EXPECT_EQ(log.Err(), expected + expected);
    EXPECT_TRUE(FileExists("box/.file.xml.tmp-a1B2c3"));
    // Once the obstacle is gone the leftover is still there and is listed.
    EXPECT_EQ(LeftoversOf("box/file.xml"), Names{Dir() + "/box/.file.xml.tmp-a1B2c3"});
}

// The name generator turns each parameter into its test-name suffix through NameOf.
INSTANTIATE_TEST_SUITE_P(Obstacles, AtomicFileListingTest,
                         ::testing::Values(ListingObstacle::UnreadableFolder, ListingObstacle::NoFreeDescriptor),
                         [](const ::testing::TestParamInfo<ListingObstacle>& info) { return NameOf(info.param); });

}  // namespace
