#pragma once
// TMsgboxUnreadForm: the small always-on-top box by the task bar that lists the visitors with unread
// messages (the Client's unreadVisitors), ten rows at most. Clicking a row takes the visitor off the list and
// hands it to the console window, which brings itself forward on that visitor.
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

#include "session/client.h"
#include "ui/app/console_seams.h"

class QLabel;

namespace velquor {

class TMsgboxUnreadForm : public QWidget, public UnreadBoxView {
 public:
  static constexpr int kRows = 10;

  // The box shows the Client's unread visitors and marks a clicked one read; the Client outlives the box.
  TMsgboxUnreadForm(Client& client, QWidget* owner);

  // UnreadBoxView.
  QWidget* Widget() override { return this; }
  void ShowUnread(bool stopAutoHide) override;
  void StartAutoHide() override;
  void SetVisitorClick(std::function<void(const Visitor* visitor)> callback) override {
    onVisitorClick_ = callback;
  }
  void ForgetVisitor(const Visitor* visitor) override;

  // Hides the box; it stays made for the next showing.
  void Close();
  void RowClick(int row);
  bool IsShown() const { return shown_; }

  // Where the panel with the tray is, in Windows fashion (right and bottom one past the edge), and where the
  // pointer is; tests put their own in place.
  void SetTaskbarProbe(std::function<QRect()> probe) { taskbarProbe_ = std::move(probe); }
  void SetPointerProbe(std::function<QPoint()> probe) { pointerProbe_ = std::move(probe); }
  // The panel holding the tray: the part of the screen the work area leaves out, or a bottom edge at the
  // screen's bottom when the desktop reserves none.
  static QRect DesktopTaskbar();

  // Rows are numbered 1 (top) to 10.
  QWidget* Row(int row) const { return rows_[Index(row)].panel; }
  QString RowText(int row) const;
  QString RowCount(int row) const;
  int RowIconIndex(int row) const { return rows_[Index(row)].iconIndex; }
  const Visitor* RowVisitor(int row) const { return rows_[Index(row)].visitor; }
  int HighlightedRow() const { return highlighted_; }
  QTimer* AutoHideTimer() { return &autoHide_; }
  // The icon of a visitor state in the box's image list.
  static int StateIconIndex(int state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  struct RowParts {
    QWidget* panel = nullptr;
    QLabel* icon = nullptr;
    QLabel* text = nullptr;
    QLabel* count = nullptr;
    const Visitor* visitor = nullptr;
    int iconIndex = 0;
  };
  static size_t Index(int row) { return static_cast<size_t>(row - 1); }
  void Refresh();
  void Place();
  void Highlight(int row);
  void AutoHideTick();

  Client& client_;
  std::array<RowParts, kRows> rows_{};
  int highlighted_ = 0;
  bool shown_ = false;
  QRect taskbar_;
  QPoint position_;
  // The height the window manager's frame adds, as it was when the box was last placed.
  int placedFrameExtra_ = 0;
  QTimer autoHide_;
  std::function<void(const Visitor*)> onVisitorClick_;
  std::function<QRect()> taskbarProbe_;
  std::function<QPoint()> pointerProbe_;
};

}  // namespace velquor
