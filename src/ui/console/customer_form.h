#pragma once
// TCustomerForm: the operator's console, the one main window from a successful login until the program ends.
// It holds the visitor list with its filter groups, the visitor detail tabs, the chat pane, the tray icon and
// the operator's commands, and turns the Client's events into changes of them.
//
// It assembles its parts, each a class of its own: the tool bar (ConsoleToolBar), the visitor list
// (VisitorListView), the detail tabs (VisitorDetailPane), the chat pane (TChatPane), the status bar
// (ConsoleStatusBar), the tray and its notifications (ConsoleTray), the main menu (ConsoleMainMenu), the
// small windows (ConsoleDialogs), the update prompt (ConsoleUpdatePrompt), the events about one visitor
// (VisitorEvents), the connection's state (ConsoleConnectionState) and the hourly memory trim
// (ConsoleMemoryTrim). What is left here is what ties them together, over several files by concern:
//   customer_form.cpp            construction, settings, timers, foreground, closing and exit
//   customer_form_layout.cpp     placing the parts
//   customer_form_callbacks.cpp  the session's events, and the window's part of the list's changes
//   customer_form_actions.cpp    the operator's commands, the status, the counters, the hot keys
//   customer_form_keys.cpp       the console's keys
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/client.h"
#include "session/session_upkeep.h"
#include "ui/app/console_seams.h"
#include "ui/browser/browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/console_connection_state.h"
#include "ui/console/console_dialogs.h"
#include "ui/console/console_foreground.h"
#include "ui/console/console_icons.h"
#include "ui/console/console_keyboard.h"
#include "ui/console/console_main_menu.h"
#include "ui/console/console_tray.h"
#include "ui/console/console_web_pages.h"
#include "ui/console/visitor_commands.h"
#include "ui/console/visitor_events.h"

class QAction;
class QMenu;
class QSplitter;
class QTimer;

namespace velquor {

class ConsoleStatusBar;
class ConsoleToolBar;
class ConsoleUpdatePrompt;
class QuickReplyDock;
class FormTrayHost;
class MainThreadInvoker;
class TConfigForm;
class TFileConfig;
class TKeyHelpForm;
class TWebUIForm;
class VisitorDetailPane;
class VisitorListView;

class TCustomerForm : public QWidget, public ClientObserver, public ChatPaneHost, public VisitorEventsHost {
  Q_OBJECT
 public:
  // Runs the construction steps and FormCreate. `firstRun` is the start-up's first-run indication: it asks
  // for the guide page at the first show and for the balloon at the first hide into the tray.
  TCustomerForm(Client& client, MainThreadInvoker& invoker, bool firstRun);
  ~TCustomerForm() override;

  void FormCreate();
  void LoadSettings();
  void ApplyFontSize(int size);

  // The Client's events.
  void OnAlert(const AlertEvent& event) override;
  void OnMustReLogin(const MustReLoginEvent& event) override;
  void OnLogin(const LoginEvent& event) override;
  void OnLoginFailed(const LoginFailedEvent& event) override;
  void OnOtherMeLogin(const OtherMeLoginEvent& event) override;
  void OnLeaveMsgCount(const LeaveMsgCountEvent& event) override;
  void OnFAQDownloaded(const FAQDownloadedEvent& event) override;
  void OnVisitorList(const VisitorListEvent& event) override;
  void OnVisitorLeft(const VisitorLeftEvent& event) override;
  void OnMessageDelivery(const MessageDeliveryEvent& event) override;
  void OnConnection(const ConnectionEvent&) override { connection_->Show(); }
  void OnReconnected(const ReconnectedEvent& event) override { connection_->ShowReconnected(event); }

  // ChatPaneHost.
  Client& GetClient() override { return client; }
  const Visitor* CurrentVisitor() const override { return curVisitor; }
  const Visitor* FocusedVisitor() const override;
  bool IsOffline() const override { return relogin_.Offline(); }
  const ReloginBackoff& Relogin() const { return relogin_; }

  // VisitorEventsHost.
  const Visitor* ShownVisitor() const override { return curVisitor; }
  void CountChatWhileAway() override {
    if (isBackground) ++unReadOhterMsgCount;
  }

  void ShowChatContent(const Visitor* visitor, bool preMessageOnly = false);

