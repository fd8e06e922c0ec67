// Tests of the UI event gate: the quiet second, arming after published values, the controller's full panel state.
#include "app/Vision2DApp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TempWorkDir.h"
#include "tests/app/Vision2DAppTestKit.h"

namespace {

using Access = Vision2DAppTestAccess;
using Decision = Vision2DApp::UiGateDecision;
using namespace std::chrono_literals;

// The log capture is created before the app so the constructor's output is recorded. The app is
// given an address with no listener, and the gate works without a connection.
class Vision2DAppGateTest : public TempWorkDir {
protected:
    void SetUp() override
    {
        TempWorkDir::SetUp();
        log = std::make_unique<LogCapture>();
        // Nothing listens there; the gate needs no connection.
        app = std::make_unique<Vision2DApp>("127.0.0.1:1");
    }
    void TearDown() override
    {
        app.reset();
        log.reset();
        TempWorkDir::TearDown();
    }

    // All elements are pushed into the vector before the map takes their addresses. Pushing later
    // could move them and leave the pointers dangling.
    Decision Event(const std::vector<std::string>& names)
    {
        std::vector<tessara::AppUIElement> elements;
        for (const std::string& name : names) {
            elements.push_back(app_test::Element(name));
        }
        Vision2DApp::UiElements map;
        for (const tessara::AppUIElement& element : elements) {
            map[element.element_name()] = &element;
        }
        return Access::Gate(*app, map);
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Vision2DApp> app;
};

TEST_F(Vision2DAppGateTest, ConstructionLeavesTheGateClosedAndPrintsItsLine)
{
    // A new app is neither armed nor published, holds four robot points, shows the overview
    // picture and reset its gate moments ago.
    EXPECT_FALSE(Access::Armed(*app));
    EXPECT_FALSE(Access::Published(*app));
    EXPECT_EQ(Access::RobotPointCount(*app), 4U);
    EXPECT_EQ(Access::SelectedPicture(*app), "overview");
    EXPECT_TRUE(log->OutContains("Vision2DApp initialisiert\n"));
    EXPECT_LE(std::chrono::steady_clock::now() - Access::LastReset(*app), 10s);
}

// age is how far back the gate's last reset is moved. armedAfter and resetMoves are the expected
// effects of one event.
struct DisarmedCase {
    const char* name;
    std::chrono::milliseconds age;
    bool published;
    Decision decision;
    bool armedAfter;
    bool resetMoves;
};

TEST_F(Vision2DAppGateTest, DisarmedEvents)
{
    // Under one second after the reset every event is dropped. After it only picture clicks pass.
    // The gate arms only if values were published; otherwise the reset time moves and the quiet
    // second starts over.
    const std::vector<DisarmedCase> cases = {
        {"0.5 s after the reset", 500ms, true, Decision::Drop, false, false},
        {"1.5 s, values not published", 1500ms, false, Decision::PictureClicksOnly, false, true},
        {"1.5 s, values published", 1500ms, true, Decision::PictureClicksOnly, true, false},
    };
    for (const DisarmedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Armed and published are set again for each case, since the previous case may have
        // changed them.
        Access::Armed(*app) = false;
        Access::Published(*app) = c.published;
        Access::AgeGate(*app, c.age);
        const auto before = Access::LastReset(*app);
        EXPECT_EQ(Event({"buttonAddColor"}), c.decision);
        EXPECT_EQ(Access::Armed(*app), c.armedAfter);
        EXPECT_EQ(Access::LastReset(*app) != before, c.resetMoves);
        EXPECT_EQ(Access::Published(*app), c.published);
    }
}

TEST_F(Vision2DAppGateTest, AFullPanelStateWhileDisarmedIsLikeAnyOtherEvent)
{
    // While disarmed, the three panel names get no special handling and arm the gate like a button
    // would.
    Access::Published(*app) = true;
    Access::AgeGate(*app, 1500ms);
    EXPECT_EQ(Event({"CameraFps", "PortID", "CameraQualityProfile"}), Decision::PictureClicksOnly);
    EXPECT_TRUE(Access::Armed(*app));
    EXPECT_TRUE(Access::Published(*app));
}

struct ArmedCase {
    const char* name;
    std::vector<std::string> names;
    Decision decision;
};

TEST_F(Vision2DAppGateTest, ArmedEvents)
{
    // When armed, CameraFps together with PortID or with CameraQualityProfile counts as a full
    // panel state. PortID alone or a button passes to clicks and panels.
    const std::vector<ArmedCase> cases = {
        {"PortID alone", {"PortID"}, Decision::PictureClicksAndPanels},
        {"a button", {"buttonAddColor"}, Decision::PictureClicksAndPanels},
        {"CameraFps and PortID", {"CameraFps", "PortID"}, Decision::FullPanelState},
        {"quality and frame rate", {"CameraQualityProfile", "CameraFps", "Name"}, Decision::FullPanelState},
        {"all three", {"CameraQualityProfile", "CameraFps", "PortID"}, Decision::FullPanelState},
    };
    for (const ArmedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Access::Armed(*app) = true;
        Access::Published(*app) = true;
        // An age of one hour lets a moved reset show up as being less than a minute old.
        Access::AgeGate(*app, 1h);
        const Decision decision = Event(c.names);
        EXPECT_EQ(decision, c.decision);
        const bool full = c.decision == Decision::FullPanelState;
        // A full panel state disarms the gate, clears published and moves the reset. Any other
        // armed event leaves all three as they were.
        EXPECT_EQ(Access::Armed(*app), !full);
        EXPECT_EQ(Access::Published(*app), !full);
        EXPECT_EQ(std::chrono::steady_clock::now() - Access::LastReset(*app) < 1min, full);
    }
}

TEST_F(Vision2DAppGateTest, TheFirstEventAfterTheQuietSecondReachesTheClicksAndTheNextOneThePanels)
{
    // Unpublished: the first event after the quiet second reaches the clicks and moves the reset,
    // so the next one is dropped. Published: the first arms the gate and the second reaches the
    // panels.
    Access::AgeGate(*app, 1500ms);
    EXPECT_EQ(Event({"buttonAddColor"}), Decision::PictureClicksOnly);  // not yet published: reset moves
    EXPECT_EQ(Event({"buttonAddColor"}), Decision::Drop);
    Access::Published(*app) = true;
    Access::AgeGate(*app, 1500ms);
    EXPECT_EQ(Event({"buttonAddColor"}), Decision::PictureClicksOnly);
    EXPECT_EQ(Event({"buttonAddColor"}), Decision::PictureClicksAndPanels);
    // After the controller's full state the gate closes for a second again.
    EXPECT_EQ(Event({"PortID", "CameraFps"}), Decision::FullPanelState);
    EXPECT_EQ(Event({"buttonAddColor"}), Decision::Drop);
}

}  // namespace
