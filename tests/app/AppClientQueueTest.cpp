// The outgoing queue's policy, without threads or a controller: which actions
// may wait in the live-picture slot, and in which order the writer takes them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/app/ClientTestKit.h"
#include "app/AppClient.h"
#include "tests/support/TempWorkDir.h"

namespace {

// Reaches the queue directly; the channel is never used.
class QueueProbe : public App::AppClient {
public:
    QueueProbe() : AppClient("Kestrix", "127.0.0.1:1") {}

    // Holds queueMutex around EnqueueLocked, as the threaded client does; the copy is what gets
    // moved in, so the caller's action stays intact.
    void Put(const tessara::AppAction& action)
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        tessara::AppAction copy(action);
        EnqueueLocked(std::move(copy));
    }

    // Same locking for TakeNextLocked; a false result means nothing is waiting and becomes
    // std::nullopt.
    std::optional<tessara::AppAction> Take()
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        tessara::AppAction next;
        if (!TakeNextLocked(next)) {
            return std::nullopt;
        }
        return next;
    }
};

void AddText(tessara::AppAction& action, const std::string& name, const std::string& text = "x")
{
    tessara::AppUIElement& element = *action.add_ui_changes();
    element.set_element_name(name);
    element.mutable_state()->mutable_textfield_state()->set_current_text(text);
}

// The picture element carries image data and size but no text state and no encoding.
void AddPicture(tessara::AppAction& action)
{
    tessara::AppUIElement& element = *action.add_ui_changes();
    element.set_element_name("shownImage");
    tessara::ImageState_ImageData& image = *element.mutable_state()->mutable_image_state()->mutable_image_data();
    image.set_data(std::string("\xFF\xD8\xFF\xD9", 4));
    image.set_width(640);
    image.set_height(480);
}

// A live picture carries its tag in a class overview row, a queued action in a text field.
tessara::AppAction LivePicture(const std::string& tag)
{
    tessara::AppAction action;
    AddPicture(action);
    AddText(action, "ClassOverviewRow1", tag);
    return action;
}

// Carries no picture, so it never counts as a live picture and always goes through the ordinary
// queue.
tessara::AppAction Queued(const std::string& tag)
{
    tessara::AppAction action;
    AddText(action, "StatusValue", tag);
    return action;
}

// The tag element is added last in both LivePicture and Queued, so the last UI element's text is
// the tag.
std::string TagOf(const tessara::AppAction& action)
{
    return action.ui_changes(action.ui_changes_size() - 1).state().textfield_state().current_text();
}

class AppClientQueueTest : public TempWorkDir {};

// Script: "+X" queues an ordinary action X, "*X" a live picture X, ">" lets
// the writer take the next action; the result lists what it took, "-" for nothing.
struct QueueCase {
    const char* name;
    const char* script;
    const char* taken;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class QueueOrderTest : public AppClientQueueTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueOrderTest, WriterTakesActionsInPolicyOrder)
{
    QueueProbe client;
    std::istringstream script(GetParam().script);
    std::vector<std::string> taken;
    // Tokens are split on whitespace and the first character picks the step; any token starting
    // with neither '+' nor '*' counts as a take.
    for (std::string token; script >> token;) {
        if (token[0] == '+') {
            client.Put(Queued(token.substr(1)));
        } else if (token[0] == '*') {
            client.Put(LivePicture(token.substr(1)));
        } else {
            const std::optional<tessara::AppAction> next = client.Take();
            // "-" records a take that found nothing waiting.
            taken.push_back(next ? TagOf(*next) : "-");
        }
    }
    // Joined with single spaces so it can be compared directly with the case's taken string.
    std::string joined;
    for (const std::string& tag : taken) {
        joined += (joined.empty() ? "" : " ") + tag;
    }
    EXPECT_EQ(joined, GetParam().taken);
}

// Only one picture waits at a time, so "*L1 *L2 > >" gives "L2 -". Otherwise the writer alternates
// between picture slot and queue: "+A > +B +C *L1 > > >" gives "A L1 B C", because after A came
// from the queue the picture goes next even though B and C waited longer. In the last case L1 is
// written, L2 arrives while A waits, and alternation gives A, L2, then B.
INSTANTIATE_TEST_SUITE_P(
    Policy, QueueOrderTest,
    ::testing::Values(QueueCase{"NothingWaiting", ">", "-"}, QueueCase{"FifoKeepsOrder", "+A +B +C > > > >", "A B C -"},
                      QueueCase{"NewerPictureReplacesWaitingOne", "*L1 *L2 > >", "L2 -"},
                      QueueCase{"PictureOnlyEachWritten", "*L1 > *L2 >", "L1 L2"},
                      // Last written came from the queue (start state): picture first, then alternate.
                      QueueCase{"AlternatesStartingWithPicture", "+A +B *L1 > > *L2 > >", "L1 A L2 B"},
                      QueueCase{"AlternatesAfterPicture", "*L0 > +A +B *L1 > > >", "L0 A L1 B"},
                      QueueCase{"PictureNeverWaitsBehindTwo", "+A > +B +C *L1 > > >", "A L1 B C"},
                      QueueCase{"ReplacedPictureNeverWritten", "+A +B *L1 > *L2 > > >", "L1 A L2 B"}),
    CaseName());

