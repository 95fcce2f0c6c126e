#include "ui/console/customer_form.h"

#include <malloc.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <ctime>

#include "app/app_config.h"
#include "app/log.h"
#include "platform/hot_keys.h"
#include "session/update_service.h"
#include "ui/app/config_form.h"
#include "ui/app/keyboard_access.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_utils.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";
// The site whose console drops visitors seen more than 20 minutes ago.
constexpr char kPrunedSite[] = "zarvenq";

// The notes are the update reply's own words: shown as text (as every box of the console shows its text).
bool AskUpdateRestart(QWidget* owner, const QString& title, const QString& text) {
  return MakeMessageBox(owner, QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No)
             ->exec() == QMessageBox::Yes;
}

}  // namespace

TCustomerForm::TCustomerForm(Client& clientRef, MainThreadInvoker& invoker, bool firstRun)
    : QWidget(nullptr), client(clientRef), config(GetAppConfig()), invoker_(invoker), nowUtc_([] {
        return int64_t(std::time(nullptr));
      }) {
  // 1. The design; the tray hint.
  setObjectName(QStringLiteral("TCustomerForm"));
  setAttribute(Qt::WA_QuitOnClose, true);
  firstRunGuide = firstRun;
  firstRunTrayTip = firstRun;
  InitConsoleResources();
  BuildLayout();
  BuildTray();
  TrayIconNotify(TrayStateChanged, nullptr);

  // 2. Caption.
  QString caption = Q(client.CurrentUser().oplogin) + QStringLiteral(" - ") + AppTitle();
  if (config.GetInt(keys::kTrace) == 1) caption += QStringLiteral(" trace");
  setWindowTitle(caption);
  setWindowIcon(ConsoleIcon(0));

  // 3, 4. The tray's pictures are ready with BuildTray; the browser's DNS cache.
  BrowserUtils::SetDnsCacheTimeout(300);

  // 5 to 7: the editor, the transcript and the detail view were made with the layout.
  detailView->SetTempName("info");
  // The built pages carry no charset of their own and their files are written in GB18030, the code page
  // the old browser control read them in.
  detailView->Browser()->settings()->setDefaultTextEncoding(QStringLiteral("GB18030"));
  detailView->SetProgressDisplay(true);

  // 8. Quick replies, docked and floating.
  faqDocked = MakeQuickReplyView(pnlQuick, false);
  pnlQuick->layout()->addWidget(faqDocked->Widget());
  faqDocked->SetDockCallback([this](bool docked) { SetQuickReplyDocked(docked); });
  faqDocked->SetInsertCallback([this](bool send, const std::string& html) { InsertQuickReply(send, html); });
  faqDocked->Widget()->show();
  faqFloating = MakeQuickReplyView(this, true);
  faqFloating->SetDockCallback([this](bool docked) { SetQuickReplyDocked(docked); });
  faqFloating->SetInsertCallback(
      [this](bool send, const std::string& html) { InsertQuickReply(send, html); });
  if (QWidget* floating = faqFloating->Widget()) {
    floating->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    floating->resize(238, 420);
  }
  if (config.GetInt(keys::kFaqStand) != 0) {
    faqDocked->Widget()->hide();
    SetQuickReplyDocked(false);
  }

  // 9. The web console shares the session; it is made, and goes to the session, when first opened.

  // 10. Small windows.
  guestForm = MakeGuestNameView(client, this);
  unreadBox = MakeUnreadBoxView(client, this);
  notifier_->SetUnreadBox(unreadBox.get());
  unreadBox->SetVisitorClick([this](const Visitor* visitor) {
    BringUp();
    FocusToNotifyChatNode(visitor);
  });

  // 11, 12. Status bar, counters, the preview strip.
  WriteStatusPanels();
  UpdateCounters();
  chatPane->PreMessage()->setPlainText(QString::fromUtf8("消息预览区..."));

  // 13. Timers and the self-update.
  tickCount = 0;
  updater = std::make_unique<UpdateService>(client, invoker_);
  updater->SetReadyHandler([this](int kind, const std::string& version, const std::string& notes) {
    ShowUpdatePrompt(kind, version, notes);
  });
  updateSeen = false;
  tmrAutoUpdate->setInterval(300000);
  tmrAutoUpdate->start();
  tmrAutoUpdateTimer();
  isOffline = false;
  reloginCount = 0;
  unReadOhterMsgCount = 0;
  BuildKeyboardAccess();
  // The operator may leave from one of the console's other windows: the main window sees no change then.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { WakeClock(); });

  FormCreate();
}

