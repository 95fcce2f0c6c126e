#pragma once
// A network facade that does nothing at all: for measuring the session's own work without a network.
#include <memory>
#include <string>

#include "session/session_net.h"

namespace velquor::test {

class NullSessionNet : public SessionNet {
 public:
  void SetOnPackets(PacketsHandler) override {}
  void SetOnKeepalive(std::function<void()>) override {}
  void SetServerUrl(const std::string&) override {}
  void Send(std::unique_ptr<OutPacket>) override {}
  void Start() override {}
  void StartPush() override {}
  void StopPush() override {}
  void StartKeeplive() override {}
  void StopKeeplive() override {}
  void SetProxy(const ProxySettings&) override {}
  void ClearProxy() override {}
  void SetSendReadTimeout(int) override {}
  void SetCookie(const std::string&) override {}
  void SetPushChannel(const std::string&) override {}
  void SetPushPause(int) override {}
};

}  // namespace velquor::test
