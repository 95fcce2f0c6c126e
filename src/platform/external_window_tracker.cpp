#include "platform/external_window_tracker.h"

#include <chrono>
#include <thread>

namespace velquor {

namespace {
// The first `count` characters of a UTF-8 text.
std::string FirstChars(const std::string& text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; pos < text.size() && n < count; ++n) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}
}  // namespace

ExternalWindowTracker::ExternalWindowTracker(KeyEventSink* sink) {
  if (sink == nullptr) {
    ownSink_ = std::make_unique<X11KeySink>(desktop_);
    sink = ownSink_.get();
  }
  sink_ = sink;
}

ExternalWindowTracker::~ExternalWindowTracker() = default;

void ExternalWindowTracker::Track() {
  DesktopWindowId active = desktop_.ActiveWindow();
  if (active == 0 || active == targetWindow_ || !desktop_.IsWindow(active) || desktop_.IsDock(active)) return;
  if (quickReplyWindows_.count(active) != 0) {
    isQuickReply_ = true;
    return;
  }
  targetWindow_ = active;
  focusWindow_ = active;
  isConsole_ = consoleWindow_ != 0 && active == consoleWindow_;
  isQuickReply_ = false;
}

void ExternalWindowTracker::ActivateTarget() {
  desktop_.Activate(targetWindow_, focusWindow_);
}

bool ExternalWindowTracker::PasteInto(bool send, bool activate) {
  KeySender sender(*sink_);
  // A Ctrl still held from the double-click, or an Alt from the hot key, would turn Ctrl+V into another
  // shortcut that pastes nothing.
  sender.ReleaseAllKeys();
  // Lower-case v: X applications bind paste to Ctrl+V exactly, and an upper-case V would add Shift.
  std::string script = send ? "^v~" : "^v";
  if (activate) {
    ActivateTarget();
    desktop_.Flush();
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(25)) {
      if (desktop_.ActiveWindow() == targetWindow_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ActivateTarget();
    }
  } else {
    desktop_.Flush();
  }
  isQuickReply_ = false;
  sender.SetHoldTime(50);
  return sender.SendKeys(script, true);
}

std::string ExternalWindowTracker::TargetTitle() {
  DesktopWindowId window = targetWindow_;
  std::string title = window != 0 ? FirstChars(desktop_.Title(window), 99) : std::string();
  for (int steps = 0; title.empty() && window != 0 && steps < 101; ++steps) {
    window = desktop_.Parent(window);
    if (window != 0) title = FirstChars(desktop_.Title(window), 99);
  }
  return title;
}

}  // namespace velquor
