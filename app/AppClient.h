// The client of the controller's app service: connection, stream threads, action queue and calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include "app/CallContextRegistry.h"
#include "app/NumberVariable.h"
#include "app/PositionVariable.h"
#include "app/ProgramVariable.h"
#include "datatypes/Matrix44.h"
#include "tessara.grpc.pb.h"
#include "tessara.pb.h"

namespace App {

// The connection of one app to the controller's app service: one stub on one
// plaintext channel, the long-lived RecieveActions stream, an outgoing queue
// with a one-slot shelf for the newest live picture, a reader thread that runs
// the handlers and a writer thread that alone writes to the stream.
//
// Calling order: construct, Connect once, then SendAction and the client
// operations from any thread, finally Disconnect (directly or through the
// destructor). Disconnect must not run on the reader or writer thread.
class AppClient {
public:
    AppClient(const std::string& appName, const std::string& target);
    // A derived class disconnects in its own destructor before it destroys
    // anything its handlers use.
    virtual ~AppClient();

    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;

    void Connect();
    void Disconnect();

    // Queues a copy of the action for the writer; dropped while stopped or not
    // connected. True when it was queued.
    bool SendAction(const tessara::AppAction& action);

    // An action whose UI changes are one or more "shownImage" pictures plus at
    // most class-overview elements, with no UI-state request and no reports or
    // variables. Only such actions may be replaced by a newer one unwritten.
    static bool IsStandaloneLiveImageAction(const tessara::AppAction& action);

    // Test seam: the clock the writer times its writes on and runs the
    // slow-write line's interval on, in nanoseconds (monotonic); null restores
    // the steady clock. Its own, so a test that moves the log intervals' clock
    // cannot make a write look slow. Returns the previous replacement.
    using WriteClock = long long (*)();
    static WriteClock SetWriteClock(WriteClock clock);

    // UI changes and reports, each sent as one action.
    void SendFunctionDone(long long callId);
    void SendFunctionFailed(long long callId, const std::string& reason);
    void RequestUIElementState(const std::string& elementName);
    void RequestUIElementStates(const std::unordered_set<std::string>& elementNames);
    void SetUIVisibility(const std::string& elementName, bool visible);
    void SetUIVisibility(const std::unordered_map<std::string, bool>& visibility);
    void SetCheckboxState(const std::string& elementName, bool checked);
    void SetDropDownState(const std::string& elementName, const std::string& selected);
    void SetDropDownState(const std::string& elementName, const std::string& selected,
                          const std::list<std::string>& options);
    void SetText(const std::string& elementName, const std::string& text);
    // Sends the value rounded to two decimals, halves away from zero.
    void SetNumber(const std::string& elementName, double value);
    void SetImage(const std::string& elementName, unsigned width, unsigned height, const unsigned char* data,
                  unsigned length, tessara::ImageState_ImageData_ImageEncoding encoding);

    // Blocking calls outside the stream, each on a context of its own. While
    // the stop flag is set they throw "not connected" before sending anything
    // (the dialog does nothing instead).
    void ShowMessageDialog(tessara::ShowDialogRequest_DialogType type, const std::string& title,
                           const std::string& message);
    DataTypes::Matrix44 GetTcp();
    std::map<std::string, std::shared_ptr<DataTypes::ProgramVariable>> GetProgramVariables(
        const std::unordered_set<std::string>& names);
    std::shared_ptr<DataTypes::ProgramVariable> GetProgramVariable(const std::string& name);
    std::shared_ptr<DataTypes::NumberVariable> GetNumberVariable(const std::string& name);
    std::shared_ptr<DataTypes::PositionVariable> GetPositionVariable(const std::string& name);
    void SetNumberVariable(const std::string& name, double value);
    void SetPositionVariable(const std::string& name, double joint1, double joint2, double joint3, double joint4,
                             double joint5, double joint6, double external1, double external2, double external3);
    void SetPositionVariable(const std::string& name, DataTypes::Matrix44 pose, double external1, double external2,
                             double external3);
    void SetPositionVariable(const std::string& name, DataTypes::Matrix44 pose, double joint1, double joint2,
                             double joint3, double joint4, double joint5, double joint6, double external1,
                             double external2, double external3);

protected:
    // Hooks, run on the reader thread; empty here.
    virtual void AppFunctionHandler(const tessara::AppFunction& function);
    // The pointers are valid only during the call.
    virtual void UiUpdateHandler(const std::map<std::string, const tessara::AppUIElement*>& updates);

    void ActionsWriterThread();
    void EventReaderThread();

    // The queue's policy, to be called with queueMutex held: put an action into
    // the slot or the FIFO, and take the one the writer sends next (false when
    // nothing waits).
    void EnqueueLocked(tessara::AppAction&& action);
    bool TakeNextLocked(tessara::AppAction& next);

    std::unique_ptr<tessara::Tessara::Stub> stub;
    std::string appName;
    std::deque<tessara::AppAction> actionQueue;
    std::optional<tessara::AppAction> pendingLiveImageAction;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    bool lastActionWasLiveImage = false;

public:
    // Set once and never cleared; the main loop ends when it sees it.
    std::atomic<bool> stopRequested{false};

protected:
    std::recursive_mutex connectionMutex;
    std::thread readerThread;
    std::thread writerThread;
    // Accessed with the atomic shared_ptr functions: senders test it while
    // Connect and Disconnect replace it.
    std::shared_ptr<grpc::ClientReaderWriter<tessara::AppAction, tessara::Event>> actionStream;
    grpc::ClientContext streamContext;
    // Contexts of the blocking calls in flight, cancelled by Disconnect.
    CallContextRegistry callContexts;
    // Set by the reader when the stream ended under it.
    std::atomic<bool> streamReadFailed{false};

private:
    // Sets the stop flag and wakes every waiter of the queue.
    void RequestStop();
    void WakeWriter();
    bool IsStreamOpen() const;
    // Throws "not connected" while the stop flag is set.
    void RequireNotStopped() const;
    void SetProgramVariable(const tessara::ProgramVariable& variable);
};

}  // namespace App
