#pragma once
// What the console tells the operator through the tray: the steady and blinking icons, the hint, balloons,
// sounds, bringing the window forward, and the unread-messages box opened from the tray icon. The console
// window owns one and hands it the tray, the sound player and itself (through TrayNotifierHost), so that the
// rules can be driven without the whole window.
#include <QIcon>
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/sound_player.h"
#include "platform/system_tray.h"
#include "session/client.h"

namespace velquor {

class TFileConfig;
class UnreadBoxView;

// The notification settings as the window last read them.
struct TrayNotifySettings {
  bool popupChatForm = false;
  bool popupNewVisitor = false;
  bool popupNewVisitorNoChina = false;
  bool popupNewCall = false;
  bool popupNewCallOther = false;
  bool popupNewMsg = false;
  bool soundNewVisitor = false;
  bool soundNewCall = false;
  bool soundNewCallOther = false;
  bool soundNewMsg = false;
  std::string soundNewVisitorWav;
  std::string soundNewCallWav;
  std::string soundNewCallOtherWav;
  std::string soundNewMsgWav;

  // As the settings file has them now.
  static TrayNotifySettings FromConfig(const TFileConfig& config);
};

// What the notifier needs of the console window.
class TrayNotifierHost {
 public:
  virtual ~TrayNotifierHost() = default;
  // The operator chose "离开".
  virtual bool IsAway() const = 0;
  // The window was not the foreground window at the last tick.
  virtual bool IsBackground() const = 0;
  virtual int UnreadOtherMsgCount() const = 0;
  virtual bool IsForeground() const = 0;
  // Restores the window from the tray, or makes it the foreground window when maximised.
  virtual void BringUp() = 0;
  virtual void RaiseToTop() = 0;
  // Flashes the window's task-bar entry once.
  virtual void FlashTaskbar() = 0;
  // Goes to the visitor's row (FocusToNotifyChatNode).
  virtual void FocusVisitor(const Visitor* visitor) = 0;
  // The tray pictures by their resource number: 0 main, 1 away, 3 and 4 message blink, 5 re-login.
  virtual QIcon TrayPicture(int resource) const = 0;
  // Takes the visitor's waiting chat request, as the accept button does.
  virtual void AcceptRequest(const Visitor& visitor) = 0;
};

class TrayNotifier : public QObject {
 public:
  enum class Look { Steady, BlinkMessages, BlinkRelogin };

  // `box` may be null (no unread box). The tray's events are taken over.
  TrayNotifier(Client& client, SystemTray& tray, SoundPlayer& sound, TrayNotifierHost& host,
               UnreadBoxView* box, QObject* parent = nullptr);

  // Kinds 0 state changed, 1 new visitor, 2 chat began, 3 visitor message, 4 session lost.
  void TrayIconNotify(int kind, const Visitor* visitor);
  void TrayIconClick();
  void TrayIconMouseEnter();
  void TrayIconMouseExit();

  // The box opened from the tray; made after the notifier, so given later.
  void SetUnreadBox(UnreadBoxView* box) { box_ = box; }

  // Every balloon of the console goes through here: one is shown at a time, a newer one takes the place of
  // the one shown, and arrivals that follow each other are counted in one balloon. No balloon covers the
  // unread-messages box.
  enum class BalloonKind { Other, Arrival };
  void ShowBalloon(const QString& title, const QString& text, int milliseconds,
                   BalloonKind kind = BalloonKind::Other);
  // The clock of the balloons' time-outs, in milliseconds; tests set it.
  void SetClock(std::function<qint64()> now) { clock_ = std::move(now); }

  // A line under the hint while the connection is down (empty: none).
  void SetConnectionNote(const QString& note);

  Look CurrentLook() const { return look_; }
  QTimer* BlinkTimer() { return &blink_; }

  TrayNotifySettings settings;

  // The rules, open for tests.
  static bool IsChinaRegion(const std::string& region);
  static std::string NewVisitorText(const Visitor& visitor);
  static std::string VisitorLine(const Visitor& visitor);
  static std::string MessageText(const Visitor& visitor);

 private:
  void StateChanged();
  void NewVisitor(const Visitor& visitor);
  void NewChat(const Visitor& visitor);
  void NewCall(const Visitor& visitor);
  bool UnreadBoxShown() const;
  void ForgetBalloon();
  void NewMessage(const Visitor& visitor);
  void SessionLost();
  // `about` is the visitor whose chat the balloon's buttons open; `request` adds the button that accepts it.
  void Balloon(const std::string& title, const std::string& text, int milliseconds,
               BalloonKind kind = BalloonKind::Other, const Visitor* about = nullptr, bool request = false);
  // False when the balloon was held back.
  bool ShowTip(SystemTray::BalloonTip tip, BalloonKind kind);
  void OnBalloonAction(const QString& key);
  void Play(const std::string& customFile, const char* builtIn);
  void BlinkIfUnread();
  void StartCycle(Look look, std::vector<QIcon> icons);
  void StopCycle();
  void SetHint();
  // The hint of the tray's state with the connection's note under it.
  void ApplyHint(const QString& hint);
  std::string OpLogin() const;
  // The tray was clicked where it reports no hover: the unread box opens instead of the window.
  void OnClick();

  Client& client_;
  SystemTray& tray_;
  SoundPlayer& sound_;
  TrayNotifierHost& host_;
  UnreadBoxView* box_;
  QTimer blink_;
  std::vector<QIcon> icons_;
  size_t iconIndex_ = 0;
  Look look_ = Look::Steady;
  QString hint_;
  QString connectionNote_;
  std::function<qint64()> clock_;
  // The balloon shown until this time (clock_), of this kind; arrivals counted in it.
  qint64 balloonUntil_ = 0;
  BalloonKind balloonKind_ = BalloonKind::Other;
  int arrivals_ = 0;
  // The visitor the shown balloon's buttons act on, by id: the visitor may be gone when one is pressed.
  std::string balloonVid_;
};

}  // namespace velquor
