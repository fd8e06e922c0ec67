// The one way the system prints.
#pragma once

#include <functional>
#include <string>

// The one way the system prints. Each call writes one whole message under a
// mutex, so lines of different threads never interleave; tests swap the sink
// to capture what would be printed.
class Log {
public:
    enum class Stream { Out, Err };

    // Receives the text exactly as it would be printed (line end included).
    using Sink = std::function<void(Stream, const std::string&)>;

    // A message followed by a line end.
    static void Out(const std::string& line) { Write(Stream::Out, line, true); }
    static void Err(const std::string& line) { Write(Stream::Err, line, true); }

    // A message without a line end.
    static void OutPart(const std::string& text) { Write(Stream::Out, text, false); }
    static void ErrPart(const std::string& text) { Write(Stream::Err, text, false); }

    static void Write(Stream stream, const std::string& text, bool lineEnd);

    // An empty sink restores standard output and standard error. Returns the previous sink.
    static Sink SetSink(Sink sink);

    // Leaves OpenCV only its errors on standard error: where it would warn (a
    // picture that cannot be read), the system prints its own line. Called
    // once at start-up by every program.
    static void QuietOpenCv();
};
