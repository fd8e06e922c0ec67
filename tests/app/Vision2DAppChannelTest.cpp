// Tests of the change-only channels through the fake controller: suppression, reset, batches built before connecting.
#include "app/Vision2DApp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"
#include "tests/app/Vision2DAppTestKit.h"

namespace {

using Access = Vision2DAppTestAccess;

// consumed counts the recorded actions already handed out by Sent, and markers numbers the markers
// so each one is unique.
class Vision2DAppChannelTest : public app_test::AppOnFakeController {
protected:
    // Everything the app sent before a marker it sends now.
    std::vector<tessara::AppAction> Sent()
    {
        // A state request with a fresh name acts as a fence. Once the FakeController shows it as
        // the last action, everything the app sent before it has arrived.
        const std::string marker = "marker" + std::to_string(++markers);
        app->RequestUIElementState(marker);
        std::vector<tessara::AppAction> actions;
        EXPECT_TRUE(WaitFor([&] {
            actions = controller->Actions();
            return !actions.empty() && actions.back().request_ui_state_size() == 1 &&
                   actions.back().request_ui_state(0) == marker;
        }));
        std::vector<tessara::AppAction> sent;
        // The loop starts at consumed so each call returns only actions not seen before. The i + 1
        // bound leaves out the trailing marker, and earlier markers are filtered out by their
        // "marker" prefix.
        for (std::size_t i = consumed; i + 1 < actions.size(); ++i) {
            if (actions[i].request_ui_state_size() != 1 || actions[i].request_ui_state(0).rfind("marker", 0) != 0) {
                sent.push_back(actions[i]);
            }
        }
        consumed = actions.size();
        return sent;
    }

    // One change on element "Name" with the given text. Equal texts therefore give equal
    // serialised batches.
    static tessara::AppAction TextBatch(const std::string& text)
    {
        tessara::AppAction batch;
        tessara::AppUIElement& element = *batch.add_ui_changes();
        element.set_element_name("Name");
        element.mutable_state()->mutable_textfield_state()->set_current_text(text);
        return batch;
    }

    std::size_t consumed = 0;
    int markers = 0;
};

TEST_F(Vision2DAppChannelTest, SendActionSaysWhetherItQueued)
{
    tessara::AppAction action = TextBatch("x");
    // Before Connect and after Disconnect nothing is queued, and SendAction reports false.
    EXPECT_FALSE(app->SendAction(action));
    Connect();
    EXPECT_TRUE(app->SendAction(action));
    app->Disconnect();
    EXPECT_FALSE(app->SendAction(action));
}

TEST_F(Vision2DAppChannelTest, AnEqualBatchIsSentOnceAndAgainAfterTheChannelIsEmptied)
{
    Connect();
    std::string channel;
    // The channel string keeps the serialised last sent batch, so the second identical call sends
    // nothing.
    app->SendUiActionIfChanged(TextBatch("a"), channel);
    app->SendUiActionIfChanged(TextBatch("a"), channel);
    EXPECT_EQ(Sent().size(), 1U);
    EXPECT_EQ(channel, TextBatch("a").SerializeAsString());
    // "b" differs from "a" and goes out, then "a" differs from "b" and goes out again. Only a
    // repeat of the directly preceding batch is suppressed.
    app->SendUiActionIfChanged(TextBatch("b"), channel);
    app->SendUiActionIfChanged(TextBatch("a"), channel);
    EXPECT_EQ(Sent().size(), 2U);
    // Emptying the channel forgets the last batch, so the same batch is sent once more.
    channel.clear();
    app->SendUiActionIfChanged(TextBatch("a"), channel);
    const std::vector<tessara::AppAction> sent = Sent();
    ASSERT_EQ(sent.size(), 1U);
    // The app name is set by the writer and is not part of the comparison.
    EXPECT_EQ(sent[0].app_name(), "Kestrix");
}

TEST_F(Vision2DAppChannelTest, ABatchBuiltBeforeConnectingIsNotRecordedAndGoesOutAfterwards)
{
    // The constructor built both visibility batches while nothing was open.
    EXPECT_EQ(Access::VisibilityChannel(*app), "");
    EXPECT_EQ(Access::WizardChannel(*app), "");
    std::string channel;
    // Without a connection nothing is sent and the channel stays empty, so this batch is not
    // treated as already sent.
    app->SendUiActionIfChanged(TextBatch("early"), channel);
    EXPECT_EQ(channel, "");

    Connect();
    app->SendUiActionIfChanged(TextBatch("early"), channel);
    app->SetUIVisability();
    app->setUIVisabilityRobCalibration();
    const std::vector<tessara::AppAction> sent = Sent();
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[0].ui_changes(0).state().textfield_state().current_text(), "early");
    // The two visibility batches carry 77 and 24 changes respectively.
    EXPECT_EQ(sent[1].ui_changes_size(), 77);
    EXPECT_EQ(sent[2].ui_changes_size(), 24);
    // Repeating both calls with nothing changed sends nothing, because their channels now hold
    // those batches.
    app->SetUIVisability();
    app->setUIVisabilityRobCalibration();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Vision2DAppChannelTest, EmptyBatchesAreIgnoredAndStateRequestsCompareLikeChanges)
{
    Connect();
    std::string channel = "kept";
    // An empty action and an empty visibility map both send nothing and leave the channel's
    // previous content alone.
    app->SendUiActionIfChanged(tessara::AppAction(), channel);
    app->SendVisibilityIfChanged({}, channel);
    EXPECT_EQ(channel, "kept");
    tessara::AppAction request;
    request.add_request_ui_state("PortID");
    // A state request is suppressed on repeat exactly like a batch of changes.
    app->SendUiActionIfChanged(request, channel);
    app->SendUiActionIfChanged(request, channel);
    const std::vector<tessara::AppAction> sent = Sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].request_ui_state(0), "PortID");
}

TEST_F(Vision2DAppChannelTest, VisibilityGoesOutInNameOrderWithEveryFlagPresent)
{
    Connect();
    std::string channel;
    // The names are given as b before a. The batch comes out sorted by name, each change with an
    // explicit visibility flag and no state, so a false flag is sent rather than left out.
    app->SendVisibilityIfChanged({{"b", false}, {"a", true}}, channel);
    const std::vector<tessara::AppAction> sent = Sent();
    ASSERT_EQ(sent.size(), 1U);
    ASSERT_EQ(sent[0].ui_changes_size(), 2);
    EXPECT_EQ(sent[0].ui_changes(0).element_name(), "a");
    EXPECT_TRUE(sent[0].ui_changes(0).has_is_visible());
    EXPECT_TRUE(sent[0].ui_changes(0).is_visible());
    EXPECT_EQ(sent[0].ui_changes(1).element_name(), "b");
    EXPECT_TRUE(sent[0].ui_changes(1).has_is_visible());
    EXPECT_FALSE(sent[0].ui_changes(1).is_visible());
    EXPECT_FALSE(sent[0].ui_changes(1).has_state());
}

}  // namespace
