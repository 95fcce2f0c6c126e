#pragma once
// Keeps one long poll open on the service's subscriber script and queues whatever it delivers. Failures are
// never reported: the poll is simply repeated.
#include <mutex>
#include <string>

#include "net/base_net_thread.h"
#include "net/message_queue.h"

namespace velquor {

class PushThread : public BaseNetThread {
 public:
  // No cookie jar: the push client sends and keeps no cookies.
  PushThread(ExchangeTimeouts timeouts, int pauseMs, InQueue& inQueue);
  ~PushThread() override;

  void SetPushChannel(const std::string& id);
  std::string PushChannel() const;
  // The URL of the next poll.
  std::string BuildPushUrl() const;

 protected:
  void Run() override;

 private:
  InQueue& inQueue_;
  mutable std::mutex channelMutex_;
  std::string pushChannel_;
  // The validators of the most recent reply, carried in the query of the next poll (push thread only).
  std::string ifModifiedSince_ = "0";
  std::string ifNoneMatch_ = "0";
  // The link as last reported; it starts up, so that a working channel reports nothing.
  bool linkUp_ = true;
};

}  // namespace velquor
