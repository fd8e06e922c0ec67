// Capture of everything printed through Log, for tests.
#include "tests/support/LogCapture.h"

namespace {
// Splits at each '\n' with no empty line after a final line end: "a\nb" gives "a", "b"; "a\n"
// gives only "a"; "a\n\nb" keeps the empty middle line; empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
}  // namespace

LogCapture::LogCapture()
{
    // The sink appends each write to its own stream's text and to `all`, all under one lock, so
    // All keeps how writes of both streams interleave even when several threads log.
    previous = Log::SetSink([this](Log::Stream stream, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        (stream == Log::Stream::Out ? out : err) += text;
        all += text;
    });
}

// Puts back the sink that was installed when this capture began.
LogCapture::~LogCapture() { Log::SetSink(previous); }

std::string LogCapture::Out() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return out;
}

std::string LogCapture::Err() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return err;
}

std::string LogCapture::All() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return all;
}

// These copy the text under the lock and search the copy; an empty fragment always counts as
// contained.
bool LogCapture::OutContains(const std::string& fragment) const { return Out().find(fragment) != std::string::npos; }
bool LogCapture::ErrContains(const std::string& fragment) const { return Err().find(fragment) != std::string::npos; }
std::vector<std::string> LogCapture::OutLines() const { return SplitLines(Out()); }
std::vector<std::string> LogCapture::ErrLines() const { return SplitLines(Err()); }

// All three texts are emptied under one lock, so no write lands in one and not the others.
void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    out.clear();
    err.clear();
    all.clear();
}