  // The two system-wide hot keys ("HotKeyNewMsg", "HotKeyFAQ"): registered by LoadSettings from the settings,
  // unregistered when the window goes.
  void RegisterHotKeys();
  void UnregisterHotKeys() { keyboard_->UnregisterHotKeys(); }
  void UpdateCounters() override;

  // The window's part of the visitor list: what it shows in the panes when the list changes.
  void RebuildVisitorList();
  void FocusToNotifyChatNode(const Visitor* visitor) override;
  // A capture, a file dialog, the quick-reply editor, the settings window or another modal window of the
  // console is open: the operator is at work there, so nothing raises the console or changes its visitor.
  bool OperatorBusy() const;
  void vstVisitorFocusChanged(const Visitor* visitor);
  // Deletes the visitor's row, which destroys the visitor.
  void DeleteVisitorRow(const Visitor* visitor);
  // The window's part of deleting a visitor: its row and every pointer the window holds.
  void ReleaseVisitorRow(const Visitor* visitor);
  void PruneStaleVisitors();
  // Keeps the departed visitors of a long shift within the Client's cap, whatever the window shows excepted.
  void PruneDepartedVisitors();
  void AfterPrune(size_t unreadBefore);

  // Timers.
  void tmrTimeTimer();
  void tmrReloginTimer();

  // Status, exit, update.
  void NMStatusOnlineClick();
  void NMStatusAwayClick();
  void TrayExitMnuClick();
  // The menu's 退出: asks first while chats or requests are open, then the orderly exit.
  void mnuExitClick();

  // Operator commands (the tool bar, the visitor menu and the counters).
  void btnAcceptClick() { commands_->Accept(); }
  // The console's own keys: accept the waiting request at the top of the list, go to the next unread
  // chat, end the current chat (as 关闭 does, with its confirmation).
  void AcceptTopWaiting();
  void GoToNextUnread();
  QAction* AcceptTopItem() const { return menu_->AcceptTopItem(); }
  QAction* NextUnreadItem() const { return menu_->NextUnreadItem(); }
  QAction* EndChatItem() const { return menu_->EndChatItem(); }
  QAction* ResendItem() const { return actResend; }
  // Working without a mouse: the keys that reach the list and the editor, the row's menu from the keyboard,
  // and the key list of F1 (the console's keys, one list, and the global hot keys as set).
  void ShowKeyHelp() { keyboard_->ShowKeyHelp(); }
  TKeyHelpForm* KeyHelp() const { return keyboard_->KeyHelp(); }
  QAction* NewestMessageItem() const { return keyboard_->NewestMessageItem(); }
  void btnEndChatClick() { commands_->EndChat(confEndChatConfirm); }
  void btnInviteClick() { commands_->Invite(); }
  void btnInitialChatClick() { commands_->InitialChat(); }
  void NMBlockIPClick() { commands_->BlockIP(); }
  void NMAllowIPClick() { commands_->AllowIP(); }
  void vstVisitorDblClick() { commands_->AcceptOrJoin(); }
  void btnTransferClick() override { dialogs_->OpenTransfer(curVisitor, chatPane->TransferButton()); }
  void btnGuestClick() override { dialogs_->OpenGuestName(curVisitor, chatPane->GuestButton()); }
  void btnCallNumClick();
  void btnMsgNumClick();
  void btnLeavemsg2Click() { web_->Open("/setting/nav.php?go=msgoff&"); }
  void btnChatHistoryClick() { web_->Open("/setting/nav.php?go=msg&"); }
  void btnConsoleClick() { web_->Open("/setting/nav.php?go=tongji&"); }
  void btnGuanliClick() { web_->Open("/setting/nav.php?go=kf&"); }
  void btnCodeClick() { web_->Open("/setting/nav.php?go=style&"); }
  void NMConfigClick() { dialogs_->OpenOptions(); }

  // Tests and the demo: the service's clock for the elapsed-time columns and the pruning, the window's
  // foreground state.
  void SetUtcClock(std::function<int64_t()> nowUtcSeconds);
  // Tests: whether the console (any of its windows) is in the foreground, in place of asking the desktop.
  void SetForegroundProbe(std::function<bool()> probe) { foreground_.SetProbe(std::move(probe)); }

