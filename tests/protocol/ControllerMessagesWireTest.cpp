// The rest of the controller's interface: robot state, system information,
// motion state and commands, robot commands and kinematics, file transfer.
// The app sends none of these; the cases pin numbers, kinds and presence.

#include "tests/support/CaseName.h"
#include "tests/protocol/WireFormatTestKit.h"

#include <google/protobuf/descriptor.h>

#include "tessara.pb.h"

namespace {
using namespace wire;
namespace t = tessara;

// The protobuf wire format sign-extends a negative int32 or enum value to 64 bits, so -1 always
// takes this full ten-byte varint.
const std::string kTenByteMinusOne = "FF FF FF FF FF FF FF FF FF 01";
const std::string kOneF = "00 00 80 3F";  // 1.0f
// These are the pose values for the Tcp case below, which appends each of them to the tcp's data
// list.
const std::vector<double> kPose = Pose(1.0, 2.0, 3.0);

// Each entry names a case, builds a message with its lambda and gives the exact bytes expected
// from it. The cases cover empty sub-messages that are still present, field order, and scalars
// such as -0.0f: its bit pattern is not all zeros, so it is written even though it equals zero.
const std::vector<EncodeCase> kRobotState = {
    {"TcpEmptyButSet", Build<t::RobotState>([](auto& s) { s.mutable_tcp(); }), Bytes("1A 00")},
    {"PlatformPoseEmptyButSet", Build<t::RobotState>([](auto& s) { s.mutable_platform_pose(); }), Bytes("A2 01 00")},
    {"PlatformPoseWrittenLast", Build<t::RobotState>([](auto& s) {
         // The setters run out of order, yet platform_pose, set first, is expected last, so the
         // output follows field numbers and not the order of the calls.
         s.mutable_platform_pose();
         s.set_referencing_state(t::IS_REFERENCED);
         s.add_joints();
     }),
     Bytes("22 00 98 01 02 A2 01 00")},
    {"Tcp16Values", Build<t::RobotState>([](auto& s) {
         // Each value goes into tcp's repeated data, which the expected bytes show as one
         // length-prefixed block followed by Doubles(kPose).
         for (double v : kPose) {
             s.mutable_tcp()->add_data(v);
         }
     }),
     Bytes("1A 83 01 0A 80 01") + Doubles(kPose)},
    {"KinematicErrGeneral", Build<t::RobotState>([](auto& s) { s.set_kinematic_state(t::KINEMATIC_ERROR_ErrGeneral); }),
     Bytes("60 " + kTenByteMinusOne)},
    {"VelocityOverrideNegativeZero", Build<t::RobotState>([](auto& s) { s.set_velocity_override(-0.0f); }),
     Bytes("6D 00 00 00 80")},
    {"SupplyVoltage", Build<t::RobotState>([](auto& s) { s.set_supply_voltage(48.0f); }), Bytes("85 01 00 00 40 42")},
    {"IoListsAndReadings", Build<t::RobotState>([](auto& s) {
         // Several scalars, one string and one entry in each IO list are set together, so one byte
         // string checks their relative order and their wire kinds.
         s.set_current_all(1.0f);
         s.set_temperature_cpu(1.0f);
         s.set_cartesian_velocity(1.0f);
         s.set_hardware_state_string("ok");
         // add_* appends an element and returns it, so each list ends up holding one entry with
         // one field set.
         s.add_gsigs()->set_state(t::HIGH);
         s.add_douts()->set_target_state(t::HIGH);
         s.add_dins()->set_id(1);
     }),
     Bytes("2A 02 08 01 32 02 20 01 3A 02 18 01 5A 02 6F 6B 75 " + kOneF + " 7D " + kOneF + " 8D 01 " + kOneF)},
    {"DInHigh", Build<t::DIn>([](auto& d) { d.set_state(t::HIGH); }), Bytes("18 01")},
    {"DOutAll", Build<t::DOut>([](auto& d) {
         d.set_id(2);
         d.set_state(t::HIGH);
         d.set_target_state(t::HIGH);
     }),
     Bytes("08 02 18 01 20 01")},
    {"JointAll", Build<t::Joint>([](auto& j) {
         j.set_id(2);
         j.set_name("j");
         // Position is only created, never filled, but it must still appear in the output as a
         // present, empty sub-message.
         j.mutable_position();
         // ERROR_NOTREADY is 4096 in the HardwareState table of the enumeration test, so this
         // value needs a two-byte varint.
         j.set_state(t::ERROR_NOTREADY);
         j.set_referencing_state(t::IS_REFERENCING);
         j.set_temperature_board(1.0f);
         j.set_temperature_motor(2.0f);
         j.set_current(0.5f);
         j.set_target_velocity(4.0f);
     }),
     Bytes("08 02 12 01 6A 1A 00 28 80 20 30 01 3D 00 00 80 3F 45 00 00 00 40 4D 00 00 00 3F 55 00 00 80 40")},
    {"JointPositionNegativeZero", Build<t::Joint_JointPosition>([](auto& p) {
         // Negative zero is written because its bits are not all zero. The positive zero in
         // target_position is left off, so only one field appears.
         p.set_position(-0.0);
         p.set_target_position(0.0);
     }),
     Bytes("09 00 00 00 00 00 00 00 80")},
    {"JointPositionTarget", Build<t::Joint_JointPosition>([](auto& p) { p.set_target_position(1.0); }),
     Bytes("11") + Doubles({1.0})},
    {"PlatformPose", Build<t::PlatformPose>([](auto& p) {
         // An empty position is still written, and it comes ahead of heading.
         p.mutable_position();
         p.set_heading(1.0f);
     }),
     Bytes("0A 00 15 " + kOneF)},
    {"StateRequest", Build<t::RobotStateRequest>([](auto& r) { r.set_app_name("a"); }), Bytes("0A 01 61")},
};
// The fourth macro argument, CaseName, names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(RobotState, EncodeTable, ::testing::ValuesIn(kRobotState), CaseName());

// The Voltage24NotWritten case expects no bytes at all, so Voltage24V must be the zero value of
// its enum. Voltage48V, set in the all-fields case, is therefore written.
const std::vector<EncodeCase> kSystemAndMotion = {
    {"SimulationOnly", Build<t::SystemInfo>([](auto& s) { s.set_is_simulation(true); }), Bytes("B0 01 01")},
    {"SimulationWrittenLast", Build<t::SystemInfo>([](auto& s) {
         // is_simulation carries the highest field number of the three, so it is expected last
         // even though it is set first.
         s.set_is_simulation(true);
         s.set_digital_io_module_count(3);
         s.set_version_major(1);
     }),
     Bytes("08 01 A8 01 03 B0 01 01")},
    {"VersionNegative", Build<t::SystemInfo>([](auto& s) { s.set_version_major(-1); }),
     Bytes("08 " + kTenByteMinusOne)},
    {"Voltage24NotWritten", Build<t::SystemInfo>([](auto& s) { s.set_voltage(t::SystemInfo_Voltage_Voltage24V); }), ""},
    {"SystemInfoAllFields", Build<t::SystemInfo>([](auto& s) {
         // Every field is set to a value other than its default, so each one appears, and a single
         // byte string pins all their numbers and kinds.
         s.set_version_major(1);
         s.set_version_minor(2);
         s.set_version_patch(3);
         s.set_version("v");
         s.set_system_type(t::SystemInfo_SystemType_Raspberry);
         s.set_is_simulation(true);
         s.set_project_file("f");
         s.set_project_title("t");
         s.set_project_author("u");
         s.set_robot_type("r");
         s.set_voltage(t::SystemInfo_Voltage_Voltage48V);
         s.set_device_id("d");
         s.set_cycle_time_target(1.0f);
         s.set_cycle_time_avg(2.0f);
         s.set_cycle_time_max(3.0f);
         s.set_cycle_time_min(4.0f);
         s.set_workload(0.5f);
         s.set_robot_axis_count(1);
         s.set_external_axis_count(2);
         s.set_tool_axis_count(3);
         s.set_platform_axis_count(4);
         s.set_digital_io_module_count(5);
     }),
     Bytes("08 01 10 02 18 03 22 01 76 28 02 32 01 66 3A 01 74 42 01 75 4A 01 72 50 01 5A 01 64"
           " 65 00 00 80 3F 6D 00 00 00 40 75 00 00 40 40 7D 00 00 80 40 85 01 00 00 00 3F"
           " 88 01 01 90 01 02 98 01 03 A0 01 04 A8 01 05 B0 01 01")},
    {"CycleTimeNegativeZero", Build<t::SystemInfo>([](auto& s) { s.set_cycle_time_avg(-0.0f); }),
     Bytes("6D 00 00 00 80")},
    {"Capabilities", Build<t::CapabilitiesRequest>([](auto& r) {
         r.set_api_version_major(1);
         r.set_api_version_minor(2);
         r.set_api_version_patch(3);
     }),
     Bytes("10 01 18 02 20 03")},
    {"SystemInfoRequest", Build<t::SystemInfoRequest>([](auto& r) { r.set_app_name("a"); }), Bytes("0A 01 61")},
    {"MotionStateRequest", Build<t::GetMotionStateRequest>([](auto& r) { r.set_app_name("a"); }), Bytes("0A 01 61")},
    {"RequestFailedIsWritten", Build<t::MotionState>([](auto& m) { m.set_request_successful(false); }), Bytes("30 00")},
    {"SourcePlatform",
     Build<t::MotionState>([](auto& m) { m.set_current_source(t::MotionState_MotionSource_PLATFORM); }),
     Bytes("08 04")},
    {"MotionStateAllParts", Build<t::MotionState>([](auto& m) {
         // request_successful is true here. The RequestFailedIsWritten case shows that false is
         // written as well, because this field has explicit presence.
         m.set_request_successful(true);
         // The position interface gets three fields that are not defaults. The three interpolator
         // states after it are created but left empty, and each is still written with a zero
         // length.
         auto* pi = m.mutable_position_interface();
         pi->set_is_enabled(true);
         pi->set_is_in_use(true);
         pi->set_port(5);
         m.mutable_move_to_ipo();
         m.mutable_logic_ipo();
         m.mutable_motion_ipo();
     }),
     Bytes("12 00 1A 00 22 00 2A 06 08 01 10 01 18 05 30 01")},
    {"InterpolatorStateAll", Build<t::MotionState_InterpolatorState>([](auto& s) {
         s.set_runstate(t::RUNNING);
         s.set_replay_mode(t::STEP);
         s.set_main_program_name("m");
         s.set_current_program_name("c");
         // current_program_idx is signed, so -1 takes the ten-byte form.
         s.set_current_program_idx(-1);
         // The all-ones program_count is written as a positive value and comes out shorter than
         // the ten bytes of -1.
         s.set_program_count(0xFFFFFFFFu);
         s.set_current_command_idx(3);
         s.set_command_count(4);
     }),
     Bytes("08 01 10 02 1A 01 6D 22 01 63 28 " + kTenByteMinusOne + " 30 FF FF FF FF 0F 38 03 40 04")},
    {"RunstateZeroIsWritten", Build<t::MotionInterpolatorRequest>([](auto& r) { r.set_runstate(t::NOT_RUNNING); }),
     Bytes("10 00")},
    {"ReplayStep", Build<t::MotionInterpolatorRequest>([](auto& r) { r.set_replay_mode(t::STEP); }), Bytes("18 02")},
    {"MainProgramEmptyIsWritten", Build<t::MotionInterpolatorRequest>([](auto& r) { r.set_main_program(""); }),
     Bytes("22 00")},
    {"StartAtEmpty", Build<t::MotionInterpolatorRequest>([](auto& r) { r.mutable_start_at(); }), Bytes("2A 00")},
    {"StartAtCommand", Build<t::MotionInterpolatorRequest>([](auto& r) { r.mutable_start_at()->set_command(5); }),
     Bytes("2A 02 10 05")},
    {"StartAtProgramEmpty", Build<t::MotionInterpolatorRequest>([](auto& r) { r.mutable_start_at()->set_program(""); }),
     Bytes("2A 02 0A 00")},
    {"LogicMainProgramEmpty", Build<t::LogicInterpolatorRequest>([](auto& r) { r.set_main_program(""); }),
     Bytes("12 00")},
    {"PositionInterfaceOff", Build<t::PositionInterfaceRequest>([](auto& r) {
         // Both flags are false, which is their default, so the request serializes to no bytes at
         // all.
         r.set_is_enabled(false);
         r.set_is_in_use(false);
     }),
     ""},
    {"PositionInterfaceOn", Build<t::PositionInterfaceRequest>([](auto& r) {
         r.set_app_name("a");
         r.set_is_enabled(true);
         r.set_is_in_use(true);
     }),
     Bytes("0A 01 61 10 01 18 01")},
    {"MoveStop", Build<t::MoveToRequest>([](auto& r) {
         r.set_app_name("a");
         // stop has no fields, but creating it makes it present, so it appears after the app name.
         r.mutable_stop();
     }),
     Bytes("0A 01 61 3A 00")},
    {"MoveJoint", Build<t::MoveToRequest>([](auto& r) { r.mutable_joint()->add_robot_joints(0.5); }),
     Bytes("12 0A 0A 08 00 00 00 00 00 00 E0 3F")},
    {"MoveJointRelative", Build<t::MoveToRequest>([](auto& r) {
         auto* j = r.mutable_joint_relative();
         j->add_external_joints(1.0);
         j->set_velocity(2.0f);
         j->set_acceleration(0.5f);
     }),
     Bytes("1A 14 12 08") + Doubles({1.0}) + Bytes("1D 00 00 00 40 25 00 00 00 3F")},
    {"MoveCartAll", Build<t::MoveToRequest>([](auto& r) {
         auto* c = r.mutable_cart();
         c->mutable_position();
         c->mutable_orientation();
         c->add_external_joints(1.0);
         // -0.0f is written because only an all-zero bit pattern counts as the default.
         c->set_velocity(-0.0f);
         c->set_acceleration(1.0f);
         c->set_frame("w");
     }),
     Bytes("22 1B 0A 00 12 00 1A 08") + Doubles({1.0}) + Bytes("25 00 00 00 80 2D " + kOneF + " 32 01 77")},
    {"MoveCartRelativeBaseFrameEmpty",
     Build<t::MoveToRequest>([](auto& r) { r.mutable_cart_relative_base()->set_frame(""); }), Bytes("2A 02 32 00")},
    {"MoveCartRelativeTool", Build<t::MoveToRequest>([](auto& r) { r.mutable_cart_relative_tool(); }), Bytes("32 00")},
    {"MoveLaterMemberReplaces", Build<t::MoveToRequest>([](auto& r) {
         // The move targets act as one choice: calling mutable_cart drops the joint target set
         // just before it, so only an empty cart is written.
         r.mutable_joint()->add_robot_joints(1.0);
         r.mutable_cart();
     }),
     Bytes("22 00")},
};
INSTANTIATE_TEST_SUITE_P(SystemAndMotion, EncodeTable, ::testing::ValuesIn(kSystemAndMotion), CaseName());

// The empty-string cases here show that error has presence, so an empty error is written, while
// data has none, so empty data is dropped.
const std::vector<EncodeCase> kCommandsAndFiles = {
    {"EnableMotorsDefault", Build<t::EnableMotorsRequest>([](auto& r) { r.set_enable(false); }), ""},
    {"EnableMotors", Build<t::EnableMotorsRequest>([](auto& r) { r.set_enable(true); }), Bytes("10 01")},
    {"ResetErrors", Build<t::ResetErrorsRequest>([](auto& r) { r.set_app_name("a"); }), Bytes("0A 01 61")},
    {"ReferenceJointsAll", Build<t::ReferenceJointsRequest>([](auto& r) {
         r.set_reference_all(true);
         r.set_referencing_program(true);
         // The three robot joints and the single external joint are each written as one packed
         // block.
         for (unsigned j : {1u, 2u, 3u}) {
             r.add_reference_robot_joints(j);
         }
         r.add_reference_external_joints(4);
     }),
     Bytes("10 01 18 01 22 03 01 02 03 2A 01 04")},
    {"VelocityOverrideNegativeZero",
     Build<t::SetVelocityOverrideRequest>([](auto& r) { r.set_velocity_override(-0.0f); }), Bytes("15 00 00 00 80")},
    {"VelocityOverrideAnswer", Build<t::SetVelocityOverrideResponse>([](auto& r) { r.set_velocity_override(-0.0f); }),
     Bytes("0D 00 00 00 80")},
    {"IoStateLists", Build<t::IOStateRequest>([](auto& r) {
         // Each IO list gets one empty entry, and every entry is written as present after the app
         // name.
         r.add_gsigs();
         r.add_douts();
         r.add_dins();
         r.set_app_name("a");
     }),
     Bytes("0A 01 61 12 00 1A 00 22 00")},
    {"JointToCartSixJoints", Build<t::JointToCartRequest>([](auto& r) {
         // Six doubles make one packed block of 6 × 8 = 48 bytes.
         for (double j : {1, 2, 3, 4, 5, 6}) {
             r.add_joints(j);
         }
     }),
     Bytes("12 30") + Doubles({1, 2, 3, 4, 5, 6})},
    {"JointToCartAnswer", Build<t::JointToCartResponse>([](auto& r) {
         // kinematicstate is -1 here, so it takes the ten-byte negative varint. The empty position
         // is still written.
         r.set_kinematicstate(t::KINEMATIC_ERROR_ErrGeneral);
         r.mutable_position();
     }),
     Bytes("08 " + kTenByteMinusOne + " 12 00")},
    {"CartToJointAll", Build<t::CartToJointRequest>([](auto& r) {
         r.set_app_name("a");
         r.add_joints(1.0);
         r.mutable_position();
         r.mutable_orientation();
     }),
     Bytes("0A 01 61 12 08") + Doubles({1.0}) + Bytes("1A 00 22 00")},
    {"CartToJointAnswer", Build<t::CartToJointResponse>([](auto& r) {
         // OUT_OF_REACH is 22 in the enumeration table, small enough to fit a one-byte varint.
         r.set_kinematicstate(t::KINEMATIC_ERROR_OUT_OF_REACH);
         r.add_joints(1.0);
     }),
     Bytes("08 16 12 08") + Doubles({1.0})},
    {"UploadBinaryOnly", Build<t::UploadFileRequest>([](auto& r) { r.set_binary_mode(true); }), Bytes("28 01")},
    {"UploadAll", Build<t::UploadFileRequest>([](auto& r) {
         r.set_app_name("a");
         r.set_filename("f");
         // The explicit length of 3 keeps the embedded zero byte and the byte after it, which a
         // plain C-string constructor would cut off.
         r.set_data(std::string("\xFF\x00\x01", 3));
         r.set_binary_mode(true);
     }),
     Bytes("0A 01 61 12 01 66 22 03 FF 00 01 28 01")},
    {"UploadAnswerSuccess", Build<t::UploadFileResponse>([](auto& r) { r.set_success(true); }), Bytes("08 01")},
    {"UploadAnswerEmptyErrorIsWritten", Build<t::UploadFileResponse>([](auto& r) {
         r.set_success(true);
         // error has explicit presence, so setting it to an empty string still writes it.
         r.set_error("");
     }),
     Bytes("08 01 12 00")},
    {"DownloadRequest", Build<t::DownloadFileRequest>([](auto& r) {
         r.set_app_name("a");
         r.set_filename("f");
     }),
     Bytes("0A 01 61 12 01 66")},
    {"DownloadAnswer", Build<t::DownloadFileResponse>([](auto& r) {
         r.set_success(true);
         r.set_error("");
         // data is a bytes field, so content that is not text is written exactly as given.
         r.set_data(std::string("\xFF\xFE", 2));
     }),
     Bytes("08 01 12 00 1A 02 FF FE")},
    {"DownloadEmptyData", Build<t::DownloadFileResponse>([](auto& r) {
         r.set_success(true);
         // Unlike error, an empty data field has no presence and is dropped, leaving only success
         // in the output.
         r.set_data("");
     }),
     Bytes("08 01")},
    {"ListRequest", Build<t::ListFilesRequest>([](auto& r) {
         r.set_app_name("a");
         r.set_path("p");
     }),
     Bytes("0A 01 61 12 01 70")},
    {"ListAnswer", Build<t::ListFilesResponse>([](auto& r) {
         r.set_success(true);
         r.set_error("");
         // The first entry is left empty but still takes its place in the list, ahead of the
         // filled one.
         r.add_entries();
         auto* e = r.add_entries();
         e->set_name("n");
         // File is not the zero value of the type enum, so type appears in the entry.
         e->set_type(t::ListFilesResponse_DirectoryEntry_Type_File);
     }),
     Bytes("08 01 12 00 1A 00 1A 05 0A 01 6E 10 01")},
    {"EntryTypeNegative", Build<t::ListFilesResponse_DirectoryEntry>([](auto& e) {
         // Casting -1 into the enum shows that an undeclared negative value is kept and written in
         // the ten-byte form.
         e.set_type(static_cast<t::ListFilesResponse_DirectoryEntry_Type>(-1));
     }),
     Bytes("10 " + kTenByteMinusOne)},
    {"RemoveRequest", Build<t::RemoveFilesRequest>([](auto& r) {
         r.set_app_name("a");
         // An empty file name is still one element of the repeated list and is written, followed
         // by "b".
         r.add_files("");
         r.add_files("b");
     }),
     Bytes("0A 01 61 12 00 12 01 62")},
    {"RemoveAnswer", Build<t::RemoveFilesResponse>([](auto& r) {
         r.set_success(true);
         r.add_results();
     }),
     Bytes("08 01 1A 00")},
    {"RemoveResultEntry", Build<t::RemoveFilesResponse_DirectoryEntry>([](auto& e) {
         e.set_name("n");
         e.set_success(true);
         e.set_error("");
     }),
     Bytes("0A 01 6E 10 01 1A 00")},
};
INSTANTIATE_TEST_SUITE_P(CommandsAndFiles, EncodeTable, ::testing::ValuesIn(kCommandsAndFiles), CaseName());

// Each case parses the given bytes and checks the result, often by serializing it again. This
// shows that records the schema does not read are kept, and that they are written after the known
// fields.
const std::vector<DecodeCase> kControllerReceived = {
    {"DInReservedTwoKept", Bytes("10 05"), Parsed<t::DIn>([](const t::DIn& d) {
         // The record the name calls reserved field two is not read into id, which stays 0, yet
         // serializing again returns it unchanged.
         EXPECT_EQ(d.id(), 0u);
         EXPECT_EQ(Hex(d.SerializeAsString()), "10 05");
     })},
    {"DOutReservedTenKeptAfterFields", Bytes("50 01 08 02"), Parsed<t::DOut>([](const t::DOut& d) {
         // Known fields are written before unknown ones, so the two records come back in the
         // opposite order from how they arrived.
         EXPECT_EQ(d.id(), 2u);
         EXPECT_EQ(Hex(d.SerializeAsString()), "08 02 50 01");
     })},
    {"KinematicErrGeneralReadBack", Bytes("60 " + kTenByteMinusOne), Parsed<t::RobotState>([](const t::RobotState& s) {
         // The ten-byte -1 reads back as the declared ErrGeneral value.
         EXPECT_EQ(s.kinematic_state(), t::KINEMATIC_ERROR_ErrGeneral);
     })},
    {"KinematicUndeclaredKept", Bytes("08 07"), Parsed<t::JointToCartResponse>([](const t::JointToCartResponse& r) {
         // 7 is not among KinematicState's declared numbers in the enumeration table, yet the
         // field holds it as it is and writes it back.
         EXPECT_EQ(static_cast<int>(r.kinematicstate()), 7);
         EXPECT_EQ(Hex(r.SerializeAsString()), "08 07");
     })},
    {"ReferenceJointsUnpacked", Bytes("20 01 20 02 22 01 03"),
     Parsed<t::ReferenceJointsRequest>([](const t::ReferenceJointsRequest& r) {
         // Two single records and one packed block all go into one list of three, and serializing
         // again packs the whole list.
         ASSERT_EQ(r.reference_robot_joints_size(), 3);
         EXPECT_EQ(r.reference_robot_joints(2), 3u);
         EXPECT_EQ(Hex(r.SerializeAsString()), "22 03 01 02 03");
     })},
    {"CartToJointZeroPositionIsSet", Bytes("1A 00"), Parsed<t::CartToJointRequest>([](const t::CartToJointRequest& r) {
         // A present but empty position counts as set. Orientation is not on the wire, so it is
         // not set.
         EXPECT_TRUE(r.has_position());
         EXPECT_FALSE(r.has_orientation());
     })},
    {"RequestFailedHasPresence", Bytes("30 00"), Parsed<t::MotionState>([](const t::MotionState& m) {
         // The presence flag lets a received false be told apart from a field that was never sent.
         EXPECT_TRUE(m.has_request_successful());
         EXPECT_FALSE(m.request_successful());
     })},
    {"UploadUnusedThreeKeptLast", Bytes("18 05 0A 01 61"),
     Parsed<t::UploadFileRequest>([](const t::UploadFileRequest& r) {
         // The unknown record arrived first but is written after app_name.
         EXPECT_EQ(r.app_name(), "a");
         EXPECT_EQ(Hex(r.SerializeAsString()), "0A 01 61 18 05");
     })},
    {"UploadDataIsBytes", Bytes("22 02 FF FE"), Parsed<t::UploadFileRequest>([](const t::UploadFileRequest& r) {
         // data is a bytes field, so content that is not valid UTF-8 parses here, unlike the text
         // fields in the refused table.
         EXPECT_EQ(r.data(), std::string("\xFF\xFE", 2));
     })},
    {"UploadAnswerEmptyErrorIsSet", Bytes("08 01 12 00"),
     Parsed<t::UploadFileResponse>([](const t::UploadFileResponse& r) {
         EXPECT_TRUE(r.success());
         // An empty error that was received is marked present, which matches the encode case that
         // writes it.
         EXPECT_TRUE(r.has_error());
         EXPECT_EQ(r.error(), "");
     })},
    {"RemoveAnswerUnusedTwoKeptLast", Bytes("10 01 08 01"),
     Parsed<t::RemoveFilesResponse>([](const t::RemoveFilesResponse& r) {
         EXPECT_TRUE(r.success());
         // The unknown record arrived first but is written after success.
         EXPECT_EQ(Hex(r.SerializeAsString()), "08 01 10 01");
     })},
    {"EntryTypeUndeclaredKept", Bytes("10 07"),
     Parsed<t::ListFilesResponse_DirectoryEntry>([](const t::ListFilesResponse_DirectoryEntry& e) {
         EXPECT_EQ(static_cast<int>(e.type()), 7);
         EXPECT_EQ(Hex(e.SerializeAsString()), "10 07");
     })},
    // Answers without fields keep what they receive.
    {"SetVariablesAnswerKeepsUnknown", Bytes("08 01"),
     Parsed<t::SetProgramVariablesResponse>(
         [](const t::SetProgramVariablesResponse& r) { EXPECT_EQ(Hex(r.SerializeAsString()), "08 01"); })},
};
INSTANTIATE_TEST_SUITE_P(ControllerMessages, DecodeTable, ::testing::ValuesIn(kControllerReceived), CaseName());

// Each case gives a parser for one message and input whose text field holds a 0xFF byte, which
// never occurs in valid UTF-8. Some cases place that field inside a nested message. The table
// lists all of them as inputs to refuse.
const std::vector<RefusedCase> kControllerRefused = {
    {"RobotStateRequestAppName", ParserOf<t::RobotStateRequest>(), Bytes("0A 01 FF")},
    {"HardwareStateString", ParserOf<t::RobotState>(), Bytes("5A 01 FF")},
    {"JointNameInRobotState", ParserOf<t::RobotState>(), Bytes("22 03 12 01 FF")},
    {"SystemInfoVersion", ParserOf<t::SystemInfo>(), Bytes("22 01 FF")},
    {"SystemInfoDeviceId", ParserOf<t::SystemInfo>(), Bytes("5A 01 FF")},
    {"ProgramNameInMotionState", ParserOf<t::MotionState>(), Bytes("12 03 1A 01 FF")},
    {"MoveFrame", ParserOf<t::MoveToRequest>(), Bytes("22 03 32 01 FF")},
    {"StartAtProgram", ParserOf<t::MotionInterpolatorRequest>(), Bytes("2A 03 0A 01 FF")},
    {"EnableMotorsAppName", ParserOf<t::EnableMotorsRequest>(), Bytes("0A 01 FF")},
    {"UploadFilename", ParserOf<t::UploadFileRequest>(), Bytes("12 01 FF")},
    {"DownloadError", ParserOf<t::DownloadFileResponse>(), Bytes("12 01 FF")},
    {"ListPath", ParserOf<t::ListFilesRequest>(), Bytes("12 01 FF")},
    {"ListEntryName", ParserOf<t::ListFilesResponse>(), Bytes("1A 03 0A 01 FF")},
    {"RemoveFile", ParserOf<t::RemoveFilesRequest>(), Bytes("12 01 FF")},
    {"RemoveResultError", ParserOf<t::RemoveFilesResponse>(), Bytes("1A 03 1A 01 FF")},
};
INSTANTIATE_TEST_SUITE_P(ControllerMessages, RefusedTable, ::testing::ValuesIn(kControllerRefused), CaseName());

// The generated accessors are lower case; the schema names are not, and the
// controller's side of the interface uses them as written.
TEST(SchemaNames, OddlySpelledFieldsKeepTheirSpelling)
{
    // Fields are looked up through the descriptor by their schema spelling, independent of the
    // lower-cased accessor names.
    struct NamedField {
        const google::protobuf::Descriptor* message;
        std::string name;
        int number;
    };
    const std::vector<NamedField> fields = {
        {t::RobotState::descriptor(), "DIns", 5},
        {t::RobotState::descriptor(), "DOuts", 6},
        {t::RobotState::descriptor(), "GSigs", 7},
        {t::RobotState::descriptor(), "kinematic_state", 12},
        {t::IOStateRequest::descriptor(), "DIns", 2},
        {t::IOStateRequest::descriptor(), "DOuts", 3},
        {t::IOStateRequest::descriptor(), "GSigs", 4},
        {t::JointToCartResponse::descriptor(), "kinematicState", 1},
        {t::CartToJointResponse::descriptor(), "kinematicState", 1},
    };
    for (const auto& f : fields) {
        // FindFieldByName needs the exact schema spelling, so a renamed field gives null, and the
        // ASSERT ends the test before that pointer is used.
        const auto* field = f.message->FindFieldByName(f.name);
        ASSERT_NE(field, nullptr) << f.message->name() << "." << f.name;
        EXPECT_EQ(field->number(), f.number) << f.message->name() << "." << f.name;
    }
}

}  // namespace
