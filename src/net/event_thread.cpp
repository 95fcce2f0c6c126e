#include "net/event_thread.h"

#include "app/log.h"
#include "app/main_thread_invoker.h"

namespace velquor {

EventThread::EventThread(InQueue& inQueue, MainThreadInvoker& invoker)
    : WorkerThread("EventThread"), inQueue_(inQueue), invoker_(invoker) {}

EventThread::~EventThread() {
  StopAndJoin();
}

void EventThread::SetHandler(PacketHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  handler_ = std::move(handler);
}

void EventThread::OnStopRequested() {
  invoker_.Shutdown();
}

void EventThread::Run() {
  while (WaitForWork()) {
    // A wake can outlive the packets that caused it (they went with the previous batch).
    if (inQueue_.Size() == 0) continue;
    PacketHandler handler;
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      handler = handler_;
    }
    InPacketList batch;
    if (handler) {
      // Taken on the main thread, so that packets arriving while the hand-over waits for it join this batch.
      // A hand-over released at shutdown leaves them queued, and the queue's owner deletes them.
      invoker_.RunAndWait([&] {
        inQueue_.TakeAll(batch);
        if (!batch.empty()) handler(std::move(batch));
      });
    } else {
      inQueue_.TakeAll(batch);
    }
    // Whatever the handler did not take is deleted here.
    batch.clear();
  }
  Log::Info("Net", "    EventThread Terminated");
}

}  // namespace velquor