  // The window's state, for tests.
  bool IsBackground() const { return isBackground; }
  bool IsTerminating() const { return isTerminating; }
  bool EndChatConfirm() const { return confEndChatConfirm; }

  VisitorListView* VisitorList() const { return list_; }
  VisitorDetailPane* Details() const { return detail_; }
  TChatPane* ChatPane() const { return chatPane; }
  // Made when first asked for: most sessions never open it.
  TWebUIForm* WebConsole() { return web_->Form(); }
  ConsoleStatusBar* StatusBar() const { return statfoot; }
  void FitDetailPaneToTabs();
  QTimer* ReloginTimer() const { return tmrRelogin; }
  QTimer* TimeTimer() const { return tmrTime; }
  ConsoleUpdatePrompt* Update() const { return update_; }
  ConsoleTray* Tray() const { return tray_; }
  QMenu* MainMenu() const { return menu_->Menu(); }
  QAction* AwayItem() const { return menu_->AwayItem(); }
  QAction* OnlineItem() const { return menu_->OnlineItem(); }
  QuickReplyDock* QuickReplies() const { return quick_; }
  UnreadBoxView* UnreadBox() const { return dialogs_->UnreadBox(); }
  GuestNameView* GuestForm() const { return dialogs_->GuestForm(); }
  TransferView* TransferForm() { return dialogs_->TransferForm(); }
  TConfigForm* ConfigForm() const { return dialogs_->ConfigForm(); }
  ConsoleToolBar* ToolBar() const { return toolBar_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void BuildToolBar();
  void BuildVisitorPanes();
  void BuildDetailPanes();
  void BuildTray();
  // The console keys of the main menu work in the window; the buttons that do the same name them.
  void BuildConsoleKeys();
  void BuildKeyboardAccess();
  void AfterRelogin();
  // Shows no visitor in the chat pane and the detail tabs.
  void ShowNoVisitor();
  void WriteStatusPanels();
  void ForgetVisitor(const Visitor* visitor);
  void BringUp();
  bool IsForeground() const { return foreground_.IsForeground(); }
  // The operator is back at the console after having been in another application.
  void ReturnToConsole();
  // tmrTime runs while a tick has something to do, and stops when a tick finds nothing left, so that an idle
  // console does not wake every second.
  void WakeClock() override;
  bool ClockHasWork() const;
  void ApplyHideLogin();

  Client& client;
  TFileConfig& config;
  MainThreadInvoker& invoker_;
  ReloginBackoff relogin_;
  const Visitor* curVisitor = nullptr;
  bool isTerminating = false;
  int unReadOhterMsgCount = 0;
  bool isBackground = false;
  int tickCount = 0;
  // The settings the window itself follows; the notifications' own are the tray's.
  bool confEndChatConfirm = false;
  bool confFocusToChatMeGroup = false;
  ConsoleUpdatePrompt* update_ = nullptr;
  ConsoleWebPages* web_ = nullptr;

  ConsoleToolBar* toolBar_ = nullptr;
  ConsoleKeyboard* keyboard_ = nullptr;
  QAction* actResend = nullptr;

  QSplitter* mainSplitter_ = nullptr;
  VisitorListView* list_ = nullptr;
  VisitorCommands* commands_ = nullptr;
  std::unique_ptr<VisitorEvents> visitorEvents_;
  std::unique_ptr<ConsoleConnectionState> connection_;

  // Details, chat, quick replies.
  QSplitter* pnldetail = nullptr;
  QuickReplyDock* quick_ = nullptr;
  TChatPane* chatPane = nullptr;
  VisitorDetailPane* detail_ = nullptr;
  std::unique_ptr<ConsoleDialogs> dialogs_;

  // Status bar.
  ConsoleStatusBar* statfoot = nullptr;

  // Tray and menus.
  ConsoleMainMenu* menu_ = nullptr;
  std::unique_ptr<TrayNotifierHost> trayHost_;
  ConsoleTray* tray_ = nullptr;

  // Timers.
  QTimer* tmrTime = nullptr;
  QTimer* tmrRelogin = nullptr;
  QTimer* tmrTerminate = nullptr;

  std::function<int64_t()> nowUtc_;
  ConsoleForeground foreground_;
  bool shownOnce_ = false;
  friend class FormTrayHost;
  bool registered_ = false;
};

}  // namespace velquor
