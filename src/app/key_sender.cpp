/*
 * Plays a script of characters, modifier signs and {groups} as key presses on a sink. SendKeys
 * decodes the script one character at a time, hands groups to RunGroup, and turns characters into
 * key words, which PressKeyWord splits into modifiers and a key. A modifier sign holds its key
 * down until ReleaseHeld, which runs after the next key or at the closing parenthesis. SendKeys
 * resets the held flags at its start, but the delays set by a script carry over to later calls.
 */
#include "app/key_sender.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "app/text_utils.h"

namespace velquor {

namespace {

constexpr uint8_t kVkShift = 16;
constexpr uint8_t kVkCtrl = 17;
constexpr uint8_t kVkAlt = 18;
constexpr uint8_t kVkEnter = 13;
constexpr uint8_t kVkLeftWin = 91;
constexpr uint8_t kVkNumLock = 144;

// Exactly one of vk and ch is set; a character entry leaves it to the sink's KeyScan to find the
// key.
struct KeyName {
  const char* name;
  int vk;       // 0 for a character key
  char32_t ch;  // the character of a character key
};

constexpr KeyName kKeyNames[] = {
    {"ADD", 107, 0},         {"APPS", 93, 0},         {"AT", 0, U'@'},      {"BACKSPACE", 8, 0},
    {"BKSP", 8, 0},          {"BREAK", 3, 0},         {"BS", 8, 0},         {"CAPSLOCK", 20, 0},
    {"CARET", 0, U'^'},      {"CLEAR", 12, 0},        {"DECIMAL", 110, 0},  {"DEL", 46, 0},
    {"DELETE", 46, 0},       {"DIVIDE", 111, 0},      {"DOWN", 40, 0},      {"END", 35, 0},
    {"ENTER", 13, 0},        {"ESC", 27, 0},          {"ESCAPE", 27, 0},    {"F1", 112, 0},
    {"F2", 113, 0},          {"F3", 114, 0},          {"F4", 115, 0},       {"F5", 116, 0},
    {"F6", 117, 0},          {"F7", 118, 0},          {"F8", 119, 0},       {"F9", 120, 0},
    {"F10", 121, 0},         {"F11", 122, 0},         {"F12", 123, 0},      {"F13", 124, 0},
    {"F14", 125, 0},         {"F15", 126, 0},         {"F16", 127, 0},      {"HELP", 47, 0},
    {"HOME", 36, 0},         {"INS", 45, 0},          {"LEFT", 37, 0},      {"LEFTBRACE", 0, U'{'},
    {"LEFTPAREN", 0, U'('},  {"LWIN", 91, 0},         {"MULTIPLY", 106, 0}, {"NUMLOCK", 144, 0},
    {"NUMPAD0", 96, 0},      {"NUMPAD1", 97, 0},      {"NUMPAD2", 98, 0},   {"NUMPAD3", 99, 0},
    {"NUMPAD4", 100, 0},     {"NUMPAD5", 101, 0},     {"NUMPAD6", 102, 0},  {"NUMPAD7", 103, 0},
    {"NUMPAD8", 104, 0},     {"NUMPAD9", 105, 0},     {"PERCENT", 0, U'%'}, {"PGDN", 34, 0},
    {"PGUP", 33, 0},         {"PLUS", 0, U'+'},       {"PRTSC", 42, 0},     {"RIGHT", 39, 0},
    {"RIGHTBRACE", 0, U'}'}, {"RIGHTPAREN", 0, U')'}, {"RWIN", 92, 0},      {"SCROLL", 145, 0},
    {"SEPARATOR", 108, 0},   {"SNAPSHOT", 44, 0},     {"SUBTRACT", 109, 0}, {"TAB", 9, 0},
    {"TILDE", 0, U'~'},      {"UP", 38, 0},           {"WIN", 91, 0},
};

// Decodes one UTF-8 character at `pos` and moves past it; a broken sequence yields its first byte.
char32_t NextChar(std::string_view text, size_t& pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  // The top bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four.
  // Anything else counts as a single byte.
  int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, which keeps the loop below
  // inside the view.
  if (pos + length > text.size()) length = 1;
  // Strips the length bits. For C3 A9 the lead leaves 3, and the loop adds the low six bits 0x29,
  // giving 0xE9.
  char32_t ch = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      // Only the lead is consumed, so the byte that broke the sequence is decoded on its own next.
      ++pos;
      return lead;
    }
    ch = (ch << 6) | (next & 0x3F);
  }
  pos += length;
  return ch;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The decimal number at the start of the text after any blanks; 0 when there is none.
int LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  long value = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1'000'000'000) break;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

// Returns the virtual key in the low byte with modifier flags added, or -1 when the layout has no
// key for the character. Letter keys are numbered by their capital: 'a' gives 65, 'A' gives 65
// with the shift flag.
int UsLayoutKeyScan(char32_t ch) {
  if (ch >= U'a' && ch <= U'z') return 'A' + static_cast<int>(ch - U'a');
  if (ch >= U'A' && ch <= U'Z') return kKeyWordShift | static_cast<int>(ch);
  if (ch >= U'0' && ch <= U'9') return static_cast<int>(ch);
  switch (ch) {
    case U' ':
      return 32;
    case U'\t':
      return 9;
    case U'\r':
      return 13;
    case U'\n':
      return kKeyWordCtrl | 13;
    case U'\b':
      return 8;
    case 0x1B:
      return 27;
  }
  // A character's position is the digit on its key: '%' is at 5, so it gives Shift with '5'.
  static constexpr std::string_view shiftedDigits = ")!@#$%^&*(";
  static constexpr struct {
    char plain, shifted;
    int vk;
  } oem[] = {{';', ':', 186},  {'=', '+', 187}, {',', '<', 188}, {'-', '_', 189},
             {'.', '>', 190},  {'/', '?', 191}, {'`', '~', 192}, {'[', '{', 219},
             {'\\', '|', 220}, {']', '}', 221}, {'\'', '"', 222}};
  // Must come before the cast, which could turn a wider character into an ASCII one: U+0121 would
  // be cut to 0x21, '!'.
  if (ch >= 0x80) return -1;
  char c = static_cast<char>(ch);
  size_t digit = shiftedDigits.find(c);
  if (digit != std::string_view::npos) return kKeyWordShift | static_cast<int>('0' + digit);
  for (const auto& key : oem) {
    if (c == key.plain) return key.vk;
    if (c == key.shifted) return kKeyWordShift | key.vk;
  }
  return -1;
}

// Windows uses the extended flag to tell the arrow and navigation keys from those on the numeric
// keypad. Shift and Ctrl are counted as extended here too.
bool KeySender::IsExtendedKey(uint8_t vk) {
  switch (vk) {
    case 38:
    case 40:
    case 37:
    case 39:
    case 36:
    case 35:
    case 33:
    case 34:
    case 45:
    case 46:
    case 17:
    case 16:
      return true;
    default:
      return false;
  }
}

void KeySender::Send(bool down, uint8_t vk) {
  if (down) {
    sink_.KeyDown(vk, IsExtendedKey(vk));
  } else {
    sink_.KeyUp(vk, IsExtendedKey(vk));
  }
  // Pumped after each single event, so with wait set, messages are handled between a key's down
  // and up.
  if (wait_) sink_.PumpMessages();
}

// With release false the key stays down, which is how modifiers are held. The callers pass
// applyDelay false for modifiers, so a pending delay falls just before the main key.
void KeySender::PressKey(uint8_t vk, int count, bool release, bool applyDelay) {
  // Num Lock is pressed and released as a whole whatever release says, without the hold time or
  // message pumping, and is reported as extended although IsExtendedKey does not list it.
  if (vk == kVkNumLock) {
    for (int i = 0; i < count; ++i) {
      if (applyDelay) {
        int delay = oneShotDelay_ != 0 ? oneShotDelay_ : defaultDelay_;
        oneShotDelay_ = 0;
        if (delay > 0) sink_.Sleep(delay);
      }
      sink_.KeyDown(vk, true);
      sink_.KeyUp(vk, true);
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (applyDelay) {
      // The one-shot delay is used up by the first press. With a default of 10, "{DELAY 50}{TAB
      // 3}" sleeps 50, 10 and 10.
      int delay = oneShotDelay_ != 0 ? oneShotDelay_ : defaultDelay_;
      oneShotDelay_ = 0;
      if (delay > 0) sink_.Sleep(delay);
    }
    Send(true, vk);
    if (holdTime_ > 0) sink_.Sleep(holdTime_);
    if (release) Send(false, vk);
  }
}

// The modifiers go down once, stay down for all count presses, and come up last. A word of 65 with
// the shift flag sends Shift down, 65 down, 65 up, Shift up.
void KeySender::PressKeyWord(int word, int count) {
  bool shift = word & kKeyWordShift, ctrl = word & kKeyWordCtrl, alt = word & kKeyWordAlt;
  if (shift) PressKey(kVkShift, 1, false, false);
  if (ctrl) PressKey(kVkCtrl, 1, false, false);
  if (alt) PressKey(kVkAlt, 1, false, false);
  PressKey(static_cast<uint8_t>(word & 0xFF), count, true, true);
  if (shift) Send(false, kVkShift);
  if (ctrl) Send(false, kVkCtrl);
  if (alt) Send(false, kVkAlt);
}

void KeySender::HoldModifier(bool& flag, uint8_t vk) {
  flag = true;
  PressKey(vk, 1, false, false);
}

void KeySender::ReleaseHeld() {
  // Inside parentheses the modifiers stay down: in "+(ab)c" Shift covers a and b, and c is sent
  // without it.
  if (inGroup_) return;
  if (shift_) Send(false, kVkShift);
  if (ctrl_) Send(false, kVkCtrl);
  if (alt_) Send(false, kVkAlt);
  if (win_) Send(false, kVkLeftWin);
  shift_ = ctrl_ = alt_ = win_ = false;
}

void KeySender::RunGroup(std::string_view group) {
  if (StartsWithIgnoreCase(group, "VKEY")) {
    // The number is a whole key word, so it may carry modifier flags above the low byte.
    PressKeyWord(LeadingNumber(group.substr(4)) & 0xFFFF, 1);
    return;
  }
  if (StartsWithIgnoreCase(group, "BEEP")) {
    std::string_view rest = group.substr(4);
    if (rest.empty() || rest[0] != ' ') return;
    // Both numbers are required: " 440 200" has its second blank at 4, which gives Beep(440, 200).
    size_t second = rest.find(' ', 1);
    if (second == std::string_view::npos) return;
    sink_.Beep(LeadingNumber(rest.substr(1, second - 1)), LeadingNumber(rest.substr(second + 1)));
    return;
  }
  if (StartsWithIgnoreCase(group, "APPACTIVATE")) {
    std::string_view rest = group.substr(11);
    if (!rest.empty() && rest[0] == ' ') AppActivate(std::string(rest.substr(1)), "");
    return;
  }
  if (StartsWithIgnoreCase(group, "DELAY")) {
    std::string_view rest = group.substr(5);
    // "{DELAY=20}" sets the default for all later keys, "{DELAY 20}" only the wait before the next
    // one. Neither releases held modifiers, so in "+{DELAY 20}a" Shift still applies to a.
    if (!rest.empty() && rest[0] == '=') {
      defaultDelay_ = LeadingNumber(rest.substr(1));
    } else {
      oneShotDelay_ = LeadingNumber(rest);
    }
    return;
  }
  size_t blank = group.find(' ');
  std::string_view name = group.substr(0, blank);
  // "{TAB 3}" presses three times. A count that is zero, negative or not a number presses the key
  // not at all.
  int count = blank == std::string_view::npos ? 1 : LeadingNumber(group.substr(blank + 1));
  for (const auto& key : kKeyNames) {
    // The whole name has to match, so "F1" does not stop the search for "F10".
    if (!EqualsIgnoreCase(name, key.name)) continue;
    int word = key.vk != 0 ? key.vk : sink_.KeyScan(key.ch);
    if (word >= 0) PressKeyWord(word, count);
    ReleaseHeld();
    return;
  }
}

bool KeySender::SendKeys(std::string_view script, bool wait) {
  wait_ = wait;
  inGroup_ = false;
  shift_ = ctrl_ = alt_ = win_ = false;
  size_t pos = 0;
  while (pos < script.size()) {
    char32_t ch = NextChar(script, pos);
    switch (ch) {
      case U'+':
        HoldModifier(shift_, kVkShift);
        break;
      case U'^':
        HoldModifier(ctrl_, kVkCtrl);
        break;
      case U'%':
        HoldModifier(alt_, kVkAlt);
        break;
      case U'@':
        HoldModifier(win_, kVkLeftWin);
        break;
      case U'(':
        inGroup_ = true;
        break;
      case U')':
        // Cleared first, because ReleaseHeld does nothing while inGroup_ is set.
        inGroup_ = false;
        ReleaseHeld();
        break;
      case U'~':
        PressKey(kVkEnter, 1, true, false);
        ReleaseHeld();
        break;
      case U'{': {
        // The first '}' ends the group; without one the group runs to the end of the script.
        size_t close = script.find('}', pos);
        std::string_view group =
            script.substr(pos, close == std::string_view::npos ? script.npos : close - pos);
        pos = close == std::string_view::npos ? script.size() : close + 1;
        if (group.size() >= kMaxGroupLength) {
          // Keys held for the group must not stay down on the desktop after the run is abandoned.
          inGroup_ = false;
          ReleaseHeld();
          return false;
        }
        RunGroup(group);
        break;
      }
      default: {
        int word = sink_.KeyScan(ch);
        if (word < 0) break;
        PressKeyWord(word, 1);
        ReleaseHeld();
        break;
      }
    }
  }
  // A script may end inside an open parenthesis; without this reset, "+(ab" would leave Shift
  // down.
  inGroup_ = false;
  ReleaseHeld();
  return true;
}

void KeySender::ReleaseAllKeys() {
  // Counts in an int because a uint8_t would wrap from 255 to 0 and the loop would never end. It
  // asks the sink for each key's state, so it does not depend on the held flags.
  for (int vk = 0; vk < 256; ++vk) {
    uint8_t key = static_cast<uint8_t>(vk);
    if (sink_.IsKeyDown(key)) sink_.KeyUp(key, IsExtendedKey(key));
  }
}

bool KeySender::AppActivate(const std::string& title, const std::string& windowClass) {
  return sink_.AppActivate(title, windowClass);
}

}  // namespace velquor
