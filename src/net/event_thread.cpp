#include "net/event_thread.h"

#include "app/log.h"
#include "app/main_thread_invoker.h"

namespace velquor {

EventThread::EventThread(InQueue& inQueue, MainThreadInvoker& invoker, int pollMs)
    : WorkerThread("EventThread"), inQueue_(inQueue), invoker_(invoker), pollMs_(pollMs) {}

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
  while (!StopRequested()) {
    InPacketList batch;
    inQueue_.TakeAll(batch);
    if (!batch.empty()) {
      PacketHandler handler;
      {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handler = handler_;
      }
      if (handler) invoker_.RunAndWait([&] { handler(std::move(batch)); });
    }
    // Whatever the handler did not take (nothing, or a batch released at shutdown) is deleted here.
    batch.clear();
    if (!Sleep(pollMs_)) break;
  }
  Log::Info("Net", "    EventThread Terminated");
}

}  // namespace velquor
