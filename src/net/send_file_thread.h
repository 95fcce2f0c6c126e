#pragma once
// Uploads files as multipart/form-data POSTs, one at a time, without retry, independently of the send
// worker so that a long upload does not hold up chat messages.
#include <ctime>

#include "net/base_net_thread.h"
#include "net/message_queue.h"

namespace velquor {

class SendFileThread : public BaseNetThread {
 public:
  SendFileThread(CookieJar* jar, ExchangeTimeouts timeouts, OutQueue& sendFileQueue, InQueue& inQueue);
  ~SendFileThread() override;

  // One upload; `reply` receives the reply lines, `detail` what more is known of a failure at a proxy.
  NetResult Upload(const OutPacket& request, std::vector<std::string>& reply, NetDetail& detail);

  // "---------------------------" followed by the local time as mmddyyhhnnsszzz.
  static std::string MakeBoundary(std::time_t seconds, int milliseconds);

 protected:
  void Run() override;

 private:
  void UploadOne(std::unique_ptr<OutPacket> request);

  OutQueue& sendFileQueue_;
  InQueue& inQueue_;
};

}  // namespace velquor
