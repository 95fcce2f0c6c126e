#pragma once
// Watches a Client for its login replies: how many came and whether the last one let the operator in.
#include "session/client.h"

namespace velquor::test {

class LoginWatcher : public ClientObserver {
 public:
  void OnLogin(const LoginEvent& event) override {
    ++replies;
    ok = event.ok;
  }
  void OnLoginFailed(const LoginFailedEvent&) override {
    ++replies;
    ok = false;
  }
  bool Replied() const { return replies > 0; }

  int replies = 0;
  bool ok = false;
};

}  // namespace velquor::test
