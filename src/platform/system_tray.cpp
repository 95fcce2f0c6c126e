#include "platform/system_tray.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "platform/dbus_notifications.h"
#include "platform/plain_text.h"

namespace velquor {
namespace {

class QtSystemTray : public QObject, public SystemTray {
 public:
  explicit QtSystemTray(QSystemTrayIcon* icon) : icon_(icon), appIcon_(icon->icon()) {
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && onClick) onClick();
      if (reason == QSystemTrayIcon::DoubleClick && onDoubleClick) onDoubleClick();
    });
    connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
      if (onBalloonClick) onBalloonClick();
    });
    // The embedded icon window comes and goes with the tray host: it is looked for whenever a top-level
    // window of its class appears or takes its place, rather than on a timer that would wake an idle
    // console every second.
    qApp->installEventFilter(this);
    AttachHover();
    notifications_.onAction = [this](const QString& key) {
      if (key == QLatin1String("default")) {
        if (onBalloonClick) onBalloonClick();
      } else if (onBalloonAction) {
        onBalloonAction(key);
      }
    };
  }

  void SetIcon(const QIcon& icon) override { icon_->setIcon(icon); }
  // The hint holds the site ID and operator number as the service spells them: a tool tip of its own kind
  // guesses rich text, so it gets the literal form, and Hint() answers the text that was set.
  void SetHint(const QString& hint) override {
    hint_ = hint;
    icon_->setToolTip(AsPlainText(hint));
  }
  QString Hint() const override { return hint_; }
  void SetHintEnabled(bool enabled) override { hintEnabled_ = enabled; }

  void ShowBalloon(const QString& title, const QString& text, BalloonIcon icon, int milliseconds) override {
    BalloonTip tip;
    tip.title = title;
    tip.text = text;
    tip.icon = icon;
    tip.milliseconds = milliseconds;
    ShowBalloonTip(tip);
  }

  void ShowBalloonTip(const BalloonTip& tip) override {
    closePending_ = false;
    if (notifications_.Available()) {
      DbusNotifications::Notice notice;
      notice.appName = QGuiApplication::applicationDisplayName();
      notice.image = NoticeImage();
      notice.title = tip.title;
      notice.text = tip.text;
      notice.milliseconds = tip.milliseconds;
      for (const BalloonTip::Action& action : tip.actions)
        notice.actions.emplace_back(action.key, action.label);
      notice.critical = tip.urgent;
      if (notifications_.Show(notice)) {
        notifying_ = true;
        return;
      }
    }
    notifying_ = false;
    ShowTrayBalloon(tip.title, tip.text, tip.icon, tip.milliseconds);
  }

  void ShowTrayBalloon(const QString& title, const QString& text, BalloonIcon icon, int milliseconds) {
    if (!icon_->isVisible() || !QSystemTrayIcon::supportsMessages()) return;
    QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
    if (icon == BalloonIcon::Information) kind = QSystemTrayIcon::Information;
    if (icon == BalloonIcon::Warning) kind = QSystemTrayIcon::Warning;
    if (icon == BalloonIcon::Error) kind = QSystemTrayIcon::Critical;
    icon_->showMessage(title, text, kind, milliseconds);
  }

  // Qt has no call to take a balloon down; an empty message closes the one shown and shows nothing.
  void HideBalloon() override {
    if (notifying_) {
      // Taking a balloon down right before showing the next one is how the tray replaces it; the
      // notification is replaced in place instead, so it is taken down only when nothing follows.
      closePending_ = true;
      QTimer::singleShot(0, this, [this] {
        if (closePending_) notifications_.Close();
        closePending_ = false;
      });
      return;
    }
    if (icon_->isVisible()) icon_->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
  }

  bool HasHover() const override {
    const_cast<QtSystemTray*>(this)->AttachHover();
    return !embedded_.isNull();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (embedded_.isNull() && IsTrayWindowEvent(watched, event)) AttachHover();
    if (watched == embedded_) {
      switch (event->type()) {
        case QEvent::Enter:
          if (onMouseEnter) onMouseEnter();
          break;
        case QEvent::Leave:
          if (onMouseExit) onMouseExit();
          break;
        case QEvent::ToolTip:
          if (!hintEnabled_) return true;
          break;
        default:
          break;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // The program's own picture, not the blinking one the tray may show at the moment.
  QImage NoticeImage() const {
    QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull()) icon = appIcon_;
    return icon.pixmap(QSize(48, 48)).toImage();
  }

  static bool IsTrayIconWindow(const QWidget* widget) {
    return qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0;
  }

  static bool IsTrayWindowEvent(QObject* watched, QEvent* event) {
    QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    return widget->isWindow() && IsTrayIconWindow(widget);
  }

  // Qt's XEmbed tray icon is a top-level widget of its own class; its widget events are the pointer's.
  void AttachHover() {
    if (!embedded_.isNull() || !icon_->isVisible()) return;
    QWidget* match = nullptr;
    int candidates = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!IsTrayIconWindow(widget)) continue;
      ++candidates;
      if (QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()) == icon_->geometry()) match = widget;
      if (match == nullptr) match = widget;
    }
    // With several icons only the one at our icon's place is ours.
    if (candidates > 1 && QRect(match->mapToGlobal(QPoint(0, 0)), match->size()) != icon_->geometry()) return;
    if (match == nullptr) return;
    // The application-wide filter already sees its events.
    embedded_ = match;
  }

  QSystemTrayIcon* icon_;
  QIcon appIcon_;
  QPointer<QWidget> embedded_;
  QString hint_;
  bool hintEnabled_ = true;
  DbusNotifications notifications_;
  // The last balloon went to the notification server.
  bool notifying_ = false;
  bool closePending_ = false;
};

}  // namespace

std::unique_ptr<SystemTray> MakeQtSystemTray(QSystemTrayIcon* icon) {
  return std::make_unique<QtSystemTray>(icon);
}

}  // namespace velquor
