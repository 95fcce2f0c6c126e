#include "net/net.h"

#include "app/log.h"
#include "app/text_utils.h"
#include "net/curl_global.h"
#include "net/down_file_thread.h"
#include "net/push_thread.h"
#include "net/send_file_thread.h"
#include "net/send_thread.h"

namespace velquor {

Net::Net(MainThreadInvoker& invoker, NetSettings s) {
  EnsureCurlGlobalInit();
  // The jar must exist before the workers, which receive its raw pointer.
  cookieJar_ = std::make_unique<CookieJar>();
  ExchangeTimeouts normal{s.connectTimeoutMs, s.readTimeoutMs, s.retryWaitMs};
  ExchangeTimeouts push{s.connectTimeoutMs, s.pushReadTimeoutMs, s.retryWaitMs};
  ExchangeTimeouts upload{s.connectTimeoutMs, s.uploadReadTimeoutMs, s.retryWaitMs};
  ethread_ = std::make_unique<EventThread>(inQueue_, invoker);
  pthread_ = std::make_unique<PullThread>(cookieJar_.get(), normal, s.pullPauseMs);
  pushthread_ = std::make_unique<PushThread>(push, s.pushPauseMs, inQueue_);
  sthread_ = std::make_unique<SendThread>(cookieJar_.get(), normal, sendQueue_, inQueue_);
  sfthread_ = std::make_unique<SendFileThread>(cookieJar_.get(), upload, sendFileQueue_, inQueue_);
  dfthread_ = std::make_unique<DownFileThread>(cookieJar_.get(), normal, downFileQueue_, inQueue_);
  // Each queue wakes its one consumer. Every thread is still paused, and the workers are joined before the
  // queues stop being used, so the targets outlive every push.
  inQueue_.SetOnPush([this] { ethread_->Wake(); });
  sendQueue_.SetOnPush([this] { sthread_->Wake(); });
  sendFileQueue_.SetOnPush([this] { sfthread_->Wake(); });
  downFileQueue_.SetOnPush([this] { dfthread_->Wake(); });
}

Net::~Net() {
  // Wake everyone first so that the workers wind down together, then wait for each once.
  ethread_->RequestStop();
  ForEachNetWorker([](BaseNetThread& w) { w.RequestStop(); });
  ethread_->StopAndJoin();
  ForEachNetWorker([](BaseNetThread& w) { w.StopAndJoin(); });
  // A worker can push replies until it is joined, so the queues are cleared only now. The jar goes
  // last because workers hold its raw pointer.
  inQueue_.Clear();
  sendQueue_.Clear();
  sendFileQueue_.Clear();
  downFileQueue_.Clear();
  dfthread_.reset();
  sfthread_.reset();
  sthread_.reset();
  pushthread_.reset();
  pthread_.reset();
  ethread_.reset();
  cookieJar_.reset();
}

template <typename F>
void Net::ForEachNetWorker(F f) {
  f(*pthread_);
  f(*pushthread_);
  f(*sthread_);
  f(*sfthread_);
  f(*dfthread_);
}

void Net::SetOnPackets(PacketHandler handler) {
  ethread_->SetHandler(std::move(handler));
}

void Net::SetKeepaliveRequester(KeepaliveRequester* requester) {
  pthread_->SetRequester(requester);
}

// The copy kept here serves ServerUrl and SetCookie; the workers are told separately, after the
// lock is released.
void Net::SetServerUrl(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(urlMutex_);
    serverUrl_ = url;
  }
  ForEachNetWorker([&](BaseNetThread& w) { w.SetServerUrl(url); });
}

std::string Net::ServerUrl() const {
  std::lock_guard<std::mutex> lock(urlMutex_);
  return serverUrl_;
}

void Net::Send(std::unique_ptr<OutPacket> packet) {
  if (!packet) return;
  switch (packet->method) {
    case OutPacket::kGet:
    case OutPacket::kPost:
      sendQueue_.Push(std::move(packet));
      break;
    case OutPacket::kMultipart:
      sendFileQueue_.Push(std::move(packet));
      break;
    case OutPacket::kDownload:
      downFileQueue_.Push(std::move(packet));
      break;
    // No failure notice is queued: the packet is destroyed on return.
    default:
      break;
  }
}

// Push and keep-alive stay paused, having their own switches. Requests sent earlier have been
// waiting in their queues.
void Net::Start() {
  ethread_->Resume();
  sthread_->Resume();
  sfthread_->Resume();
  dfthread_->Resume();
}

void Net::StartPush() {
  pushthread_->Resume();
}

void Net::StopPush() {
  pushthread_->Pause();
}

// The pull thread asks for a keep-alive right after resuming, not one pause later.
void Net::StartKeeplive() {
  pthread_->Resume();
}

void Net::StopKeeplive() {
  Log::Info("Net", "    Net::StopKeeplive() pthread->Suspend()");
  pthread_->Pause();
}

void Net::SetProxy(const ProxySettings& proxy) {
  ForEachNetWorker([&](BaseNetThread& w) { w.SetProxy(proxy); });
}

void Net::ClearProxy() {
  SetProxy(ProxySettings());
}

void Net::SetSendReadTimeout(int ms) {
  sthread_->SetReadTimeout(ms);
}

// The host is taken from the service URL at this moment, so the URL must be set first.
void Net::SetCookie(const std::string& text) {
  cookieJar_->Add(UrlHost(ServerUrl()), text);
}

void Net::SetPushChannel(const std::string& id) {
  pushthread_->SetPushChannel(id);
}

void Net::SetPushPause(int ms) {
  pushthread_->SetPauseMs(ms);
}

}  // namespace velquor
