// Program variables as "Object_detection" writes them, the tool pose request
// and its answer, and the shared value messages.

#include "tests/support/CaseName.h"
#include "tests/protocol/WireFormatTestKit.h"

#include "tessara.pb.h"

namespace {
using namespace wire;
using tessara::Matrix44;
using tessara::ProgramVariable;
using tessara::ProgramVariable_ProgramVariablePosition;

// Table-driven wire checks for program variables, the tool pose request, its Matrix44 answer and
// Vector3. kVariables pairs each message, filled by a lambda through Build, with the exact bytes
// its serialization must produce. kReadVariables parses bytes and checks the result in a callback,
// and kRefusedVariables holds bytes the parser must reject. Each table runs on the matching
// EncodeTable, DecodeTable or RefusedTable suite. kPose holds the sixteen values of a pose, with
// the translation at indices 3, 7 and 11, as MatrixFromSingleRecords checks.
const std::vector<double> kPose = Pose(100.5, -20.25, 300.0);

// Appends instead of replacing, so calling it on a matrix that already holds values leaves more
// than sixteen.
void SetData(Matrix44& m, const std::vector<double>& values)
{
    for (double v : values) {
        m.add_data(v);
    }
}

// Writes each value as its own record instead of one packed run; the record count follows the
// input, sixteen for kPose.
std::string SixteenSingleRecords(const std::vector<double>& values)
{
    std::string bytes;
    for (double v : values) {
        bytes += Bytes("09") + Doubles({v});
    }
    return bytes;
}

// Encode cases are compared byte for byte, so field order and packing are checked along with the
// values.
const std::vector<EncodeCase> kVariables = {
    {"NumberZeroIsWritten", Build<ProgramVariable>([](auto& v) {
         // The zero is set through the oneof, so it is still written, unlike the plain scalar
         // zeros in Vector3ZerosNotWritten.
         v.set_name("v");
         v.set_number(0.0);
     }),
     Bytes("0A 01 76 11 00 00 00 00 00 00 00 00")},
    {"Number", Build<ProgramVariable>([](auto& v) {
         v.set_name("v");
         v.set_number(2.0);
     }),
     Bytes("0A 01 76 11 00 00 00 00 00 00 00 40")},
    // The detected pose: cartesian with three external joints of 0.
    {"CartesianPosition", Build<ProgramVariable>([](auto& v) {
         v.set_name("p");
         auto* position = v.mutable_position();
         SetData(*position->mutable_cartesian(), kPose);
         for (int i = 0; i < 3; ++i) {
             position->add_external_joints(0.0);
         }
     }),
     Bytes("0A 01 70 1A A0 01 12 83 01 0A 80 01") + Doubles(kPose) + Bytes("22 18") + Doubles({0, 0, 0})},
    {"JointPosition", Build<ProgramVariable>([](auto& v) {
         v.set_name("j");
         auto* position = v.mutable_position();
         for (double j : {1, 2, 3, 4, 5, 6}) {
             position->mutable_robot_joints()->add_joints(j);
         }
         for (double j : {7, 8, 9}) {
             position->add_external_joints(j);
         }
     }),
     Bytes("0A 01 6A 1A 4E 0A 32 0A 30") + Doubles({1, 2, 3, 4, 5, 6}) + Bytes("22 18") + Doubles({7, 8, 9})},
    {"PositionWithoutExternalJoints", Build<ProgramVariable>([](auto& v) {
         v.set_name("p");
         // mutable_cartesian alone selects the oneof member, so an empty submessage is still
         // written.
         v.mutable_position()->mutable_cartesian();
     }),
     Bytes("0A 01 70 1A 02 12 00")},
    {"EmptyRobotJointsStillWritten", Build<ProgramVariable>([](auto& v) {
         v.set_name("p");
         // Selecting robot_joints with no joints still writes its empty submessage.
         v.mutable_position()->mutable_robot_joints();
     }),
     Bytes("0A 01 70 1A 02 0A 00")},
    {"LaterPositionMemberReplaces", Build<ProgramVariable>([](auto& v) {
         v.set_name("p");
         auto* position = v.mutable_position();
         position->mutable_cartesian()->add_data(1.0);
         // Setting robot_joints clears the cartesian value set just before, because both belong to
         // one oneof; external_joints lies outside the oneof and is kept.
         position->mutable_robot_joints()->add_joints(2.0);
         position->add_external_joints(3.0);
     }),
     Bytes("0A 01 70 1A 16 0A 0A 0A 08") + Doubles({2.0}) + Bytes("22 08") + Doubles({3.0})},
    {"BothPoseAndJoints", Build<ProgramVariable>([](auto& v) {
         v.set_name("p");
         // both holds joints and an empty cartesian pose inside one submessage.
         auto* both = v.mutable_position()->mutable_both();
         both->mutable_robot_joints()->add_joints(1.0);
         both->mutable_cartesian();
     }),
     Bytes("0A 01 70 1A 10 1A 0E 0A 0A 0A 08") + Doubles({1.0}) + Bytes("12 00")},
    {"SetRequestWithoutVariables",
     Build<tessara::SetProgramVariablesRequest>([](auto& r) { r.set_app_name("Kestrix"); }),
     Bytes("0A 07 4B 65 73 74 72 69 78")},
    {"SetRequestOneNumber", Build<tessara::SetProgramVariablesRequest>([](auto& r) {
         r.set_app_name("Kestrix");
         auto* v = r.add_variables();
         v->set_name("v");
         v->set_number(1.0);
     }),
     Bytes("0A 07 4B 65 73 74 72 69 78 12 0C 0A 01 76 11") + Doubles({1.0})},
    {"GetRequestNames", Build<tessara::ProgramVariablesRequest>([](auto& r) {
         r.set_app_name("a");
         r.add_variable_names("x");
         r.add_variable_names("y");
     }),
     Bytes("0A 01 61 12 01 78 12 01 79")},
    {"ToolPoseRequest", Build<tessara::GetTCPRequest>([](auto& r) { r.set_app_name("Kestrix"); }),
     Bytes("0A 07 4B 65 73 74 72 69 78")},
    {"Matrix16Values", Build<Matrix44>([](auto& m) { SetData(m, kPose); }), Bytes("0A 80 01") + Doubles(kPose)},
    {"MatrixWithoutValues", Build<Matrix44>([](auto&) {}), ""},
    {"Vector3", Build<tessara::Vector3>([](auto& v) {
         v.set_x(1);
         v.set_y(2);
         v.set_z(3);
     }),
     Bytes("09") + Doubles({1}) + Bytes("11") + Doubles({2}) + Bytes("19") + Doubles({3})},
    {"Vector3NegativeZeroWritten", Build<tessara::Vector3>([](auto& v) { v.set_x(-0.0); }),
     Bytes("09 00 00 00 00 00 00 00 80")},
    {"Vector3ZerosNotWritten", Build<tessara::Vector3>([](auto& v) {
         v.set_x(0);
         v.set_y(0);
         v.set_z(0);
     }),
     ""},
};
INSTANTIATE_TEST_SUITE_P(ProgramVariables, EncodeTable, ::testing::ValuesIn(kVariables), CaseName());

const std::vector<DecodeCase> kReadVariables = {
    {"NumberThenPositionIsPosition", Bytes("11") + Doubles({1.0}) + Bytes("1A 00"),
     Parsed<ProgramVariable>([](const ProgramVariable& v) {
         // When the oneof appears twice on the wire, the member read last wins and the earlier one
         // is cleared, so number reads as 0.
         EXPECT_EQ(v.value_case(), ProgramVariable::kPosition);
         EXPECT_EQ(v.number(), 0.0);
     })},
    {"PositionThenNumberIsNumber", Bytes("1A 00 11") + Doubles({1.0}),
     Parsed<ProgramVariable>([](const ProgramVariable& v) {
         EXPECT_EQ(v.value_case(), ProgramVariable::kNumber);
         EXPECT_EQ(v.number(), 1.0);
     })},
    {"CartesianThenJointsIsJoints", Bytes("12 00 0A 00"),
     Parsed<ProgramVariable_ProgramVariablePosition>([](const ProgramVariable_ProgramVariablePosition& p) {
         EXPECT_EQ(p.value_case(), ProgramVariable_ProgramVariablePosition::kRobotJoints);
         EXPECT_EQ(p.robot_joints().joints_size(), 0);
     })},
    {"CartesianTwiceMerges", Bytes("12 09 09") + Doubles({1.0}) + Bytes("12 09 09") + Doubles({2.0}),
     Parsed<ProgramVariable_ProgramVariablePosition>([](const ProgramVariable_ProgramVariablePosition& p) {
         // Repeated records of the same embedded message merge, so their data lists are joined in
         // order.
         ASSERT_EQ(p.value_case(), ProgramVariable_ProgramVariablePosition::kCartesian);
         ASSERT_EQ(p.cartesian().data_size(), 2);
         EXPECT_EQ(p.cartesian().data(0), 1.0);
         EXPECT_EQ(p.cartesian().data(1), 2.0);
     })},
    {"ExternalJointsPackedAndSingle",
     Bytes("21") + Doubles({1.0}) + Bytes("22 08") + Doubles({2.0}) + Bytes("21") + Doubles({3.0}),
     Parsed<ProgramVariable_ProgramVariablePosition>([](const ProgramVariable_ProgramVariablePosition& p) {
         // The parser accepts packed and unpacked records of one repeated double field in any mix
         // and keeps their order.
         ASSERT_EQ(p.external_joints_size(), 3);
         EXPECT_EQ(p.external_joints(0), 1.0);
         EXPECT_EQ(p.external_joints(1), 2.0);
         EXPECT_EQ(p.external_joints(2), 3.0);
         // external_joints lies outside the oneof, so no member is selected.
         EXPECT_EQ(p.value_case(), ProgramVariable_ProgramVariablePosition::VALUE_NOT_SET);
     })},
    {"RobotJointsSingleRecords", Bytes("09") + Doubles({1.0}) + Bytes("09") + Doubles({2.0}),
     Parsed<tessara::ProgramVariable_ProgramVariablePosition_Joints>(
         [](const tessara::ProgramVariable_ProgramVariablePosition_Joints& j) {
             ASSERT_EQ(j.joints_size(), 2);
             EXPECT_EQ(j.joints(1), 2.0);
         })},
    // A tool pose sent one value per record reads the same and is written packed.
    {"MatrixFromSingleRecords", SixteenSingleRecords(kPose), Parsed<Matrix44>([](const Matrix44& m) {
         ASSERT_EQ(m.data_size(), 16);
         EXPECT_EQ(m.data(3), 100.5);
         EXPECT_EQ(m.data(7), -20.25);
         EXPECT_EQ(m.data(11), 300.0);
         EXPECT_EQ(m.SerializeAsString(), Bytes("0A 80 01") + Doubles(kPose));
     })},
    // The count is not the schema's business; only the conversion refuses it.
    {"MatrixOfFifteenValuesParses", Bytes("0A 78") + Doubles(std::vector<double>(15, 1.0)),
     Parsed<Matrix44>([](const Matrix44& m) { EXPECT_EQ(m.data_size(), 15); })},
    {"VarintUnderDoubleNumberIsUnknown", Bytes("08 05"), Parsed<tessara::Vector3>([](const tessara::Vector3& v) {
         // A varint under a double field's number is kept as an unknown field instead of being
         // read as x, and it is written back unchanged.
         EXPECT_EQ(v.x(), 0.0);
         EXPECT_EQ(Hex(v.SerializeAsString()), "08 05");
     })},
};
INSTANTIATE_TEST_SUITE_P(ProgramVariables, DecodeTable, ::testing::ValuesIn(kReadVariables), CaseName());

// proto3 string fields must hold valid UTF-8, so an invalid byte in any name fails the parse; a
// packed double run whose length is not a multiple of eight fails too.
const std::vector<RefusedCase> kRefusedVariables = {
    {"VariableNameNotUtf8", ParserOf<ProgramVariable>(), Bytes("0A 01 FF")},
    {"VariableNameInSetRequestNotUtf8", ParserOf<tessara::SetProgramVariablesRequest>(), Bytes("12 03 0A 01 FF")},
    {"SetRequestAppNameNotUtf8", ParserOf<tessara::SetProgramVariablesRequest>(), Bytes("0A 01 FF")},
    {"GetRequestAppNameNotUtf8", ParserOf<tessara::ProgramVariablesRequest>(), Bytes("0A 01 FF")},
    {"GetRequestVariableNameNotUtf8", ParserOf<tessara::ProgramVariablesRequest>(), Bytes("12 01 FF")},
    {"ToolPoseRequestAppNameNotUtf8", ParserOf<tessara::GetTCPRequest>(), Bytes("0A 01 FF")},
    {"MatrixPackedLengthNotMultipleOfEight", ParserOf<Matrix44>(), Bytes("0A 07 00 00 00 00 00 00 00")},
};
INSTANTIATE_TEST_SUITE_P(ProgramVariables, RefusedTable, ::testing::ValuesIn(kRefusedVariables), CaseName());

}  // namespace
