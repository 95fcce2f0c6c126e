#pragma once
// Sends queued GET and POST requests one at a time, in queue order, and queues what comes back.
#include "net/base_net_thread.h"
#include "net/message_queue.h"

namespace velquor {

class SendThread : public BaseNetThread {
 public:
  SendThread(CookieJar* jar, ExchangeTimeouts timeouts, OutQueue& sendQueue, InQueue& inQueue);
  ~SendThread() override;

  // One request: its packets, or an InTimeoutPacket owning it, go onto the inbound queue.
  void SendOne(std::unique_ptr<OutPacket> request);

 protected:
  void Run() override;

 private:
  OutQueue& sendQueue_;
  InQueue& inQueue_;
};

}  // namespace velquor
