/*
 * Finds, describes and activates other programs' windows and synthesises key presses, over an X
 * connection of its own. Questions about windows go first to the properties a window manager keeps
 * on the root window, and fall back to the plain window tree or input focus where those are
 * absent. X11KeySink turns its key, bell and activation calls into calls on the desktop object.
 * Without a display, queries answer 0, false or empty and actions do nothing.
 */
#include "platform/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/log.h"

namespace velquor {

namespace {

// Errors about windows that went away are expected here; they are counted instead of ending the process.
std::recursive_mutex trapMutex;
// Guarded by trapMutex, which an ErrorTrap holds for its whole life.
int trappedErrors = 0;
int TrapError(Display*, XErrorEvent*) {
  ++trappedErrors;
  return 0;
}

// Xlib has one error handler for the whole process, so the lock keeps two threads from swapping it
// at once. The lock is recursive, so one thread may nest traps, but an inner trap zeroes the
// shared count: ask the outer one's Failed() before opening another.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), lock_(trapMutex) {
    // Errors arrive later than the requests that caused them. Syncing first hands those of earlier
    // requests to the previous handler, so that they are not counted here.
    XSync(display_, False);
    trappedErrors = 0;
    previous_ = XSetErrorHandler(TrapError);
  }
  ~ErrorTrap() {
    // Errors still under way must arrive while TrapError is installed; the previous handler might
    // end the process. The lock is let go only after this body, when the old handler is back.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  bool Failed() {
    XSync(display_, False);
    return trappedErrors != 0;
  }

 private:
  Display* display_;
  std::lock_guard<std::recursive_mutex> lock_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// The X key symbols of a Windows virtual key: the first one is pressed; any of them counts as down.
std::vector<KeySym> KeySymsOf(uint8_t vk) {
  // Lower-case symbols name the key without Shift: 'C' gives XK_a + 2, which is XK_c.
  if (vk >= 'A' && vk <= 'Z') return {static_cast<KeySym>(XK_a + (vk - 'A'))};
  if (vk >= '0' && vk <= '9') return {static_cast<KeySym>(XK_0 + (vk - '0'))};
  if (vk >= 96 && vk <= 105) return {static_cast<KeySym>(XK_KP_0 + (vk - 96))};
  // F1 to F24 in one run: 113 gives XK_F1 + 1, which is XK_F2.
  if (vk >= 112 && vk <= 135) return {static_cast<KeySym>(XK_F1 + (vk - 112))};
  switch (vk) {
    case 3:
      return {XK_Break};
    case 8:
      return {XK_BackSpace};
    case 9:
      return {XK_Tab};
    case 12:
      return {XK_Clear};
    case 13:
      return {XK_Return};
    case 16:
      return {XK_Shift_L, XK_Shift_R};
    case 17:
      return {XK_Control_L, XK_Control_R};
    case 18:
      // AltGr (XK_ISO_Level3_Shift) counts as Alt too, so letting go of Alt also releases it.
      return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_ISO_Level3_Shift};
    case 19:
      return {XK_Pause};
    case 20:
      return {XK_Caps_Lock};
    case 27:
      return {XK_Escape};
    case 32:
      return {XK_space};
    case 33:
      return {XK_Prior};
    case 34:
      return {XK_Next};
    case 35:
      return {XK_End};
    case 36:
      return {XK_Home};
    case 37:
      return {XK_Left};
    case 38:
      return {XK_Up};
    case 39:
      return {XK_Right};
    case 40:
      return {XK_Down};
    case 42:
    case 44:
      return {XK_Print};
    case 45:
      return {XK_Insert};
    case 46:
      return {XK_Delete};
    case 47:
      return {XK_Help};
    case 91:
      return {XK_Super_L};
    case 92:
      return {XK_Super_R};
    case 93:
      return {XK_Menu};
    case 106:
      return {XK_KP_Multiply};
    case 107:
      return {XK_KP_Add};
    case 108:
      return {XK_KP_Separator};
    case 109:
      return {XK_KP_Subtract};
    case 110:
      return {XK_KP_Decimal};
    case 111:
      return {XK_KP_Divide};
    case 144:
      return {XK_Num_Lock};
    case 145:
      return {XK_Scroll_Lock};
    // The sided codes name a single key, unlike 16 to 18, which stand for either side.
    case 160:
      return {XK_Shift_L};
    case 161:
      return {XK_Shift_R};
    case 162:
      return {XK_Control_L};
    case 163:
      return {XK_Control_R};
    case 164:
      return {XK_Alt_L};
    case 165:
      return {XK_Alt_R};
    // The punctuation keys are found by the character they carry, so the layout in use decides
    // which physical key that is.
    case 186:
      return {XK_semicolon};
    case 187:
      return {XK_equal};
    case 188:
      return {XK_comma};
    case 189:
      return {XK_minus};
    case 190:
      return {XK_period};
    case 191:
      return {XK_slash};
    case 192:
      return {XK_grave};
    case 219:
      return {XK_bracketleft};
    case 220:
      return {XK_backslash};
    case 221:
      return {XK_bracketright};
    case 222:
      return {XK_apostrophe};
    // With no symbol there is no key code: KeyEvent then sends nothing and IsKeyDown answers
    // false.
    default:
      return {};
  }
}

}  // namespace

