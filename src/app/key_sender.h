#pragma once
// The key-script language of the quick-reply paste: "+" "^" "%" "@" hold Shift, Ctrl, Alt and the Windows
// key for the next key, "(...)" keeps them held for a group, "~" is Enter, "{NAME count}" names a key, and
// "{VKEY n}", "{BEEP f d}", "{APPACTIVATE title}", "{DELAY=n}" and "{DELAY n}" are commands. The language
// only decides which key events happen and when; a KeyEventSink makes them happen (XTest on the desktop, a
// recorder in tests). Keys are named by Windows virtual-key codes, the vocabulary of the scripts.
#include <cstdint>
#include <string>
#include <string_view>

namespace velquor {

// A key word: low byte the virtual key, then these flags for the modifiers the character needs.
constexpr int kKeyWordShift = 0x100;
constexpr int kKeyWordCtrl = 0x200;
constexpr int kKeyWordAlt = 0x400;

// The key word of a character on a US keyboard; -1 when no key types it.
int UsLayoutKeyScan(char32_t ch);

class KeyEventSink {
 public:
  virtual ~KeyEventSink() = default;
  virtual void KeyDown(uint8_t vk, bool extended) = 0;
  virtual void KeyUp(uint8_t vk, bool extended) = 0;
  // Blocks the calling thread.
  virtual void Sleep(int ms) = 0;
  // Whether the keyboard state has the key down now.
  virtual bool IsKeyDown(uint8_t vk) = 0;
  // The key word that types the character in the current layout; -1 when none does.
  virtual int KeyScan(char32_t ch) { return UsLayoutKeyScan(ch); }
  // Lets queued keyboard input reach its receivers after each event of a waiting run.
  virtual void PumpMessages() {}
  virtual void Beep(int frequency, int ms) = 0;
  // Brings forward a top-level window by exact title, else by part of the title or class name.
  virtual bool AppActivate(const std::string& title, const std::string& windowClass) = 0;
};

class KeySender {
 public:
  static constexpr size_t kMaxGroupLength = 300;

  explicit KeySender(KeyEventSink& sink) : sink_(sink) {}

  // Types the script (UTF-8). False only when a brace group is too long; the run stops there.
  bool SendKeys(std::string_view script, bool wait);
  // Sends the key-up of every key the keyboard state reports down.
  void ReleaseAllKeys();
  bool AppActivate(const std::string& title, const std::string& windowClass);

  // Pause between a key's down and up events.
  void SetHoldTime(int ms) { holdTime_ = ms; }
  int DefaultDelay() const { return defaultDelay_; }

  static bool IsExtendedKey(uint8_t vk);

 private:
  void PressKey(uint8_t vk, int count, bool release, bool applyDelay);
  void PressKeyWord(int word, int count);
  void Send(bool down, uint8_t vk);
  void HoldModifier(bool& flag, uint8_t vk);
  void ReleaseHeld();
  void RunGroup(std::string_view group);

  KeyEventSink& sink_;
  bool wait_ = false;
  bool inGroup_ = false;
  bool shift_ = false, alt_ = false, ctrl_ = false, win_ = false;
  int defaultDelay_ = 0;
  int oneShotDelay_ = 0;
  int holdTime_ = 0;
};

}  // namespace velquor
