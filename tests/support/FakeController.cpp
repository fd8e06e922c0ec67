// A fake robot controller for tests: the served calls, the stream and the scripted answers.
#include "tests/support/FakeController.h"

#include <stdexcept>
#include <utility>

namespace {
// This bounds both the server's shutdown deadline and the destructor's final wait for reactors.
constexpr std::chrono::seconds kShutdownGrace{2};

// Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix stored as 16 values. This is the
// default GetTCP answer.
tessara::Matrix44 IdentityPose()
{
    tessara::Matrix44 pose;
    for (int i = 0; i < 16; ++i) {
        pose.add_data(i % 5 == 0 ? 1.0 : 0.0);
    }
    return pose;
}
}  // namespace

// One RecieveActions call. Its decisions are taken under the controller's
// mutex; the gRPC operation they lead to runs after the mutex is released.
// A decided write or finish keeps the call alive until it is performed,
// because no one else may finish the call meanwhile.
class FakeController::Stream final : public grpc::ServerBidiReactor<tessara::AppAction, tessara::Event> {
public:
    // A decision taken under the mutex and carried out by Perform once the lock is released.
    struct Step {
        enum class Kind { Nothing, Write, Finish } kind = Kind::Nothing;
        grpc::Status status;
    };

    explicit Stream(FakeController& owner) : owner(owner) {}

    // Starts the next read unless one is running, reading is paused or the
    // call is ending. Caller holds owner.mutex: a read must never be started
    // after Finish.
    void ReadOnLocked()
    {
        // The `reading` flag keeps at most one read outstanding. After a failed read, `readClosed`
        // stops any further reads.
        if (reading || readClosed || finishing || owner.readingPaused) {
            return;
        }
        reading = true;
        StartRead(&incoming);
    }

    // Caller holds owner.mutex.
    Step NextStepLocked()
    {
        Step step;
        // While a write is running or the call is finishing, nothing more is decided; OnWriteDone
        // decides again once the write ends.
        if (writing || finishing) {
            return step;
        }
        // Cancelling or stopping wins over pending events. The status is CANCELLED when cancelled,
        // otherwise UNAVAILABLE.
        if (cancelled || owner.stopping) {
            finishing = true;
            step.kind = Step::Kind::Finish;
            step.status =
                cancelled ? grpc::Status::CANCELLED : grpc::Status(grpc::StatusCode::UNAVAILABLE, "controller stopped");
        } else if (owner.openStream == this && !owner.pendingEvents.empty()) {
            // `outgoing` holds the message until OnWriteDone, since the write refers to it.
            outgoing = std::move(owner.pendingEvents.front());
            owner.pendingEvents.pop_front();
            writing = true;
            step.kind = Step::Kind::Write;
        } else if (owner.openStream == this && owner.endRequested) {
            owner.endRequested = false;
            finishing = true;
            step.kind = Step::Kind::Finish;
            step.status = owner.endStatus;
        }
        return step;
    }

    void Perform(const Step& step)
    {
        if (step.kind == Step::Kind::Write) {
            StartWrite(&outgoing);
        } else if (step.kind == Step::Kind::Finish) {
            Finish(step.status);
        }
    }

    void OnReadDone(bool ok) override
    {
        {
            Lock lock(owner.mutex);
            reading = false;
            if (ok) {
                // Actions are stored in arrival order, and the next read starts at once unless
                // reading is paused.
                owner.actions.push_back(incoming);
                ReadOnLocked();
            } else {
                readClosed = true;  // the app closed its side, or the call ended
            }
        }
        // The notify comes after the lock is released; WaitUntil callers then re-check their
        // conditions under the mutex.
        owner.changed.notify_all();
    }

    void OnWriteDone(bool ok) override
    {
        Step step;
        {
            Lock lock(owner.mutex);
            writing = false;
            if (ok) {
                // Only writes that succeed are counted.
                ++owner.eventsSent;
            } else {
                cancelled = true;  // the call is broken; nothing more can be written
            }
            // Each finished write decides the next step, which chains the queued events out one at
            // a time and then any requested end.
            step = NextStepLocked();
        }
        owner.changed.notify_all();
        Perform(step);
    }

