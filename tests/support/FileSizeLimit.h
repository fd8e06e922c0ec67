// A file size limit for tests that make a save fail.
#pragma once

#include <sys/resource.h>

#include <csignal>

// While it lives, no regular file of the process can grow beyond `bytes`:
// writes past the limit fail (EFBIG) instead of raising SIGXFSZ. Lets a test
// make a save fail even when it runs as root, where permissions do not.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previousLimit {};
    struct sigaction previousAction {};
};
