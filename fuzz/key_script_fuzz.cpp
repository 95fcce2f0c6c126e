// Feeds arbitrary key scripts to the key sender with a sink that records the keyboard instead of typing, and
// checks that no key is left down when a run ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/key_sender.h"

namespace {

// Repeat counts go up to a billion; past this many events the run is cut short, since what comes after is
// the same key again.
constexpr long kMaxEvents = 200000;

struct TooManyEvents {};

class RecordingSink : public velquor::KeyEventSink {
 public:
  void KeyDown(uint8_t vk, bool) override {
    Count();
    down[vk] = true;
  }
  void KeyUp(uint8_t vk, bool) override {
    Count();
    down[vk] = false;
  }
  void Sleep(int) override {}
  bool IsKeyDown(uint8_t vk) override { return down[vk]; }
  void Beep(int, int) override { Count(); }
  bool AppActivate(const std::string& title, const std::string&) override {
    Count();
    return !title.empty();
  }

  std::array<bool, 256> down{};

 private:
  void Count() {
    if (++events > kMaxEvents) throw TooManyEvents{};
  }
  long events = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  RecordingSink sink;
  velquor::KeySender sender(sink);
  try {
    sender.SendKeys(script, size % 2 == 0);
  } catch (const TooManyEvents&) {
    return 0;
  }
  // NumLock is a toggle: its press and release leave it up too.
  for (int vk = 0; vk < 256; ++vk) {
    if (sink.down[vk]) {
      std::fprintf(stderr, "key %d is still down after the script\n", vk);
      std::abort();
    }
  }
  return 0;
}
