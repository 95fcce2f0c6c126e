#include "ui/console/customer_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <ctime>

#include "app/app_config.h"
#include "app/log.h"
#include "platform/hot_keys.h"
#include "session/session_upkeep.h"
#include "ui/app/keyboard_access.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/browser/browser_utils.h"
#include "ui/console/console_status_bar.h"
#include "ui/console/console_update_prompt.h"
#include "ui/console/console_web_pages.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";

}  // namespace

TCustomerForm::TCustomerForm(Client& clientRef, MainThreadInvoker& invoker, bool firstRun)
    : QWidget(nullptr),
      client(clientRef),
      config(GetAppConfig()),
      invoker_(invoker),
      nowUtc_([] { return int64_t(std::time(nullptr)); }),
      foreground_(*this, [this] { return chatPane->IsBusy(); }) {
  // 1. The design; the tray hint.
  setObjectName(QStringLiteral("TCustomerForm"));
  setAttribute(Qt::WA_QuitOnClose, true);
  web_ = new ConsoleWebPages(client, this, firstRun);
  InitConsoleResources();
  BuildLayout();
  BuildTray();
  tray_->TipAtFirstHide(firstRun);
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
  visitorEvents_ = std::make_unique<VisitorEvents>(client, *this, *list_, *detail_, *chatPane, *tray_);
  connection_ = std::make_unique<ConsoleConnectionState>(client, *statfoot, *tray_, *list_, *chatPane);

  // 2. Caption.
  QString caption = Q(client.CurrentUser().oplogin) + QStringLiteral(" - ") + AppTitle();
  if (config.GetInt(keys::kTrace) == 1) caption += QStringLiteral(" trace");
  setWindowTitle(caption);
  setWindowIcon(ConsoleIcon(0));

  // 3, 4. The tray's pictures are ready with BuildTray; the browser's DNS cache.
  BrowserUtils::SetDnsCacheTimeout(300);

  // 5 to 7: the editor, the transcript and the detail view were made with the layout.

  // 8. Quick replies, docked and floating.
  quick_->Build(this, config.GetInt(keys::kFaqStand) != 0,
                [this](bool send, const std::string& html) { chatPane->InsertQuickReply(send, html); });

  // 9. The web console shares the session; it is made, and goes to the session, when first opened.

  // 10. Small windows.
  dialogs_ = std::make_unique<ConsoleDialogs>(client, this);
  tray_->SetUnreadBox(dialogs_->UnreadBox());
  connect(dialogs_.get(), &ConsoleDialogs::visitorClicked, this, [this](const Visitor* visitor) {
    BringUp();
    FocusToNotifyChatNode(visitor);
  });
  connect(dialogs_.get(), &ConsoleDialogs::settingsApplied, this, [this] { LoadSettings(); });

  // 11, 12. Status bar, counters, the preview strip.
  WriteStatusPanels();
  UpdateCounters();
  chatPane->PreMessage()->setPlainText(QString::fromUtf8("消息预览区..."));

  // 13. Timers and the self-update.
  tickCount = 0;
  update_ = new ConsoleUpdatePrompt(client, invoker_, this);
  connect(update_, &ConsoleUpdatePrompt::balloon, tray_, &ConsoleTray::ShowBalloon);
  connect(update_, &ConsoleUpdatePrompt::bringUpRequested, this, [this] { BringUp(); });
  connect(update_, &ConsoleUpdatePrompt::exitRequested, this, &TCustomerForm::TrayExitMnuClick);
  update_->Start();
  unReadOhterMsgCount = 0;
  BuildKeyboardAccess();
  // The operator may leave from one of the console's other windows: the main window sees no change then.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { WakeClock(); });

  FormCreate();
}