TCustomerForm::~TCustomerForm() {
  if (registered_) client.UnregisterWindow(this);
  UnregisterHotKeys();
  // The rows point at visitors the Client keeps; they are not ours to free.
  if (client.CurrentVisitor() == curVisitor) client.SetCurrentVisitor(nullptr);
  curVisitor = nullptr;
  if (updater) updater->SetReadyHandler(nullptr);
}

void TCustomerForm::FormCreate() {
  // 2. The session's traffic.
  client.RegisterWindow(this);
  registered_ = true;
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
  ShowBalloon(windowTitle(), QString::fromUtf8("程序已启动\r\n"), 10000);

  // 5. Font size; the browser settings of construction are undone.
  ApplyFontSize(config.GetInt(keys::kFontSize));
  BrowserUtils::DisableNavigationSounds();
  BrowserUtils::SetDnsCacheTimeout(-1);

  // 6. Group tree, root focused.
  BuildGroupTree();

  // 7. Member tab.
  if (client.MemberInfo() && tbcVisitorDetail->count() == 4) {
    tbcVisitorDetail->addTab(ConsoleIcon(100 + TabMember), QString::fromUtf8("会员"));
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

  auto flag = [this](const char* key) { return config.GetInt(key) != 0; };
  confPopupChatForm = flag(keys::kPopupChatForm);
  confEndChatConfirm = flag(keys::kEndChatConfirm);
  confFocusToChatMeGroup = flag(keys::kFocusToChatMeGroup);
  confSoundNewVisitor = flag(keys::kSoundNewVisitor);
  soundNewVisitorWav = config.GetString(keys::kSoundNewVisitorWav);
  confSoundNewCall = flag(keys::kSoundNewCall);
  soundNewCallWav = config.GetString(keys::kSoundNewCallWav);
  confSoundNewCallOther = flag(keys::kSoundNewCallOther);
  soundNewCallOtherWav = config.GetString(keys::kSoundNewCallOtherWav);
  confSoundNewMsg = flag(keys::kSoundNewMsg);
  soundNewMsgWav = config.GetString(keys::kSoundNewMsgWav);
  confPopupNewCall = flag(keys::kPopupNewCall);
  client.SetPopupNewChat(confPopupNewCall);
  confPopupNewCallOther = flag(keys::kPopupNewCallOther);
  confPopupNewMsg = flag(keys::kPopupNewMsg);
  confPopupNewVisitor = flag(keys::kPopupNewVisitor);
  confPopupNewVisitorNoChina = flag(keys::kPopupNewVisitorNoChina);

  chatPane->SetSendOnEnter(config.GetInt(keys::kHotKeySendMsg) != 0);
  RegisterHotKeys();
  ApplyFontSize(config.GetInt(keys::kFontSize));
}

void TCustomerForm::ApplyFontSize(int size) {
  if (faqDocked) faqDocked->SetFontSize(size);
  if (faqFloating) faqFloating->SetFontSize(size);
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
  ListComesUp();
  WakeClock();
  FormShow();
}

void TCustomerForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  WakeClock();
}

void TCustomerForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange &&
      (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) && !isMinimized())
    ListComesUp();
  if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange) WakeClock();
}

void TCustomerForm::FormShow() {
  if (!firstRunGuide) return;
  firstRunGuide = false;
  if (client.CurrentUser().isAdmin) {
    WebConsole()->Navigate(client.ServerUrl() + "/setting/nav.php?go=style&" +
                           "PHPSESSID=" + client.CurrentUser().sessionId + "&action=generate&deptid=0");
    tmr_showguide->start();
  }
}

