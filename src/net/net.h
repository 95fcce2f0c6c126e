#pragma once
// The one object through which the session reaches the service. It owns the cookie jar, the four packet
// queues and the six workers; requests go in through Send, and everything that comes back (replies and
// failure notices alike) reaches the packet handler on the main thread, in batches.
#include <memory>
#include <mutex>
#include <string>

#include "net/base_net_thread.h"
#include "net/cookie_jar.h"
#include "net/event_thread.h"
#include "net/message_queue.h"
#include "net/pull_thread.h"
#include "protocol/in_packet.h"
#include "protocol/out_packet.h"

namespace velquor {

class MainThreadInvoker;
class PushThread;
class SendThread;
class SendFileThread;
class DownFileThread;

// Time-outs and pauses of the workers. The defaults are the console's; tests lower them. The event, send,
// upload and download workers have no pause: they sleep until their queue has work.
struct NetSettings {
  int connectTimeoutMs = 20000;
  int readTimeoutMs = 20000;
  int pushReadTimeoutMs = 70000;
  int uploadReadTimeoutMs = 300000;
  int retryWaitMs = 1000;
  int pullPauseMs = 60000;
  int pushPauseMs = 1000;
};

class Net {
 public:
  // Every worker is created paused. `invoker` must outlive the Net; the Net shuts it down when it is
  // destroyed, so that a hand-over still waiting is released.
  explicit Net(MainThreadInvoker& invoker, NetSettings settings = {});
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // The packet handler run on the main thread with each batch; it takes ownership of the packets.
  void SetOnPackets(PacketHandler handler);
  // Who queues the keep-alive request when the keep-alive worker asks (the session).
  void SetKeepaliveRequester(KeepaliveRequester* requester);

  void SetServerUrl(const std::string& url);
  std::string ServerUrl() const;
  // Queues the request by its method: GET and POST to the send worker, uploads and downloads to theirs.
  // Any other method is dropped. Any thread.
  void Send(std::unique_ptr<OutPacket> packet);

  // Starts the event, send, upload and download workers; already running ones keep running.
  void Start();
  void StartPush();
  void StopPush();
  void StartKeeplive();
  void StopKeeplive();
  void SetProxy(const ProxySettings& proxy);
  void ClearProxy();
  void SetSendReadTimeout(int ms);
  // Adds "name=value" to the jar for the host of the service URL, path "/".
  void SetCookie(const std::string& text);
  void SetPushChannel(const std::string& id);
  void SetPushPause(int ms);

  CookieJar& Cookies() { return *cookieJar_; }
  // For diagnostics and tests.
  EventThread& Events() { return *ethread_; }
  PullThread& Keepalive() { return *pthread_; }
  PushThread& Push() { return *pushthread_; }
  SendThread& Sender() { return *sthread_; }
  SendFileThread& Uploader() { return *sfthread_; }
  DownFileThread& Downloader() { return *dfthread_; }

 private:
  template <typename F>
  void ForEachNetWorker(F f);

  mutable std::mutex urlMutex_;
  std::string serverUrl_;
  std::unique_ptr<CookieJar> cookieJar_;
  InQueue inQueue_;
  OutQueue sendQueue_;
  OutQueue sendFileQueue_;
  OutQueue downFileQueue_;
  std::unique_ptr<EventThread> ethread_;
  std::unique_ptr<PullThread> pthread_;
  std::unique_ptr<PushThread> pushthread_;
  std::unique_ptr<SendThread> sthread_;
  std::unique_ptr<SendFileThread> sfthread_;
  std::unique_ptr<DownFileThread> dfthread_;
};

}  // namespace velquor
