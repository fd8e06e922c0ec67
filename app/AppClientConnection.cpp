// The client's connection: connect, disconnect and stopping the stream threads.
#include "app/AppClient.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "app/Utf8Text.h"
#include "vision/Log.h"

namespace App {

AppClient::AppClient(const std::string& name, const std::string& target)
    : stub(tessara::Tessara::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()))),
      appName(ValidUtf8(name))  // it goes into every action and request
{
}

AppClient::~AppClient() { Disconnect(); }

void AppClient::Connect()
{
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    // An open stream counts as connected too: reusing its context or assigning
    // to running threads is not allowed.
    if (stopRequested || IsStreamOpen()) {
        Log::Err("Connect requested for app '" + appName +
                 "' but it is still connected. Please call disconnect first!");
        return;
    }
    Log::Out("Connecting app '" + appName + "'");
    stopRequested = false;
    std::shared_ptr<grpc::ClientReaderWriter<tessara::AppAction, tessara::Event>> stream =
        stub->RecieveActions(&streamContext);
    std::atomic_store(&actionStream, stream);
    readerThread = std::thread(&AppClient::EventReaderThread, this);
    writerThread = std::thread(&AppClient::ActionsWriterThread, this);
}

void AppClient::Disconnect()
{
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    std::shared_ptr<grpc::ClientReaderWriter<tessara::AppAction, tessara::Event>> stream =
        std::atomic_load(&actionStream);
    if (!stream) {
        return;
    }
    Log::Out("Disconnecting app '" + appName + "'");
    stopRequested = true;
    // Once a read has failed the call is over and the controller's status has
    // arrived; cancelling first would replace it by CANCELLED. The status is
    // then taken before the writer is joined, and the cancel that follows
    // still frees a write that the transport holds back.
    const bool endedUnderReader = streamReadFailed;
    if (!endedUnderReader) {
        streamContext.TryCancel();
    }
    // The reader may wait in a blocking call of a handler, which cancelling the
    // stream does not end.
    callContexts.CancelAll();
    WakeWriter();

    if (readerThread.joinable()) {
        readerThread.join();
    }
    grpc::Status status;
    if (endedUnderReader) {
        status = stream->Finish();
        streamContext.TryCancel();
    }
    if (writerThread.joinable()) {
        writerThread.join();
    }
    if (!endedUnderReader) {
        status = stream->Finish();
    }
    if (!status.ok()) {
        if (status.error_message().empty()) {
            Log::Err("Stream status not okay");
        } else {
            Log::Err("Stream status not okay: " + status.error_message());
        }
    }
    stream.reset();
    std::atomic_store(&actionStream, decltype(stream)());

    {
        std::lock_guard<std::mutex> queueLock(queueMutex);
        actionQueue.clear();
        pendingLiveImageAction.reset();
        lastActionWasLiveImage = false;
    }
    Log::Out("App '" + appName + "' disconnected");
}

void AppClient::RequestStop()
{
    stopRequested = true;
    WakeWriter();
}

void AppClient::WakeWriter()
{
    // Passing through the mutex orders the flag before a waiter's test of it,
    // so the wake-up cannot fall between that test and the wait.
    {
        std::lock_guard<std::mutex> lock(queueMutex);
    }
    queueCondition.notify_all();
}

bool AppClient::IsStreamOpen() const { return static_cast<bool>(std::atomic_load(&actionStream)); }

void AppClient::AppFunctionHandler(const tessara::AppFunction&) {}

void AppClient::UiUpdateHandler(const std::map<std::string, const tessara::AppUIElement*>&) {}

}  // namespace App