void TCustomerForm::closeEvent(QCloseEvent* event) {
  if (isTerminating) {
    event->accept();
    return;
  }
  event->ignore();
  // Without a tray the window could never be found again once hidden: minimise it instead.
  if (trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
  } else {
    showMinimized();
    // Neither a status-notifier host nor an XEmbed tray: say once why the window went to the task bar.
    if (noTrayNotice_ == nullptr) {
      noTrayNotice_ =
          new QMessageBox(QMessageBox::Information, AppTitle(),
                          QString::fromUtf8("此桌面没有系统托盘（通知区域），关闭窗口只会把它最小化到"
                                            "任务栏。要退出程序，请使用主菜单中的“退出”。"),
                          QMessageBox::Ok, this);
      noTrayNotice_->setTextFormat(Qt::PlainText);
      noTrayNotice_->setObjectName(QStringLiteral("noTrayNotice"));
      noTrayNotice_->setWindowModality(Qt::NonModal);
      noTrayNotice_->show();
    }
  }
  if (firstRunTrayTip) {
    firstRunTrayTip = false;
    ShowBalloon(QString::fromUtf8("后台运行 ") + AppTitle(),
                QString::fromUtf8("双击图标可显示，右键菜单可退出"), 5000);
  }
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
  attempt([this] {
    if (webConsole) webConsole->hide();
  });
  attempt([this] {
    if (QWidget* w = guestForm->Widget()) w->hide();
  });
  attempt([this] {
    if (transferForm && transferForm->Widget()) transferForm->Widget()->hide();
  });
  attempt([this] { trayIcon->hide(); });
  attempt([this] {
    if (QWidget* w = faqFloating->Widget()) w->hide();
  });
  tmrTerminate->start();
}

