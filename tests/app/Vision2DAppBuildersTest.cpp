// Tests of the UI change builders, the element text reader, the class rows and the memory reader.
#include "app/Vision2DAppInternal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"

namespace {

using namespace Vision2DAppInternal;

// value is what the builder receives, and sent is the number the change must carry.
struct NumberCase {
    double value;
    double sent;
};

TEST(Vision2DAppBuilders, NumbersAreRoundedToTwoDecimalsHalvesAwayFromZero)
{
    // The pairs sit around the rounding boundary. 2.345 goes up to 2.35, and 0.125 and -0.125 go
    // to 0.13 and -0.13, so halves move away from zero. 2.344999 stays at 2.34 and 1.004 drops to
    // 1.0. An integral -1 passes unchanged.
    const std::vector<NumberCase> cases = {{2.345, 2.35},   {2.344999, 2.34}, {0.125, 0.13},
                                           {-0.125, -0.13}, {1.004, 1.0},     {-1, -1}};
    for (const NumberCase& c : cases) {
        // Tags any failure inside the loop with the input value that caused it.
        SCOPED_TRACE(c.value);
        tessara::AppAction action;
        AppendNumberUiChange(action, "n", c.value);
        ASSERT_EQ(action.ui_changes_size(), 1);
        const tessara::AppUIElement& element = action.ui_changes(0);
        EXPECT_EQ(element.element_name(), "n");
        // The number builder sets only the element's state, never its visibility flag.
        EXPECT_FALSE(element.has_is_visible());
        EXPECT_DOUBLE_EQ(element.state().numberfield_state().current_number(), c.sent);
    }
}

TEST(Vision2DAppBuilders, EachBuilderAppendsOneChangeWithItsState)
{
    tessara::AppAction action;
    AppendCheckboxUiChange(action, "on", true);
    AppendCheckboxUiChange(action, "off", false);
    AppendTextUiChange(action, "text", "hello");
    // The options are given in c, b, a order and read back at positions 0 and 2, which shows the
    // builder keeps their given order.
    AppendDropDownUiChange(action, "drop", "b", {"c", "b", "a"});
    ASSERT_EQ(action.ui_changes_size(), 4);
    EXPECT_EQ(action.ui_changes(0).state().checkbox_state(), tessara::CHECKED);
    EXPECT_EQ(action.ui_changes(1).state().checkbox_state(), tessara::UNCHECKED);
    EXPECT_EQ(action.ui_changes(2).state().textfield_state().current_text(), "hello");
    const tessara::DropdownState& dropdown = action.ui_changes(3).state().dropdown_state();
    EXPECT_EQ(dropdown.selected_option(), "b");
    ASSERT_EQ(dropdown.options_size(), 3);
    EXPECT_EQ(dropdown.options(0), "c");
    EXPECT_EQ(dropdown.options(2), "a");
    // None of the four builders sets the visibility flag, so a change never touches whether the
    // element is shown.
    for (const tessara::AppUIElement& element : action.ui_changes()) {
        EXPECT_FALSE(element.has_is_visible()) << element.element_name();
    }
}

TEST(Vision2DAppBuilders, SelectionTextComesFromDropdownsAndTextFieldsOnly)
{
    // A null element gives an empty string rather than a failure.
    EXPECT_EQ(GetUiSelectionText(nullptr), "");
    tessara::AppUIElement element;
    element.mutable_state()->mutable_dropdown_state()->set_selected_option("filtered");
    EXPECT_EQ(GetUiSelectionText(&element), "filtered");
    // Each following step switches the element to another kind of state. Only dropdown and text
    // field states produce text; number field, checkbox and button states give an empty string.
    element.mutable_state()->mutable_textfield_state()->set_current_text("Cell 4");
    EXPECT_EQ(GetUiSelectionText(&element), "Cell 4");
    element.mutable_state()->mutable_numberfield_state()->set_current_number(3);
    EXPECT_EQ(GetUiSelectionText(&element), "");
    element.mutable_state()->set_checkbox_state(tessara::CHECKED);
    EXPECT_EQ(GetUiSelectionText(&element), "");
    element.mutable_state()->set_button_state(tessara::CLICKED);
    EXPECT_EQ(GetUiSelectionText(&element), "");
    // An element with no state at all also gives an empty string.
    element.clear_state();
    EXPECT_EQ(GetUiSelectionText(&element), "");
}

TEST(Vision2DAppBuilders, ClassNames)
{
    // The class number is used as given, without shifting, and the selector offers exactly Class 1
    // to Class 5 in that order.
    EXPECT_EQ(BuildClassSummaryValue(3), "Class 3");
    EXPECT_EQ(BuildClassOverviewRowElementName(5), "ClassOverviewRow5");
    EXPECT_EQ(BuildObjectClassSelectorOptions(),
              (std::list<std::string>{"Class 1", "Class 2", "Class 3", "Class 4", "Class 5"}));
}

// name only labels the trace. classId, selected and enabled feed the row's prefix and switch, slot
// holds the detection figures, and row is the exact expected text.
struct RowCase {
    const char* name;
    int classId;
    bool selected;
    bool enabled;
    ClassDetectionSlot slot;
    const char* row;
};

// Builds a slot from positional values so that each table entry fits on one line.
ClassDetectionSlot Slot(int count, bool found, float x, float y, double angle, bool hasAngle)
{
    ClassDetectionSlot slot;
    slot.count = count;
    slot.found = found;
    slot.x = x;
    slot.y = y;
    slot.angle = angle;
    slot.hasAngle = hasAngle;
    return slot;
}

TEST(Vision2DAppBuilders, ClassOverviewRows)
{
    // The expected rows fix the format. "> " marks the selected class and two spaces mark the
    // others, and on/off follows enabled. Counts below zero show as 0 and counts above 10 as
    // "10+", while exactly 1 reads "object". Coordinates round half away from zero: 412.3 gives
    // 412, -36.6 gives -37, 10.5 gives 11, -0.5 gives -1 and -45.5 gives -46. The angle appears
    // only when hasAngle is set, and "-" replaces the position when nothing was found.
    const std::vector<RowCase> cases = {
        {"selected, three found", 2, true, true, Slot(3, true, 412.3f, -36.6f, 90, true),
         "> C2 | on | 3 objects | X:412 Y:-37 A:90"},
        {"not found", 1, false, false, Slot(0, false, 0, 0, -1, false), "  C1 | off | 0 objects | -"},
        {"one", 4, false, true, Slot(1, true, 10.5f, 0, 0, true), "  C4 | on | 1 object | X:11 Y:0 A:0"},
        {"ten", 5, false, true, Slot(10, true, 1, 2, 0, false), "  C5 | on | 10 objects | X:1 Y:2"},
        {"eleven", 5, false, true, Slot(11, true, 1, 2, 0, false), "  C5 | on | 10+ objects | X:1 Y:2"},
        {"negative count", 3, false, true, Slot(-2, false, 0, 0, -1, false), "  C3 | on | 0 objects | -"},
        {"negative robot angle", 1, true, true, Slot(2, true, -0.5f, 3, -45.5, true),
         "> C1 | on | 2 objects | X:-1 Y:3 A:-46"},
        {"angle without its flag", 1, true, true, Slot(2, true, 5, 3, 30, false), "> C1 | on | 2 objects | X:5 Y:3"},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildClassOverviewRowText(c.classId, c.selected, c.enabled, c.slot), c.row);
    }
}

