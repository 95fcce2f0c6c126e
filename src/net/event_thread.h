#pragma once
// Hands inbound packets to the main thread as soon as they arrive and waits until they have been processed.
// A batch is whatever has arrived, in arrival order, when the hand-over runs on the main thread.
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
  EventThread(InQueue& inQueue, MainThreadInvoker& invoker);
  ~EventThread() override;

  void SetHandler(PacketHandler handler);

 protected:
  void Run() override;
  // A hand-over still waiting for the main thread is released without running; its packets are deleted.
  void OnStopRequested() override;

 private:
  InQueue& inQueue_;
  MainThreadInvoker& invoker_;
  std::mutex handlerMutex_;
  PacketHandler handler_;
};

}  // namespace velquor