    void OnCancel() override
    {
        Step step;
        {
            Lock lock(owner.mutex);
            // If a write is in flight, nothing is decided here; the finish is decided when that
            // write completes in OnWriteDone.
            cancelled = true;
            step = NextStepLocked();
        }
        Perform(step);
    }

    void OnDone() override
    {
        {
            Lock lock(owner.mutex);
            // A newer stream may already be the open one and must stay registered.
            if (owner.openStream == this) {
                owner.openStream = nullptr;
            }
            ++owner.streamsClosed;
            // This balances the increment in RecieveActions, and the destructor waits for the
            // count to reach zero.
            --owner.liveReactors;
        }
        owner.changed.notify_all();
        // `delete this` is the last step; nothing after it touches a member.
        delete this;
    }

private:
    FakeController& owner;
    tessara::AppAction incoming;
    tessara::Event outgoing;
    bool writing = false;
    bool finishing = false;
    bool cancelled = false;
    bool reading = false;
    bool readClosed = false;
};

// One GetProgramVariables call: writes the scripted variables, then finishes.
class FakeController::VariableWriter final : public grpc::ServerWriteReactor<tessara::ProgramVariable> {
public:
    explicit VariableWriter(FakeController& owner) : owner(owner) {}

    void Start()
    {
        {
            Lock lock(owner.mutex);
            // The script is copied at start, so changing it later does not affect a call that is
            // already answering.
            variables = owner.variablesAnswer;
            status = owner.getVariablesStatus;
        }
        Next();
    }

    void OnWriteDone(bool ok) override
    {
        if (!ok) {
            // A broken write ends the call with CANCELLED instead of the scripted status.
            Finish(grpc::Status::CANCELLED);
            return;
        }
        Next();
    }

    void OnDone() override
    {
        {
            Lock lock(owner.mutex);
            // This balances the increment in GetProgramVariables.
            --owner.liveReactors;
        }
        owner.changed.notify_all();
        delete this;
    }

private:
    void Next()
    {
        // One variable is written per completed write. With two variables the order is write 0,
        // write 1, then Finish with the scripted status; an empty list finishes at once.
        if (next < variables.size()) {
            StartWrite(&variables[next++]);
        } else {
            Finish(status);
        }
    }

    FakeController& owner;
    std::vector<tessara::ProgramVariable> variables;
    std::size_t next = 0;
    grpc::Status status;
};

class FakeController::Service final : public tessara::Tessara::CallbackService {
public:
    explicit Service(FakeController& owner) : owner(owner) {}

    grpc::ServerBidiReactor<tessara::AppAction, tessara::Event>* RecieveActions(
        grpc::CallbackServerContext* /*context*/) override
    {
        // The new stream replaces any earlier one as openStream; an earlier stream lives on until
        // its own OnDone.
        auto* stream = new Stream(owner);
        Stream::Step step;
        {
            Lock lock(owner.mutex);
            owner.openStream = stream;
            ++owner.streamsOpened;
            ++owner.liveReactors;
            // Reading starts right away, and queued events or a pending end are decided at once,
            // so anything pushed before the app connected is sent now.
            stream->ReadOnLocked();
            step = stream->NextStepLocked();
        }
        owner.changed.notify_all();
        stream->Perform(step);
        return stream;
    }

    grpc::ServerUnaryReactor* GetTCP(grpc::CallbackServerContext* context, const tessara::GetTCPRequest* request,
                                     tessara::Matrix44* response) override
    {
        FakeController& o = owner;
        return Unary(context, Call::GetTCP, request, &FakeController::tcpRequests, &FakeController::tcpStatus,
                     [&o, response] { *response = o.tcpAnswer; });
    }