struct X11Desktop::Impl {
  Display* display = nullptr;
  Window root = 0;

  Atom Intern(const char* name) { return XInternAtom(display, name, False); }

  // The property's items (32-bit formats come as longs), or nothing.
  std::vector<unsigned long> Longs(Window window, const char* property, Atom type) {
    std::vector<unsigned long> out;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    // The length is in 32-bit units, so at most 1024 items are read. A missing property, one of
    // another type or a window that is gone gives an empty list.
    if (XGetWindowProperty(display, window, Intern(property), 0, 1024, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
      }
      XFree(data);
    }
    return out;
  }

  // Reads up to 4096 units of 4 bytes, that is 16384 bytes. The length comes from the item count
  // and not from a terminator, so zero bytes inside the value survive; ClassName relies on that.
  std::string Text(Window window, const char* property, Atom type) {
    std::string out;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    if (XGetWindowProperty(display, window, Intern(property), 0, 4096, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return out;
  }

  // A window manager following the EWMH convention keeps the ID of a window of its own in this
  // root property.
  bool HasWindowManager() {
    auto check = Longs(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !check.empty() && check[0] != 0;
  }

  // Climbs the tree until the parent is the root. The answer is 0 for the root itself and for a
  // window that vanishes on the way; the step limit ends the climb should the tree keep changing
  // meanwhile.
  Window TopLevelOf(Window window) {
    ErrorTrap trap(display);
    for (int steps = 0; window != 0 && window != root && steps < 100; ++steps) {
      Window rootReturn = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return 0;
      if (children != nullptr) XFree(children);
      if (parent == root) return window;
      window = parent;
    }
    return 0;
  }

  // Keeps the order of KeySymsOf and drops symbols the keyboard lacks, so the first code is the
  // preferred key that exists: without a left Alt, codes[0] for 18 is the right one.
  std::vector<KeyCode> KeyCodes(uint8_t vk) {
    std::vector<KeyCode> codes;
    for (KeySym sym : KeySymsOf(vk)) {
      KeyCode code = XKeysymToKeycode(display, sym);
      if (code != 0) codes.push_back(code);
    }
    return codes;
  }
};

X11Desktop::X11Desktop() : impl_(std::make_unique<Impl>()) {
  // A null name means the display given by the DISPLAY variable.
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) {
    Log::Warning("Form", "[X11Desktop] no display; typing into other windows is unavailable");
    return;
  }
  impl_->root = DefaultRootWindow(impl_->display);
}

X11Desktop::~X11Desktop() {
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

bool X11Desktop::Available() const {
  return impl_->display != nullptr;
}

// With a window manager its own record is taken, even when that says 0 for no active window.
// Otherwise the focus may sit on an inner child, so it is traced up to its top-level window.
DesktopWindowId X11Desktop::ActiveWindow() {
  if (!Available()) return 0;
  if (impl_->HasWindowManager()) {
    auto active = impl_->Longs(impl_->root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty()) return active[0];
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(impl_->display, &focus, &revert);
  if (focus == PointerRoot || focus == None) return 0;
  return impl_->TopLevelOf(focus);
}

// An ID can outlive its window. The attribute request waits for the server's answer, and a stale
// ID shows up as a zero status or a trapped error.
bool X11Desktop::IsWindow(DesktopWindowId window) {
  if (!Available() || window == 0) return false;
  ErrorTrap trap(impl_->display);
  XWindowAttributes attributes;
  Status ok = XGetWindowAttributes(impl_->display, window, &attributes);
  return ok != 0 && !trap.Failed();
}

bool X11Desktop::IsDock(DesktopWindowId window) {
  if (!Available()) return false;
  Atom dock = impl_->Intern("_NET_WM_WINDOW_TYPE_DOCK");
  // A window may list several types, so each is compared.
  for (unsigned long type : impl_->Longs(window, "_NET_WM_WINDOW_TYPE", XA_ATOM))
    if (type == dock) return true;
  return false;
}

std::string X11Desktop::Title(DesktopWindowId window) {
  if (!Available()) return {};
  std::string title = impl_->Text(window, "_NET_WM_NAME", impl_->Intern("UTF8_STRING"));
  // Older programs set only WM_NAME, whose type varies, hence any type is accepted.
  if (title.empty()) title = impl_->Text(window, "WM_NAME", AnyPropertyType);
  return title;
}

std::string X11Desktop::ClassName(DesktopWindowId window) {
  if (!Available()) return {};
  // WM_CLASS holds two zero-terminated texts, instance and class. For "editor\0Editor\0" the first
  // zero is at 6, the rest from 7 is "Editor\0", and dropping the last zero leaves "Editor".
  std::string both = impl_->Text(window, "WM_CLASS", XA_STRING);
  size_t nul = both.find('\0');
  if (nul == std::string::npos) return both;
  std::string cls = both.substr(nul + 1);
  if (!cls.empty() && cls.back() == '\0') cls.pop_back();
  return cls;
}

DesktopWindowId X11Desktop::Parent(DesktopWindowId window) {
  if (!Available() || window == 0) return 0;
  ErrorTrap trap(impl_->display);
  Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(impl_->display, window, &rootReturn, &parent, &children, &count)) return 0;
  if (children != nullptr) XFree(children);
  // 0 stands for "no parent": the window is top-level, is the root or no longer exists.
  return parent == impl_->root ? 0 : parent;
}

std::vector<DesktopWindowId> X11Desktop::TopLevelWindows() {
  std::vector<DesktopWindowId> out;
  if (!Available()) return out;
  for (unsigned long w : impl_->Longs(impl_->root, "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(w);
  // Without a client list the root's direct children are used, which also include unmapped windows
  // and ones that are not a program's main window.
  if (!out.empty()) return out;
  ErrorTrap trap(impl_->display);
  Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(impl_->display, impl_->root, &rootReturn, &parent, &children, &count)) {
    out.assign(children, children + count);
    if (children != nullptr) XFree(children);
  }
  return out;
}

// The focus window matters only without a window manager; a managed desktop gets just the request
// and settles the focus itself.
void X11Desktop::Activate(DesktopWindowId window, DesktopWindowId focus) {
  if (!Available() || window == 0) return;
  bool managed = impl_->HasWindowManager();
  ErrorTrap trap(impl_->display);
  if (managed) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = impl_->Intern("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        2;  // a pager's request: the window manager honours it without focus stealing checks
    event.xclient.data.l[1] = CurrentTime;
    // The event goes to the root with these masks because the window manager listens there for
    // such requests; sent to the window itself, it would miss the manager.
    XSendEvent(impl_->display, impl_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    // Mapping comes first, as X refuses the focus to a window that is not viewable. Such a refusal
    // is swallowed by the trap.
    XMapRaised(impl_->display, window);
    XSetInputFocus(impl_->display, focus != 0 ? focus : window, RevertToParent, CurrentTime);
  }
  XFlush(impl_->display);
}

void X11Desktop::KeyEvent(uint8_t vk, bool down) {
  if (!Available()) return;
  auto codes = impl_->KeyCodes(vk);
  if (codes.empty()) return;
  if (down) {
    XTestFakeKeyEvent(impl_->display, codes[0], True, CurrentTime);
  } else {
    // A modifier may be down on its right-hand key (or another key with the same meaning): let go of all.
    char keys[32];
    XQueryKeymap(impl_->display, keys);
    bool any = false;
    for (KeyCode code : codes) {
      // The key map has one bit for each of 256 key codes: code 50 is bit 2 of byte 6.
      if (keys[code / 8] & (1 << (code % 8))) {
        XTestFakeKeyEvent(impl_->display, code, False, CurrentTime);
        any = true;
      }
    }
    // When the server sees none of them down, a release is still sent, so a key-up request is
    // never dropped for a key the keyboard has.
    if (!any) XTestFakeKeyEvent(impl_->display, codes[0], False, CurrentTime);
  }
  XFlush(impl_->display);
}

bool X11Desktop::IsKeyDown(uint8_t vk) {
  if (!Available()) return false;
  char keys[32];
  // This is the server's state, so keys held by the operator count as well as synthesised ones.
  XQueryKeymap(impl_->display, keys);
  for (KeyCode code : impl_->KeyCodes(vk))
    if (keys[code / 8] & (1 << (code % 8))) return true;
  return false;
}

void X11Desktop::Bell(int frequency, int ms) {
  if (!Available()) return;
  XKeyboardState previous;
  // Pitch and duration belong to the whole keyboard, so the old values are saved and put back. The
  // server handles requests in order, so the bell is rung between the two changes.
  XGetKeyboardControl(impl_->display, &previous);
  XKeyboardControl control;
  control.bell_pitch = frequency;
  control.bell_duration = ms;
  XChangeKeyboardControl(impl_->display, KBBellPitch | KBBellDuration, &control);
  // Volume 0 means the keyboard's base volume, not silence.
  XBell(impl_->display, 0);
  control.bell_pitch = static_cast<int>(previous.bell_pitch);
  control.bell_duration = static_cast<int>(previous.bell_duration);
  XChangeKeyboardControl(impl_->display, KBBellPitch | KBBellDuration, &control);
  XFlush(impl_->display);
}

void X11Desktop::Flush() {
  // Waits until the server has processed what was sent; False keeps queued events.
  if (Available()) XSync(impl_->display, False);
}

void X11KeySink::KeyDown(uint8_t vk, bool) {
  desktop_.KeyEvent(vk, true);
}
void X11KeySink::KeyUp(uint8_t vk, bool) {
  desktop_.KeyEvent(vk, false);
}
void X11KeySink::Sleep(int ms) {
  // Blocks the calling thread; no events are handled meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
bool X11KeySink::IsKeyDown(uint8_t vk) {
  return desktop_.IsKeyDown(vk);
}
void X11KeySink::PumpMessages() {
  // There is no message loop to run here: waiting for the server to take in the keys sent so far
  // serves instead.
  desktop_.Flush();
}
void X11KeySink::Beep(int frequency, int ms) {
  desktop_.Bell(frequency, ms);
}

// Looks for an exact title first, so that "Notes" prefers the window "Notes" over an earlier
// "Notes - draft". True means a window was found and asked to come forward, not that it already
// has the focus.
bool X11KeySink::AppActivate(const std::string& title, const std::string& windowClass) {
  auto windows = desktop_.TopLevelWindows();
  DesktopWindowId found = 0;
  for (DesktopWindowId w : windows) {
    // A class, when given, must match here as well as the title.
    if (desktop_.Title(w) == title && (windowClass.empty() || desktop_.ClassName(w) == windowClass)) {
      found = w;
      break;
    }
  }
  if (found == 0 && (!title.empty() || !windowClass.empty())) {
    for (DesktopWindowId w : windows) {
      std::string t = desktop_.Title(w).substr(0, 299), c = desktop_.ClassName(w).substr(0, 299);
      // The looser pass takes the first window that contains either text, within its first 299
      // bytes and with case mattering. Empty texts are skipped, since an empty text is found in
      // any string.
      if ((!title.empty() && t.find(title) != std::string::npos) ||
          (!windowClass.empty() && c.find(windowClass) != std::string::npos)) {
        found = w;
        break;
      }
    }
  }
  if (found == 0) return false;
  desktop_.Activate(found, found);
  return true;
}

}  // namespace velquor
