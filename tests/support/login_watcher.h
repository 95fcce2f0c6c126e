#pragma once
// Watches a Client for its login replies: how many came and whether the last one let the operator in.
#include "protocol/in_packet.h"
#include "session/client.h"

namespace velquor::test {

class LoginWatcher : public ClientObserver {
 public:
  void OnClientCallback(ClientCallback& record) override {
    if (record.code != CbcLogin) return;
    ++replies;
    auto* reply = dynamic_cast<const InLoginPacket*>(record.packet);
    ok = record.extra == 0 && reply && reply->ok;
  }
  bool Replied() const { return replies > 0; }

  int replies = 0;
  bool ok = false;
};

}  // namespace velquor::test