    grpc::ServerUnaryReactor* SetProgramVariables(grpc::CallbackServerContext* context,
                                                  const tessara::SetProgramVariablesRequest* request,
                                                  tessara::SetProgramVariablesResponse* /*response*/) override
    {
        auto* reactor = context->DefaultReactor();
        FakeController& o = owner;
        o.Arrive(
            Call::SetProgramVariables, [&o, request] { o.setVariablesRequests.push_back(*request); },
            [&o, reactor, request] {
                grpc::Status answer;
                {
                    Lock lock(o.mutex);
                    answer = o.setVariablesStatus;
                    // A per-variable script overrides the overall status, and the first variable
                    // in request order with uses left decides. Only positive counts are lowered,
                    // so a negative count never runs out. With times 2, the first two requests
                    // naming that variable get its status and the third gets setVariablesStatus.
                    for (const tessara::ProgramVariable& variable : request->variables()) {
                        auto it = o.variableStatus.find(variable.name());
                        if (it != o.variableStatus.end() && it->second.remaining != 0) {
                            answer = it->second.status;
                            if (it->second.remaining > 0) {
                                --it->second.remaining;
                            }
                            break;
                        }
                    }
                }
                reactor->Finish(answer);
            });
        return reactor;
    }

    grpc::ServerWriteReactor<tessara::ProgramVariable>* GetProgramVariables(
        grpc::CallbackServerContext* /*context*/, const tessara::ProgramVariablesRequest* request) override
    {
        // The count goes up before Arrive, because the answer may run and finish the call, and so
        // reach OnDone, before Arrive returns.
        auto* writer = new VariableWriter(owner);
        FakeController& o = owner;
        {
            Lock lock(o.mutex);
            ++o.liveReactors;
        }
        o.Arrive(
            Call::GetProgramVariables, [&o, request] { o.getVariablesRequests.push_back(*request); },
            [writer] { writer->Start(); });
        return writer;
    }

    grpc::ServerUnaryReactor* ShowDialog(grpc::CallbackServerContext* context,
                                         const tessara::ShowDialogRequest* request,
                                         tessara::ShowDialogResponse* /*response*/) override
    {
        // No fill is given, so the response stays empty and only the status is scripted.
        return Unary(context, Call::ShowDialog, request, &FakeController::dialogRequests,
                     &FakeController::dialogStatus);
    }

private:
    // Records the request and finishes the call with the scripted status;
    // `fill` writes the scripted answer first, under the controller's mutex.
    template <class Request>
    grpc::ServerUnaryReactor* Unary(grpc::CallbackServerContext* context, Call call, const Request* request,
                                    std::vector<Request> FakeController::*requests,
                                    grpc::Status FakeController::*status, std::function<void()> fill = {})
    {
        // The status is read when the answer runs, not when the call arrives, so a held call gets
        // the status in force at the time of Release.
        auto* reactor = context->DefaultReactor();
        FakeController& o = owner;
        o.Arrive(
            call, [&o, request, requests] { (o.*requests).push_back(*request); },
            [&o, reactor, status, fill] {
                grpc::Status answer;
                {
                    Lock lock(o.mutex);
                    if (fill) {
                        // `fill` runs under the mutex so it reads the scripted answer consistently
                        // with other script calls.
                        fill();
                    }
                    answer = o.*status;
                }
                reactor->Finish(answer);
            });
        return reactor;
    }

    FakeController& owner;
};

// tcpAnswer is set before the server starts, so the first GetTCP already gets the identity pose.
FakeController::FakeController() : tcpAnswer(IdentityPose()), service(std::make_unique<Service>(*this))
{
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port, which gRPC writes into `port` on BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
    // `port` stays 0 when binding failed.
    if (!server || port == 0) {
        throw std::runtime_error("FakeController: could not listen on 127.0.0.1");
    }
}

