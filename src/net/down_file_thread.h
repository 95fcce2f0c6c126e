#pragma once
// Fetches files from the service host into local files, one at a time, storing gzip-encoded downloads
// inflated. The local file is replaced only by a complete download: the body goes to a temporary file in
// the same folder, which is renamed over the target on success.
#include "net/base_net_thread.h"
#include "net/message_queue.h"

namespace velquor {

class DownFileThread : public BaseNetThread {
 public:
  DownFileThread(CookieJar* jar, ExchangeTimeouts timeouts, OutQueue& downFileQueue, InQueue& inQueue);
  ~DownFileThread() override;

  // Up to three attempts; the body (inflated when the reply says gzip) ends up at request.localPath. A body
  // past request.maxDownloadBytes, as it comes or inflated, fails at once and leaves the file as it was.
  NetResult Download(const OutPacket& request);

 protected:
  void Run() override;

 private:
  NetResult Attempt(const std::string& url, const std::string& path, size_t maxBytes, int attemptsLeft,
                    bool& tooLarge);

  OutQueue& downFileQueue_;
  InQueue& inQueue_;
};

}  // namespace velquor
