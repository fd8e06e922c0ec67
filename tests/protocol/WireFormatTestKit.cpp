// Test kit of the wire-format tests: hex bytes, doubles and the encode, decode and refusal tables.
#include "tests/protocol/WireFormatTestKit.h"

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace wire {

std::string Bytes(const std::string& hex)
{
    // Spaces are dropped first so pairs may be grouped freely. A pair that does not start with a
    // hex digit makes stoi throw.
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits: " + hex);
    }
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // Each pair is read in base 16 and stored as one byte; for example "F8" becomes 248.
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string Hex(const std::string& bytes)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string hex;
    // Iterating as unsigned char keeps bytes above 0x7F from sign-extending, so 0xFF indexes
    // kDigits at 15 and 15.
    for (unsigned char b : bytes) {
        if (!hex.empty()) {
            hex += ' ';
        }
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

std::string Doubles(const std::vector<double>& values)
{
    std::string bytes;
    for (double value : values) {
        std::uint64_t bits = 0;
        // memcpy reads the double's bit pattern, and the shifts then emit it least significant
        // byte first whatever the host's byte order. For example, 1.5 (0x3FF8000000000000) gives
        // six 00 bytes and then F8 3F.
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
        }
    }
    return bytes;
}

std::string Doubles(std::initializer_list<double> values) { return Doubles(std::vector<double>(values)); }

// Identity rotation; x, y and z fill the fourth entry of the first three rows.
std::vector<double> Pose(double x, double y, double z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1}; }

std::ostream& operator<<(std::ostream& out, const EncodeCase& c) { return out << c.name << " -> " << Hex(c.bytes); }
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name << " <- " << Hex(c.bytes); }
std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name << " <- " << Hex(c.bytes); }

TEST_P(EncodeTable, EncodesToExactBytesAndParsesBack)
{
    const EncodeCase& c = GetParam();
    const auto built = c.build();
    // Comparing hex strings makes a mismatch print readable byte lists.
    EXPECT_EQ(Hex(built->SerializeAsString()), Hex(c.bytes));

    // New() gives an empty message of the built message's own type, so one test body serves every
    // message type.
    const std::unique_ptr<google::protobuf::Message> parsed(built->New());
    ASSERT_TRUE(parsed->ParseFromString(c.bytes));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*built, *parsed))
        << "built:\n"
        << built->DebugString() << "parsed:\n"
        << parsed->DebugString();
}

TEST_P(DecodeTable, ParsesToExpectedFields) { GetParam().check(GetParam().bytes); }

TEST_P(RefusedTable, ParseFails)
{
    // The runtime reports bad UTF-8 on its own log; that line is expected here.
    google::protobuf::LogSilencer silence;
    EXPECT_FALSE(GetParam().parse(GetParam().bytes));
}

}  // namespace wire
