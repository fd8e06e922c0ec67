// Matrix44 conversion to and from the protocol's sixteen values.
#include "datatypes/Matrix44.h"

#include <stdexcept>
#include <string>

#include "tessara.pb.h"

namespace App::DataTypes {

Matrix44::Matrix44(const tessara::Matrix44& message)
{
    // Anything other than exactly 16 elements throws with the received count, before any value is
    // copied.
    if (message.data_size() != static_cast<int>(values.size())) {
        throw std::runtime_error("could not initialize Matrix44, GRPC matrix had invalid element count " +
                                 std::to_string(message.data_size()));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = message.data(static_cast<int>(i));
    }
}

tessara::Matrix44 Matrix44::ToGrpc() const
{
    tessara::Matrix44 message;
    // The 16 values are appended row by row, the same order the constructor reads them back.
    message.mutable_data()->Reserve(static_cast<int>(values.size()));
    for (double v : values) {
        message.add_data(v);
    }
    return message;
}

}  // namespace App::DataTypes
