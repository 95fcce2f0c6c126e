#pragma once
// A tray that shows nothing: it keeps the icon, the hint and every balloon, and lets a test raise the
// tray's events.
#include <QIcon>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/system_tray.h"

namespace velquor::test {

class RecordingSystemTray : public SystemTray {
 public:
  struct Balloon {
    QString title;
    QString text;
    BalloonIcon icon;
    int milliseconds;
    // The keys of the tip's actions, and its urgency.
    QStringList actions;
    bool urgent;
  };

  void SetIcon(const QIcon& newIcon) override {
    icon = newIcon;
    ++iconChanges;
  }
  void SetHint(const QString& text) override { hint = text; }
  QString Hint() const override { return hint; }
  void SetHintEnabled(bool enabled) override { hintEnabled = enabled; }
  void ShowBalloon(const QString& title, const QString& text, BalloonIcon kind, int milliseconds) override {
    balloons.push_back({title, text, kind, milliseconds, {}, false});
  }
  void ShowBalloonTip(const BalloonTip& tip) override {
    QStringList keys;
    for (const BalloonTip::Action& action : tip.actions) keys << action.key + QLatin1Char('=') + action.label;
    balloons.push_back({tip.title, tip.text, tip.icon, tip.milliseconds, keys, tip.urgent});
  }
  void HideBalloon() override { ++balloonHides; }
  bool HasHover() const override { return hover; }

  QIcon icon;
  int iconChanges = 0;
  QString hint;
  bool hintEnabled = true;
  std::vector<Balloon> balloons;
  int balloonHides = 0;
  bool hover = true;
};

}  // namespace velquor::test
