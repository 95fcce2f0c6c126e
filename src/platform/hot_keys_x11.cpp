/*
 * Turns stored shortcut numbers into key grabs on the X root window and runs a handler when a
 * grabbed key is pressed. Register resolves the number to a keycode and modifier mask, grabs it
 * once per lock-key state and records it in a map; presses come back through a native event filter
 * that looks them up in the same map. The X connection is borrowed from Qt at the first
 * registration that needs it. In a Wayland session the portal implementation is handed out
 * instead, and a replacement set by a test goes before both.
 */
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <map>
#include <vector>

#include "app/app_config.h"
#include "app/log.h"
#include "platform/hot_keys.h"
#include "platform/portal_hot_keys.h"
#include "platform/wayland_session.h"

namespace velquor {
namespace {

constexpr uint32_t kNumLockKeySym = 0xff7f;

// Grabs on the root window of Qt's own X connection, so that the key presses arrive through Qt's event
// queue and a native event filter can pick them out.
class X11HotKeys : public HotKeys, public QAbstractNativeEventFilter {
 public:
  ~X11HotKeys() override {
    while (!keys_.empty()) Unregister(keys_.begin()->first);
    // The application object may already be gone when this static object is destroyed.
    if (filterInstalled_ && QCoreApplication::instance()) {
      QCoreApplication::instance()->removeNativeEventFilter(this);
    }
  }

  bool Register(const std::string& name, int32_t shortcut, std::function<void()> onPressed) override {
    // The old grab goes first, so a failure below leaves the name without any key.
    Unregister(name);
    ShortcutParts parts = SplitShortcut(shortcut);
    if (parts.virtualKey == 0) return false;
    if (!Connect()) return false;
    // For Ctrl+F1, stored as 16384 + 0x70 = 16496, the keysym is 0xffbe and the modifier mask
    // becomes 4.
    uint32_t keysym = VirtualKeyToKeySym(parts.virtualKey);
    xcb_keycode_t keycode = keysym ? KeyCodeOf(keysym) : 0;
    if (keycode == 0) {
      Log::Warning("HotKey", "[HotKeys::Register] no key for " + name + " " + std::to_string(shortcut));
      return false;
    }
    uint16_t modifiers = 0;
    if (parts.shift) modifiers |= XCB_MOD_MASK_SHIFT;
    if (parts.ctrl) modifiers |= XCB_MOD_MASK_CONTROL;
    if (parts.alt) modifiers |= XCB_MOD_MASK_1;

    // A grab matches the modifier state exactly, so NumLock and CapsLock each need their own grab.
    std::vector<uint16_t> grabbed;
    for (uint16_t locks : LockCombinations()) {
      uint16_t mods = modifiers | locks;
      // The checked form waits for the server's verdict, since a conflict is reported only as an
      // error. If one combination fails, those already taken are given back, so a key is held in
      // all lock states or in none.
      xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, mods, keycode,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        free(error);
        for (uint16_t done : grabbed) xcb_ungrab_key(connection_, keycode, root_, done);
        xcb_flush(connection_);
        Log::Info("HotKey", "[HotKeys::Register] " + name + " is held by another program");
        return false;
      }
      grabbed.push_back(mods);
    }
    // The mask is kept without lock bits for matching presses, the grabbed list with them for
    // ungrabbing.
    keys_[name] = Key{keycode, modifiers, std::move(grabbed), std::move(onPressed)};
    return true;
  }

  void Unregister(const std::string& name) override {
    auto it = keys_.find(name);
    if (it == keys_.end()) return;
    if (connection_) {
      for (uint16_t mods : it->second.grabbed) xcb_ungrab_key(connection_, it->second.keycode, root_, mods);
      xcb_flush(connection_);
    }
    // The name may be a reference to this entry's own key, as it is from the destructor, so it
    // must not be read after the erase.
    keys_.erase(it);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events made with SendEvent; the mask removes it.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (press->event != root_) return false;
    // Lock bits are dropped before comparing: Ctrl with NumLock on Mod2 gives state 0x14, and 0x14
    // & 0x0d = 4, the stored mask for Ctrl.
    constexpr uint16_t kRelevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    for (auto& [name, key] : keys_) {
      if (key.keycode == press->detail && (press->state & kRelevant) == key.modifiers) {
        // The handler may register keys again; call a copy.
        std::function<void()> handler = key.onPressed;
        if (handler) handler();
        // Leaving at once also matters because the handler may have changed the map this loop
        // walks.
        return true;
      }
    }
    return false;
  }

 private:
  struct Key {
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0;
    std::vector<uint16_t> grabbed;
    std::function<void()> onPressed;
  };

  bool Connect() {
    if (connection_) return true;
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Without Qt's xcb platform there is no connection to borrow; the field stays null, so the
    // next registration tries again.
    if (app == nullptr || app->connection() == nullptr) return false;
    connection_ = app->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0) {
      connection_ = nullptr;
      return false;
    }
    root_ = screens.data->root;
    numLockMask_ = FindNumLockMask();
    QCoreApplication::instance()->installNativeEventFilter(this);
    filterInstalled_ = true;
    return true;
  }

