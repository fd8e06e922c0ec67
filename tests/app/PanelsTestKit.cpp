// Fixture of the panel and picture-click tests.
#include "tests/app/PanelsTestKit.h"

#include <chrono>
#include <filesystem>

#include "tests/app/Vision2DAppTestKit.h"
#include "tests/support/WaitFor.h"

namespace panels_test {

namespace {

// TakeActions writes its markers to this text element; the app sends each marker like any other UI
// change, so its arrival shows where earlier actions end.
constexpr char kMarkerElement[] = "testMarker";

// The base of every builder, an element carrying only its name. NoState returns it as it is, and
// the probes need exactly such a typeless element.
tessara::AppUIElement Named(const std::string& name)
{
    tessara::AppUIElement element;
    element.set_element_name(name);
    return element;
}

}  // namespace

tessara::AppUIElement Button(const std::string& name, tessara::ButtonState state)
{
    tessara::AppUIElement element = Named(name);
    element.mutable_state()->set_button_state(state);
    return element;
}

tessara::AppUIElement Number(const std::string& name, double value)
{
    tessara::AppUIElement element = Named(name);
    element.mutable_state()->mutable_numberfield_state()->set_current_number(value);
    return element;
}

tessara::AppUIElement Checkbox(const std::string& name, bool checked)
{
    tessara::AppUIElement element = Named(name);
    element.mutable_state()->set_checkbox_state(checked ? tessara::CHECKED : tessara::UNCHECKED);
    return element;
}

tessara::AppUIElement Dropdown(const std::string& name, const std::string& selected)
{
    tessara::AppUIElement element = Named(name);
    element.mutable_state()->mutable_dropdown_state()->set_selected_option(selected);
    return element;
}

tessara::AppUIElement Text(const std::string& name, const std::string& text)
{
    tessara::AppUIElement element = Named(name);
    element.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return element;
}

// The click sits under image_state.clicked_at, with is_clicked holding a ButtonState rather than a
// bool, so a test can also send a click that is not CLICKED.
tessara::AppUIElement Click(double x, double y, tessara::ButtonState clicked, const std::string& name)
{
    tessara::AppUIElement element = Named(name);
    tessara::ImageState::ClickedAt* at = element.mutable_state()->mutable_image_state()->mutable_clicked_at();
    at->set_is_clicked(clicked);
    at->set_x(x);
    at->set_y(y);
    return element;
}

tessara::AppUIElement NoState(const std::string& name) { return Named(name); }

// Walks every change of every action in arrival order and keeps only changes of that name that
// carry a number field. A same-named change with another state is skipped, so the result can be
// shorter than the name's change count.
std::vector<double> NumbersOf(const std::vector<tessara::AppAction>& actions, const std::string& name)
{
    std::vector<double> values;
    for (const tessara::AppAction& action : actions) {
        for (const tessara::AppUIElement& change : action.ui_changes()) {
            if (change.element_name() == name && change.state().has_numberfield_state()) {
                values.push_back(change.state().numberfield_state().current_number());
            }
        }
    }
    return values;
}

std::vector<std::string> TextsOf(const std::vector<tessara::AppAction>& actions, const std::string& name)
{
    std::vector<std::string> texts;
    for (const tessara::AppAction& action : actions) {
        for (const tessara::AppUIElement& change : action.ui_changes()) {
            if (change.element_name() == name && change.state().has_textfield_state()) {
                texts.push_back(change.state().textfield_state().current_text());
            }
        }
    }
    return texts;
}

// Asks the state's oneof case rather than the stored value, so a checkbox change is told apart
// from other state kinds whichever value it carries.
std::vector<bool> CheckboxesOf(const std::vector<tessara::AppAction>& actions, const std::string& name)
{
    std::vector<bool> states;
    for (const tessara::AppAction& action : actions) {
        for (const tessara::AppUIElement& change : action.ui_changes()) {
            if (change.element_name() == name &&
                change.state().state_case() == tessara::AppUIElement::AppUIState::kCheckboxState) {
                states.push_back(change.state().checkbox_state() == tessara::CHECKED);
            }
        }
    }
    return states;
}

// Keeps whole actions, not single changes, and recognises a values batch by the picture-panel
// class selector carrying a dropdown state.
std::vector<tessara::AppAction> ValuesBatches(const std::vector<tessara::AppAction>& actions)
{
    std::vector<tessara::AppAction> batches;
    for (const tessara::AppAction& action : actions) {
        // Only the values batch carries the picture-panel class dropdown.
        const tessara::AppUIElement* selector = ChangeIn(action, "ObjectClassSelectorImages");
        if (selector != nullptr && selector->state().has_dropdown_state()) {
            batches.push_back(action);
        }
    }
    return batches;
}

std::vector<std::string> ChangeNames(const std::vector<tessara::AppAction>& actions)
{
    std::vector<std::string> names;
    for (const tessara::AppAction& action : actions) {
        for (const tessara::AppUIElement& change : action.ui_changes()) {
            names.push_back(change.element_name());
        }
    }
    return names;
}

// Adjusts the SceneSettings members before Start writes them to the settings file: no calibration,
// and the region 100, 50, 200 by 100.
PanelsFixture::PanelsFixture()
{
    calibration.reset();
    region = cv::Rect(100, 50, 200, 100);
}

void PanelsFixture::SetUp()
{
    TempWorkDir::SetUp();
    std::filesystem::create_directories("Data");
    // A uniform grey 640 by 480 picture under ./Data, written next to the red rectangle scene that
    // Start points the task at.
    WritePicture("./Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
    WritePicture(kSimulationPicture, RedRectangleScene());
    log = std::make_unique<LogCapture>();
}

// The order matters: the app goes first, and the controller and log capture it talks to go after
// it. The directory teardown comes last of all.
void PanelsFixture::TearDown()
{
    // The task writes what is pending when it goes, so it goes inside the directory.
    app.reset();
    controller.reset();
    log.reset();
    TempWorkDir::TearDown();
}

// An ASSERT failure here only returns from Start. The settings file comes first because Init reads
// it, and the controller comes before the app because the app connects to its address.
void PanelsFixture::Start(bool withPreview)
{
    Settings().Write("tessara.xml");
    controller = std::make_unique<FakeController>();
    app = std::make_unique<Vision2DApp>(controller->Address());
    app->Connect();
    // Init only runs once the controller sees the stream open, so nothing the task sends can go
    // out before the connection exists.
    ASSERT_TRUE(controller->WaitForStreamOpen());
    app->visionTask.Init(detectorType, "cam", 0, 0, true, kSimulationPicture, "tessara.xml");
    if (withPreview) {
        Refresh();
    } else {
        // Nothing in the app's picture map: the values go out without a preview.
        app->UpdateUI();
    }
    ArmGate();
}

// TakeActions here drains the refresh's own output and discards it, so the next Handle returns
// only the answers to its event.
void PanelsFixture::Refresh()
{
    app->visionTask.EvaluatePicture();
    app->setImages(app->visionTask.CopyPictureMap());
    app->UpdateUI();
    TakeActions();
}

// The first values batch shows that start-up finished. Ageing the gate by two seconds, more than
// its quiet second, then lets the probe through. The actions and log lines up to here are dropped,
// so tests see only their own traffic.
void PanelsFixture::ArmGate()
{
    ASSERT_TRUE(WaitFor([&] { return !ValuesBatches(controller->Actions()).empty(); })) << "no values batch";
    // The gate lets events through once the quiet second after its last reset is over.
    Vision2DAppTestAccess::AgeGate(*app, std::chrono::seconds(2));
    const std::string probe = "armProbe";
    controller->PushUiUpdates({NoState(probe)});
    WaitForProbe(probe);
    TakeActions();
    log->Clear();
}

// A NoState element has no type, so the app logs this unknown-type line for it. Seeing the line
// means the reader got past every event pushed before the probe.
void PanelsFixture::WaitForProbe(const std::string& name)
{
    const std::string line = "Got UI update for UI element '" + name + "' with unknown type";
    ASSERT_TRUE(WaitFor([&] { return log->ErrContains(line); })) << "probe " << name << " not handled";
}

// Probes and markers share one counter, so no name repeats and an old log line can never satisfy a
// newer wait.
std::vector<tessara::AppAction> PanelsFixture::Handle(const std::vector<tessara::AppUIElement>& elements)
{
    controller->PushUiUpdates(elements);
    const std::string probe = "probe" + std::to_string(++probes);
    controller->PushUiUpdates({NoState(probe)});
    WaitForProbe(probe);
    return TakeActions();
}

// consumed marks the first action not yet returned. If the marker never arrives it stays
// unchanged, so the next call scans those actions again.
std::vector<tessara::AppAction> PanelsFixture::TakeActions()
{
    // Sent from here after the reader's actions were queued, so it arrives after them.
    const std::string marker = "mark" + std::to_string(++probes);
    app->SetText(kMarkerElement, marker);
    std::vector<tessara::AppAction> all;
    std::size_t markerIndex = 0;
    const bool arrived = WaitFor([&] {
        all = controller->Actions();
        // Only actions after consumed are searched, so a marker from an earlier call cannot match.
        for (std::size_t i = consumed; i < all.size(); ++i) {
            const std::vector<std::string> texts = TextsOf({all[i]}, kMarkerElement);
            if (!texts.empty() && texts.front() == marker) {
                markerIndex = i;
                return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(arrived) << "marker " << marker << " did not arrive";
    if (!arrived) {
        return {};
    }
    std::vector<tessara::AppAction> taken;
    // The marker's own action is left out, since the loop stops before markerIndex.
    for (std::size_t i = consumed; i < markerIndex; ++i) {
        // What a refresh sends on its own (the preview, the accuracy) may
        // overtake or trail the marker; it is no handler's answer.
        const tessara::AppAction& action = all[i];
        const bool accuracyOnly =
            action.ui_changes_size() == 1 && action.ui_changes(0).element_name() == "AccuracyCameraValue";
        // Refresh output, meaning standalone live-image actions and actions whose only change is
        // AccuracyCameraValue, is dropped wherever it falls among the handler's answers.
        if (!App::AppClient::IsStandaloneLiveImageAction(action) && !accuracyOnly) {
            taken.push_back(action);
        }
    }
    // Moving past the marker means the next call starts right after it and never returns it.
    consumed = markerIndex + 1;
    return taken;
}

}  // namespace panels_test
