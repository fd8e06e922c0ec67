#include "app/Utf8Text.h"

#include <cstddef>

namespace App {

namespace {

// Length of the well-formed sequence at text[pos], or 0 when the byte there
// does not start one.
std::size_t SequenceLength(const std::string& text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        return 1;
    }
    const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return left >= 2 && continuation(pos + 1) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) {
            return 0;
        }
        const unsigned char b1 = byte(pos + 1);
        // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
        const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
        return b1 >= low && b1 <= high && continuation(pos + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) {
            return 0;
        }
        const unsigned char b1 = byte(pos + 1);
        // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (at most U+10FFFF).
        const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
        return b1 >= low && b1 <= high && continuation(pos + 2) && continuation(pos + 3) ? 4 : 0;
    }
    return 0;
}

const char kReplacement[] = "\xEF\xBF\xBD";

} // namespace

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
    repaired.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = SequenceLength(text, pos);
        if (length == 0) {
            repaired += kReplacement;
            ++pos;
        } else {
            repaired.append(text, pos, length);
            pos += length;
        }
    }
    text.swap(repaired);
}

std::string ValidUtf8(const std::string& text)
{
    std::string copy = text;
    MakeValidUtf8(copy);
    return copy;
}

} // namespace App