TCustomerForm::~TCustomerForm() {
  if (registered_) client.UnregisterWindow(this);
  visitorEvents_.reset();
  // The quick-reply views and the web pages go before the window's children, among them their windows.
  delete quick_;
  quick_ = nullptr;
  delete web_;
  web_ = nullptr;
  UnregisterHotKeys();
  // The rows point at visitors the Client keeps; they are not ours to free.
  if (client.CurrentVisitor() == curVisitor) client.SetCurrentVisitor(nullptr);
  curVisitor = nullptr;
}

void TCustomerForm::FormCreate() {
  // 2. The session's traffic.
  client.RegisterWindow(this);
  registered_ = true;
  visitorEvents_->Observe();
  client.StartKeepalive();
  client.FAQFromUrl(client.CurrentUser().faqUrl);
  // The login dialog asked for the list as soon as the login was in; while the dialog closed it has mostly
  // arrived already. If not, its reply (or the answer to this request) fills the list when it comes.
  if (client.VisitorListSinceLogin()) {
    RebuildVisitorList();
  } else {
    client.RequestVisitorList();
  }

  // 4. Balloon.
  tray_->ShowBalloon(windowTitle(), QString::fromUtf8("程序已启动\r\n"), 10000);

  // 5. Font size; the browser settings of construction are undone.
  ApplyFontSize(config.GetInt(keys::kFontSize));
  BrowserUtils::DisableNavigationSounds();
  BrowserUtils::SetDnsCacheTimeout(-1);

  // 6. Group tree, root focused.
  list_->BuildGroupTree();

  // 7. Member tab.
  if (client.MemberInfo()) {
    detail_->AddMemberTab();
    FitDetailPaneToTabs();
  }

  // 8, 9.
  LoadSettings();
  ApplyHideLogin();
}

void TCustomerForm::ApplyHideLogin() {
  if (config.GetInt(keys::kHideLogin) == 1) NMStatusAwayClick();
}

void TCustomerForm::LoadSettings() {
  if (FillMissingPopupKeys(config)) config.Save();
  DropRetiredAutoAway(config);

  if (config.GetInt(keys::kProxy) != 0) {
    client.SetProxy(ProxySettingsFromConfig(config));
  } else {
    client.ClearProxy();
  }

  confEndChatConfirm = config.GetInt(keys::kEndChatConfirm) != 0;
  confFocusToChatMeGroup = config.GetInt(keys::kFocusToChatMeGroup) != 0;
  tray_->SetSettings(TrayNotifySettings::FromConfig(config));
  client.SetPopupNewChat(tray_->Settings().popupNewCall);

  chatPane->SetSendOnEnter(config.GetInt(keys::kHotKeySendMsg) != 0);
  RegisterHotKeys();
  ApplyFontSize(config.GetInt(keys::kFontSize));
}

void TCustomerForm::ApplyFontSize(int size) {
  quick_->SetFontSize(size);
  chatPane->SetFontSize(size);
  ShowChatContent(curVisitor);
}

void TCustomerForm::ShowChatContent(const Visitor* visitor, bool preMessageOnly) {
  chatPane->ShowChatContent(visitor, preMessageOnly);
}

void TCustomerForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    // Tab follows the panes as they are laid out, once they are.
    QTimer::singleShot(0, this, [this] { OrderTabsByLayout(this); });
  }
  list_->ComeUp();
  WakeClock();
  web_->ShowGuideOnce();
}

void TCustomerForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  WakeClock();
}

void TCustomerForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange &&
      (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) && !isMinimized())
    list_->ComeUp();
  if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange) WakeClock();
}

void TCustomerForm::closeEvent(QCloseEvent* event) {
  if (isTerminating) {
    event->accept();
    return;
  }
  event->ignore();
  tray_->PutAway(this);
}

void TCustomerForm::mnuExitClick() {
  const int open = client.OpenConversations();
  if (open > 0 && !Choose(this, QString::fromUtf8("您还有%1个进行中的对话…").arg(open),
                          QString::fromUtf8("继续退出"), QString::fromUtf8("取消")))
    return;
  TrayExitMnuClick();
}