// Which actions count as a standalone live picture.
struct ClassifierCase {
    const char* name;
    std::function<tessara::AppAction()> build;
    bool live;
};

// Printed as its name in test output, not as a byte dump.
void PrintTo(const ClassifierCase& c, std::ostream* os) { *os << c.name; }

class LivePictureClassifierTest : public AppClientQueueTest, public ::testing::WithParamInterface<ClassifierCase> {};

TEST_P(LivePictureClassifierTest, ClassifiesAction)
{
    // The classifier is static, so it runs without a client instance.
    EXPECT_EQ(App::AppClient::IsStandaloneLiveImageAction(GetParam().build()), GetParam().live);
}

// An action counts as a standalone live picture only if it has at least one picture and otherwise
// only class overview elements; a request for UI state, a done or failed report, or a variable
// makes it ordinary.
INSTANTIATE_TEST_SUITE_P(
    Cases, LivePictureClassifierTest,
    ::testing::Values(ClassifierCase{"Empty", [] { return tessara::AppAction(); }, false},
                      ClassifierCase{"PictureAlone",
                                     [] {
                                         tessara::AppAction a;
                                         AddPicture(a);
                                         return a;
                                     },
                                     true},
                      ClassifierCase{"TwoPictures",
                                     [] {
                                         tessara::AppAction a;
                                         AddPicture(a);
                                         AddPicture(a);
                                         return a;
                                     },
                                     true},
                      ClassifierCase{"PictureWithOverviewElements",
                                     [] {
                                         tessara::AppAction a;
                                         AddText(a, "ClassOverviewRow3");
                                         AddPicture(a);
                                         a.add_ui_changes()->set_element_name("checkboxClassEnabled");
                                         AddText(a, "SelectedClassImageStatusValue");
                                         return a;
                                     },
                                     true},
                      ClassifierCase{"PictureWithOtherElement",
                                     [] {
                                         tessara::AppAction a = LivePicture("r");
                                         tessara::AppUIElement& e = *a.add_ui_changes();
                                         e.set_element_name("ContrastValue");
                                         e.mutable_state()->mutable_numberfield_state()->set_current_number(1.5);
                                         return a;
                                     },
                                     false},
                      ClassifierCase{"OtherElementBeforePicture",
                                     [] {
                                         tessara::AppAction a;
                                         // A name that merely contains ClassOverviewRow after
                                         // other characters is not accepted.
                                         AddText(a, "XClassOverviewRow1");
                                         AddPicture(a);
                                         return a;
                                     },
                                     false},
                      ClassifierCase{"PictureRequestingUiState",
                                     [] {
                                         tessara::AppAction a = LivePicture("r");
                                         a.add_request_ui_state("picture");
                                         return a;
                                     },
                                     false},
                      ClassifierCase{"OverviewWithoutPicture",
                                     [] {
                                         tessara::AppAction a;
                                         a.add_ui_changes()->set_element_name("checkboxClassEnabled");
                                         AddText(a, "ClassOverviewRow2");
                                         return a;
                                     },
                                     false},
                      ClassifierCase{"ShownImageAsText",
                                     [] {
                                         tessara::AppAction a;
                                         AddText(a, "shownImage");
                                         return a;
                                     },
                                     false},
                      ClassifierCase{"ShownImageWithoutState",
                                     [] {
                                         tessara::AppAction a;
                                         AddPicture(a);
                                         // A second shownImage element without a state makes the
                                         // whole action ordinary, even next to a real picture.
                                         a.add_ui_changes()->set_element_name("shownImage");
                                         return a;
                                     },
                                     false},
                      // Reports and variables must reach the controller, so they may not be replaced.
                      ClassifierCase{"PictureWithDoneReport",
                                     [] {
                                         tessara::AppAction a = LivePicture("r");
                                         a.add_done_functions(7);
                                         return a;
                                     },
                                     false},
                      ClassifierCase{"PictureWithFailedReport",
                                     [] {
                                         tessara::AppAction a = LivePicture("r");
                                         a.add_failed_functions()->set_call_id(7);
                                         return a;
                                     },
                                     false},
                      ClassifierCase{"PictureWithVariable",
                                     [] {
                                         tessara::AppAction a = LivePicture("r");
                                         a.add_set_variables()->set_name("v");
                                         return a;
                                     },
                                     false}),
    CaseName());

TEST_F(AppClientQueueTest, ReportWithPictureIsNeverReplaced)
{
    QueueProbe client;
    tessara::AppAction report = LivePicture("report");
    report.add_done_functions(42);
    // The done report makes this picture an ordinary action, so it waits in the queue and cannot
    // be replaced by the live pictures that follow.
    client.Put(report);
    client.Put(LivePicture("L1"));
    client.Put(LivePicture("L2"));

    std::vector<std::string> taken;
    // Takes until nothing is left. L2 replaces L1 and is taken before the report, since a picture
    // goes first in the start state.
    while (std::optional<tessara::AppAction> next = client.Take()) {
        taken.push_back(TagOf(*next));
        if (TagOf(*next) == "report") {
            // The done report arrives intact with its single call id.
            ASSERT_EQ(next->done_functions_size(), 1);
            EXPECT_EQ(next->done_functions(0), 42);
        }
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"L2", "report"}));
}

}  // namespace
