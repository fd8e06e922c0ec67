// The registry of blocking calls in flight: adding, removing and cancelling them.
#include "app/CallContextRegistry.h"

#include <algorithm>

#include <grpcpp/client_context.h>

namespace App {

// The constructor registers the context, so it stays in the registry for the whole life of the
// Scope, and the destructor takes it out again.
CallContextRegistry::Scope::Scope(CallContextRegistry& owner, grpc::ClientContext& callContext)
    : registry(owner), context(callContext)
{
    registry.Add(&context);
}

CallContextRegistry::Scope::~Scope() { registry.Remove(&context); }

void CallContextRegistry::CancelAll()
{
    // The lock is held while cancelling. A Scope destroyed on another thread therefore waits in
    // Remove, so its context cannot be destroyed while TryCancel runs on it.
    std::lock_guard<std::mutex> lock(mutex);
    for (grpc::ClientContext* context : contexts) {
        context->TryCancel();
    }
}

void CallContextRegistry::Add(grpc::ClientContext* context)
{
    std::lock_guard<std::mutex> lock(mutex);
    contexts.push_back(context);
}

void CallContextRegistry::Remove(grpc::ClientContext* context)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The erase-remove pass drops every copy of the pointer. A pointer that was never added leaves
    // the vector unchanged.
    contexts.erase(std::remove(contexts.begin(), contexts.end(), context), contexts.end());
}

}  // namespace App
