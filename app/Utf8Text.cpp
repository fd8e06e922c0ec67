// UTF-8 checks and repair for texts sent to the controller.
#include "app/Utf8Text.h"

#include <cstddef>

#include "vision/Utf8.h"

namespace App {

namespace {

// Passes only the bytes left from pos, so a sequence cut off by the end of the text is judged on
// what is there; a result of 0 is taken below as "no well-formed sequence starts here".
std::size_t SequenceLength(const std::string& text, std::size_t pos)
{
    return Utf8::SequenceLength(text.data() + pos, text.size() - pos);
}

// The three bytes written in place of each byte that starts no well-formed sequence.
const char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

bool IsValidUtf8(const std::string& text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = SequenceLength(text, pos);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

void MakeValidUtf8(std::string& text)
{
    if (IsValidUtf8(text)) {
        return;
    }
    std::string repaired;
    // Each bad byte grows the text by two bytes, so the extra 8 covers four of them before the
    // string reallocates.
    repaired.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = SequenceLength(text, pos);
        if (length == 0) {
            repaired += kReplacement;
            // Skipping a single byte lets a valid sequence that follows a bad byte be kept as it
            // is.
            ++pos;
        } else {
            repaired.append(text, pos, length);
            pos += length;
        }
    }
    // Swapping hands the repaired buffer to the caller without copying it.
    text.swap(repaired);
}

std::string ValidUtf8(const std::string& text)
{
    std::string copy = text;
    MakeValidUtf8(copy);
    return copy;
}

}  // namespace App