FakeController::~FakeController()
{
    std::vector<std::function<void()>> answers;
    Stream* stream = nullptr;
    Stream::Step step;
    {
        Lock lock(mutex);
        // Once `stopping` is set, Arrive no longer holds calls and NextStepLocked finishes the
        // open stream with UNAVAILABLE.
        stopping = true;
        holding.clear();
        for (auto& entry : held) {
            for (auto& answer : entry.second) {
                answers.push_back(std::move(answer));
            }
        }
        held.clear();
        stream = openStream;
        if (stream != nullptr) {
            step = stream->NextStepLocked();
        }
    }
    // Held answers take the mutex themselves, so they must run after it is released.
    for (auto& answer : answers) {
        answer();
    }
    // Only a decided step keeps the stream alive once the mutex is released.
    if (step.kind != Stream::Step::Kind::Nothing) {
        stream->Perform(step);
    }
    // Calls still running after the grace time are cancelled by gRPC.
    server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
    // The final wait lets every reactor's OnDone run before the members it touches are destroyed.
    server->Wait();
    Lock lock(mutex);
    changed.wait_for(lock, kShutdownGrace, [this] { return liveReactors == 0; });
}

std::string FakeController::Address() const { return "127.0.0.1:" + std::to_string(port); }

int FakeController::Port() const { return port; }

void FakeController::PushEvent(const tessara::Event& event)
{
    Stream* stream = nullptr;
    Stream::Step step;
    {
        Lock lock(mutex);
        // The event is queued even when no stream is open; the next stream that opens writes it
        // first.
        pendingEvents.push_back(event);
        stream = openStream;
        if (stream != nullptr) {
            // While a write is in flight nothing is decided, and the event goes out from
            // OnWriteDone instead.
            step = stream->NextStepLocked();
        }
    }
    // Only a decided step keeps the stream alive once the mutex is released.
    if (step.kind != Stream::Step::Kind::Nothing) {
        stream->Perform(step);
    }
}

// All elements travel in a single event.
void FakeController::PushUiUpdates(const std::vector<tessara::AppUIElement>& elements)
{
    tessara::Event event;
    for (const tessara::AppUIElement& element : elements) {
        *event.add_ui_updates() = element;
    }
    PushEvent(event);
}

void FakeController::PushFunctionCall(const tessara::AppFunction& function)
{
    tessara::Event event;
    *event.mutable_function() = function;
    PushEvent(event);
}

void FakeController::PushDisconnectRequest(const std::string& reason)
{
    tessara::Event event;
    event.mutable_disconnect_request()->set_reason(reason);
    PushEvent(event);
}

// Any queued events are written before the end takes effect. With no stream open, the request
// waits and ends the next stream that opens.
void FakeController::EndStream(const grpc::Status& status)
{
    Stream* stream = nullptr;
    Stream::Step step;
    {
        Lock lock(mutex);
        endRequested = true;
        endStatus = status;
        stream = openStream;
        if (stream != nullptr) {
            step = stream->NextStepLocked();
        }
    }
    // Only a decided step keeps the stream alive once the mutex is released.
    if (step.kind != Stream::Step::Kind::Nothing) {
        stream->Perform(step);
    }
}

void FakeController::PauseReading()
{
    Lock lock(mutex);
    // A read already running still completes, but ReadOnLocked starts no new read until
    // ResumeReading.
    readingPaused = true;
}

void FakeController::ResumeReading()
{
    {
        Lock lock(mutex);
        readingPaused = false;
        if (openStream != nullptr) {
            openStream->ReadOnLocked();
        }
    }
    changed.notify_all();
}

bool FakeController::WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) const
{
    Lock lock(mutex);
    // The condition is checked under the mutex, so the lambdas read members directly. The result
    // is false when the timeout passes first.
    return changed.wait_for(lock, timeout, condition);
}

bool FakeController::WaitForStreamOpen(std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [this] { return openStream != nullptr; });
}

bool FakeController::WaitForStreamClosed(std::chrono::milliseconds timeout) const
{
    // Requiring streamsOpened > 0 keeps this from succeeding before any stream has opened.
    return WaitUntil(timeout, [this] { return streamsOpened > 0 && streamsClosed == streamsOpened; });
}

bool FakeController::WaitForActions(std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [this, count] { return actions.size() >= count; });
}

bool FakeController::WaitForEventsSent(std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [this, count] { return eventsSent >= count; });
}

