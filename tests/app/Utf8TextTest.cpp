// Texts put into the controller's string fields must be valid UTF-8.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/CaseName.h"
#include "tests/app/ClientTestKit.h"
#include "app/Utf8Text.h"
#include "tests/support/TempWorkDir.h"

namespace {

// The bytes each rejected input byte is replaced by. The cases expect one copy per rejected byte,
// so a bad two-byte sequence yields two copies and a bad four-byte one yields four.
const std::string kReplacement = "\xEF\xBF\xBD";

// One parameter set: name labels the case in output, input is what the functions receive, and
// repaired is the exact expected result. A case whose input equals repaired is one the validity
// check must accept.
struct Utf8Case {
    const char* name;
    std::string input;
    std::string repaired;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8TextTest : public TempWorkDir, public ::testing::WithParamInterface<Utf8Case> {};

// Each case checks both repair paths, the copying one and the in-place one, against the same
// expected bytes.
TEST_P(Utf8TextTest, RepairsOnlyInvalidBytes)
{
    const Utf8Case& c = GetParam();
    // Validity must match "repair changes nothing": input equal to repaired must be valid, and any
    // other input must be reported invalid.
    EXPECT_EQ(App::IsValidUtf8(c.input), c.input == c.repaired);
    EXPECT_EQ(App::ValidUtf8(c.input), c.repaired);
    // The repaired text must pass the validity check too, so a repair never produces new invalid
    // bytes.
    EXPECT_TRUE(App::IsValidUtf8(c.repaired));
    // The in-place repair works on a copy so that the shared parameter stays untouched for the
    // other checks.
    std::string inPlace = c.input;
    App::MakeValidUtf8(inPlace);
    EXPECT_EQ(inPlace, c.repaired);
}

// The invalid cases show that repair works byte by byte. In the truncated case "x" plus two bytes
// gives "x" and two replacements. In the interrupted case the bytes before the "x" are each
// replaced and the "x" itself is kept. NulKept is built with an explicit length of 3 because a
// plain literal would end at the zero byte, and that zero byte must survive repair.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8TextTest,
    ::testing::Values(Utf8Case{"Empty", "", ""}, Utf8Case{"Ascii", "Dosen Erkennung", "Dosen Erkennung"},
                      Utf8Case{"TwoByte", "Gr\xC3\xBCn", "Gr\xC3\xBCn"},
                      Utf8Case{"ThreeByte", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
                      Utf8Case{"FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Utf8Case{"LargestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      Utf8Case{"Latin1Letter", "Gr\xFCn", "Gr" + kReplacement + "n"},
                      Utf8Case{"Latin1AtEnd", "Rot\xE4", "Rot" + kReplacement},
                      Utf8Case{"LoneContinuation",
                               "a\x80"
                               "b",
                               "a" + kReplacement + "b"},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", kReplacement + kReplacement},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
                      Utf8Case{"AboveLargest", "\xF4\x90\x80\x80",
                               kReplacement + kReplacement + kReplacement + kReplacement},
                      Utf8Case{"TruncatedSequence", "x\xE2\x82", "x" + kReplacement + kReplacement},
                      Utf8Case{"InterruptedSequence", "\xE2\x82x", kReplacement + kReplacement + "x"},
                      Utf8Case{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    CaseName());

}  // namespace
