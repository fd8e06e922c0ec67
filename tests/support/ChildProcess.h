// Runs a program as a child process in a folder and captures both of its output streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The child starts in the constructor with its working directory set to the
// folder; standard output and standard error are read into memory as they
// come. The child is killed when it outlives the time limit of Wait or the
// object itself.
class ChildProcess {
public:
    struct Result {
        int exitStatus = -1;  // the exit status, or 128 + signal number
        bool killed = false;  // ended by the time limit
        std::string out;
        std::string err;
    };

    // Throws std::runtime_error when the child cannot be started; a program
    // that cannot be executed ends the child with status 127. When the
    // environment names an emulator in KESTRIX_CHILD_EMULATOR (a cross-built
    // program on a host that cannot run it itself), the child runs that
    // emulator with the program and its arguments.
    ChildProcess(const std::string& folder, const std::string& program, const std::vector<std::string>& arguments);
    // Kills a child that still runs and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the end of the child, at most `limit`; kills it then.
    Result Wait(std::chrono::milliseconds limit);
    // What the child wrote so far.
    std::string Out() const;
    std::string Err() const;
    bool Running();

    // Starts, waits and returns in one step.
    static Result Run(const std::string& folder, const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit);

private:
    void Reap(int status);
    void Collect(int fd, std::string& target);

    pid_t pid = -1;
    bool ended = false;
    Result result;
    mutable std::mutex mutex;
    std::string out;
    std::string err;
    std::thread outReader;
    std::thread errReader;
};
