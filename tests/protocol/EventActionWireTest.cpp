// The two directions of the app's stream: events from the controller, actions
// of the app, with function calls, done and failure reports, and dialogs.

#include "tests/support/CaseName.h"
#include "tests/protocol/WireFormatTestKit.h"

#include <google/protobuf/util/message_differencer.h>

#include "tessara.pb.h"

namespace {
using namespace wire;
using google::protobuf::util::MessageDifferencer;
using tessara::AppAction;
using tessara::AppFunction;
using tessara::AppFunction_Parameter;
using tessara::Event;
using tessara::ShowDialogRequest;
using tessara::ShowDialogRequest_MessageDialog;

// Any negative int32 or enum value, -1 here, is written as this ten-byte varint.
const std::string kTenByteMinusOne = "FF FF FF FF FF FF FF FF FF 01";
const std::string kKestrix = "4B 65 73 74 72 69 78";
const std::string kObjectDetection = "4F 62 6A 65 63 74 5F 64 65 74 65 63 74 69 6F 6E";
const std::string kModelClass = "4D 6F 64 65 6C 43 6C 61 73 73";

// Call "Object_detection", id 42, ModelClass -> "cls".
const std::string kObjectDetectionEvent =
    Bytes("12 27 0A 10 " + kObjectDetection + " 10 2A 1A 11 0A 0A " + kModelClass + " 2A 03 63 6C 73");

// Encode cases for app actions, events, functions and dialogs. Empty messages give no bytes, and a
// sub-message or list entry that is only created is still written with a zero length.
const std::vector<EncodeCase> kActionsAndEvents = {
    {"EmptyAction", Build<AppAction>([](auto&) {}), ""},
    {"EmptyEvent", Build<Event>([](auto&) {}), ""},
    {"EmptyDialogResponse", Build<tessara::ShowDialogResponse>([](auto&) {}), ""},
    {"DoneIdsPacked", Build<AppAction>([](auto& a) {
         // The done ids are packed into one block. 300 is above 127 and needs two varint bytes, so
         // the block is 1 + 2 = 3 bytes long.
         a.add_done_functions(1);
         a.add_done_functions(300);
     }),
     Bytes("2A 03 01 AC 02")},
    {"DoneIdNegative", Build<AppAction>([](auto& a) { a.add_done_functions(-1); }), Bytes("2A 0A " + kTenByteMinusOne)},
    {"DoneReportWithName", Build<AppAction>([](auto& a) {
         // app_name comes first in the output, ahead of the done list.
         a.set_app_name("Kestrix");
         a.add_done_functions(42);
     }),
     Bytes("0A 07 " + kKestrix + " 2A 01 2A")},
    {"UiChange", Build<AppAction>([](auto& a) {
         auto* e = a.add_ui_changes();
         e->set_element_name("a");
         e->set_is_visible(true);
     }),
     Bytes("52 05 0A 01 61 20 01")},
    {"FailedFunction", Build<AppAction>([](auto& a) {
         auto* f = a.add_failed_functions();
         f->set_call_id(7);
         f->set_reason("no");
     }),
     Bytes("32 06 08 07 12 02 6E 6F")},
    {"FailedFunctionEmptyStillAdded", Build<AppAction>([](auto& a) { a.add_failed_functions(); }), Bytes("32 00")},
    {"RequestUiState", Build<AppAction>([](auto& a) {
         // Each string in the list is written as its own record, unlike the packed list of
         // numbers.
         a.add_request_ui_state("a");
         a.add_request_ui_state("b");
     }),
     Bytes("5A 01 61 5A 01 62")},
    {"RequestUiStateEmptyEntry", Build<AppAction>([](auto& a) { a.add_request_ui_state(""); }), Bytes("5A 00")},
    // Every field, set from the last to the first: written in number order.
    {"ActionAllFields", Build<AppAction>([](auto& a) {
         a.add_request_ui_state("s");
         a.add_ui_changes()->set_element_name("a");
         a.add_failed_functions()->set_call_id(2);
         a.add_done_functions(1);
         auto* v = a.add_set_variables();
         v->set_name("v");
         // A zero number is still written, so this field keeps its presence.
         v->set_number(0.0);
         a.set_app_name("k");
     }),
     Bytes("0A 01 6B 12 0C 0A 01 76 11 00 00 00 00 00 00 00 00 2A 01 01 32 02 08 02 52 03 0A 01 61 5A 01 73")},
    // Set in reverse; written 2, 3, 10 whatever the declaration order.
    {"EventAllParts", Build<Event>([](auto& e) {
         e.add_ui_updates()->set_element_name("a");
         e.mutable_disconnect_request()->set_reason("r");
         e.mutable_function()->set_name("f");
         // The second mutable_function call returns the sub-message already created, so name and
         // call_id both end up in one function.
         e.mutable_function()->set_call_id(1);
     }),
     Bytes("12 05 0A 01 66 10 01 1A 03 0A 01 72 52 03 0A 01 61")},
    {"DisconnectWithoutReason", Build<Event>([](auto& e) { e.mutable_disconnect_request(); }), Bytes("1A 00")},
    {"EmptyFunctionIsPresent", Build<Event>([](auto& e) { e.mutable_function(); }), Bytes("12 00")},
    {"ObjectDetectionCall", Build<Event>([](auto& e) {
         // The expected bytes are kObjectDetectionEvent, which the decode table reads back, so
         // writing and reading of this call are checked against the same bytes.
         auto* f = e.mutable_function();
         f->set_name("Object_detection");
         f->set_call_id(42);
         auto* p = f->add_parameters();
         p->set_name("ModelClass");
         p->set_string_value("cls");
     }),
     kObjectDetectionEvent},
    {"FunctionLabelAndHint", Build<AppFunction>([](auto& f) {
         f.set_label("l");
         f.set_ui_hint("h");
     }),
     Bytes("4A 01 6C 52 01 68")},
    {"FunctionCallIdNegative", Build<AppFunction>([](auto& f) { f.set_call_id(-1); }), Bytes("10 " + kTenByteMinusOne)},
    {"ParameterNameOnly", Build<AppFunction_Parameter>([](auto& p) { p.set_name("x"); }), Bytes("0A 01 78")},
    // A set member is written whatever its value.
    {"ParameterBoolFalse", Build<AppFunction_Parameter>([](auto& p) {
         p.set_name("x");
         // A bool false set as a member of the value choice is written, unlike a plain bool left
         // at its default.
         p.set_bool_value(false);
     }),
     Bytes("0A 01 78 10 00")},
    {"ParameterInt64Zero", Build<AppFunction_Parameter>([](auto& p) {
         p.set_name("x");
         p.set_int64_value(0);
     }),
     Bytes("0A 01 78 18 00")},
    {"ParameterInt64Negative", Build<AppFunction_Parameter>([](auto& p) {
         p.set_name("x");
         p.set_int64_value(-1);
     }),
     Bytes("0A 01 78 18 " + kTenByteMinusOne)},
    {"ParameterDoubleZero", Build<AppFunction_Parameter>([](auto& p) {
         p.set_name("x");
         p.set_double_value(0.0);
     }),
     Bytes("0A 01 78 21 00 00 00 00 00 00 00 00")},
    {"ParameterStringEmpty", Build<AppFunction_Parameter>([](auto& p) {
         p.set_name("x");
         p.set_string_value("");
     }),
     Bytes("0A 01 78 2A 00")},
    {"ParameterVector3Empty", Build<AppFunction_Parameter>([](auto& p) {
         p.set_name("x");
         // An empty vector3 still selects its member of the value choice and is written with a
         // zero length.
         p.mutable_vector3_value();
     }),
     Bytes("0A 01 78 32 00")},
    {"ParameterCartesianEmpty", Build<AppFunction_Parameter>([](auto& p) {
         p.set_name("x");
         p.mutable_cartesian_value();
     }),
     Bytes("0A 01 78 3A 00")},
    {"DialogWarning", Build<ShowDialogRequest>([](auto& r) {
         r.set_app_name("a");
         auto* d = r.mutable_message_dialog();
         // WARNING is not the zero value, so the dialog type is written. The INFO case below drops
         // it, and its inner message is two bytes shorter.
         d->set_type(tessara::ShowDialogRequest_DialogType_WARNING);
         d->set_title("t");
         d->set_message("m");
     }),
     Bytes("0A 01 61 12 08 08 01 12 01 74 1A 01 6D")},
    {"DialogInfoTypeNotWritten", Build<ShowDialogRequest>([](auto& r) {
         r.set_app_name("a");
         auto* d = r.mutable_message_dialog();
         d->set_type(tessara::ShowDialogRequest_DialogType_INFO);
         d->set_title("t");
         d->set_message("m");
     }),
     Bytes("0A 01 61 12 06 12 01 74 1A 01 6D")},
    {"DialogEmptyButSet", Build<ShowDialogRequest>([](auto& r) { r.mutable_message_dialog(); }), Bytes("12 00")},
    {"DialogTypeError",
     Build<ShowDialogRequest_MessageDialog>([](auto& d) { d.set_type(tessara::ShowDialogRequest_DialogType_ERROR); }),
     Bytes("08 02")},
    {"DialogTypeNegative", Build<ShowDialogRequest_MessageDialog>([](auto& d) {
         // An undeclared negative dialog type is kept and written in the ten-byte form.
         d.set_type(static_cast<tessara::ShowDialogRequest_DialogType>(-1));
     }),
     Bytes("08 " + kTenByteMinusOne)},
};
INSTANTIATE_TEST_SUITE_P(EventsAndActions, EncodeTable, ::testing::ValuesIn(kActionsAndEvents), CaseName());

// Decode cases cover packed and single repeated numbers, fields that arrive out of order, merging
// of repeated sub-messages, unknown records, and which member of a value choice wins.
const std::vector<DecodeCase> kReceived = {
    {"DoneIdsSingleRecords", Bytes("28 07 28 09"), Parsed<AppAction>([](const AppAction& a) {
         // Ids sent as single records rather than packed are still read into the list.
         ASSERT_EQ(a.done_functions_size(), 2);
         EXPECT_EQ(a.done_functions(0), 7);
         EXPECT_EQ(a.done_functions(1), 9);
     })},
    {"DoneIdsPackedThenSingle", Bytes("2A 01 05 28 06"), Parsed<AppAction>([](const AppAction& a) {
         // A packed block followed by a single record appends in the order they arrived.
         ASSERT_EQ(a.done_functions_size(), 2);
         EXPECT_EQ(a.done_functions(0), 5);
         EXPECT_EQ(a.done_functions(1), 6);
     })},
    {"EventOutOfOrder", Bytes("52 03 0A 01 61 1A 03 0A 01 72 12 05 0A 01 66 10 01"), Parsed<Event>([](const Event& e) {
         // Fields received out of number order are all read, and serializing again puts them back
         // in number order.
         ASSERT_TRUE(e.has_function());
         EXPECT_EQ(e.function().name(), "f");
         EXPECT_EQ(e.function().call_id(), 1);
         ASSERT_TRUE(e.has_disconnect_request());
         EXPECT_EQ(e.disconnect_request().reason(), "r");
         ASSERT_EQ(e.ui_updates_size(), 1);
         EXPECT_EQ(e.ui_updates(0).element_name(), "a");
         EXPECT_EQ(Hex(e.SerializeAsString()), "12 05 0A 01 66 10 01 1A 03 0A 01 72 52 03 0A 01 61");
     })},
    {"DisconnectWithoutReason", Bytes("1A 00"), Parsed<Event>([](const Event& e) {
         EXPECT_TRUE(e.has_disconnect_request());
         EXPECT_EQ(e.disconnect_request().reason(), "");
         EXPECT_FALSE(e.has_function());
         EXPECT_EQ(e.ui_updates_size(), 0);
     })},
    {"DisconnectTwiceMerges", Bytes("1A 03 0A 01 72 1A 00"), Parsed<Event>([](const Event& e) {
         // A sub-message received twice is merged, so the later empty one keeps the reason from
         // the first.
         ASSERT_TRUE(e.has_disconnect_request());
         EXPECT_EQ(e.disconnect_request().reason(), "r");
     })},
    {"EmptyFunction", Bytes("12 00"), Parsed<Event>([](const Event& e) {
         ASSERT_TRUE(e.has_function());
         EXPECT_EQ(e.function().name(), "");
         EXPECT_EQ(e.function().call_id(), 0);
         EXPECT_EQ(e.function().parameters_size(), 0);
         EXPECT_FALSE(e.has_disconnect_request());
     })},
    {"FunctionWithWrongWireTypeIsUnknown", Bytes("10 01"), Parsed<Event>([](const Event& e) {
         // The name says this tag uses the function's number with the wrong kind, so it is not
         // read as the function and is kept as unknown.
         EXPECT_FALSE(e.has_function());
         EXPECT_EQ(Hex(e.SerializeAsString()), "10 01");
     })},
    {"UnknownFieldsWrittenLast", Bytes("20 05 1A 00"), Parsed<Event>([](const Event& e) {
         // The unknown record moves after the known field on output, and the copy keeps it in the
         // same place.
         EXPECT_TRUE(e.has_disconnect_request());
         EXPECT_EQ(Hex(e.SerializeAsString()), "1A 00 20 05");
         Event copy(e);
         EXPECT_EQ(Hex(copy.SerializeAsString()), "1A 00 20 05");
     })},
    {"UiUpdatesInWireOrder", Bytes("52 03 0A 01 62 52 03 0A 01 61"), Parsed<Event>([](const Event& e) {
         // Repeated entries keep the order they arrived in.
         ASSERT_EQ(e.ui_updates_size(), 2);
         EXPECT_EQ(e.ui_updates(0).element_name(), "b");
         EXPECT_EQ(e.ui_updates(1).element_name(), "a");
     })},
    {"ObjectDetectionCall", kObjectDetectionEvent, Parsed<Event>([](const Event& e) {
         ASSERT_TRUE(e.has_function());
         EXPECT_EQ(e.function().name(), "Object_detection");
         EXPECT_EQ(e.function().call_id(), 42);
         ASSERT_EQ(e.function().parameters_size(), 1);
         const auto& p = e.function().parameters(0);
         EXPECT_EQ(p.name(), "ModelClass");
         // value_case reports which member of the parameter's value choice was received.
         EXPECT_EQ(p.value_case(), AppFunction_Parameter::kStringValue);
         EXPECT_EQ(p.string_value(), "cls");
     })},
    {"ParameterNameOnlyHasNoValue", Bytes("0A 01 78"),
     Parsed<AppFunction_Parameter>(
         [](const AppFunction_Parameter& p) { EXPECT_EQ(p.value_case(), AppFunction_Parameter::VALUE_NOT_SET); })},
    {"ParameterLaterMemberWins", Bytes("10 01 2A 01 61"),
     Parsed<AppFunction_Parameter>([](const AppFunction_Parameter& p) {
         // Two members of the choice arrive and the later one wins, so the earlier bool reads back
         // as its default.
         EXPECT_EQ(p.value_case(), AppFunction_Parameter::kStringValue);
         EXPECT_EQ(p.string_value(), "a");
         EXPECT_FALSE(p.bool_value());
     })},
    {"DialogTypeUndeclaredKept", Bytes("08 07"),
     Parsed<ShowDialogRequest_MessageDialog>([](const ShowDialogRequest_MessageDialog& d) {
         EXPECT_EQ(static_cast<int>(d.type()), 7);
         EXPECT_EQ(Hex(d.SerializeAsString()), "08 07");
     })},
    {"DialogEmptyIsSet", Bytes("12 00"), Parsed<ShowDialogRequest>([](const ShowDialogRequest& r) {
         // An empty dialog still selects the message member of the dialog choice.
         EXPECT_EQ(r.dialog_case(), ShowDialogRequest::kMessageDialog);
     })},
};
INSTANTIATE_TEST_SUITE_P(EventsAndActions, DecodeTable, ::testing::ValuesIn(kReceived), CaseName());

// Each checked text field, placed in the message that carries it on the wire.
const std::vector<RefusedCase> kRefused = {
    {"FunctionName", ParserOf<Event>(), Bytes("12 03 0A 01 FF")},
    {"FunctionLabel", ParserOf<AppFunction>(), Bytes("4A 01 FF")},
    {"FunctionUiHint", ParserOf<AppFunction>(), Bytes("52 01 FF")},
    {"ParameterName", ParserOf<AppFunction>(), Bytes("1A 03 0A 01 FF")},
    {"ParameterStringValue", ParserOf<Event>(), Bytes("12 05 1A 03 2A 01 FF")},
    {"DisconnectReason", ParserOf<Event>(), Bytes("1A 03 0A 01 FF")},
    {"DialogAppName", ParserOf<ShowDialogRequest>(), Bytes("0A 01 FF")},
    {"DialogTitle", ParserOf<ShowDialogRequest>(), Bytes("12 03 12 01 FF")},
    {"DialogMessage", ParserOf<ShowDialogRequest>(), Bytes("12 03 1A 01 FF")},
    {"FailedFunctionReason", ParserOf<AppAction>(), Bytes("32 03 12 01 FF")},
    {"ActionAppName", ParserOf<AppAction>(), Bytes("0A 01 FF")},
    {"ActionRequestUiState", ParserOf<AppAction>(), Bytes("5A 01 FF")},
};
INSTANTIATE_TEST_SUITE_P(EventsAndActions, RefusedTable, ::testing::ValuesIn(kRefused), CaseName());

// The writer names each action after it was compared and queued without a name.
TEST(AppActionWire, NamingAnActionOnlyPrependsTheName)
{
    // The action is serialized without a name, then named. Since app_name is written first, the
    // named bytes must equal the name record followed by the unnamed bytes, unchanged.
    AppAction action;
    action.add_done_functions(3);
    auto* e = action.add_ui_changes();
    e->set_element_name("a");
    e->mutable_state()->set_checkbox_state(tessara::CHECKED);
    const std::string unnamed = action.SerializeAsString();

    action.set_app_name("abc");
    EXPECT_EQ(Hex(action.SerializeAsString()), Hex(Bytes("0A 03 61 62 63") + unnamed));
}

TEST(AppActionWire, MergeAppendsListsAndKeepsNameUnlessGiven)
{
    AppAction target;
    target.set_app_name("a");
    target.add_done_functions(1);
    target.add_ui_changes()->set_element_name("u");
    AppAction source;
    source.add_done_functions(2);
    source.add_request_ui_state("s");

    // MergeFrom appends the source's repeated entries after the target's own and leaves app_name
    // alone while the source's name is empty.
    target.MergeFrom(source);
    EXPECT_EQ(target.app_name(), "a");
    ASSERT_EQ(target.done_functions_size(), 2);
    EXPECT_EQ(target.done_functions(0), 1);
    EXPECT_EQ(target.done_functions(1), 2);
    ASSERT_EQ(target.ui_changes_size(), 1);
    ASSERT_EQ(target.request_ui_state_size(), 1);
    EXPECT_EQ(target.request_ui_state(0), "s");

    source.set_app_name("b");
    // Once the source has a name, the merge overwrites the target's name.
    target.MergeFrom(source);
    EXPECT_EQ(target.app_name(), "b");
}

// The queue copies an action in; the writer moves it out without copying.
TEST(AppActionWire, CopyThenMoveOutLeavesEqualActionAndEmptySource)
{
    AppAction given;
    given.add_done_functions(9);
    // A nested element holds a 1000-byte image, and the address of that element is compared after
    // the move.
    auto* picture = given.add_ui_changes()->mutable_state()->mutable_image_state()->mutable_image_data();
    picture->set_data(std::string(1000, '\x7F'));
    const std::string givenBytes = given.SerializeAsString();

    // The copy constructor gives queued storage of its own, so given stays intact for the
    // comparisons below.
    AppAction queued(given);
    const auto* pictureStorage = &queued.ui_changes(0);
    AppAction taken;
    // Move assignment into a default-constructed action takes over queued's contents.
    taken = std::move(queued);

    EXPECT_TRUE(MessageDifferencer::Equals(taken, given));
    EXPECT_EQ(taken.SerializeAsString(), givenBytes);
    EXPECT_EQ(&taken.ui_changes(0), pictureStorage);  // moved, not copied
    EXPECT_EQ(queued.ByteSizeLong(), 0u);             // the swap left the moved-from action empty
}

TEST(EventWire, ClearRemovesFunctionAndDisconnectRequest)
{
    Event event;
    // Parsing makes both sub-messages present before Clear is tested.
    ASSERT_TRUE(event.ParseFromString(Bytes("12 00 1A 00")));
    // Clear resets presence as well as contents, so both has_ checks fail and nothing is
    // serialized.
    event.Clear();
    EXPECT_FALSE(event.has_function());
    EXPECT_FALSE(event.has_disconnect_request());
    EXPECT_EQ(event.SerializeAsString(), "");
}

}  // namespace
