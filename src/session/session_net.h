#pragma once
// What the Client needs of the network facade. The real one wraps Net and its worker threads; tests record
// the requests instead.
#include <functional>
#include <memory>
#include <string>

#include "app/proxy_settings.h"
#include "protocol/in_packet.h"
#include "protocol/out_packet.h"

namespace velquor {

class SessionNet {
 public:
  // Runs on the main thread with one batch of packets; the handler takes every packet of the list.
  using PacketsHandler = std::function<void(InPacketList& packets)>;

  virtual ~SessionNet() = default;

  virtual void SetOnPackets(PacketsHandler handler) = 0;
  // Called by the keep-alive worker at every round.
  virtual void SetOnKeepalive(std::function<void()> round) = 0;
  virtual void SetServerUrl(const std::string& url) = 0;
  virtual void Send(std::unique_ptr<OutPacket> packet) = 0;
  virtual void Start() = 0;
  virtual void StartPush() = 0;
  virtual void StopPush() = 0;
  virtual void StartKeeplive() = 0;
  virtual void StopKeeplive() = 0;
  virtual void SetProxy(const ProxySettings& proxy) = 0;
  virtual void ClearProxy() = 0;
  virtual void SetSendReadTimeout(int ms) = 0;
  virtual void SetCookie(const std::string& cookie) = 0;
  virtual void SetPushChannel(const std::string& id) = 0;
  virtual void SetPushPause(int ms) = 0;
};

}  // namespace velquor
