#pragma once
// The tray notifier's window as a test plays it: the test sets its state, the notifier's requests are
// recorded by name, and each tray picture is a square of a colour of its own.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

#include "ui/app/console_seams.h"
#include "ui/console/tray_notifier.h"

namespace velquor::test {

inline QIcon SolidIcon(QRgb colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor::fromRgb(colour));
  return QIcon(pixmap);
}

// The colour of tray picture `resource`: opaque, and different for each picture.
inline QRgb TrayPictureColour(int resource) {
  return 0xff000000u | (static_cast<QRgb>(0x204060 * (resource + 1)) & 0xffffffu);
}

class RecordingTrayHost : public TrayNotifierHost {
 public:
  bool IsAway() const override { return away; }
  bool IsBackground() const override { return background; }
  int UnreadOtherMsgCount() const override { return unreadOther; }
  bool IsForeground() const override { return foreground; }
  void BringUp() override { calls.push_back("BringUp"); }
  void RaiseToTop() override { calls.push_back("RaiseToTop"); }
  void FlashTaskbar() override { calls.push_back("FlashTaskbar"); }
  void FocusVisitor(const Visitor* visitor) override {
    calls.push_back("FocusVisitor");
    focused = visitor;
  }
  void AcceptRequest(const Visitor& visitor) override {
    calls.push_back("AcceptRequest");
    accepted = &visitor;
  }
  QIcon TrayPicture(int resource) const override { return SolidIcon(TrayPictureColour(resource)); }

  bool away = false;
  bool background = false;
  int unreadOther = 0;
  bool foreground = true;
  QStringList calls;
  const Visitor* focused = nullptr;
  const Visitor* accepted = nullptr;
};

// The unread-messages box, recording what it is asked to do; its window is the one given, if any.
class RecordingUnreadBox : public UnreadBoxView {
 public:
  explicit RecordingUnreadBox(QWidget* window = nullptr) : window_(window) {}
  QWidget* Widget() override { return window_; }
  void ShowUnread(bool stopAutoHide) override {
    calls.push_back(stopAutoHide ? "Show(true)" : "Show(false)");
  }
  void StartAutoHide() override { calls.push_back("StartAutoHide"); }
  void SetVisitorClick(std::function<void(const Visitor*)>) override {}
  void ForgetVisitor(const Visitor*) override {}
  QStringList calls;

 private:
  QWidget* window_;
};

}  // namespace velquor::test
