// Test kit of the wire-format tests: tables of messages and their exact bytes.
#pragma once

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Tables of wire-format cases: a message built in code and the exact bytes it
// must encode to, bytes and what they must parse to, and bytes that must be
// refused. Expected bytes are written out by hand, never produced by the
// encoder under test.
namespace wire {

// "0A 03 61" -> the three bytes; spaces are ignored.
std::string Bytes(const std::string& hex);
// The bytes as upper-case hex pairs separated by spaces, for readable failures.
std::string Hex(const std::string& bytes);
// Each value as the eight bytes of an IEEE 754 double, least significant first.
std::string Doubles(std::initializer_list<double> values);
std::string Doubles(const std::vector<double>& values);

// A row-by-row 4x4 pose with a translation.
std::vector<double> Pose(double x, double y, double z);

using Builder = std::function<std::unique_ptr<google::protobuf::Message>()>;

template <class T>
Builder Build(std::function<void(T&)> fill)
{
    return [fill]() {
        auto message = std::make_unique<T>();
        fill(*message);
        return std::unique_ptr<google::protobuf::Message>(std::move(message));
    };
}

struct EncodeCase {
    std::string name;  // test name: letters, digits and underscores only
    Builder build;
    std::string bytes;
};

// The bytes must parse into a message of type T; `check` looks at it.
using DecodeCheck = std::function<void(const std::string& bytes)>;

template <class T>
DecodeCheck Parsed(std::function<void(const T&)> check)
{
    return [check](const std::string& bytes) {
        T message;
        ASSERT_TRUE(message.ParseFromString(bytes)) << "bytes: " << Hex(bytes);
        check(message);
    };
}

struct DecodeCase {
    std::string name;
    std::string bytes;
    DecodeCheck check;
};

using Parser = std::function<bool(const std::string& bytes)>;

template <class T>
Parser ParserOf()
{
    return [](const std::string& bytes) {
        T message;
        return message.ParseFromString(bytes);
    };
}

struct RefusedCase {
    std::string name;
    Parser parse;
    std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const EncodeCase& c);
std::ostream& operator<<(std::ostream& out, const DecodeCase& c);
std::ostream& operator<<(std::ostream& out, const RefusedCase& c);

// Encodes to exactly the bytes; parsing the bytes back gives an equal message
// (known fields only: nothing may land among the unknown fields).
class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};
class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};
// Parsing must fail.
class RefusedTable : public ::testing::TestWithParam<RefusedCase> {};

}  // namespace wire