  // Gives two masks without a NumLock modifier and four with one; with NumLock as 16 they are 0,
  // 2, 16 and 18.
  std::vector<uint16_t> LockCombinations() const {
    std::vector<uint16_t> combos{0, XCB_MOD_MASK_LOCK};
    if (numLockMask_) {
      combos.push_back(numLockMask_);
      combos.push_back(static_cast<uint16_t>(numLockMask_ | XCB_MOD_MASK_LOCK));
    }
    return combos;
  }

  // The reply lists perCode keysyms for each keycode in turn, so the index divided by perCode is
  // the offset from the first keycode: with min_keycode 8 and 7 symbols per code, index 15 gives 8
  // + 2 = 10. The result 0, never a valid keycode, means not found or no reply.
  xcb_keycode_t KeyCodeOf(uint32_t keysym) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_keycode_t first = setup->min_keycode;
    uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
    if (reply == nullptr) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int total = xcb_get_keyboard_mapping_keysyms_length(reply);
    int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int i = 0; perCode > 0 && i < total && found == 0; ++i) {
      if (syms[i] == keysym) found = static_cast<xcb_keycode_t>(first + i / perCode);
    }
    free(reply);
    return found;
  }

  // X has no fixed modifier bit for NumLock, so the eight modifier rows are searched for its
  // keycode; row 4 gives 1 << 4 = 16, which is Mod2. Mod2, the usual place, is also the answer
  // when the lookup fails.
  uint16_t FindNumLockMask() const {
    xcb_keycode_t numLock = KeyCodeOf(kNumLockKeySym);
    if (numLock == 0) return XCB_MOD_MASK_2;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (reply == nullptr) return XCB_MOD_MASK_2;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    int perMod = reply->keycodes_per_modifier;
    uint16_t mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
      for (int k = 0; k < perMod; ++k) {
        if (codes[mod * perMod + k] == numLock) mask = static_cast<uint16_t>(1u << mod);
      }
    }
    free(reply);
    return mask ? mask : static_cast<uint16_t>(XCB_MOD_MASK_2);
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  uint16_t numLockMask_ = 0;
  bool filterInstalled_ = false;
  std::map<std::string, Key> keys_;
};

HotKeys* g_override = nullptr;

}  // namespace

HotKeys& GetHotKeys() {
  if (g_override) return *g_override;
  if (IsWaylandSession()) {
    // Left to the end of the process on purpose: the desktop drops our portal session with our bus
    // connection, and closing it from a static destructor would talk to a bus Qt has already let go.
    static auto* portal = new PortalHotKeys();
    return *portal;
  }
  static X11HotKeys hotKeys;
  return hotKeys;
}

// Keys already registered stay with the object that took them; nothing is carried over.
void SetHotKeys(HotKeys* hotKeys) {
  g_override = hotKeys;
}

// Letters become the lower-case symbol of the unshifted key; Shift travels separately in the
// modifier mask.
uint32_t VirtualKeyToKeySym(int vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<uint32_t>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return static_cast<uint32_t>(vk);
  if (vk >= 0x70 && vk <= 0x87) return static_cast<uint32_t>(0xffbe + (vk - 0x70));  // F1 to F24
  if (vk >= 0x60 && vk <= 0x69) return static_cast<uint32_t>(0xffb0 + (vk - 0x60));  // keypad digits
  switch (vk) {
    case 0x08:
      return 0xff08;  // Backspace
    case 0x09:
      return 0xff09;  // Tab
    case 0x0D:
      return 0xff0d;  // Return
    case 0x13:
      return 0xff13;  // Pause
    case 0x1B:
      return 0xff1b;  // Escape
    case 0x20:
      return 0x0020;  // space
    case 0x21:
      return 0xff55;  // Page Up
    case 0x22:
      return 0xff56;  // Page Down
    case 0x23:
      return 0xff57;  // End
    case 0x24:
      return 0xff50;  // Home
    case 0x25:
      return 0xff51;  // Left
    case 0x26:
      return 0xff52;  // Up
    case 0x27:
      return 0xff53;  // Right
    case 0x28:
      return 0xff54;  // Down
    case 0x2C:
      return 0xff61;  // Print
    case 0x2D:
      return 0xff63;  // Insert
    case 0x2E:
      return 0xffff;  // Delete
    case 0x6A:
      return 0xffaa;  // keypad *
    case 0x6B:
      return 0xffab;  // keypad +
    case 0x6D:
      return 0xffad;  // keypad -
    case 0x6E:
      return 0xffae;  // keypad .
    case 0x6F:
      return 0xffaf;  // keypad /
    // Punctuation keys are given by the character they carry on a US layout; for these the keysym
    // equals the character code.
    case 0xBA:
      return ';';
    case 0xBB:
      return '=';
    case 0xBC:
      return ',';
    case 0xBD:
      return '-';
    case 0xBE:
      return '.';
    case 0xBF:
      return '/';
    case 0xC0:
      return '`';
    case 0xDB:
      return '[';
    case 0xDC:
      return '\\';
    case 0xDD:
      return ']';
    case 0xDE:
      return '\'';
    default:
      return 0;
  }
}

}  // namespace velquor
