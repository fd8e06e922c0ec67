// Tests of the Matrix44 conversion to and from the protocol.
#include "tests/datatypes/Matrix44TestKit.h"

#include <gmock/gmock.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "tessara.pb.h"

using App::DataTypes::Matrix44;
using namespace MatrixTest;
using testing::ElementsAreArray;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Fills count entries with the values 0.5, 1.5, 2.5 and so on, so each value shows its position.
tessara::Matrix44 MessageWith(int count)
{
    tessara::Matrix44 message;
    for (int i = 0; i < count; ++i) {
        message.add_data(i + 0.5);
    }
    return message;
}

}  // namespace

TEST(Matrix44Protocol, AcceptsExactlySixteenValues)
{
    // Every count other than 16 is refused, and the message names the count that was received.
    for (int count : {0, 1, 15, 17, 32}) {
        SCOPED_TRACE(count);
        const tessara::Matrix44 message = MessageWith(count);
        EXPECT_THAT(
            [&] { Matrix44 m(message); },
            ThrowsMessage<std::runtime_error>(StrEq(
                "could not initialize Matrix44, GRPC matrix had invalid element count " + std::to_string(count))));
    }
    const Matrix44 m(MessageWith(16));
    ExpectValues(m, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15.5});
    // Data is taken row by row: (0, 3) is entry 3 and (2, 3) is entry 11.
    EXPECT_EQ(m(0, 3), 3.5);
    EXPECT_EQ(m(2, 3), 11.5);
}

TEST(Matrix44Protocol, ToGrpcRoundTripsAllSixteenValuesInOrder)
{
    Matrix44 pose;
    pose.SetOrientation(12.5, -33, 171);
    pose.Translate(400.125, -0.1, 1e-300);
    // -0.0 equals 0.0 under EXPECT_EQ, so the signbit check below is what proves that the sign
    // survives the round trip; 1e-300 must also come back unchanged.
    pose(3, 1) = -0.0;
    const tessara::Matrix44 message = pose.ToGrpc();
    ASSERT_EQ(message.data_size(), 16);
    EXPECT_THAT(message.data(), ElementsAreArray(pose.values));

    tessara::Matrix44 received;
    // Serialising and parsing is a full round trip through the wire format, not just a copy of the
    // message object.
    ASSERT_TRUE(received.ParseFromString(message.SerializeAsString()));
    const Matrix44 back(received);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(std::signbit(back.values[i]), std::signbit(pose.values[i])) << i;
        EXPECT_EQ(back.values[i], pose.values[i]) << i;
    }
    // The identity also writes all 16 entries.
    EXPECT_EQ(Matrix44().ToGrpc().data_size(), 16);
}
