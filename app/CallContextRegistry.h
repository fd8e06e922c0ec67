// The registry of blocking calls in flight, so that shutting down can cancel them.
#pragma once

#include <mutex>
#include <vector>

namespace grpc {
class ClientContext;
}

namespace App {

// The client contexts of the blocking calls in flight. Cancelling the stream
// does not end a unary call that the controller never answers, so shutting
// down cancels these too; otherwise joining the thread that waits in such a
// call could hang for ever.
class CallContextRegistry {
public:
    // Keeps one context registered while it lives. Declare it after the
    // context, so the context is unregistered before it is destroyed.
    class Scope {
    public:
        Scope(CallContextRegistry& registry, grpc::ClientContext& context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallContextRegistry& registry;
        grpc::ClientContext& context;
    };

    // Cancels every registered context. A context registered afterwards is not
    // touched, so callers first make sure no new call starts (the stop flag).
    void CancelAll();

private:
    void Add(grpc::ClientContext* context);
    void Remove(grpc::ClientContext* context);

    std::mutex mutex;
    std::vector<grpc::ClientContext*> contexts;
};

}  // namespace App
