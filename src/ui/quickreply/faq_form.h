#pragma once
// The quick-reply window: the operator's quick replies as a tree with a preview, put to use with a
// double-click. The console makes two: one docked in its pane (faqDocked) and one floating tool window
// (faqFloating) that follows the last active window of other programs and can type a reply into it.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "session/client.h"

namespace velquor {

class ExternalWindowTracker;
class TFAQEditForm;

class TFAQForm : public QWidget {
  Q_OBJECT
 public:
  // `floating` makes the free-standing copy; the docked one is made inside `parent` and fills it.
  TFAQForm(Client& client, bool floating, QWidget* parent = nullptr);
  ~TFAQForm() override;

  void ReloadFAQ(const std::string& path);
  // 0: 9 points, 1: 10 points, anything else 11.
  void SetFontSize(int index);
  // The console's callbacks: a reply for the chat editor (send: replace the editor's text and send it),
  // and the switch between the docked and the floating window.
  void SetInsertQuickReply(std::function<void(bool send, const std::string& text)> callback) {
    insertQuickReply_ = std::move(callback);
  }
  void SetQuickReplyDocked(std::function<void(bool docked)> callback) {
    setQuickReplyDocked_ = std::move(callback);
  }
  // The console's main window, so that a reply chosen while it was active goes into its chat editor.
  void SetConsoleWindow(QWidget* console);
  // The global hot key "HotKeyFAQ" was pressed.
  void HotKeyPressed();

  bool IsFloating() const { return floating_; }
  // Where keys cannot be typed into other programs (Wayland), a reply for another program goes to the
  // clipboard and the operator pastes it. On by default where the session calls for it.
  void SetClipboardMode(bool on) { clipboardMode_ = on; }
  bool ClipboardMode() const { return clipboardMode_; }
  const std::string& RawText() const { return rawText_; }
  TFAQEditForm* Editor() const { return editor_.get(); }
  ExternalWindowTracker* Tracker() const { return tracker_.get(); }

  QWidget* pnlSearch = nullptr;
  QToolButton* btnEdit = nullptr;
  QToolButton* btnRefresh = nullptr;
  QToolButton* btnFullExpand = nullptr;
  QToolButton* btnFullCollapse = nullptr;
  QLabel* lblfaq = nullptr;
  QToolButton* btnChangeWin = nullptr;
  // Above the tree: shows only the replies whose title or text contains what is typed, with their
  // categories (empty: the whole tree as it was).
  QLineEdit* edtFilter = nullptr;
  QTreeWidget* tvFAQ = nullptr;
  QPlainTextEdit* memoMessage = nullptr;
  QTimer* tmrTrackActive = nullptr;
  QTimer* tmrTopHide = nullptr;
  QTimer* tmrBtnRefresh = nullptr;

 public slots:
  void btnEditClick();
  void btnRefreshClick();
  void btnFullExpandClick();
  void btnFullCollapseClick();
  void btnChangeWinClick() { hide(); }
  void tvFAQDblClick();
  void edtFilterChange();
  void tmrTrackActiveTimer();
  void tmrTopHideTimer();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Client& client_;
  bool floating_;
  std::string rawText_;
  bool editorOpened_ = false;
  bool ctrlHeld_ = false;
  QTreeWidgetItem* lastHovered_ = nullptr;
  std::unique_ptr<TFAQEditForm> editor_;
  std::unique_ptr<ExternalWindowTracker> tracker_;
  bool clipboardMode_ = false;
  // Clipboard mode only: no other program's window can be seen there, so the console's own focus tells
  // whether the console or another program was active before this window.
  QPointer<QWidget> consoleWindow_;
  bool consoleLastActive_ = false;
  bool copied_ = false;
  std::function<void(bool, const std::string&)> insertQuickReply_;
  std::function<void(bool)> setQuickReplyDocked_;
};

}  // namespace velquor
