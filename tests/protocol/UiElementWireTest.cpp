// UI elements as the app sends them (ui_changes) and reads them (ui_updates).

#include "tests/support/CaseName.h"
#include "tests/protocol/WireFormatTestKit.h"

#include "tessara.pb.h"

namespace {
using namespace wire;
using tessara::AppUIElement;
using tessara::AppUIElement_AppUIState;
using tessara::ImageState_ClickedAt;
using tessara::ImageState_ImageData;

// Each row builds a message in code and gives the bytes it must encode to. A tag byte is field
// number << 3 | wire type, so 0x0A is field 1 length-delimited (the name), 0x1A is field 3 (the
// state) and 0x20 is field 4 as a varint (visibility).
const std::vector<EncodeCase> kUiElements = {
    {"VisibilityShown", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         e.set_is_visible(true);
     }),
     Bytes("0A 01 61 20 01")},
    // Hiding still sends field 4: the controller needs the false.
    {"VisibilityHidden", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         e.set_is_visible(false);
     }),
     Bytes("0A 01 61 20 00")},
    {"CheckboxChecked", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         // A oneof member is written even at its zero value, as CheckboxUncheckedKeepsMember
         // shows. Here 1A 02 wraps the two bytes 10 01: field 2 as a varint, value 1.
         e.mutable_state()->set_checkbox_state(tessara::CHECKED);
     }),
     Bytes("0A 01 61 1A 02 10 01")},
    {"CheckboxUncheckedKeepsMember", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         e.mutable_state()->set_checkbox_state(tessara::UNCHECKED);
     }),
     Bytes("0A 01 61 1A 02 10 00")},
    {"Text", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         e.mutable_state()->mutable_textfield_state()->set_current_text("ok");
     }),
     Bytes("0A 01 61 1A 06 22 04 0A 02 6F 6B")},
    {"TextEmptyStillHasMember", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         // An empty message member still counts as set in the oneof, so the state holds 22 00:
         // field 4 with length zero.
         e.mutable_state()->mutable_textfield_state()->set_current_text("");
     }),
     Bytes("0A 01 61 1A 02 22 00")},
    {"Number", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         // 1.5 is written as tag 09 (field 1, 64-bit) and then its eight IEEE 754 bytes, least
         // significant first, ending F8 3F.
         e.mutable_state()->mutable_numberfield_state()->set_current_number(1.5);
     }),
     Bytes("0A 01 61 1A 0B 2A 09 09 00 00 00 00 00 00 F8 3F")},
    {"NumberZero", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         // A plain double of 0.0 is left out, so the number-field message is empty (2A 00) while
         // the member itself is still written.
         e.mutable_state()->mutable_numberfield_state()->set_current_number(0.0);
     }),
     Bytes("0A 01 61 1A 02 2A 00")},
    {"NumberNegativeZero", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         // -0.0 differs from 0.0 only in its sign bit, so it is not skipped; its last byte is 80.
         e.mutable_state()->mutable_numberfield_state()->set_current_number(-0.0);
     }),
     Bytes("0A 01 61 1A 0B 2A 09 09 00 00 00 00 00 00 00 80")},
    {"Dropdown", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         auto* dropdown = e.mutable_state()->mutable_dropdown_state();
         dropdown->add_options("x");
         dropdown->add_options("y");
         // Each option is its own field-1 entry (0A 01 78, 0A 01 79), and the selection is field
         // 2.
         dropdown->set_selected_option("y");
     }),
     Bytes("0A 01 61 1A 0B 1A 09 0A 01 78 0A 01 79 12 01 79")},
    // The live picture: JPEG (0) is never written; bytes that are not UTF-8 pass.
    {"Picture", Build<AppUIElement>([](auto& e) {
         e.set_element_name("shownImage");
         auto* image = e.mutable_state()->mutable_image_state()->mutable_image_data();
         // The picture sits in field 6 of the state (32) and field 1 of the image state (0A).
         // After the four data bytes come width and height as varints.
         image->set_encoding(tessara::ImageState_ImageData_ImageEncoding_JPEG);
         image->set_data(std::string("\xFF\xD8\xFF\xD9", 4));
         // 640 = 0x280 splits into its low seven bits, 0, with the continuation bit set (80),
         // followed by 640 >> 7 = 5, giving 80 05. 480 likewise gives E0 03.
         image->set_width(640);
         image->set_height(480);
     }),
     Bytes("0A 0A 73 68 6F 77 6E 49 6D 61 67 65 1A 10 32 0E 0A 0C 12 04 FF D8 FF D9 18 80 05 20 E0 03")},
    {"ButtonClicked", Build<AppUIElement>([](auto& e) {
         e.set_element_name("b");
         e.mutable_state()->set_button_state(tessara::CLICKED);
     }),
     Bytes("0A 01 62 1A 02 08 01")},
    {"ButtonNotClickedKeepsMember", Build<AppUIElement>([](auto& e) {
         e.set_element_name("b");
         e.mutable_state()->set_button_state(tessara::NOT_CLICKED);
     }),
     Bytes("0A 01 62 1A 02 08 00")},
    {"PictureClick", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         // The click is field 2 of the image state (12). x and y are the 64-bit fields 2 and 3
         // (11, 19); 0.5 ends in E0 3F and 0.25 ends in D0 3F.
         auto* click = e.mutable_state()->mutable_image_state()->mutable_clicked_at();
         click->set_is_clicked(tessara::CLICKED);
         click->set_x(0.5);
         click->set_y(0.25);
     }),
     Bytes("0A 01 61 1A 18 32 16 12 14 08 01 11 00 00 00 00 00 00 E0 3F 19 00 00 00 00 00 00 D0 3F")},
    {"EmptyStateIsWritten", Build<AppUIElement>([](auto& e) {
         e.set_element_name("a");
         // Calling mutable_state() alone makes the state present, so its empty body 1A 00 is
         // written.
         e.mutable_state();
     }),
     Bytes("0A 01 61 1A 00")},
    {"ImageDataEmptyButSet", Build<tessara::ImageState>([](auto& s) { s.mutable_image_data(); }), Bytes("0A 00")},
};
// Case names come from each row's name field, so they must stay unique and be valid test names.
INSTANTIATE_TEST_SUITE_P(UiElements, EncodeTable, ::testing::ValuesIn(kUiElements), CaseName());

