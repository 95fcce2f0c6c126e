#pragma once
// Hot keys that grab nothing: they remember what was registered and let a test press a key by name.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/hot_keys.h"

namespace velquor::test {

class RecordingHotKeys : public HotKeys {
 public:
  RecordingHotKeys() { SetHotKeys(this); }
  ~RecordingHotKeys() override { SetHotKeys(nullptr); }

  bool Register(const std::string& name, int32_t shortcut, std::function<void()> onPressed) override {
    registrations.push_back({name, shortcut});
    if (unavailable.count(shortcut) || (shortcut & 0xff) == 0) {
      held.erase(name);
      return false;
    }
    held[name] = {shortcut, std::move(onPressed)};
    return true;
  }
  void Unregister(const std::string& name) override {
    unregistered.push_back(name);
    held.erase(name);
  }
  // Runs the handler of the key held under `name`; false when none is.
  bool Press(const std::string& name) {
    auto it = held.find(name);
    if (it == held.end() || !it->second.onPressed) return false;
    auto handler = it->second.onPressed;
    handler();
    return true;
  }

  struct Held {
    int32_t shortcut = 0;
    std::function<void()> onPressed;
  };
  std::vector<std::pair<std::string, int32_t>> registrations;
  std::vector<std::string> unregistered;
  std::map<std::string, Held> held;
  // Shortcuts that "another program" holds.
  std::set<int32_t> unavailable;
};

}  // namespace velquor::test
