#pragma once
// The windows the console owns but other parts of the program build: the quick-reply windows, the
// unread-messages box, the guest-name and transfer dialogs and the screen capture. The console talks to them
// only through these small interfaces; whoever builds one installs its factory with SetConsoleWindowFactories
// before the console window is made. Without a factory the console uses an inert stand-in, so that it runs
// (and its tests run) without them.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace velquor {

class Visitor;

// The quick-reply window, docked in the console or floating.
class QuickReplyView {
 public:
  virtual ~QuickReplyView() = default;
  virtual QWidget* Widget() = 0;
  // The downloaded quick-reply file to show.
  virtual void ReloadFAQ(const std::string& localPath) = 0;
  // 0, 1 or 2.
  virtual void SetFontSize(int size) = 0;
  // The window's dock button: true docks it in the console, false lets it float.
  virtual void SetDockCallback(std::function<void(bool docked)> callback) = 0;
  // A reply chosen for the chat input; with send, it replaces the input and is sent at once.
  virtual void SetInsertCallback(std::function<void(bool send, const std::string& html)> callback) = 0;
  // The floating window hides itself a while after the mouse left it.
  virtual void StartAutoHide() = 0;
  virtual void StopAutoHide() = 0;
  // The "HotKeyFAQ" hot key was pressed; the floating window registered for it handles it.
  virtual void HotKeyFAQ() {}
  // The window's editor of the replies is open.
  virtual bool IsEditing() const { return false; }
};

// The unread-messages box opened from the tray.
class UnreadBoxView {
 public:
  virtual ~UnreadBoxView() = default;
  virtual QWidget* Widget() = 0;
  // Lists the Client's unread visitors; `show` brings the box up.
  virtual void ShowUnread(bool show) = 0;
  virtual void StartAutoHide() = 0;
  // A visitor clicked in the box; the console brings itself up and focuses that visitor's row.
  virtual void SetVisitorClick(std::function<void(const Visitor* visitor)> callback) = 0;
  // The visitor is about to be destroyed: drop every reference to it (nullptr: to every visitor).
  virtual void ForgetVisitor(const Visitor* visitor) = 0;
};

// The guest-name and the transfer dialogs: small windows that work on one visitor.
class VisitorDialogView {
 public:
  virtual ~VisitorDialogView() = default;
  virtual QWidget* Widget() = 0;
  // The visitor is about to be destroyed (nullptr: every visitor); a dialog open for it closes.
  virtual void ForgetVisitor(const Visitor* visitor) = 0;
};

// Screen capture into a chat: the chat pane hides the console, starts the capture window and gets the JPEG
// file's path back. The chat pane keeps the tool alive until `done` has run.
class ScreenCaptureTool {
 public:
  virtual ~ScreenCaptureTool() = default;
  // Shows the capture window over the whole screen. `done` runs exactly once, on the main thread, when the
  // window goes: ok with the saved picture's path, or false with an empty path when the operator cancelled
  // (the console comes back either way).
  virtual void Capture(QWidget* owner, std::function<void(bool ok, const std::string& jpegPath)> done) = 0;
};

struct ConsoleWindowFactories {
  // floating = false: the docked copy inside `parent`; true: the free-floating copy (parent is the owner).
  std::function<std::unique_ptr<QuickReplyView>(QWidget* parent, bool floating)> quickReply;
  std::function<std::unique_ptr<UnreadBoxView>(QWidget* owner)> unreadBox;
  std::function<std::unique_ptr<VisitorDialogView>(QWidget* owner)> guestName;
  std::function<std::unique_ptr<VisitorDialogView>(QWidget* owner)> transfer;
  std::function<std::unique_ptr<ScreenCaptureTool>()> screenCapture;
};

// Installs the factories (any left empty keeps the stand-in).
void SetConsoleWindowFactories(ConsoleWindowFactories factories);
const ConsoleWindowFactories& GetConsoleWindowFactories();

// The stand-ins.
std::unique_ptr<QuickReplyView> MakeQuickReplyView(QWidget* parent, bool floating);
std::unique_ptr<UnreadBoxView> MakeUnreadBoxView(QWidget* owner);
std::unique_ptr<VisitorDialogView> MakeGuestNameView(QWidget* owner);
std::unique_ptr<VisitorDialogView> MakeTransferView(QWidget* owner);
std::unique_ptr<ScreenCaptureTool> MakeScreenCaptureTool();

}  // namespace velquor
