#include "ui/console/tray_notifier.h"

#include <QElapsedTimer>
#include <QWidget>

#include "app/app_config.h"
#include "app/code_page.h"
#include "app/file_config.h"
#include "ui/app/console_seams.h"
#include "ui/app/qt_text.h"

namespace velquor {

TrayNotifySettings TrayNotifySettings::FromConfig(const TFileConfig& config) {
  auto flag = [&config](const char* key) { return config.GetInt(key) != 0; };
  TrayNotifySettings s;
  s.popupChatForm = flag(keys::kPopupChatForm);
  s.popupNewVisitor = flag(keys::kPopupNewVisitor);
  s.popupNewVisitorNoChina = flag(keys::kPopupNewVisitorNoChina);
  s.popupNewCall = flag(keys::kPopupNewCall);
  s.popupNewCallOther = flag(keys::kPopupNewCallOther);
  s.popupNewMsg = flag(keys::kPopupNewMsg);
  s.soundNewVisitor = flag(keys::kSoundNewVisitor);
  s.soundNewCall = flag(keys::kSoundNewCall);
  s.soundNewCallOther = flag(keys::kSoundNewCallOther);
  s.soundNewMsg = flag(keys::kSoundNewMsg);
  s.soundNewVisitorWav = config.GetString(keys::kSoundNewVisitorWav);
  s.soundNewCallWav = config.GetString(keys::kSoundNewCallWav);
  s.soundNewCallOtherWav = config.GetString(keys::kSoundNewCallOtherWav);
  s.soundNewMsgWav = config.GetString(keys::kSoundNewMsgWav);
  return s;
}

namespace {

// The regions of mainland China, its special regions and its universities as the service names them.
const char* const kChinaMarks[] = {"省",   "市",   "北京", "上海", "天津", "重庆", "新疆",
                                   "西藏", "广西", "宁夏", "香港", "澳门", "台湾", "大学"};

}  // namespace

// The default clock counts milliseconds since its first use, from one timer shared by all
// notifiers. It is monotonic, so a change of the system time does not shorten or stretch the time
// a balloon counts as shown. The tray callbacks capture this object, so the tray must not call
// them after it is gone.
TrayNotifier::TrayNotifier(Client& client, SystemTray& tray, SoundPlayer& sound, TrayNotifierHost& host,
                           UnreadBoxView* box, QObject* parent)
    : QObject(parent), client_(client), tray_(tray), sound_(sound), host_(host), box_(box), clock_([] {
        static QElapsedTimer started = [] {
          QElapsedTimer timer;
          timer.start();
          return timer;
        }();
        return started.elapsed();
      }) {
  blink_.setInterval(500);
  connect(&blink_, &QTimer::timeout, this, [this] {
    if (icons_.empty()) return;
    // Wraps round at the end: with two pictures the index runs 0, 1, 0, 1.
    iconIndex_ = (iconIndex_ + 1) % icons_.size();
    tray_.SetIcon(icons_[iconIndex_]);
  });
  tray_.onClick = [this] { OnClick(); };
  tray_.onDoubleClick = [this] { TrayIconClick(); };
  tray_.onBalloonClick = [this] {
    ForgetBalloon();
    TrayIconClick();
  };
  tray_.onBalloonAction = [this](const QString& key) { OnBalloonAction(key); };
  tray_.onMouseEnter = [this] { TrayIconMouseEnter(); };
  tray_.onMouseExit = [this] { TrayIconMouseExit(); };
}

// Kinds 1 to 3 are about a visitor and are dropped when it is null; an unknown kind does nothing.
void TrayNotifier::TrayIconNotify(int kind, const Visitor* visitor) {
  switch (kind) {
    case 0:
      StateChanged();
      break;
    case 1:
      if (visitor) NewVisitor(*visitor);
      break;
    case 2:
      if (visitor) NewChat(*visitor);
      break;
    case 3:
      if (visitor) NewMessage(*visitor);
      break;
    case 4:
      SessionLost();
      break;
    default:
      break;
  }
}

void TrayNotifier::StateChanged() {
  // Both must be clear before the tray goes quiet. One call still waiting keeps the icon blinking
  // even with no unread chat.
  if (client_.UnreadVisitors().empty() && client_.WaitingCalls() == 0) {
    tray_.HideBalloon();
    ForgetBalloon();
    StopCycle();
    tray_.SetIcon(host_.TrayPicture(host_.IsAway() ? 1 : 0));
    sound_.Stop();
  } else if (look_ == Look::BlinkRelogin) {
    // Back online with chats still unread: the re-login look would claim the session is still lost.
    StartCycle(Look::BlinkMessages, {host_.TrayPicture(3), host_.TrayPicture(4)});
  }
  // Runs in either case, since it also replaces the offline text that SessionLost put there.
  SetHint();
}

void TrayNotifier::SetHint() {
  const User* user = &client_.CurrentUser();
  std::string hint = std::string(ProductName()) + "\r\n网站ID: " + (user ? user->site : std::string()) +
                     "\r\n工号: " + OpLogin() +
                     (user && user->isAdmin ? "\r\n身份: 管理员" : "\r\n身份: 客服");
  ApplyHint(Q(hint));
}

void TrayNotifier::ApplyHint(const QString& hint) {
  hint_ = hint;
  tray_.SetHint(connectionNote_.isEmpty() ? hint : hint + QStringLiteral("\r\n") + connectionNote_);
}

void TrayNotifier::SetConnectionNote(const QString& note) {
  if (note == connectionNote_) return;
  connectionNote_ = note;
  ApplyHint(hint_);
}

// Only the part before the first space is searched; without a space that is the whole text. "北京
// 朝阳" matches through "北京", while a mark that stands only after the space is not found.
bool TrayNotifier::IsChinaRegion(const std::string& region) {
  std::string place = region.substr(0, region.find(' '));
  for (const char* mark : kChinaMarks) {
    if (place.find(mark) != std::string::npos) return true;
  }
  return false;
}

// A field whose GB length is 2 or less is left out together with its line. A page title of length
// 30 is shown whole; a longer one is cut to 30 and gets "...".
std::string TrayNotifier::NewVisitorText(const Visitor& visitor) {
  std::string text = "访客上线 " + visitor.ip;
  if (GbByteLength(visitor.region) > 2) text += "\r\n位置：" + visitor.region;
  if (GbByteLength(visitor.keyname) > 2) text += "\r\n来源：" + visitor.keyname + "  " + visitor.keyvalue;
  if (GbByteLength(visitor.pageTitle) > 2) {
    text += "\r\n浏览：" + GbCut(visitor.pageTitle, 30);
    if (GbByteLength(visitor.pageTitle) > 30) text += "...";
  }
  return text;
}

// A name of GB length 3 or more is used, a shorter one gives way to "访客". A region shorter than 3
// leaves just the address; otherwise the address follows the region in brackets.
std::string TrayNotifier::VisitorLine(const Visitor& visitor) {
  std::string line = GbByteLength(visitor.guestname) >= 3 ? visitor.guestname + ": " : std::string("访客: ");
  if (GbByteLength(visitor.region) < 3) {
    line += visitor.ip;
  } else {
    line += visitor.region + "[" + visitor.ip + "]";
  }
  return line;
}

std::string TrayNotifier::MessageText(const Visitor& visitor) {
  std::string message = visitor.CurrentChat() ? visitor.CurrentChat()->lastMsg : std::string();
  std::string text = VisitorLine(visitor);
  if (GbByteLength(message) < 61) return text + "\r\n" + message;
  return text + "\r\n" + GbCut(message, 60) + "...";
}

void TrayNotifier::NewVisitor(const Visitor& visitor) {
  // Leaves before both balloon and sound, so the region filter silences a visitor entirely.
  if (settings.popupNewVisitorNoChina && IsChinaRegion(visitor.region)) return;
  if (settings.popupNewVisitor) {
    Balloon(OpLogin() + "工作台 - " + std::string(ProductName()), NewVisitorText(visitor), 10000,
            BalloonKind::Arrival);
  }
  // Does not depend on the balloon: the sound plays even when popupNewVisitor is off or ShowTip
  // held the balloon back.
  if (settings.soundNewVisitor) Play(settings.soundNewVisitorWav, "WAVE_VISIT");
}

void TrayNotifier::NewChat(const Visitor& visitor) {
  // A request not yet taken has its own rules, so it is handed over before the balloon settings
  // below are looked at.
  if (visitor.state == VisitorCalling || visitor.state == VisitorInvited) return NewCall(visitor);
  bool mine = visitor.state == VisitorChatMine;
  bool others = visitor.state == VisitorChatOthers;
  // The balloon setting for the matching kind of chat gates everything after it: with it off there
  // is no sound, no blinking and no window either. States other than these two end here as well.
  if (!((settings.popupNewCall && mine) || (settings.popupNewCallOther && others))) return;
  std::string text = VisitorLine(visitor);
  if (GbByteLength(visitor.keyname) > 2) text += "\r\n来源: " + visitor.keyname;
  if (GbByteLength(visitor.keyvalue) > 2) text += "\r\n关注: " + visitor.keyvalue;
  Balloon("[" + OpLogin() + "] 新对话", text, 5000, BalloonKind::Other, &visitor);
  if (settings.soundNewCall && mine) {
    Play(settings.soundNewCallWav, "WAVE_CALL");
  } else if (settings.soundNewCallOther && others) {
    Play(settings.soundNewCallOtherWav, "WAVE_CALL");
  }
  BlinkIfUnread();
  if (host_.IsBackground() && settings.popupChatForm) {
    host_.BringUp();
    // Asked after BringUp, since the desktop may refuse to give the window the foreground; the
    // flash is for that case.
    if (!host_.IsForeground()) host_.FlashTaskbar();
  }
}

// A request for this operator (the window raises the alert only for those) is what the settings' 与我对话
// balloon and sound are for; it blinks until somebody takes it. The window stays where it is: nothing is
// there to read yet.
void TrayNotifier::NewCall(const Visitor& visitor) {
  if (settings.popupNewCall) {
    std::string text = VisitorLine(visitor);
    if (visitor.CurrentChat() && GbByteLength(visitor.CurrentChat()->callInfo) > 2) {
      text += "\r\n咨询: " + visitor.CurrentChat()->callInfo;
    }
    Balloon("[" + OpLogin() + "] 对话请求", text, 5000, BalloonKind::Other, &visitor, true);
  }
  if (settings.soundNewCall) Play(settings.soundNewCallWav, "WAVE_CALL");
  if (look_ != Look::BlinkMessages)
    StartCycle(Look::BlinkMessages, {host_.TrayPicture(3), host_.TrayPicture(4)});
}

void TrayNotifier::NewMessage(const Visitor& visitor) {
  // With popupNewMsg off, or a chat that is not this operator's, nothing below happens, the sound
  // included.
  if (!settings.popupNewMsg || visitor.state != VisitorChatMine) return;
  Balloon("[" + OpLogin() + "] 新消息", MessageText(visitor), 5000, BalloonKind::Other, &visitor);
  if (settings.soundNewMsg) Play(settings.soundNewMsgWav, "WAVE_MSG");
  BlinkIfUnread();
  if (host_.IsBackground() && settings.popupChatForm) {
    host_.BringUp();
    host_.RaiseToTop();
    if (!host_.IsForeground()) host_.FlashTaskbar();
  }
}

void TrayNotifier::SessionLost() {
  tray_.HideBalloon();
  ForgetBalloon();
  StartCycle(Look::BlinkRelogin, {host_.TrayPicture(5), host_.TrayPicture(0)});
  ApplyHint(Q(std::string(ProductName()) + "\r\n" + OpLogin() +
              "已处于离线状态，无法发送消息，正在尝试重新登录。"));
  sound_.Stop();
}

void TrayNotifier::TrayIconClick() {
  host_.BringUp();
  // Goes to the first unread visitor; with none, the window just comes up with its focus as it
  // was.
  if (!client_.UnreadVisitors().empty()) host_.FocusVisitor(client_.UnreadVisitors().front());
}

void TrayNotifier::TrayIconMouseEnter() {
  if (client_.UnreadVisitors().empty()) {
    tray_.SetHintEnabled(true);
    return;
  }
  // The text hint is switched off while chats are unread, leaving the place to the unread box.
  tray_.SetHintEnabled(false);
  if (box_) {
    box_->ShowUnread(true);
    // The balloon is taken away only once the box is really visible, so the news is not lost if
    // the box did not open.
    if (UnreadBoxShown() && balloonUntil_ > clock_()) {
      tray_.HideBalloon();
      ForgetBalloon();
    }
  }
}

void TrayNotifier::TrayIconMouseExit() {
  if (box_) box_->StartAutoHide();
}

void TrayNotifier::OnClick() {
  // Where the tray reports no hovering, a click is the way to the unread box; otherwise it acts as
  // TrayIconClick.
  if (!tray_.HasHover() && !client_.UnreadVisitors().empty() && box_) {
    box_->ShowUnread(true);
    return;
  }
  TrayIconClick();
}

void TrayNotifier::Balloon(const std::string& title, const std::string& text, int milliseconds,
                           BalloonKind kind, const Visitor* about, bool request) {
  SystemTray::BalloonTip tip;
  tip.title = Q(title);
  tip.text = Q(text);
  tip.milliseconds = milliseconds;
  if (about) {
    // The accept button is offered only for a request, ahead of the view button; a balloon about
    // no visitor has neither.
    if (request) tip.actions.push_back({QStringLiteral("accept"), QString::fromUtf8("接受")});
    tip.actions.push_back({QStringLiteral("view"), QString::fromUtf8("查看")});
  }
  // A request addressed to this operator waits for an answer; the desktop lets it through do-not-disturb.
  tip.urgent = request;
  // Set after ShowTip because ShowTip clears the id of the balloon before. The id is kept rather
  // than the pointer, as the visitor may be gone when a button is pressed.
  if (ShowTip(std::move(tip), kind) && about) balloonVid_ = about->vid;
}

void TrayNotifier::ShowBalloon(const QString& title, const QString& text, int milliseconds,
                               BalloonKind kind) {
  SystemTray::BalloonTip tip;
  tip.title = title;
  tip.text = text;
  tip.milliseconds = milliseconds;
  ShowTip(std::move(tip), kind);
}

// Returns false when nothing was shown: the unread box is open, or an arrival would cover other
// news. Arrivals that overlap are counted together: one at 0 s for 10 s and another at 4 s give a
// text that starts with 2, shown until 14 s. Any other kind starts the count afresh.
bool TrayNotifier::ShowTip(SystemTray::BalloonTip tip, BalloonKind kind) {
  if (UnreadBoxShown()) return false;
  const qint64 now = clock_();
  const bool showing = balloonUntil_ > now;
  if (kind == BalloonKind::Arrival) {
    // An arrival is the least of the news: it does not push a chat or a message out of sight.
    if (showing && balloonKind_ != BalloonKind::Arrival) return false;
    arrivals_ = showing ? arrivals_ + 1 : 1;
    if (arrivals_ > 1) tip.text = QString::number(arrivals_) + QString::fromUtf8(" 位新访客\r\n") + tip.text;
  } else {
    arrivals_ = 0;
  }
  if (showing) tray_.HideBalloon();
  tray_.ShowBalloonTip(tip);
  balloonUntil_ = now + tip.milliseconds;
  balloonKind_ = kind;
  balloonVid_.clear();
  return true;
}

// The buttons of a desktop notification: "查看" opens the visitor's chat, "接受" takes a request that still
// waits (another operator may have taken it meanwhile; then the chat is only shown).
void TrayNotifier::OnBalloonAction(const QString& key) {
  const Visitor* visitor = balloonVid_.empty() ? nullptr : client_.VisitorByVid(balloonVid_);
  // Comes after the lookup, because it clears the id the lookup needs. A visitor no longer found
  // makes the button act as a plain click on the icon.
  ForgetBalloon();
  if (visitor == nullptr) {
    TrayIconClick();
    return;
  }
  const bool waiting = visitor->state == VisitorCalling || visitor->state == VisitorInvited;
  if (key == QLatin1String("accept") && waiting) host_.AcceptRequest(*visitor);
  host_.BringUp();
  host_.FocusVisitor(visitor);
}

// Resets the record only; callers that want the balloon off the screen call HideBalloon
// themselves.
void TrayNotifier::ForgetBalloon() {
  balloonUntil_ = 0;
  arrivals_ = 0;
  balloonVid_.clear();
}

// Without a box, or before it has a widget, the answer is no and balloons are free to show.
bool TrayNotifier::UnreadBoxShown() const {
  QWidget* box = box_ ? box_->Widget() : nullptr;
  return box != nullptr && box->isVisible();
}

// A file set by the operator takes the place of the built-in sound.
void TrayNotifier::Play(const std::string& customFile, const char* builtIn) {
  if (!customFile.empty()) {
    sound_.PlayFile(customFile);
  } else {
    sound_.PlayBuiltIn(builtIn);
  }
}

void TrayNotifier::BlinkIfUnread() {
  // Either count is enough to blink: the client's unread visitors or the window's count of other
  // messages.
  if (client_.UnreadVisitors().empty() && host_.UnreadOtherMsgCount() <= 0) return;
  if (look_ == Look::BlinkMessages) return;
  StartCycle(Look::BlinkMessages, {host_.TrayPicture(3), host_.TrayPicture(4)});
}

// The list must not be empty, since its first picture is shown at once. Restarting the timer gives
// that picture its full 500 ms.
void TrayNotifier::StartCycle(Look look, std::vector<QIcon> icons) {
  look_ = look;
  icons_ = std::move(icons);
  iconIndex_ = 0;
  tray_.SetIcon(icons_.front());
  blink_.start();
}

// Leaves the last blink picture on the tray, so the caller sets the steady one afterwards, as
// StateChanged does.
void TrayNotifier::StopCycle() {
  blink_.stop();
  icons_.clear();
  look_ = Look::Steady;
}

std::string TrayNotifier::OpLogin() const {
  return client_.CurrentUser().oplogin;
}

}  // namespace velquor
