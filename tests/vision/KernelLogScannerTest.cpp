// Tests of the kernel log scanner: the tail it reads and that it never blocks.
#include "vision/KernelLogScanner.h"

#include "tests/support/TempWorkDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using Findings = KernelLogScanner::Findings;

// Scans on a thread so that a blocking read fails the test instead of hanging it.
bool ScanWithin(const std::string& path, Findings& findings, bool& opened)
{
    auto scan = std::async(std::launch::async, [path] {
        KernelLogScanner scanner(path);
        std::pair<bool, Findings> result{scanner.Open(), {}};
        if (result.first) {
            result.second = scanner.ReadTail();
        }
        return result;
    });
    if (scan.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // The thread is stuck in a read; leave it behind rather than block the test.
        new auto(std::move(scan));
        return false;
    }
    auto result = scan.get();
    opened = result.first;
    findings = result.second;
    return true;
}

std::string Filler(std::size_t bytes)
{
    // Exactly `bytes` bytes of harmless lines, ending with a line end.
    std::string text;
    while (text.size() < bytes) {
        text += "6,1234,5678,-;usb 1-1: new high-speed USB device number 3 using ehci\n";
    }
    text.resize(bytes);
    if (!text.empty()) {
        text.back() = '\n';
    }
    return text;
}

class KernelLogScannerTest : public TempWorkDir {};

struct TailCase {
    const char* name;
    std::string log;
    bool eventTrb;
    bool cannotGetFreq;
};

TEST_F(KernelLogScannerTest, FindsEitherTextOnlyInTheLastThirtyTwoKiB)
{
    const std::size_t tail = KernelLogScanner::kTailBytes;
    const TailCase cases[] = {
        {"trb warning", Filler(1000) + "4,99,1,-;xhci_hcd 0000:01:00.0: WARN Event TRB for slot 3 ep 2\n", true, false},
        {"no frequency", "3,7,2,-;uvcvideo 1-1:1.0: cannot get freq at ep 0x84\n" + Filler(500), false, true},
        {"both", "WARN Event TRB\ncannot get freq\n", true, true},
        {"neither", Filler(2 * tail), false, false},
        {"text only before the tail", "WARN Event TRB cannot get freq\n" + Filler(tail), false, false},
        {"text at the very start of the tail", "x" + std::string("cannot get freq\n") + Filler(tail - 16), false, true},
        {"last line without line end", Filler(tail) + "WARN Event TRB", true, false},
        {"empty log", "", false, false},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("kmsg", c.log);
        Findings findings;
        bool opened = false;
        ASSERT_TRUE(ScanWithin("kmsg", findings, opened));
        EXPECT_TRUE(opened);
        EXPECT_EQ(findings.eventTrbWarning, c.eventTrb);
        EXPECT_EQ(findings.cannotGetFreq, c.cannotGetFreq);
        EXPECT_EQ(findings.ConflictSeen(), c.eventTrb || c.cannotGetFreq);
    }
}

TEST_F(KernelLogScannerTest, ALogThatCannotBeOpenedReportsSo)
{
    KernelLogScanner scanner(Dir() + "/missing");
    EXPECT_FALSE(scanner.Open());
    EXPECT_FALSE(scanner.ReadTail().ConflictSeen());
    EXPECT_EQ(KernelLogScanner().Path(), "/dev/kmsg");
}

// A log that is never at its end (like /dev/kmsg) must not block the read.
TEST_F(KernelLogScannerTest, APipeWithItsWriterOpenReturnsWhatIsThereAtOnce)
{
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    // A reading side held open lets the writer open without blocking and
    // keeps its writes from failing between two scans.
    const int keepOpen = ::open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keepOpen, 0);
    const int writer = ::open("fifo", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string line = "4,1,1,-;xhci_hcd: WARN Event TRB for slot 1\n";
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));

    Findings findings;
    bool opened = false;
    EXPECT_TRUE(ScanWithin("fifo", findings, opened)) << "the read blocked";
    EXPECT_TRUE(opened);
    EXPECT_TRUE(findings.eventTrbWarning);

    // Nothing written at all: still no wait.
    EXPECT_TRUE(ScanWithin("fifo", findings, opened)) << "the read blocked";
    EXPECT_FALSE(findings.ConflictSeen());

    // A pipe cannot seek: only the last 32 KiB of what is read count.
    const std::string early = line + Filler(KernelLogScanner::kTailBytes);
    ASSERT_EQ(::write(writer, early.data(), early.size()), static_cast<ssize_t>(early.size()));
    EXPECT_TRUE(ScanWithin("fifo", findings, opened)) << "the read blocked";
    EXPECT_FALSE(findings.ConflictSeen());
    ::close(writer);
    ::close(keepOpen);
}

// The real kernel log, where the process may read it.
TEST_F(KernelLogScannerTest, TheKernelLogItselfEndsTheRead)
{
    KernelLogScanner probe;
    if (!probe.Open()) {
        GTEST_SKIP() << "/dev/kmsg cannot be read here";
    }
    probe.Close();
    Findings findings;
    bool opened = false;
    EXPECT_TRUE(ScanWithin(KernelLogScanner::kDefaultPath, findings, opened)) << "the read blocked";
}

}  // namespace
