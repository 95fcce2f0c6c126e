#pragma once
// A key sink that types nothing: it records every event as a short word ("D65" key down, "U65" key up,
// "E" suffix for the extended flag, "W500" a wait, "B440/100" a beep, "A:title" an activation) and keeps a
// keyboard state of its own.
#include <set>
#include <string>
#include <vector>

#include "app/key_sender.h"

namespace velquor::test {

class RecordingKeySink : public KeyEventSink {
 public:
  void KeyDown(uint8_t vk, bool extended) override {
    events.push_back("D" + std::to_string(vk) + (extended ? "E" : ""));
    down.insert(vk);
  }
  void KeyUp(uint8_t vk, bool extended) override {
    events.push_back("U" + std::to_string(vk) + (extended ? "E" : ""));
    down.erase(vk);
  }
  void Sleep(int ms) override { events.push_back("W" + std::to_string(ms)); }
  bool IsKeyDown(uint8_t vk) override { return down.count(vk) != 0; }
  void Beep(int frequency, int ms) override {
    events.push_back("B" + std::to_string(frequency) + "/" + std::to_string(ms));
  }
  bool AppActivate(const std::string& title, const std::string& windowClass) override {
    events.push_back("A:" + title + (windowClass.empty() ? "" : "/" + windowClass));
    return true;
  }

  // The events joined by blanks, without the extended flags when `flags` is false.
  std::string Joined(bool flags = false) const {
    std::string out;
    for (const auto& e : events) {
      if (!out.empty()) out += ' ';
      out += flags || e.back() != 'E' || e[0] == 'A' ? e : e.substr(0, e.size() - 1);
    }
    return out;
  }

  std::vector<std::string> events;
  std::set<uint8_t> down;
};

}  // namespace velquor::test