void TCustomerForm::TrayExitMnuClick() {
  client.StatusOffline();
  auto attempt = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& e) {
      Log::Warning(kTag, std::string("[TCustomerForm::TrayExitMnuClick] ") + e.what());
    }
  };
  attempt([this] { hide(); });
  attempt([this] { web_->Hide(); });
  attempt([this] { dialogs_->HideVisitorDialogs(); });
  attempt([this] { tray_->Icon()->hide(); });
  attempt([this] { quick_->HideFloating(); });
  tmrTerminate->start();
}

void TCustomerForm::tmrTimeTimer() {
  tickCount = (tickCount + 1) % 3600;

  // isBackground is the record the rest of the window reads, and may set: the tracker follows it.
  switch (foreground_.Tick(isBackground)) {
    case ForegroundTracker::Change::Left:
      isBackground = true;
      client.SetCurrentVisitor(nullptr);
      break;
    case ForegroundTracker::Change::Returned:
      ReturnToConsole();
      break;
    case ForegroundTracker::Change::None:
      break;
  }

  if (tickCount % 5 == 0) list_->RepaintClockColumns();
  if (client.ConnectionInterrupted()) connection_->Show();
  if (tickCount % 60 == 0 && PrunesVisitorsByAge(client.CurrentUser().site)) PruneStaleVisitors();
}

void TCustomerForm::ReturnToConsole() {
  isBackground = false;
  unReadOhterMsgCount = 0;
  bool moved = false;
  if (!client.UnreadVisitors().empty() && tray_->Settings().popupChatForm) {
    const Visitor* first = client.UnreadVisitors().front();
    if (first == curVisitor) {
      client.SetCurrentVisitor(first);
      tray_->TrayIconNotify(TrayStateChanged, nullptr);
    } else {
      FocusToNotifyChatNode(first);
      moved = curVisitor == first;
    }
  }
  // The chat on screen is read again as its messages come; the counter tells of the other unread chats.
  if (!moved && curVisitor != nullptr && client.CurrentVisitor() != curVisitor)
    client.SetCurrentVisitor(curVisitor);
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
}

void TCustomerForm::WakeClock() {
  // A running timer is left alone because start() would restart its interval, and a burst of
  // window events could keep pushing the next tick back.
  if (tmrTime && !tmrTime->isActive()) tmrTime->start();
}

bool TCustomerForm::ClockHasWork() const {
  if (PrunesVisitorsByAge(client.CurrentUser().site)) return true;
  if (foreground_.Undecided()) return true;
  const std::vector<const Visitor*>& rows = list_->Rows();
  return std::any_of(rows.begin(), rows.end(), [](const Visitor* v) { return VisitorCellsFollowClock(*v); });
}

void TCustomerForm::tmrReloginTimer() {
  client.Login();
  tmrRelogin->stop();
}

void TCustomerForm::SetUtcClock(std::function<int64_t()> nowUtcSeconds) {
  nowUtc_ = nowUtcSeconds;
  list_->SetNow([nowUtcSeconds] { return ServiceTime::FromServiceCount(nowUtcSeconds()); });
}

bool TCustomerForm::OperatorBusy() const {
  if (chatPane->IsBusy() || QApplication::activeModalWidget() != nullptr) return true;
  if (quick_ && quick_->IsEditing()) return true;
  return dialogs_->OptionsVisible();
}

void TCustomerForm::BringUp() {
  // Callers must not count on the window being in front afterwards.
  if (OperatorBusy()) return;
  // showNormal() also restores a minimised window but would shrink a maximised one, so that case
  // uses show().
  if (isMaximized()) {
    show();
  } else {
    showNormal();
  }
  raise();
  activateWindow();
}

void TCustomerForm::WriteStatusPanels() {
  statfoot->ShowUser(client.CurrentUser());
}

}  // namespace velquor
