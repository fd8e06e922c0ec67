// UTF-8 checks and repair for texts sent to the controller.
#pragma once

#include <string>

namespace App {

// The controller refuses a whole message when one of its text fields is not
// valid UTF-8 (and a refused action ends the stream), while texts reach the
// client from the settings file in whatever encoding it was saved with.

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text);

// Replaces every byte that does not start a well-formed sequence by U+FFFD.
// Valid text is left as it is, without a copy.
void MakeValidUtf8(std::string& text);

// Copying form of the above.
std::string ValidUtf8(const std::string& text);

}  // namespace App
