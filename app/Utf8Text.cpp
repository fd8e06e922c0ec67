// UTF-8 checks and repair for texts sent to the controller.
#include "app/Utf8Text.h"

#include <cstddef>

namespace App {

namespace {

// Lead bytes of the well-formed multi-byte sequences and the range their
// second byte must lie in (this rules out overlong forms, surrogates and
// code points above U+10FFFF); later bytes are plain continuation bytes.
struct LeadRange {
    unsigned char first;
    unsigned char last;
    std::size_t length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

constexpr LeadRange kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// Length of the well-formed sequence at text[pos], or 0 when the byte there
// does not start one.
std::size_t SequenceLength(const std::string& text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return 1;
    }
    for (const LeadRange& range : kLeads) {
        if (lead < range.first || lead > range.last) {
            continue;
        }
        if (text.size() - pos < range.length) {
            return 0;
        }
        const unsigned char second = byte(pos + 1);
        if (second < range.secondLow || second > range.secondHigh) {
            return 0;
        }
        for (std::size_t i = 2; i < range.length; ++i) {
            if ((byte(pos + i) & 0xC0) != 0x80) {
                return 0;
            }
        }
        return range.length;
    }
    return 0;
}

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

}  // namespace App
