// Looks through the tail of the kernel log for the signs of a USB bandwidth conflict.
#pragma once

#include <cstddef>
#include <string>

// Reads the last 32 KiB of a kernel log without ever blocking: "/dev/kmsg"
// has no end of file and seeks only to its start, so the log is opened
// non-blocking and read record by record until no more is ready (EAGAIN),
// going on past records the kernel overwrote meanwhile (EPIPE) and retrying
// an interrupted read; a regular file or a pipe without writer ends at its end.
class KernelLogScanner {
public:
    static constexpr const char* kDefaultPath = "/dev/kmsg";
    static constexpr std::size_t kTailBytes = 32768;

    struct Findings {
        bool eventTrbWarning = false;  // a line holds "WARN Event TRB"
        bool cannotGetFreq = false;    // a line holds "cannot get freq"
        bool ConflictSeen() const { return eventTrbWarning || cannotGetFreq; }
    };

    explicit KernelLogScanner(std::string path = kDefaultPath);
    ~KernelLogScanner();
    KernelLogScanner(const KernelLogScanner&) = delete;
    KernelLogScanner& operator=(const KernelLogScanner&) = delete;

    // Opens the log for reading; false when it cannot be opened.
    bool Open();
    // Reads what the opened log holds now, keeps its last kTailBytes and looks
    // for the two texts line by line; closes the log. Nothing found when not open.
    Findings ReadTail();
    void Close();

    const std::string& Path() const { return path; }

    // The two texts, looked for in the lines of `tail`.
    static Findings Inspect(const std::string& tail);

private:
    std::string path;
    int fd = -1;
};
