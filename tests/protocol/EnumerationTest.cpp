// Enumerations whose numbers do not simply count up, and the ones the app
// sends or reads. The controller knows the values only by number.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tessara.pb.h"
#include "tests/support/CaseName.h"

namespace {

// Describes one enumeration to check: a getter for its descriptor, every declared name with its
// number, and numbers that must stay undeclared.
struct EnumCase {
    std::string name;
    const google::protobuf::EnumDescriptor* (*descriptor)();
    // Values in declaration order.
    std::vector<std::pair<std::string, int>> values;
    // Numbers that must not be declared.
    std::vector<int> gaps;
};

// gtest uses this when it prints a parameter, so a case is shown by its name alone.
std::ostream& operator<<(std::ostream& out, const EnumCase& c) { return out << c.name; }

class EnumValues : public ::testing::TestWithParam<EnumCase> {};

TEST_P(EnumValues, DeclaresExactlyTheseNumbersInOrder)
{
    const EnumCase& c = GetParam();
    const auto* descriptor = c.descriptor();
    // The count is asserted first because the loop below indexes c.values by descriptor position,
    // and a shorter vector would be read past its end.
    ASSERT_EQ(descriptor->value_count(), static_cast<int>(c.values.size()));
    for (int i = 0; i < descriptor->value_count(); ++i) {
        SCOPED_TRACE(c.values[i].first);
        // Value i of the descriptor follows declaration order, so names and numbers must match the
        // table's order, not sorted order.
        EXPECT_EQ(descriptor->value(i)->name(), c.values[i].first);
        EXPECT_EQ(descriptor->value(i)->number(), c.values[i].second);
    }
    for (int gap : c.gaps) {
        // An undeclared number gives null from FindValueByNumber, so declaring any listed gap
        // fails the test.
        EXPECT_EQ(descriptor->FindValueByNumber(gap), nullptr) << gap;
    }
}

// HardwareState numbers are single bits (4096 is 1 << 12), so 3, 1024 and 2048 must stay free.
// KinematicState starts at -1 and skips numbers, so neighbours of its declared values are listed
// as gaps.
const std::vector<EnumCase> kEnums = {
    {"HardwareState",
     tessara::HardwareState_descriptor,
     {{"OKAY", 0},
      {"ERROR_OVERTEMP", 1},
      {"ERROR_ESTOP_LOW_VOLTAGE", 2},
      {"ERROR_MOTOR_NOT_ENABLED", 4},
      {"ERROR_COMMUNICATION", 8},
      {"ERROR_POSITION_LAG", 16},
      {"ERROR_ENCODER", 32},
      {"ERROR_OVERCURRENT", 64},
      {"ERROR_DRIVER", 128},
      {"ERROR_BUS_DEAD", 256},
      {"ERROR_MODULE_DEAD", 512},
      {"ERROR_NOTREADY", 4096}},
     {-1, 3, 1024, 2048}},
    {"KinematicState",
     tessara::KinematicState_descriptor,
     {{"KINEMATIC_NORMAL", 0},
      {"KINEMATIC_ERROR_ErrGeneral", -1},
      {"KINEMATIC_ERROR_LINKAGE_LIMITED", 12},
      {"KINEMATIC_ERROR_JOINT_LIMIT_MIN", 13},
      {"KINEMATIC_ERROR_JOINT_LIMIT_MAX", 14},
      {"KINEMATIC_ERROR_JOINT_DIFF_MIN", 17},
      {"KINEMATIC_ERROR_JOINT_DIFF_MAX", 18},
      {"KINEMATIC_ERROR_CENTER_SINGULARITY", 21},
      {"KINEMATIC_ERROR_OUT_OF_REACH", 22},
      {"KINEMATIC_ERROR_WRIST_SINGULARITY", 23},
      {"KINEMATIC_ERROR_TRILATERATION", 28},
      {"KINEMATIC_ERROR_VIRTUAL_BOX_X_POS", 30},
      {"KINEMATIC_ERROR_VIRTUAL_BOX_X_NEG", 31},
      {"KINEMATIC_ERROR_VIRTUAL_BOX_Y_POS", 32},
      {"KINEMATIC_ERROR_VIRTUAL_BOX_Y_NEG", 33},
      {"KINEMATIC_ERROR_VIRTUAL_BOX_Z_POS", 34},
      {"KINEMATIC_ERROR_VIRTUAL_BOX_Z_NEG", 35},
      {"KINEMATIC_ERROR_JOINT_NAN", 50},
      {"KINEMATIC_ERROR_VELOCITY_LIMIT_EXCEEDED", 51},
      {"KINEMATIC_ERROR_VARIABLE_NOT_FOUND", 61},
      {"KINEMATIC_ERROR_BRAKE_ACTIVE", 98},
      {"KINEMATIC_ERROR_MOTION_NOT_ALLOWED", 99}},
     {-2, 1, 11, 15, 16, 100}},
    {"ButtonState", tessara::ButtonState_descriptor, {{"NOT_CLICKED", 0}, {"CLICKED", 1}}, {2, 7}},
    {"CheckboxState", tessara::CheckboxState_descriptor, {{"UNCHECKED", 0}, {"CHECKED", 1}}, {2}},
    {"ImageEncoding", tessara::ImageState_ImageData_ImageEncoding_descriptor, {{"JPEG", 0}}, {1}},
    {"DialogType", tessara::ShowDialogRequest_DialogType_descriptor, {{"INFO", 0}, {"WARNING", 1}, {"ERROR", 2}}, {3}},
};
INSTANTIATE_TEST_SUITE_P(Protocol, EnumValues, ::testing::ValuesIn(kEnums), CaseName());

}  // namespace
