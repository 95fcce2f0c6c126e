#pragma once
// System-wide hot keys. Each key is known by a name ("HotKeyNewMsg", "HotKeyFAQ") and the stored shortcut
// number (the Windows virtual-key code in the low byte, plus 8192 Shift, 16384 Ctrl, 32768 Alt). A key that
// another program holds is simply unavailable: registering it fails quietly.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velquor {

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // Grabs `shortcut` system-wide under `name`, releasing the key that name held before; `onPressed` runs on
  // the main thread at each press. A shortcut without a key only releases. False when the key could not be
  // had (unknown key, held by another program, no display).
  virtual bool Register(const std::string& name, int32_t shortcut, std::function<void()> onPressed) = 0;
  virtual void Unregister(const std::string& name) = 0;

  // What the desktop said about a key. Keys grabbed on X11 are simply held or not (`Local`); where the
  // desktop binds keys for us (the portal on Wayland) its answer comes later and the operator should see it.
  enum class State { Local, Waiting, Bound, Refused, NotOffered };
  struct Status {
    State state = State::Local;
    // The desktop's own description of the key it bound, when it gave one.
    std::string trigger;
  };
  virtual Status KeyStatus(const std::string& /*name*/) const { return {}; }
  // Called on the main thread whenever a key's status changes; one listener, empty to remove it.
  virtual void SetStatusListener(std::function<void()> /*listener*/) {}
};

// The hot keys the program uses unless a test put others in place.
HotKeys& GetHotKeys();
// Replaces the program's hot keys (tests); nullptr restores the real ones. Not owned.
void SetHotKeys(HotKeys* hotKeys);

// The X key symbol for a Windows virtual-key code, or 0 for a key this desktop has no name for.
uint32_t VirtualKeyToKeySym(int virtualKey);

}  // namespace velquor
