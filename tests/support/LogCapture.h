// Capture of everything printed through Log, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vision/Log.h"

// Captures everything printed through Log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written to one stream, concatenated as it would be printed.
    std::string Out() const;
    std::string Err() const;
    // Whole text of both streams, in order.
    std::string All() const;
    // True when the stream's text contains the fragment.
    bool OutContains(const std::string& fragment) const;
    bool ErrContains(const std::string& fragment) const;
    // Lines of a stream (split at line ends; a trailing partial line counts as a line).
    std::vector<std::string> OutLines() const;
    std::vector<std::string> ErrLines() const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::string out;
    std::string err;
    std::string all;
    Log::Sink previous;
};
