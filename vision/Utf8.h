// UTF-8 well-formedness: the one test behind the texts sent to the controller and those kept in the settings file.
#pragma once

#include <cstddef>

namespace Utf8 {

// Length of the well-formed UTF-8 sequence at the start of `text` (`size`
// bytes, at least 1), or 0 when its first byte starts none. Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed: the lead byte
// fixes the length and the range of the second byte (Unicode table 3-7),
// later bytes are plain continuation bytes.
inline std::size_t SequenceLength(const char* text, std::size_t size)
{
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;  // a continuation byte, C0, C1 or F5..FF
    }
    if (size < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

}  // namespace Utf8
