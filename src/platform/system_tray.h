#pragma once
// The console's icon in the desktop's notification area: a picture, a hint, balloon tips and the pointer
// and click events. Qt has no hover events for tray icons; where the desktop embeds the icon as an X window
// (the XEmbed tray) the real tray reports the pointer entering and leaving it, elsewhere HasHover() is false
// and the console falls back to clicks.
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QSystemTrayIcon;

namespace velquor {

class SystemTray {
 public:
  enum class BalloonIcon { None, Information, Warning, Error };

  virtual ~SystemTray() = default;
  virtual void SetIcon(const QIcon& icon) = 0;
  virtual void SetHint(const QString& hint) = 0;
  virtual QString Hint() const = 0;
  // With the hint disabled the desktop shows no hint when the pointer rests on the icon.
  virtual void SetHintEnabled(bool enabled) = 0;
  // `milliseconds` is a request; the desktop may show the balloon shorter or longer.
  virtual void ShowBalloon(const QString& title, const QString& text, BalloonIcon icon, int milliseconds) = 0;
  virtual void HideBalloon() = 0;

  // A balloon with what its reader may do besides clicking it. Desktop notifications show the actions as
  // buttons (their choice comes back through onBalloonAction) and the urgency; a tray balloon has neither.
  struct BalloonTip {
    QString title;
    QString text;
    BalloonIcon icon = BalloonIcon::Information;
    int milliseconds = 5000;
    struct Action {
      QString key;
      QString label;
    };
    std::vector<Action> actions;
    bool urgent = false;
  };
  virtual void ShowBalloonTip(const BalloonTip& tip) {
    ShowBalloon(tip.title, tip.text, tip.icon, tip.milliseconds);
  }
  // True when onMouseEnter and onMouseExit will be called.
  virtual bool HasHover() const = 0;

  std::function<void()> onClick;
  std::function<void()> onDoubleClick;
  std::function<void()> onBalloonClick;
  // The key of a BalloonTip action the operator chose.
  std::function<void(const QString& key)> onBalloonAction;
  std::function<void()> onMouseEnter;
  std::function<void()> onMouseExit;
};

// The tray over a QSystemTrayIcon the caller owns (and keeps alive longer than the returned object). Its
// balloons become desktop notifications while a notification server is on the session bus.
std::unique_ptr<SystemTray> MakeQtSystemTray(QSystemTrayIcon* icon);

}  // namespace velquor
