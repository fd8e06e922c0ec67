// Atomic file replacement through a synced temporary and a rename.
#include "vision/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vision/Log.h"

namespace {

constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kSuffixLength = 6;
constexpr const char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names: a symbolic link is replaced by its target so
// that the rename keeps the link.
std::string ResolveTarget(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// ".<name>.tmp-" : the start of every temporary's name of that target.
std::string TemporaryNamePrefix(const std::string& target) { return "." + NameOf(target) + kTemporaryMark; }

bool IsSuffixLetter(char c) { return c != '\0' && std::strchr(kSuffixLetters, c) != nullptr; }

bool IsTemporaryName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (!IsSuffixLetter(name[i])) {
            return false;
        }
    }
    return true;
}

// Creates a new temporary beside the target; returns the descriptor (-1 on
// failure) and sets `temporary` to its path.
int CreateTemporary(const std::string& target, std::string& temporary)
{
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                               (static_cast<unsigned long long>(::getpid()) << 32)};
    std::uniform_int_distribution<size_t> letter(0, sizeof(kSuffixLetters) - 2);
    const std::string base = FolderOf(target) + "/" + TemporaryNamePrefix(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = base;
        for (size_t i = 0; i < kSuffixLength; ++i) {
            candidate += kSuffixLetters[letter(random)];
        }
        // 0666 so a new file gets the mode the umask gives, as a plain write would.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void ReportListingFailure(const std::string& folder, int error)
{
    Log::Err("AtomicFile: cannot list " + folder + " for leftover temporaries: " + std::strerror(error));
}

void SyncFolder(const std::string& path)
{
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

AtomicFile::Pending::Pending(Pending&& other) noexcept
    : target(std::move(other.target)), temporary(std::exchange(other.temporary, std::string()))
{
}

AtomicFile::Pending& AtomicFile::Pending::operator=(Pending&& other) noexcept
{
    if (this != &other) {
        Discard();
        target = std::move(other.target);
        temporary = std::exchange(other.temporary, std::string());
    }
    return *this;
}

AtomicFile::Pending::~Pending() { Discard(); }

void AtomicFile::Pending::Discard()
{
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
}

bool AtomicFile::Pending::Commit()
{
    if (temporary.empty()) {
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        Discard();
        return false;
    }
    temporary.clear();
    // Make the rename itself durable.
    SyncFolder(target);
    return true;
}

AtomicFile::Pending AtomicFile::Prepare(const std::string& path, const void* data, size_t size)
{
    Pending pending;
    pending.target = ResolveTarget(path);
    const std::string& target = pending.target;

    struct stat original {};
    const bool haveOriginal = ::stat(target.c_str(), &original) == 0;
    // Renaming needs only the folder to be writable; a file the process may
    // not write itself must stay as it is, as with a write in place.
    if (haveOriginal && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return pending;
    }
    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) {
        return pending;
    }
    bool ok = WriteAll(fd, static_cast<const unsigned char*>(data), size);
    if (ok && haveOriginal) {
        // Keep the owner and the permissions the file had. Only a privileged
        // process can give the file away; otherwise it stays ours, as a new file would.
        if (::fchown(fd, original.st_uid, original.st_gid) != 0 && errno != EPERM) {
            ok = false;
        }
        ok = ok && ::fchmod(fd, original.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return pending;
    }
    pending.temporary = std::move(temporary);
    return pending;
}

AtomicFile::Pending AtomicFile::Prepare(const std::string& path, const Encoder& encode)
{
    // Encoded before any file is created, so a failing or throwing encoder leaves nothing behind.
    std::vector<unsigned char> bytes;
    if (!encode || !encode(ResolveTarget(path), bytes)) {
        return Pending();
    }
    return Prepare(path, bytes.data(), bytes.size());
}

bool AtomicFile::Write(const std::string& path, const void* data, size_t size)
{
    return Prepare(path, data, size).Commit();
}

bool AtomicFile::Write(const std::string& path, const std::string& content)
{
    return Write(path, content.data(), content.size());
}

bool AtomicFile::Write(const std::string& path, const Encoder& encode) { return Prepare(path, encode).Commit(); }

bool AtomicFile::Leftovers(const std::string& path, std::vector<std::string>& found)
{
    found.clear();
    const std::string target = ResolveTarget(path);
    const std::string folder = FolderOf(target);
    const std::string prefix = TemporaryNamePrefix(target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) {
            return true;
        }
        ReportListingFailure(folder, errno);
        return false;
    }
    // readdir tells its end from a failure (EOVERFLOW for an inode number too
    // large for the build, EIO) only through errno.
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name(entry->d_name);
        if (IsTemporaryName(name, prefix)) {
            found.push_back(folder + "/" + name);
        }
    }
    ::closedir(dir);
    if (error != 0) {
        ReportListingFailure(folder, error);
        return false;
    }
    return true;
}

bool AtomicFile::RemoveLeftovers(const std::string& path, size_t* removed)
{
    std::vector<std::string> found;
    const bool listed = Leftovers(path, found);
    for (const std::string& leftover : found) {
        if (::unlink(leftover.c_str()) == 0 && removed != nullptr) {
            ++*removed;
        }
    }
    return listed;
}