std::vector<tessara::AppAction> FakeController::Actions() const
{
    Lock lock(mutex);
    return actions;
}

std::size_t FakeController::EventsSent() const
{
    Lock lock(mutex);
    return eventsSent;
}

int FakeController::StreamsOpened() const
{
    Lock lock(mutex);
    return streamsOpened;
}

void FakeController::AnswerGetTCP(const tessara::Matrix44& pose, const grpc::Status& status)
{
    Lock lock(mutex);
    tcpAnswer = pose;
    tcpStatus = status;
}

void FakeController::AnswerSetProgramVariables(const grpc::Status& status)
{
    Lock lock(mutex);
    setVariablesStatus = status;
    // All per-variable answers are dropped, so only this overall status applies.
    variableStatus.clear();
}

void FakeController::AnswerSetProgramVariable(const std::string& name, const grpc::Status& status, int times)
{
    Lock lock(mutex);
    // `times` is how many matching requests get this status, and a negative value never runs out.
    // It replaces any earlier script for the same name.
    variableStatus[name] = VariableAnswer{status, times};
}

void FakeController::AnswerGetProgramVariables(const std::vector<tessara::ProgramVariable>& variables,
                                               const grpc::Status& status)
{
    Lock lock(mutex);
    variablesAnswer = variables;
    getVariablesStatus = status;
}

void FakeController::AnswerShowDialog(const grpc::Status& status)
{
    Lock lock(mutex);
    dialogStatus = status;
}

std::vector<tessara::GetTCPRequest> FakeController::GetTCPRequests() const
{
    Lock lock(mutex);
    return tcpRequests;
}

std::vector<tessara::SetProgramVariablesRequest> FakeController::SetProgramVariablesRequests() const
{
    Lock lock(mutex);
    return setVariablesRequests;
}

std::vector<tessara::ProgramVariablesRequest> FakeController::GetProgramVariablesRequests() const
{
    Lock lock(mutex);
    return getVariablesRequests;
}

std::vector<tessara::ShowDialogRequest> FakeController::ShowDialogRequests() const
{
    Lock lock(mutex);
    return dialogRequests;
}

// The caller holds the mutex. Held calls count too, because a request is recorded when it arrives.
std::size_t FakeController::CallCountLocked(Call call) const
{
    switch (call) {
    case Call::GetTCP:
        return tcpRequests.size();
    case Call::SetProgramVariables:
        return setVariablesRequests.size();
    case Call::GetProgramVariables:
        return getVariablesRequests.size();
    case Call::ShowDialog:
        return dialogRequests.size();
    }
    return 0;
}

bool FakeController::WaitForCalls(Call call, std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [this, call, count] { return CallCountLocked(call) >= count; });
}

void FakeController::Hold(Call call)
{
    Lock lock(mutex);
    // Only calls that arrive after this are held.
    holding.insert(call);
}

void FakeController::Release(Call call)
{
    std::vector<std::function<void()>> answers;
    {
        Lock lock(mutex);
        // `holding` is cleared first, so later calls are answered at once; the stored answers then
        // run in arrival order, outside the lock.
        holding.erase(call);
        auto it = held.find(call);
        if (it != held.end()) {
            answers = std::move(it->second);
            held.erase(it);
        }
    }
    for (auto& answer : answers) {
        answer();
    }
}

bool FakeController::WaitForHeld(Call call, std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [this, call, count] {
        // This counts only calls still waiting, not ones already released.
        auto it = held.find(call);
        return it != held.end() && it->second.size() >= count;
    });
}

void FakeController::Arrive(Call call, const std::function<void()>& record, std::function<void()> answer)
{
    bool hold = false;
    {
        Lock lock(mutex);
        // The request is recorded before the notify, so WaitForCalls can see it.
        record();
        // Nothing is held once stopping, since no Release would follow.
        hold = !stopping && holding.count(call) > 0;
        if (hold) {
            held[call].push_back(std::move(answer));
        }
    }
    changed.notify_all();
    if (!hold) {
        // The answer runs outside the lock because it takes the mutex itself.
        answer();
    }
}
