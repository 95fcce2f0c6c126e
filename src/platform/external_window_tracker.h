#pragma once
// Remembers which window outside the console was active last, so that the floating quick-reply window can
// type a reply into it: the reply goes to the clipboard, the window is brought forward and Ctrl+V (and
// Enter) are typed. Docks and panels and the console's own quick-reply windows are never taken; the
// console's main window is taken but flagged, because replies for it go into its chat editor instead.
#include <memory>
#include <set>
#include <string>

#include "platform/x11_desktop.h"

namespace velquor {

class ExternalWindowTracker {
 public:
  // Types through `sink` when given (tests), else through XTest on the desktop.
  explicit ExternalWindowTracker(KeyEventSink* sink = nullptr);
  ~ExternalWindowTracker();

  // The console's own windows, known by their window ids.
  void SetConsoleWindow(DesktopWindowId window) { consoleWindow_ = window; }
  void AddQuickReplyWindow(DesktopWindowId window) { quickReplyWindows_.insert(window); }

  // Looks at the active window once.
  void Track();
  void ActivateTarget();
  // Types "^v~" (paste and Enter) or "^v" into the target, after bringing it forward when asked.
  bool PasteInto(bool send, bool activate);
  // The target's title (at most 99 characters), else the first title up its parents; empty when none.
  std::string TargetTitle();

  DesktopWindowId Target() const { return targetWindow_; }
  bool IsConsole() const { return isConsole_; }
  bool IsQuickReply() const { return isQuickReply_; }
  X11Desktop& Desktop() { return desktop_; }

 private:
  X11Desktop desktop_;
  std::unique_ptr<X11KeySink> ownSink_;
  KeyEventSink* sink_;
  DesktopWindowId targetWindow_ = 0;
  DesktopWindowId focusWindow_ = 0;
  bool isConsole_ = false;
  bool isQuickReply_ = false;
  DesktopWindowId consoleWindow_ = 0;
  std::set<DesktopWindowId> quickReplyWindows_;
};

}  // namespace velquor
