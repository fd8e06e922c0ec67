// The one way the system prints: whole lines under a mutex to a swappable sink.
#include "vision/Log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include <opencv2/core/utils/logger.hpp>

namespace {
// A function-local static is built on its first call, so the mutex exists as soon as any Write or
// SetSink needs it, whatever the order of static initialization.
std::mutex& LogMutex()
{
    static std::mutex mutex;
    return mutex;
}

Log::Sink& CurrentSink()
{
    static Log::Sink sink;
    return sink;
}
}  // namespace

void Log::Write(Stream stream, const std::string& text, bool lineEnd)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    Sink& sink = CurrentSink();
    if (sink) {
        // The line end is added into the one string, so a sink gets a whole message in one call,
        // exactly as it would have been printed.
        sink(stream, lineEnd ? text + "\n" : text);
        return;
    }
    std::FILE* file = stream == Stream::Out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    if (lineEnd) {
        std::fputc('\n', file);
    }
    std::fflush(file);
}

Log::Sink Log::SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    // Swapping under the same mutex means no Write runs with a half-replaced sink.
    return std::exchange(CurrentSink(), std::move(sink));
}

void Log::QuietOpenCv() { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR); }
