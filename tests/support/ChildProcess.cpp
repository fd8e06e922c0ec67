// Starting a child process with captured output, waiting for it with a time limit.
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Closes each open end and marks it -1, so calling it twice, or on a pair that pipe2 never filled,
// does nothing more.
void ClosePipe(int (&fds)[2])
{
    for (int& fd : fds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& folder, const std::string& program,
                           const std::vector<std::string>& arguments)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these pipe ends out of the executed program. dup2 below clears the flag on
    // its copies, so only stdout and stderr stay open there.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ClosePipe(outPipe);
        ClosePipe(errPipe);
        throw std::runtime_error("ChildProcess: no pipe: " + std::string(std::strerror(errno)));
    }
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> texts;
    // When set, the emulator becomes argv[0] and the program becomes its first argument.
    const char* emulator = std::getenv("KESTRIX_CHILD_EMULATOR");
    if (emulator != nullptr && *emulator != '\0') {
        texts.push_back(emulator);
    }
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        // argv points into texts, so texts must stay alive and unchanged until execv.
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    pid = ::fork();
    if (pid < 0) {
        ClosePipe(outPipe);
        ClosePipe(errPipe);
        throw std::runtime_error("ChildProcess: fork failed: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        // A failed chdir or dup2 ends the child with 127, the same status as a program that cannot
        // run. _exit skips the atexit handlers and stdio buffers copied from the parent.
        if (::chdir(folder.c_str()) != 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(errPipe[1], STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent closed its write ends above, so the readers see end of file once the child closes
    // its own.
    const int outFd = outPipe[0];
    const int errFd = errPipe[0];
    // Each stream gets its own reader, so a child filling one pipe never blocks while the other
    // pipe is unread.
    outReader = std::thread([this, outFd] { Collect(outFd, out); });
    errReader = std::thread([this, errFd] { Collect(errFd, err); });
}

ChildProcess::~ChildProcess()
{
    // A child never waited for is killed and reaped here, so no zombie is left; waitpid is retried
    // when a signal interrupts it.
    if (!ended) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ended = true;
    }
    // The readers end once the killed child's pipe ends close, so these joins return.
    if (outReader.joinable()) {
        outReader.join();
    }
    if (errReader.joinable()) {
        errReader.join();
    }
}

void ChildProcess::Collect(int fd, std::string& target)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; end of file (0) or any other error ends the reader.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        // The lock lets Out and Err copy the text while this reader still appends.
        std::lock_guard<std::mutex> lock(mutex);
        target.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
}

void ChildProcess::Reap(int status)
{
    ended = true;
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A death by signal is reported as 128 plus the signal, so SIGKILL (9) gives 137.
        result.exitStatus = 128 + WTERMSIG(status);
    }
}

bool ChildProcess::Running()
{
    if (ended) {
        return false;
    }
    int status = 0;
    // With WNOHANG the call returns at once; only a return equal to pid means the child ended and
    // its status is valid.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        Reap(status);
        return false;
    }
    return true;
}

ChildProcess::Result ChildProcess::Wait(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        // Past the limit the child is killed and waited for without WNOHANG, so the status read is
        // its death by the signal.
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            Reap(status);
            result.killed = true;
            break;
        }
        // Polling every 5 ms keeps the overshoot past the limit to about one step.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The pipes end with the child (it starts nothing that keeps them open).
    if (outReader.joinable()) {
        outReader.join();
    }
    if (errReader.joinable()) {
        errReader.join();
    }
    std::lock_guard<std::mutex> lock(mutex);
    result.out = out;
    result.err = err;
    return result;
}

std::string ChildProcess::Out() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return out;
}

std::string ChildProcess::Err() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return err;
}

ChildProcess::Result ChildProcess::Run(const std::string& folder, const std::string& program,
                                       const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    ChildProcess child(folder, program, arguments);
    return child.Wait(limit);
}
