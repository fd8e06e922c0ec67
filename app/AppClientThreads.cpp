// The client's two stream threads: the writer of queued actions and the reader of events.
#include "app/AppClient.h"

#include <exception>
#include <sstream>

#include "vision/Log.h"
#include "vision/LogInterval.h"

namespace App {

namespace {

// Runs the stream's two worker threads. The writer waits on queueCondition until an action or the
// stop flag appears, takes the next action through TakeNextLocked, stamps appName on it and writes
// it. It times each write on the replaceable write clock and logs writes slower than kSlowWriteMs,
// at most once per slowWriteLine interval. The reader reads events and passes UI updates, then
// functions, to the handlers. It stops on a failed read or a disconnect request. Each thread calls
// RequestStop when it ends, which releases the writer's wait; the reader's blocking Read is ended
// by the cancel in Disconnect.
constexpr double kSlowWriteMs = 500.0;

// Shared by the writers of all clients of the process, so the first slow write
// of the process is reported and then at most one per interval. Writes are
// timed, and the interval claimed, on the write clock.
LogInterval slowWriteLine;

std::atomic<AppClient::WriteClock> writeClock{nullptr};

long long WriteNowNs()
{
    const AppClient::WriteClock clock = writeClock.load();
    // Null means no test clock is installed, so the monotonic clock is used.
    return clock != nullptr ? clock() : LogInterval::MonotonicNowNs();
}

}  // namespace

AppClient::WriteClock AppClient::SetWriteClock(WriteClock clock) { return writeClock.exchange(clock); }

void AppClient::ActionsWriterThread()
{
    try {
        while (!stopRequested) {
            tessara::AppAction action;
            {
                std::unique_lock<std::mutex> lock(queueMutex);
                // The predicate guards against spurious wake-ups. When stop and actions coincide,
                // stop wins, and the waiting actions are left for Disconnect to clear.
                queueCondition.wait(lock, [this] {
                    return stopRequested || !actionQueue.empty() || pendingLiveImageAction.has_value();
                });
                if (stopRequested) {
                    break;
                }
                // The predicate guarantees that something waits, so this returns true here.
                TakeNextLocked(action);
            }

            action.set_app_name(appName);
            const long long startNs = WriteNowNs();
            // The write runs outside queueMutex, so producers can keep queueing during a slow
            // write. A failed write stops the client but is still timed.
            if (!actionStream->Write(action)) {
                Log::Out("Write stream closed");
                RequestStop();
            }
            const long long endNs = WriteNowNs();
            // E.g. 750,000,000 ns gives 750 ms, which is above the 500 ms threshold.
            const double ms = static_cast<double>(endNs - startNs) / 1000000.0;
            if (ms > kSlowWriteMs && slowWriteLine.ClaimAt(endNs)) {
                std::ostringstream line;
                line << "[AppClient] gRPC Write took " << ms << "ms (ui_changes=" << action.ui_changes_size()
                     << ", request_ui_state=" << action.request_ui_state_size() << ", bytes=" << action.ByteSizeLong()
                     << ")";
                Log::Err(line.str());
            }
        }
        // Half-closes the stream only when the loop ends without an exception.
        actionStream->WritesDone();
        RequestStop();
    } catch (const std::exception& e) {
        Log::Err(std::string("Exception in ActionsWriterThread: ") + e.what());
        RequestStop();
    }
}

void AppClient::EventReaderThread()
{
    try {
        tessara::Event event;
        while (!stopRequested) {
            if (!actionStream->Read(&event)) {
                // Tells Disconnect to fetch the controller's status before cancelling, so the
                // status is not replaced by CANCELLED.
                streamReadFailed = true;
                Log::Out("Read stream closed");
                RequestStop();
                break;
            }
            if (event.ui_updates_size() > 0) {
                std::map<std::string, const tessara::AppUIElement*> updates;
                for (const tessara::AppUIElement& element : event.ui_updates()) {
                    // The pointers point into event, which the next Read overwrites; a repeated
                    // element name keeps the last one.
                    updates[element.element_name()] = &element;
                }
                UiUpdateHandler(updates);
            }
            if (event.has_function()) {
                AppFunctionHandler(event.function());
            }
            if (event.has_disconnect_request()) {
                Log::Out("Server requested disconnect, reason: " + event.disconnect_request().reason());
                // Leaves the loop without a failed read; RequestStop below then stops the writer,
                // while Disconnect still cancels and joins.
                break;
            }
        }
    } catch (const std::exception& e) {
        Log::Err(std::string("Exception in EventReaderThread: ") + e.what());
    }
    RequestStop();
}

}  // namespace App
