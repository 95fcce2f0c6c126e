#pragma once
// A small view of the X11 desktop on a connection of its own: the active window, window titles and classes,
// bringing a window forward, and the keyboard through XTest. Every call tolerates windows that vanish
// meanwhile. Window ids are plain numbers so that no X11 header leaks into the rest of the program.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/key_sender.h"

namespace velquor {

using DesktopWindowId = uint64_t;

class X11Desktop {
 public:
  // Opens the display named by DISPLAY; Available() is false when there is none.
  X11Desktop();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool Available() const;
  // The window the window manager calls active; without one (no _NET_ACTIVE_WINDOW), the top-level window
  // holding the input focus. 0 when there is none.
  DesktopWindowId ActiveWindow();
  bool IsWindow(DesktopWindowId window);
  // Docks and panels: the task bar and its kind.
  bool IsDock(DesktopWindowId window);
  // _NET_WM_NAME, else WM_NAME; empty when the window has neither.
  std::string Title(DesktopWindowId window);
  // The class part of WM_CLASS.
  std::string ClassName(DesktopWindowId window);
  // 0 for the root window or an unknown one.
  DesktopWindowId Parent(DesktopWindowId window);
  // Client windows in the window manager's order, else the root's children.
  std::vector<DesktopWindowId> TopLevelWindows();
  // Asks the window manager to activate the window; without one, raises it and gives `focus` the input focus.
  void Activate(DesktopWindowId window, DesktopWindowId focus);

  // The keyboard, in Windows virtual-key codes.
  void KeyEvent(uint8_t vk, bool down);
  bool IsKeyDown(uint8_t vk);
  void Bell(int frequency, int ms);
  void Flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Types into whatever window has the keyboard focus, through XTest.
class X11KeySink : public KeyEventSink {
 public:
  explicit X11KeySink(X11Desktop& desktop) : desktop_(desktop) {}
  void KeyDown(uint8_t vk, bool extended) override;
  void KeyUp(uint8_t vk, bool extended) override;
  void Sleep(int ms) override;
  bool IsKeyDown(uint8_t vk) override;
  void PumpMessages() override;
  void Beep(int frequency, int ms) override;
  bool AppActivate(const std::string& title, const std::string& windowClass) override;

 private:
  X11Desktop& desktop_;
};

}  // namespace velquor
