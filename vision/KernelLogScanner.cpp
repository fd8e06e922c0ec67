// Non-blocking read of the kernel log's tail.
#include "vision/KernelLogScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace {

// Keeps the last `capacity` bytes appended to it.
class TailBuffer {
public:
    explicit TailBuffer(std::size_t capacity) : bytes(capacity) {}

    void Append(const char* data, std::size_t count)
    {
        if (count >= bytes.size()) {
            data += count - bytes.size();
            count = bytes.size();
        }
        for (std::size_t i = 0; i < count; ++i) {
            bytes[next] = data[i];
            next = (next + 1) % bytes.size();
        }
        filled = std::min(bytes.size(), filled + count);
    }

    std::string Text() const
    {
        std::string text;
        text.reserve(filled);
        std::size_t start = (next + bytes.size() - filled) % bytes.size();
        for (std::size_t i = 0; i < filled; ++i) {
            text.push_back(bytes[(start + i) % bytes.size()]);
        }
        return text;
    }

private:
    std::vector<char> bytes;
    std::size_t next = 0;
    std::size_t filled = 0;
};

}  // namespace

KernelLogScanner::KernelLogScanner(std::string logPath) : path(std::move(logPath)) {}

KernelLogScanner::~KernelLogScanner() { Close(); }

bool KernelLogScanner::Open()
{
    Close();
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
}

void KernelLogScanner::Close()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

KernelLogScanner::Findings KernelLogScanner::ReadTail()
{
    if (fd < 0) {
        return {};
    }
    // A regular file can be read from its last 32 KiB straight away.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > static_cast<off_t>(kTailBytes)) {
        ::lseek(fd, status.st_size - static_cast<off_t>(kTailBytes), SEEK_SET);
    }
    TailBuffer tail(kTailBytes);
    // One kernel record per read; a record is at most about 8 KiB.
    std::vector<char> chunk(16384);
    for (;;) {
        ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count > 0) {
            tail.Append(chunk.data(), static_cast<std::size_t>(count));
            continue;
        }
        if (count == 0) {
            break;
        }
        if (errno == EINTR || errno == EPIPE) {
            continue;
        }
        break;  // EAGAIN: nothing more is ready; any other error ends the read too
    }
    Close();
    return Inspect(tail.Text());
}

KernelLogScanner::Findings KernelLogScanner::Inspect(const std::string& tail)
{
    // Neither text holds a line end, so a match in the whole tail lies within one line.
    Findings findings;
    findings.eventTrbWarning = tail.find("WARN Event TRB") != std::string::npos;
    findings.cannotGetFreq = tail.find("cannot get freq") != std::string::npos;
    return findings;
}