void TCustomerForm::tmrTimeTimer() {
  tickCount = (tickCount + 1) % 3600;

  // isBackground is the record the rest of the window reads, and may set: the tracker follows it.
  foreground_.SetAway(isBackground);
  switch (foreground_.Tick(ForegroundSample())) {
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

  if (tickCount % 5 == 0) model_->RepaintColumns(9, 11);
  if (client.ConnectionInterrupted()) ShowConnectionState();
  if (tickCount % 60 == 0 && client.CurrentUser().site == kPrunedSite) PruneStaleVisitors();
}

void TCustomerForm::ReturnToConsole() {
  isBackground = false;
  unReadOhterMsgCount = 0;
  bool moved = false;
  if (!client.UnreadVisitors().empty() && confPopupChatForm) {
    const Visitor* first = client.UnreadVisitors().front();
    if (first == curVisitor) {
      client.SetCurrentVisitor(first);
      TrayIconNotify(TrayStateChanged, nullptr);
    } else {
      FocusToNotifyChatNode(first);
      moved = curVisitor == first;
    }
  }
  // The chat on screen is read again as its messages come; the counter tells of the other unread chats.
  if (!moved && curVisitor != nullptr && client.CurrentVisitor() != curVisitor)
    client.SetCurrentVisitor(curVisitor);
  TrayIconNotify(TrayStateChanged, nullptr);
}

ForegroundTracker::Sample TCustomerForm::ForegroundSample() const {
  ForegroundTracker::Sample sample;
  sample.mainActive = IsForeground();
  // A probe (tests) answers for the whole console.
  QWidget* active = foregroundProbe_ ? nullptr : QApplication::activeWindow();
  sample.consoleActive = sample.mainActive || (active != nullptr && active != this);
  sample.consoleAside = chatPane->IsBusy();
  return sample;
}

void TCustomerForm::WakeClock() {
  if (tmrTime && !tmrTime->isActive()) tmrTime->start();
}

bool TCustomerForm::ClockHasWork() const {
  if (client.CurrentUser().site == kPrunedSite) return true;
  // A change of the foreground the last ticks have not settled yet.
  if (foreground_.Undecided(ForegroundSample())) return true;
  const std::vector<const Visitor*>& rows = model_->Rows();
  return std::any_of(rows.begin(), rows.end(), [](const Visitor* v) { return VisitorCellsFollowClock(*v); });
}

void TCustomerForm::tmrReloginTimer() {
  client.Login();
  tmrRelogin->stop();
}

void TCustomerForm::tmrmemTimer() {
  malloc_trim(0);
}

void TCustomerForm::tmrAutoUpdateTimer() {
  if (updateSeen) {
    tmrAutoUpdate->stop();
    return;
  }
  updater->Check();
}

void TCustomerForm::ShowUpdatePrompt(int kind, const std::string& version, const std::string& notes) {
  updateSeen = true;
  tmrAutoUpdate->stop();
  QString title = AppTitle() + QString::fromUtf8("升级提示!");
  QString lines = QString::fromUtf8("已成功升级到新版本 ") + Q(version) + QStringLiteral("\r\n") + Q(notes);
  if (kind == 1) {
    ShowBalloon(title, lines + QString::fromUtf8("\r\n重启程序才能生效！"), 30000);
    return;
  }
  if (kind != 2) return;
  BringUp();
  QString text = lines + QString::fromUtf8("\r\n\r\n本次升级需要重启程序才能生效，立即重启？");
  bool yes = askYesNo_ ? askYesNo_(title, text) : AskUpdateRestart(this, title, text);
  if (!yes) return;
  PendingUpdateOutcome outcome = RunPendingUpdate(installerRunner_, kTag);
  if (outcome == PendingUpdateOutcome::InstallerFailed) {
    ShowMessage(this, AppTitle(), QString::fromUtf8("升级失败"), MessageIcon::Warning);
  }
  if (outcome == PendingUpdateOutcome::InstallerStarted || outcome == PendingUpdateOutcome::InstallerFailed) {
    TrayExitMnuClick();
  }
}

void TCustomerForm::SetQuickReplyDocked(bool docked) {
  if (docked) {
    pnlQuick->show();
    faqDocked->Widget()->show();
    faqFloating->StopAutoHide();
    if (QWidget* floating = faqFloating->Widget()) floating->hide();
  } else {
    pnlQuick->hide();
    if (QWidget* floating = faqFloating->Widget()) floating->show();
    faqFloating->StartAutoHide();
  }
}

void TCustomerForm::InsertQuickReply(bool send, const std::string& html) {
  chatPane->InsertQuickReply(send, html);
}

void TCustomerForm::SetUtcClock(std::function<int64_t()> nowUtcSeconds) {
  nowUtc_ = nowUtcSeconds;
  model_->SetNow([nowUtcSeconds] { return ServiceTime::FromServiceCount(nowUtcSeconds()); });
}

bool TCustomerForm::IsForeground() const {
  if (foregroundProbe_) return foregroundProbe_();
  return isVisible() && !isMinimized() && isActiveWindow();
}

bool TCustomerForm::OperatorBusy() const {
  if (chatPane->IsBusy() || QApplication::activeModalWidget() != nullptr) return true;
  if ((faqDocked && faqDocked->IsEditing()) || (faqFloating && faqFloating->IsEditing())) return true;
  return configForm && configForm->isVisible();
}

void TCustomerForm::BringUp() {
  if (OperatorBusy()) return;
  if (isMaximized()) {
    show();
  } else {
    showNormal();
  }
  raise();
  activateWindow();
}

void TCustomerForm::WriteStatusPanels() {
  const User* user = &client.CurrentUser();
  statusPanels_[0]->setText(QString::fromUtf8("版本：") + Q(std::string(ProductWord())) +
                            QStringLiteral("-") + Q(VersionText()));
  statusPanels_[1]->setText(QString::fromUtf8("网站ID：") + Q(user ? user->site : std::string()));
  statusPanels_[2]->setText(QString::fromUtf8("工号：") + Q(user ? user->oplogin : std::string()));
  statusPanels_[3]->setText(user && user->isAdmin ? QString::fromUtf8("身份：管理员")
                                                  : QString::fromUtf8("身份：客服"));
}

TWebUIForm* TCustomerForm::WebConsole() {
  if (!webConsole) {
    webConsole = std::make_unique<TWebUIForm>(this);
    webConsole->SetCaptionSuffix(AppTitle());
    webConsole->ShowToolBar(true);
    webConsole->SetProgressDisplay(true);
    NavigateWebConsoleToSession();
  }
  return webConsole.get();
}

TransferView* TCustomerForm::TransferForm() {
  if (!transferForm) transferForm = MakeTransferView(this);
  return transferForm.get();
}

void TCustomerForm::NavigateWebConsoleToSession() {
  // Not made yet: it goes to the session then.
  if (!webConsole) return;
  webConsole->Navigate(client.ServerUrl() +
                       "/setting/session.php?PHPSESSID=" + client.CurrentUser().sessionId);
}

}  // namespace velquor
