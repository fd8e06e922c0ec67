// Test kit of the connection tests: a recording client and text elements.
#pragma once

// Shared pieces of the connection tests: a client whose hooks record what the
// reader thread hands them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppClient.h"
#include "tests/support/WaitFor.h"

namespace client_test {

// Records every hook call as one line: "ui name=kind,..." or "fn name id".
// Optional behaviour of the hooks is set before Connect.
class RecordingClient : public App::AppClient {
public:
    explicit RecordingClient(const std::string& target) : AppClient("Kestrix", target) {}
    ~RecordingClient() override { Disconnect(); }

    std::function<void(const std::map<std::string, const tessara::AppUIElement*>&)> onUi;
    std::function<void(const tessara::AppFunction&)> onFunction;

    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    bool Stopped() const { return stopRequested; }

    std::size_t Waiting()
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        return actionQueue.size() + (pendingLiveImageAction ? 1 : 0);
    }

protected:
    void UiUpdateHandler(const std::map<std::string, const tessara::AppUIElement*>& updates) override
    {
        std::string line = "ui";
        for (const auto& [name, element] : updates) {
            line += " " + name + "=" + element->state().textfield_state().current_text();
        }
        Record(line);
        if (onUi) {
            onUi(updates);
        }
    }

    void AppFunctionHandler(const tessara::AppFunction& function) override
    {
        Record("fn " + function.name() + " " + std::to_string(function.call_id()));
        if (onFunction) {
            onFunction(function);
        }
    }

private:
    void Record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(line);
    }

    mutable std::mutex mutex;
    std::vector<std::string> calls;
};

inline tessara::AppUIElement TextElement(const std::string& name, const std::string& text)
{
    tessara::AppUIElement element;
    element.set_element_name(name);
    element.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return element;
}

}  // namespace client_test
