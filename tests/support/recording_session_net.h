#pragma once
// A network facade that sends nothing: it keeps every request the Client hands it and every call it gets,
// so that tests can look at what a session operation would have put on the wire.
#include <memory>
#include <string>
#include <vector>

#include "session/client.h"
#include "session/session_net.h"
#include "support/client_model.h"
#include "support/feed_client.h"

namespace velquor::test {

class RecordingSessionNet : public SessionNet {
 public:
  void SetOnPackets(PacketsHandler handler) override { onPackets = std::move(handler); }
  void SetOnKeepalive(std::function<void()> round) override { onKeepalive = std::move(round); }
  void SetServerUrl(const std::string& url) override {
    serverUrl = url;
    calls.push_back("SetServerUrl " + url);
  }
  void Send(std::unique_ptr<OutPacket> packet) override { sent.push_back(std::move(packet)); }
  void Start() override { calls.push_back("Start"); }
  void StartPush() override { calls.push_back("StartPush"); }
  void StopPush() override { calls.push_back("StopPush"); }
  void StartKeeplive() override { calls.push_back("StartKeeplive"); }
  void StopKeeplive() override { calls.push_back("StopKeeplive"); }
  void SetProxy(const ProxySettings& proxy) override {
    calls.push_back("SetProxy " + (proxy.user.empty() ? std::string() : proxy.user + "@") + proxy.host + ":" +
                    std::to_string(proxy.port));
  }
  void ClearProxy() override { calls.push_back("ClearProxy"); }
  void SetSendReadTimeout(int ms) override { calls.push_back("SetSendReadTimeout " + std::to_string(ms)); }
  void SetCookie(const std::string& cookie) override { calls.push_back("SetCookie " + cookie); }
  void SetPushChannel(const std::string& id) override { calls.push_back("SetPushChannel " + id); }
  void SetPushPause(int ms) override { calls.push_back("SetPushPause " + std::to_string(ms)); }

  // Hands the oldest request over, or nullptr when none is left.
  std::unique_ptr<OutPacket> TakeFirst() {
    if (sent.empty()) return nullptr;
    auto first = std::move(sent.front());
    sent.erase(sent.begin());
    return first;
  }

  PacketsHandler onPackets;
  std::function<void()> onKeepalive;
  std::string serverUrl;
  std::vector<std::unique_ptr<OutPacket>> sent;
  std::vector<std::string> calls;
};

// A Client over a recording network facade, as operator 7 (kf01, 小王) of site1 without a login; `net` is
// left pointing at the facade the Client owns.
inline std::unique_ptr<Client> MakeRecordedClient(RecordingSessionNet*& net) {
  auto recording = std::make_unique<RecordingSessionNet>();
  net = recording.get();
  auto client = std::make_unique<Client>(std::move(recording));
  EditUser(*client).opid = "7";
  EditUser(*client).oplogin = "kf01";
  EditUser(*client).opname = "小王";
  EditUser(*client).site = "site1";
  return client;
}

// The same operator let in by the service's login reply, as the login dialog leaves the session for the
// console: the user as typed, then the reply, with the service at a dead port so that nothing a window asks
// of the service's address goes anywhere. Nothing is left in `net->sent`.
inline std::unique_ptr<Client> MakeLoggedInClient(RecordingSessionNet*& net) {
  auto recording = std::make_unique<RecordingSessionNet>();
  net = recording.get();
  auto client = std::make_unique<Client>(std::move(recording));
  client->SetServer("http://127.0.0.1:9");
  client->SetUser(std::make_unique<User>("site1", "kf01", "kf01pass"));
  Feed(*client,
       LoginAccepted{
           .sessionId = "sess-kf01", .site = "site1", .opid = "7", .oplogin = "kf01", .opname = "小王"});
  net->sent.clear();
  return client;
}

}  // namespace velquor::test
