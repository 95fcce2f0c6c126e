#pragma once
// Sets the pace of the keep-alive: asks the session for a keep-alive request at once when it starts or
// resumes, then once per pause. It makes no exchange of its own.
#include <atomic>

#include "net/base_net_thread.h"

namespace velquor {

// Implemented by the session: queues one keep-alive request through Net::Send. Called on the pull thread.
class KeepaliveRequester {
 public:
  virtual ~KeepaliveRequester() = default;
  virtual void KeepaliveOnce() = 0;
};

class PullThread : public BaseNetThread {
 public:
  PullThread(CookieJar* jar, ExchangeTimeouts timeouts, int pauseMs);
  ~PullThread() override;

  void SetRequester(KeepaliveRequester* requester) { requester_.store(requester); }

 protected:
  void Run() override;

 private:
  std::atomic<KeepaliveRequester*> requester_{nullptr};
};

}  // namespace velquor
