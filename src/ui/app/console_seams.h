#pragma once
// The windows the console owns but other parts of the program build: the quick-reply windows, the
// unread-messages box, the guest-name and transfer dialogs, the picture viewer and the screen capture. The
// console talks to them only through these small interfaces, and they never see the console: whoever builds
// one installs its factory with SetConsoleWindowFactories before the console window is made (the program does
// it at start). Without a factory the console uses an inert stand-in, so that it runs (and its tests run)
// without them.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace velquor {

class Client;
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

// The guest-name dialog: files the visitor under a guest key with the name the operator types.
class GuestNameView : public VisitorDialogView {
 public:
  // Fills the dialog for the visitor: the key the name is stored under and the name known so far.
  virtual void Prepare(const Visitor* visitor, const std::string& guestKey, const std::string& name) = 0;
};

// The transfer dialog: the service's page that hands the visitor's chat to another operator.
class TransferView : public VisitorDialogView {
 public:
  // Loads the page for the visitor's chat `rid` in the operator's session.
  virtual void OpenTransfer(const Visitor* visitor, const std::string& serverUrl,
                            const std::string& sessionId, const std::string& rid) = 0;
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
  std::function<std::unique_ptr<UnreadBoxView>(Client& client, QWidget* owner)> unreadBox;
  std::function<std::unique_ptr<GuestNameView>(Client& client, QWidget* owner)> guestName;
  std::function<std::unique_ptr<TransferView>(QWidget* owner)> transfer;
  std::function<std::unique_ptr<ScreenCaptureTool>()> screenCapture;
  // A picture the operator sent, opened from the chat; `path` is a checked local file.
  std::function<void(QWidget* owner, const QString& path)> showPicture;
};

// Installs the factories (any left empty keeps the stand-in).
void SetConsoleWindowFactories(ConsoleWindowFactories factories);
const ConsoleWindowFactories& GetConsoleWindowFactories();

// Each builds through its factory, or the stand-in without one.
std::unique_ptr<QuickReplyView> MakeQuickReplyView(QWidget* parent, bool floating);
std::unique_ptr<UnreadBoxView> MakeUnreadBoxView(Client& client, QWidget* owner);
std::unique_ptr<GuestNameView> MakeGuestNameView(Client& client, QWidget* owner);
std::unique_ptr<TransferView> MakeTransferView(QWidget* owner);
std::unique_ptr<ScreenCaptureTool> MakeScreenCaptureTool();
void ShowPicture(QWidget* owner, const QString& path);

}  // namespace velquor