// The working directory lets WriteFile create the status files the memory reader is pointed at.
class Vision2DAppMemoryTest : public TempWorkDir {};

TEST_F(Vision2DAppMemoryTest, StatusFiguresFromTheirLines)
{
    // Only the exact keys count, so the "VmRSSx" line is ignored. Numbers are read past tabs and
    // spaces, and the pair comes back as resident size first, then total size.
    WriteFile("status", "Name:\tkestrix\nVmSize:\t  204800 kB\nVmRSS:  123456 kB\nVmRSSx: 9\n");
    EXPECT_EQ(ReadStatusMemory("status"), std::make_pair(std::int64_t{123456}, std::int64_t{204800}));
    // A key present without a number gives 0, while a key that is absent gives -1.
    WriteFile("status", "VmRSS:  123456 kB\nVmSize:\n");
    EXPECT_EQ(ReadStatusMemory("status"), std::make_pair(std::int64_t{123456}, std::int64_t{0}));
    WriteFile("status", "Name: x\n");
    EXPECT_EQ(ReadStatusMemory("status"), std::make_pair(std::int64_t{-1}, std::int64_t{-1}));
    // A file that cannot be opened gives -1 for both figures.
    EXPECT_EQ(ReadStatusMemory("missing"), std::make_pair(std::int64_t{-1}, std::int64_t{-1}));
    // Without an argument the reader uses its default source, which must yield positive figures
    // for the running test.
    const auto [rss, size] = ReadStatusMemory();
    EXPECT_GT(rss, 0);
    EXPECT_GT(size, 0);
}

TEST(Vision2DAppBuilders, AHandlerExceptionIsPrintedAndEndsOnlyThatRun)
{
    LogCapture log;
    bool later = false;
    // The handler throws before it sets later. The guard catches the exception, writes it to the
    // error stream with the "Exception in UI handler: " prefix and returns normally.
    EXPECT_NO_THROW(RunUiHandlersGuarded([&later] {
        throw std::runtime_error("request GetTCP failed: no robot");
        later = true;
    }));
    EXPECT_FALSE(later);
    EXPECT_EQ(log.Err(), "Exception in UI handler: request GetTCP failed: no robot\n");
    int runs = 0;
    // A following call runs its handler exactly once, so the earlier failure leaves nothing
    // behind.
    RunUiHandlersGuarded([&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
}

}  // namespace