const std::vector<DecodeCase> kUiUpdates = {
    {"EmptyStateHasNoKind", Bytes("0A 01 61 1A 00"), Parsed<AppUIElement>([](const AppUIElement& e) {
         // Decoding an empty state gives a present state with no member chosen.
         EXPECT_TRUE(e.has_state());
         EXPECT_EQ(e.state().state_case(), AppUIElement_AppUIState::STATE_NOT_SET);
     })},
    {"WithoutState", Bytes("0A 01 61"), Parsed<AppUIElement>([](const AppUIElement& e) {
         EXPECT_EQ(e.element_name(), "a");
         // Without field 3 the state is absent, yet reading it still yields a default with no
         // member chosen.
         EXPECT_FALSE(e.has_state());
         EXPECT_EQ(e.state().state_case(), AppUIElement_AppUIState::STATE_NOT_SET);
         EXPECT_FALSE(e.has_is_visible());
     })},
    {"HiddenHasPresence", Bytes("0A 01 61 20 00"), Parsed<AppUIElement>([](const AppUIElement& e) {
         EXPECT_TRUE(e.has_is_visible());
         EXPECT_FALSE(e.is_visible());
     })},
    {"LastMemberWins", Bytes("08 01 22 00"), Parsed<AppUIElement_AppUIState>([](const AppUIElement_AppUIState& s) {
         // The button (field 1) comes first and the text field (22 00) second. The later member
         // replaces the earlier one, and the button getter falls back to its default.
         EXPECT_EQ(s.state_case(), AppUIElement_AppUIState::kTextfieldState);
         EXPECT_EQ(s.button_state(), tessara::NOT_CLICKED);
     })},
    {"ScalarMemberReplacesMessageMember", Bytes("22 03 0A 01 61 10 01"),
     Parsed<AppUIElement_AppUIState>([](const AppUIElement_AppUIState& s) {
         // A message member followed by a scalar member: the scalar replaces it.
         EXPECT_EQ(s.state_case(), AppUIElement_AppUIState::kCheckboxState);
         EXPECT_EQ(s.checkbox_state(), tessara::CHECKED);
     })},
    {"RepeatedMessageMemberMerges", Bytes("1A 03 0A 01 78 1A 03 12 01 79"),
     Parsed<AppUIElement_AppUIState>([](const AppUIElement_AppUIState& s) {
         // Two entries of the same message member merge instead of replacing, so the option from
         // the first and the selection from the second both survive.
         ASSERT_EQ(s.state_case(), AppUIElement_AppUIState::kDropdownState);
         ASSERT_EQ(s.dropdown_state().options_size(), 1);
         EXPECT_EQ(s.dropdown_state().options(0), "x");
         EXPECT_EQ(s.dropdown_state().selected_option(), "y");
     })},
    {"PictureClickFromController",
     Bytes("0A 01 61 1A 18 32 16 12 14 08 01 11 00 00 00 00 00 00 E0 3F 19 00 00 00 00 00 00 D0 3F"),
     Parsed<AppUIElement>([](const AppUIElement& e) {
         ASSERT_EQ(e.state().state_case(), AppUIElement_AppUIState::kImageState);
         const auto& image = e.state().image_state();
         // The controller's click carries no picture, so image_data stays absent.
         EXPECT_FALSE(image.has_image_data());
         ASSERT_TRUE(image.has_clicked_at());
         EXPECT_EQ(image.clicked_at().is_clicked(), tessara::CLICKED);
         EXPECT_EQ(image.clicked_at().x(), 0.5);
         EXPECT_EQ(image.clicked_at().y(), 0.25);
     })},
    {"ClickWithoutFlagIsNotClicked", Bytes("11 00 00 00 00 00 00 E0 3F"),
     Parsed<ImageState_ClickedAt>([](const ImageState_ClickedAt& c) {
         // Only x is present (11 = field 2, 64-bit); the missing flag and the missing y read as
         // their zero defaults.
         EXPECT_EQ(c.is_clicked(), tessara::NOT_CLICKED);
         EXPECT_EQ(c.x(), 0.5);
         EXPECT_EQ(c.y(), 0.0);
     })},
    {"UndeclaredButtonValueKept", Bytes("08 07"), Parsed<AppUIElement_AppUIState>([](const AppUIElement_AppUIState& s) {
         EXPECT_EQ(s.state_case(), AppUIElement_AppUIState::kButtonState);
         // The enum is open: 7, though undeclared, is kept as is and written back unchanged.
         EXPECT_EQ(static_cast<int>(s.button_state()), 7);
         EXPECT_FALSE(tessara::ButtonState_IsValid(7));
         EXPECT_EQ(Hex(s.SerializeAsString()), "08 07");
     })},
    // Field 2 is not part of the element; it is carried along, written last.
    {"UnassignedFieldTwoKept", Bytes("10 05 0A 01 61"), Parsed<AppUIElement>([](const AppUIElement& e) {
         EXPECT_EQ(e.element_name(), "a");
         // The unknown field 2 is kept, and on writing it follows the known field even though it
         // came first in the input.
         EXPECT_EQ(Hex(e.SerializeAsString()), "0A 01 61 10 05");
     })},
    {"PictureDataIsBytes", Bytes("12 02 FF FE 18 80 05"),
     Parsed<ImageState_ImageData>([](const ImageState_ImageData& d) {
         // The data field is bytes, so FF FE passes where a string field would be refused.
         EXPECT_EQ(d.data(), std::string("\xFF\xFE", 2));
         EXPECT_EQ(d.width(), 640u);
     })},
};
INSTANTIATE_TEST_SUITE_P(UiElements, DecodeTable, ::testing::ValuesIn(kUiUpdates), CaseName());

// Each row pairs a parser of one message type with bytes whose string content, FF, is not valid
// UTF-8, and the parse must fail. In the event row the bad byte sits four messages deep, behind
// tag 52 (field 10).
const std::vector<RefusedCase> kUiRefused = {
    {"ElementNameNotUtf8", ParserOf<AppUIElement>(), Bytes("0A 01 FF")},
    {"DropdownOptionNotUtf8", ParserOf<tessara::DropdownState>(), Bytes("0A 01 FF")},
    {"DropdownSelectedNotUtf8", ParserOf<tessara::DropdownState>(), Bytes("12 01 FF")},
    {"TextNotUtf8", ParserOf<tessara::TextfieldState>(), Bytes("0A 01 FF")},
    // Deep inside an event, the whole event is refused.
    {"TextInEventNotUtf8", ParserOf<tessara::Event>(), Bytes("52 0A 0A 01 61 1A 05 22 03 0A 01 FF")},
};
INSTANTIATE_TEST_SUITE_P(UiElements, RefusedTable, ::testing::ValuesIn(kUiRefused), CaseName());

}  // namespace
