#pragma once
// Hands inbound packets to the main thread in batches, at most one batch per poll interval, and waits until
// the batch has been processed.
#include <functional>
#include <mutex>

#include "net/message_queue.h"
#include "net/worker_thread.h"
#include "protocol/in_packet.h"

namespace velquor {

class MainThreadInvoker;

using PacketHandler = std::function<void(InPacketList packets)>;

class EventThread : public WorkerThread {
 public:
  EventThread(InQueue& inQueue, MainThreadInvoker& invoker, int pollMs);
  ~EventThread() override;

  void SetHandler(PacketHandler handler);

 protected:
  void Run() override;
  // A hand-over still waiting for the main thread is released without running; its packets are deleted.
  void OnStopRequested() override;

 private:
  InQueue& inQueue_;
  MainThreadInvoker& invoker_;
  int pollMs_;
  std::mutex handlerMutex_;
  PacketHandler handler_;
};

}  // namespace velquor
