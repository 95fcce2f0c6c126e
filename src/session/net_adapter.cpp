/*
 * Connects the session's network interface to Net: requests pass straight through, while packets
 * and keep-alive rounds come back as callbacks. The adapter registers itself with Net as the
 * keep-alive requester and forwards each round to the function currently set. A mutex guards that
 * function, because the keep-alive worker runs it while the session may replace it.
 */
#include "session/net_adapter.h"

#include <mutex>

#include "session/client.h"

namespace velquor {

namespace {

class NetAdapter : public SessionNet, private KeepaliveRequester {
 public:
  NetAdapter(MainThreadInvoker& invoker, NetSettings settings) : net_(invoker, settings) {
    net_.SetKeepaliveRequester(this);
  }
  ~NetAdapter() override { net_.SetKeepaliveRequester(nullptr); }

  void SetOnPackets(PacketsHandler handler) override {
    // Wrapping an empty handler would give Net a callable that looks set but throws
    // std::bad_function_call when run, so empty is passed on as null.
    if (!handler) {
      net_.SetOnPackets(nullptr);
      return;
    }
    net_.SetOnPackets([handler = std::move(handler)](InPacketList packets) { handler(packets); });
  }
  void SetOnKeepalive(std::function<void()> round) override {
    // Waits for a round in progress, so that nothing reaches the old receiver once this returns.
    std::lock_guard<std::mutex> lock(keepaliveMutex_);
    keepalive_ = std::move(round);
  }
  void SetServerUrl(const std::string& url) override { net_.SetServerUrl(url); }
  void Send(std::unique_ptr<OutPacket> packet) override { net_.Send(std::move(packet)); }
  void Start() override { net_.Start(); }
  void StartPush() override { net_.StartPush(); }
  void StopPush() override { net_.StopPush(); }
  void StartKeeplive() override { net_.StartKeeplive(); }
  void StopKeeplive() override { net_.StopKeeplive(); }
  void SetProxy(const ProxySettings& proxy) override { net_.SetProxy(proxy); }
  void ClearProxy() override { net_.ClearProxy(); }
  void SetSendReadTimeout(int ms) override { net_.SetSendReadTimeout(ms); }
  void SetCookie(const std::string& cookie) override { net_.SetCookie(cookie); }
  void SetPushChannel(const std::string& id) override { net_.SetPushChannel(id); }
  void SetPushPause(int ms) override { net_.SetPushPause(ms); }

 private:
  // Called by the keep-alive worker.
  void KeepaliveOnce() override {
    // The lock is held while the round runs, so a round must not call SetOnKeepalive: the mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(keepaliveMutex_);
    if (keepalive_) keepalive_();
  }

  std::mutex keepaliveMutex_;
  std::function<void()> keepalive_;
  // Declared last and so destroyed first: the mutex and the function still exist while Net is torn
  // down.
  Net net_;
};

}  // namespace

std::unique_ptr<SessionNet> MakeSessionNet(MainThreadInvoker& invoker, NetSettings settings) {
  return std::make_unique<NetAdapter>(invoker, settings);
}

std::unique_ptr<SessionNet> Client::MakeNet(MainThreadInvoker& invoker) {
  return MakeSessionNet(invoker);
}

}  // namespace velquor
