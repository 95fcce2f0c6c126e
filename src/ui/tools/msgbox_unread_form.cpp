#include "ui/tools/msgbox_unread_form.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMoveEvent>
#include <QScreen>
#include <algorithm>

#include "ui/app/qt_text.h"
#include "ui/app/ui_resources.h"

namespace velquor {

namespace {

constexpr int kClientWidth = 217;
const char* const kStateIcons[] = {"state_browsing",   "state_calling", "state_chat_mine",
                                   "state_chat_other", "state_invited", "state_left"};

void Paint(QWidget* panel, bool highlighted) {
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, highlighted ? QColor(0x87, 0xce, 0xeb) : QColor(Qt::white));
  panel->setPalette(palette);
}

}  // namespace

TMsgboxUnreadForm::TMsgboxUnreadForm(Client& client, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), client_(client) {
  InitUiResources();
  setObjectName(QStringLiteral("TMsgboxUnreadForm"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setWindowTitle(QString::fromUtf8("未读消息(0)"));
  setFixedSize(kClientWidth, 12);

  for (int row = 1; row <= kRows; ++row) {
    RowParts& parts = rows_[Index(row)];
    parts.panel = new QWidget(this);
    parts.panel->setObjectName(QStringLiteral("row%1").arg(row));
    parts.panel->setGeometry(6, 8 + 24 * (row - 1), 203, 20);
    parts.panel->setAutoFillBackground(true);
    Paint(parts.panel, false);
    parts.icon = new QLabel(parts.panel);
    parts.icon->setGeometry(8, 2, 16, 16);
    parts.text = new QLabel(parts.panel);
    // A guest name or region as the visitor or the service wrote it.
    parts.text->setTextFormat(Qt::PlainText);
    parts.text->setGeometry(26, 0, 168, 20);
    parts.text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    parts.count = new QLabel(parts.panel);
    parts.count->setGeometry(172, 0, 24, 20);
    parts.count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The row answers the pointer and clicks for all of its parts.
    for (QLabel* label : {parts.icon, parts.text, parts.count}) {
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    parts.panel->installEventFilter(this);
    parts.panel->hide();
  }

  autoHide_.setInterval(500);
  connect(&autoHide_, &QTimer::timeout, this, [this] { AutoHideTick(); });
  // The window exists from the start, so that the first showing only maps it. create() rather than winId():
  // winId() marks the box a native window, and Qt then turns every child of the console it belongs to into
  // a native window too, which the console's composition with its web views draws black.
  create();
}

int TMsgboxUnreadForm::StateIconIndex(int state) {
  switch (state) {
    case VisitorBrowsing:
    case VisitorChatEnded:
      return 0;
    case VisitorCalling:
      return 1;
    case VisitorChatMine:
      return 2;
    case VisitorChatOthers:
      return 3;
    case VisitorInvited:
      return 4;
    case VisitorLeft:
      return 5;
    default:
      return -1;
  }
}

QString TMsgboxUnreadForm::RowText(int row) const {
  return rows_[Index(row)].text->text();
}

QString TMsgboxUnreadForm::RowCount(int row) const {
  return rows_[Index(row)].count->text();
}

void TMsgboxUnreadForm::Refresh() {
  const UnreadView unread = client_.UnreadVisitors();
  int n = static_cast<int>(unread.size());
  setWindowTitle(QString::fromUtf8("未读消息(") + QString::number(n) + QStringLiteral(")"));
  int m = std::min(n, kRows);
  setFixedSize(kClientWidth, 24 * m + 12);
  // From the top row (row 1) down, so that a visitor in a state without an icon can take the one above it.
  int lastIcon = 0;
  for (int row = kRows; row >= 1; --row) {
    RowParts& parts = rows_[Index(row)];
    parts.visitor = nullptr;
    parts.panel->hide();
  }
  for (int row = 1; row <= m; ++row) {
    RowParts& parts = rows_[Index(row)];
    const Visitor* visitor = unread[static_cast<size_t>(m - row)];
    parts.visitor = visitor;
    int icon = StateIconIndex(visitor->state);
    if (icon < 0) icon = lastIcon;
    lastIcon = icon;
    parts.iconIndex = icon;
    parts.icon->setPixmap(
        ResourceIcon(QStringLiteral(":/console/%1.xpm").arg(QLatin1String(kStateIcons[icon])))
            .pixmap(16, 16));
    bool named = !visitor->guestid.empty() && !visitor->guestname.empty();
    QString name = Q(named ? visitor->guestname : visitor->region);
    parts.text->setText(visitor->unreadCount == 0 ? QString::fromUtf8("[新]") + name : name);
    parts.count->setText(QStringLiteral("(%1)").arg(visitor->unreadCount));
    parts.panel->show();
  }
  if (highlighted_ > m) Highlight(0);
}

void TMsgboxUnreadForm::ShowUnread(bool stopAutoHide) {
  if (stopAutoHide) autoHide_.stop();
  Refresh();
  if (client_.UnreadVisitors().empty()) {
    if (shown_) Close();
    return;
  }
  Place();
  if (!isVisible()) show();
  raise();
  shown_ = true;
}

QRect TMsgboxUnreadForm::DesktopTaskbar() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return QRect(0, 0, 0, 0);
  QRect all = screen->geometry();
  QRect work = screen->availableGeometry();
  if (work.bottom() < all.bottom()) {
    return QRect(all.left(), work.bottom() + 1, all.width(), all.bottom() - work.bottom());
  }
  if (work.top() > all.top()) return QRect(all.left(), all.top(), all.width(), work.top() - all.top());
  if (work.left() > all.left()) return QRect(all.left(), all.top(), work.left() - all.left(), all.height());
  if (work.right() < all.right()) {
    return QRect(work.right() + 1, all.top(), all.right() - work.right(), all.height());
  }
  return QRect(all.left(), all.top() + all.height(), all.width(), 0);
}

void TMsgboxUnreadForm::Place() {
  bool first = !shown_;
  if (first) {
    taskbar_ = taskbarProbe_ ? taskbarProbe_() : DesktopTaskbar();
  }
  QPoint pointer = pointerProbe_ ? pointerProbe_() : QCursor::pos();
  // Windows-style edges: right and bottom lie one past the last pixel.
  int left = taskbar_.x();
  int top = taskbar_.y();
  int right = taskbar_.x() + taskbar_.width();
  int bottom = taskbar_.y() + taskbar_.height();
  int width = frameGeometry().width();
  placedFrameExtra_ = frameGeometry().height() - geometry().height();
  int height = placedFrameExtra_ + this->height();
  QScreen* screen = QGuiApplication::primaryScreen();
  int desktopWidth = screen ? screen->virtualGeometry().width() : 0;
  int firstMonitorRight = screen ? screen->geometry().x() + screen->geometry().width() : 0;

  bool atTop = bottom < 100;
  bool atSide = !atTop && top <= 100;
  int x = position_.x();
  int y = position_.y();
  if (atTop) {
    if (first) y = bottom + 8;
  } else if (atSide) {
    y = bottom - height - 8;
  } else {
    y = top - height - 8;
  }
  if (first) {
    if (atSide) {
      bool onLeft = left <= 0 || (right < desktopWidth && right != firstMonitorRight);
      x = onLeft ? right + 8 : left - width - 8;
    } else {
      x = pointer.x() - width / 2;
      if (x + width > right - 8) x = right - width - 8;
    }
  }
  position_ = QPoint(x, y);
  move(position_);
}

void TMsgboxUnreadForm::StartAutoHide() {
  autoHide_.start();
}

void TMsgboxUnreadForm::AutoHideTick() {
  QPoint pointer = pointerProbe_ ? pointerProbe_() : QCursor::pos();
  if (!frameGeometry().contains(pointer)) Close();
}

void TMsgboxUnreadForm::Close() {
  hide();
  shown_ = false;
  autoHide_.stop();
}

void TMsgboxUnreadForm::closeEvent(QCloseEvent* event) {
  // The close button only hides the box.
  event->ignore();
  Close();
}

void TMsgboxUnreadForm::RowClick(int row) {
  const Visitor* visitor = rows_[Index(row)].visitor;
  if (visitor == nullptr) return;
  client_.MarkRead(visitor);
  ShowUnread(false);
  if (onVisitorClick_) onVisitorClick_(visitor);
}

void TMsgboxUnreadForm::ForgetVisitor(const Visitor* visitor) {
  if (visitor == nullptr) {
    for (RowParts& parts : rows_) parts.visitor = nullptr;
    Close();
    return;
  }
  bool showing = false;
  for (RowParts& parts : rows_) {
    if (parts.visitor == visitor) {
      parts.visitor = nullptr;
      showing = true;
    }
  }
  // The console takes the visitor off the unread list first, so a refresh no longer finds it.
  if (showing && shown_) ShowUnread(false);
}

void TMsgboxUnreadForm::Highlight(int row) {
  if (highlighted_ == row) return;
  if (highlighted_ > 0) Paint(rows_[Index(highlighted_)].panel, false);
  highlighted_ = row;
  if (row > 0) Paint(rows_[Index(row)].panel, true);
}

bool TMsgboxUnreadForm::eventFilter(QObject* watched, QEvent* event) {
  for (int row = 1; row <= kRows; ++row) {
    if (watched != rows_[Index(row)].panel) continue;
    if (event->type() == QEvent::Enter) Highlight(row);
    if (event->type() == QEvent::Leave && highlighted_ == row) Highlight(0);
    if (event->type() == QEvent::MouseButtonRelease) {
      RowClick(row);
      return true;
    }
    break;
  }
  return QWidget::eventFilter(watched, event);
}

// The frame is known only once the window manager has framed the box: place it again with its real height.
void TMsgboxUnreadForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (shown_ && frameGeometry().height() - geometry().height() != placedFrameExtra_) Place();
}

void TMsgboxUnreadForm::leaveEvent(QEvent* event) {
  Highlight(0);
  QWidget::leaveEvent(event);
}

}  // namespace velquor
