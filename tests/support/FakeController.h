// A fake robot controller for tests: a real gRPC server on the loopback interface.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tessara.grpc.pb.h"

// A robot controller for tests: a real gRPC server of tessara.Tessara on the
// loopback interface (port chosen by the system) that records what the app
// sends and answers as scripted. Methods it does not serve answer
// UNIMPLEMENTED. Every wait is bounded; the Wait... functions return false
// when their time runs out.
class FakeController {
public:
    // Calls whose answers can be scripted and held back.
    enum class Call { GetTCP, SetProgramVariables, GetProgramVariables, ShowDialog };

    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    // Starts the server; throws std::runtime_error when it cannot listen.
    FakeController();
    // Answers held calls, ends an open stream (UNAVAILABLE) and stops the server.
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    // "127.0.0.1:<port>", usable as a gRPC target.
    std::string Address() const;
    int Port() const;

    // --- The RecieveActions stream ---------------------------------------
    // Queues an event; the open stream writes queued events in order, and a
    // stream opened later receives those still queued.
    void PushEvent(const tessara::Event& event);
    // Shorthands for events of one part.
    void PushUiUpdates(const std::vector<tessara::AppUIElement>& elements);
    void PushFunctionCall(const tessara::AppFunction& function);
    void PushDisconnectRequest(const std::string& reason);
    // Ends the open stream (or the next one to open) with this status once
    // every queued event has been written.
    void EndStream(const grpc::Status& status);

    // While paused, the stream reads no actions: they back up in the
    // transport until the app's writes block, as with a controller that has
    // fallen behind. Resuming reads on, also on a stream opened meanwhile.
    void PauseReading();
    void ResumeReading();

    bool WaitForStreamOpen(std::chrono::milliseconds timeout = kDefaultWait) const;
    // True once a stream was opened and every opened stream has ended.
    bool WaitForStreamClosed(std::chrono::milliseconds timeout = kDefaultWait) const;
    bool WaitForActions(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool WaitForEventsSent(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;

    // Every action received on any stream, in order of arrival.
    std::vector<tessara::AppAction> Actions() const;
    std::size_t EventsSent() const;
    int StreamsOpened() const;

    // --- Scripted calls -----------------------------------------------------
    // Answers given from now on (the defaults: the identity pose, no
    // variables, OK everywhere).
    void AnswerGetTCP(const tessara::Matrix44& pose, const grpc::Status& status = grpc::Status::OK);
    void AnswerSetProgramVariables(const grpc::Status& status);
    // A write of a request naming this variable gets this status instead, for
    // the next `times` such writes (every one while `times` is negative), until
    // AnswerSetProgramVariables clears every such answer.
    void AnswerSetProgramVariable(const std::string& name, const grpc::Status& status, int times = -1);
    void AnswerGetProgramVariables(const std::vector<tessara::ProgramVariable>& variables,
                                   const grpc::Status& status = grpc::Status::OK);
    void AnswerShowDialog(const grpc::Status& status);

    // Requests received, in order of arrival.
    std::vector<tessara::GetTCPRequest> GetTCPRequests() const;
    std::vector<tessara::SetProgramVariablesRequest> SetProgramVariablesRequests() const;
    std::vector<tessara::ProgramVariablesRequest> GetProgramVariablesRequests() const;
    std::vector<tessara::ShowDialogRequest> ShowDialogRequests() const;
    bool WaitForCalls(Call call, std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;

    // While a call kind is held, its calls stay open without an answer until
    // Release, which answers them with the answer scripted at that moment.
    void Hold(Call call);
    void Release(Call call);
    // True once this many calls of the kind are being held.
    bool WaitForHeld(Call call, std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;

private:
    class Service;
    class Stream;
    class VariableWriter;

    using Lock = std::unique_lock<std::mutex>;

    bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) const;
    // Records a call and answers it now, or parks the answer while its kind is held.
    void Arrive(Call call, const std::function<void()>& record, std::function<void()> answer);
    std::size_t CallCountLocked(Call call) const;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // Stream state.
    std::deque<tessara::Event> pendingEvents;
    std::vector<tessara::AppAction> actions;
    std::size_t eventsSent = 0;
    Stream* openStream = nullptr;
    int streamsOpened = 0;
    int streamsClosed = 0;
    bool readingPaused = false;
    bool endRequested = false;
    grpc::Status endStatus;
    bool stopping = false;
    int liveReactors = 0;

    // Scripted answers and recorded requests.
    tessara::Matrix44 tcpAnswer;
    grpc::Status tcpStatus;
    grpc::Status setVariablesStatus;
    struct VariableAnswer {
        grpc::Status status;
        int remaining = -1;
    };
    std::map<std::string, VariableAnswer> variableStatus;
    std::vector<tessara::ProgramVariable> variablesAnswer;
    grpc::Status getVariablesStatus;
    grpc::Status dialogStatus;
    std::vector<tessara::GetTCPRequest> tcpRequests;
    std::vector<tessara::SetProgramVariablesRequest> setVariablesRequests;
    std::vector<tessara::ProgramVariablesRequest> getVariablesRequests;
    std::vector<tessara::ShowDialogRequest> dialogRequests;
    std::set<Call> holding;
    std::map<Call, std::vector<std::function<void()>>> held;

    int port = 0;
    // The service must outlive the server.
    std::unique_ptr<Service> service;
    std::unique_ptr<grpc::Server> server;
};
