#pragma once
// TCustomerForm: the operator's console, the one main window from a successful login until the program ends.
// It holds the visitor list with its filter groups, the visitor detail tabs, the chat pane, the tray icon and
// the operator's commands, and turns the Client's events into changes of them.
//
// The class is split over several files by concern:
//   customer_form.cpp            construction, settings, timers, closing and exit, self-update prompt
//   customer_form_callbacks.cpp  the Client's events
//   customer_form_visitors.cpp   the visitor list and the group tree
//   customer_form_detail.cpp     the detail tabs
//   customer_form_tray.cpp       the tray icon, its menu and TrayIconNotify
//   customer_form_actions.cpp    the operator's commands and the counter buttons
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/client.h"
#include "session/foreground_tracker.h"
#include "ui/app/console_seams.h"
#include "ui/browser/browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/tray_notifier.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QSystemTrayIcon;
class QMessageBox;
class QTabBar;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace velquor {

class FormTrayHost;
class InstallerRunner;
class MainThreadInvoker;
class TBrowserForm;
class TConfigForm;
class TFileConfig;
class TKeyHelpForm;
class TWebUIForm;
class UpdateService;
struct KeyHelpRow;
class VisitorListModel;
class VisitorListProxy;
class VisitorRowDelegate;

// Detail tabs.
enum DetailTab : int { TabInfo = 0, TabTrack = 1, TabRecords = 2, TabPage = 3, TabMember = 4 };

// TrayIconNotify kinds.
enum TrayNotifyKind : int {
  TrayStateChanged = 0,
  TrayNewVisitor = 1,
  TrayNewChat = 2,
  TrayNewMessage = 3,
  TraySessionLost = 4,
};

class TCustomerForm : public QWidget, public ClientObserver, public ChatPaneHost {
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
  void OnVisitorAdd(const VisitorAddEvent& event) override;
  void OnVisitorChangePage(const VisitorChangePageEvent& event) override;
  void OnVisitorEndCall(const VisitorEndCallEvent& event) override;
  void OnVisitorCall(const VisitorCallEvent& event) override;
  void OnVisitorChat(const VisitorChatEvent& event) override;
  void OnVisitorChatContent(const VisitorChatContentEvent& event) override;
  void OnVisitorEndChat(const VisitorEndChatEvent& event) override;
  void OnVisitorLeft(const VisitorLeftEvent& event) override;
  void OnVisitorPreMsg(const VisitorPreMsgEvent& event) override;
  void OnVisitorMsg(const VisitorMsgEvent& event) override;
  void OnMsgSendFailed(const MsgSendFailedEvent& event) override;
  void OnVisitorInfo(const VisitorInfoEvent& event) override;
  void OnMessageDelivery(const MessageDeliveryEvent& event) override;
  void OnConnection(const ConnectionEvent& event) override;
  void OnReconnected(const ReconnectedEvent& event) override;

  // ChatPaneHost.
  Client& GetClient() override { return client; }
  const Visitor* CurrentVisitor() const override { return curVisitor; }
  const Visitor* FocusedVisitor() const override;
  bool IsOffline() const override { return isOffline; }

  void ShowChatContent(const Visitor* visitor, bool preMessageOnly = false);
  // Detail tabs: each does something only when its tab is the shown one, and always shows curVisitor.
  void ShowVisitorInfo(const Visitor* visitor);
  void ShowVisitorTrack(const Visitor* visitor);
  void ShowChatRecords(const Visitor* visitor);
  void ShowVisitorPage(const Visitor* visitor);
  void ShowMemberInfo(const Visitor* visitor);
  void tbcVisitorDetailChange();

  // Tray, notifications. Kinds 1 to 3 belong to the notifications (balloons, sounds, blinking).
  void TrayIconNotify(int kind, const Visitor* visitor);
  void TrayIconClick();
  // The two system-wide hot keys ("HotKeyNewMsg", "HotKeyFAQ"): registered by LoadSettings from the settings,
  // unregistered when the window goes.
  void RegisterHotKeys();
  void UnregisterHotKeys();
  void UpdateCounters();

  // Visitor list and groups.
  bool IsVisitorInGroup(const Visitor* visitor) const;
  void RebuildVisitorList();
  void AddOrRefreshVisitor(const Visitor* visitor);
  // Every row's visibility from the focused group, then the whole list in order.
  void RefilterAndSort();
  // The same, for the callbacks: only the rows they changed since the list was last in order are looked at.
  void RefilterAndSortChanged();
  void FocusToNotifyChatNode(const Visitor* visitor);
  // A capture, a file dialog, the quick-reply editor, the settings window or another modal window of the
  // console is open: the operator is at work there, so nothing raises the console or changes its visitor.
  bool OperatorBusy() const;
  void vstVisitorFocusChanged(const Visitor* visitor);
  void vstVisitorHeaderClick(int column, Qt::MouseButton button = Qt::LeftButton);
  void vstVisitorGroupFocusChanged();
  // Re-sorting waits while the pointer is over the list or a button is down on it, and for this long after
  // it left or last moved, so that a row does not move away under a click.
  void SetListHoldInterval(int milliseconds);
  bool IsListOrderHeld() const;
  // The visitor menu for a row (nullptr on empty space); not shown, so that tests can read its items.
  QMenu* vstVisitorGetPopupMenu(const Visitor* visitor);
  // Deletes the visitor's row, which destroys the visitor.
  void DeleteVisitorRow(const Visitor* visitor);
  // The window's part of deleting a visitor: its row and every pointer the window holds.
  void ReleaseVisitorRow(const Visitor* visitor);
  void PruneStaleVisitors();
  // Selects a group node by kind (the group tree's focus).
  void FocusGroup(int kind);
  int FocusedGroupKind() const;
  const Visitor* VisibleVisitorAt(int row) const;
  int VisibleRowCount() const;

  // Timers.
  void tmrTimeTimer();
  void tmrReloginTimer();
  void tmrmemTimer();
  void tmrAutoUpdateTimer();

  // Status, exit, update.
  void NMStatusOnlineClick();
  void NMStatusAwayClick();
  void TrayExitMnuClick();
  // The menu's 退出: asks first while chats or requests are open, then the orderly exit.
  void mnuExitClick();
  void ShowUpdatePrompt(int kind, const std::string& version, const std::string& notes);
  void SetQuickReplyDocked(bool docked);
  void InsertQuickReply(bool send, const std::string& html);

  // Operator commands (the tool bar, the visitor menu and the counters).
  void btnAcceptClick();
  // The console's own keys: accept the waiting request at the top of the list, go to the next unread
  // chat, end the current chat (as 关闭 does, with its confirmation).
  void AcceptTopWaiting();
  void GoToNextUnread();
  // The filter box above the visitor list (Ctrl+F focuses it, Escape clears it).
  void SetVisitorFilter(const QString& text);
  void ClearVisitorFilter();
  QLineEdit* VisitorFilterBox() const { return edtVisitorFilter; }
  QAction* AcceptTopItem() const { return actAcceptTop; }
  QAction* NextUnreadItem() const { return actNextUnread; }
  QAction* EndChatItem() const { return actEndChat; }
  QAction* ResendItem() const { return actResend; }
  // Working without a mouse: the keys that reach the list and the editor, the row's menu from the keyboard,
  // and the key list of F1 (the console's keys, one list, and the global hot keys as set).
  void FocusVisitorList();
  void FocusMessageEditor();
  void ShowVisitorMenuForFocusedRow();
  void ShowKeyHelp();
  static std::vector<KeyHelpRow> ConsoleKeyRows();
  std::vector<KeyHelpRow> HotKeyRows() const;
  TKeyHelpForm* KeyHelp() const { return keyHelp_; }
  QAction* NewestMessageItem() const { return actNewestMsg; }
  void btnEndChatClick();
  void btnInviteClick();
  void btnInitialChatClick();
  void NMBlockIPClick();
  void NMAllowIPClick();
  void vstVisitorDblClick();
  void btnTransferClick() override;
  void btnGuestClick() override;
  void btnCallNumClick();
  void btnMsgNumClick();
  void btnLeavemsg2Click();
  void btnChatHistoryClick();
  void btnConsoleClick();
  void btnGuanliClick();
  void btnCodeClick();
  void NMConfigClick();

  // Tests and the demo: the service's clock for the elapsed-time columns and the pruning, the window's
  // foreground state, the restart question, the installer of a pending update.
  void SetUtcClock(std::function<int64_t()> nowUtcSeconds);
  // Tests: whether the console (any of its windows) is in the foreground, in place of asking the desktop.
  void SetForegroundProbe(std::function<bool()> probe) { foregroundProbe_ = std::move(probe); }
  void SetYesNoQuestion(std::function<bool(const QString& caption, const QString& text)> ask) {
    askYesNo_ = std::move(ask);
  }
  void SetInstallerRunner(InstallerRunner* runner) { installerRunner_ = runner; }
  // Balloons raised lately (the last few), newest last.
  struct Balloon {
    QString title;
    QString text;
    int milliseconds;
  };
  const std::vector<Balloon>& Balloons() const { return balloons_; }
  void ShowBalloon(const QString& title, const QString& text, int milliseconds);

  // The window's state and controls, for the other parts of the console and for tests.
  Client& client;
  TFileConfig& config;
  const Visitor* curVisitor = nullptr;
  bool updateSeen = false;
  bool isTerminating = false;
  int unReadOhterMsgCount = 0;
  bool isBackground = false;
  int tickCount = 0;
  bool firstRunGuide = false;
  bool firstRunTrayTip = false;
  bool isOffline = false;
  int reloginCount = 0;

  bool confPopupChatForm = false;
  bool confEndChatConfirm = false;
  bool confFocusToChatMeGroup = false;
  bool confSoundNewVisitor = false;
  bool confSoundNewCall = false;
  bool confSoundNewCallOther = false;
  bool confSoundNewMsg = false;
  bool confPopupNewCall = false;
  bool confPopupNewCallOther = false;
  bool confPopupNewMsg = false;
  bool confPopupNewVisitor = false;
  bool confPopupNewVisitorNoChina = false;
  std::string soundNewVisitorWav;
  std::string soundNewCallWav;
  std::string soundNewCallOtherWav;
  std::string soundNewMsgWav;

  QTreeView* VisitorView() const { return vstVisitor; }
  QTreeWidget* GroupTree() const { return vstVisitorGroup; }
  VisitorListModel* ListModel() const { return model_; }
  VisitorListProxy* ListProxy() const { return proxy_; }
  QTabBar* DetailTabs() const { return tbcVisitorDetail; }
  TBrowserForm* DetailView() const { return detailView; }
  TChatPane* ChatPane() const { return chatPane; }
  // Both hold a web view that most sessions never open: made when first asked for.
  TWebUIForm* WebConsole();
  QStatusBar* StatusBar() const { return statfoot; }
  QLabel* StatusPanel(int index) const { return statusPanels_[static_cast<size_t>(index)]; }
  // The width the detail tab strip needs to show every tab without scroll arrows.
  int DetailTabsWidth() const;
  void FitDetailPaneToTabs();
  QTimer* ReloginTimer() const { return tmrRelogin; }
  QTimer* TimeTimer() const { return tmrTime; }
  QTimer* AutoUpdateTimer() const { return tmrAutoUpdate; }
  QSystemTrayIcon* TrayIcon() const { return trayIcon; }
  QMenu* MainMenu() const { return pmMainmenu; }
  QAction* AwayItem() const { return mnuAway; }
  QAction* OnlineItem() const { return mnuOnline; }
  QWidget* QuickPane() const { return pnlQuick; }
  QuickReplyView* DockedQuickReply() const { return faqDocked.get(); }
  QuickReplyView* FloatingQuickReply() const { return faqFloating.get(); }
  UnreadBoxView* UnreadBox() const { return unreadBox.get(); }
  GuestNameView* GuestForm() const { return guestForm.get(); }
  // Made when first asked for: most sessions never transfer a chat.
  TransferView* TransferForm();
  TConfigForm* ConfigForm() const { return configForm.get(); }
  QPushButton* CallNumButton() const { return btnCallNum; }
  QPushButton* MsgNumButton() const { return btnMsgNum; }
  QPushButton* LeaveMsgButton() const { return btnLeavemsg2; }
  QString TrayHint() const;
  TrayNotifier* Notifier() const { return notifier_.get(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void BuildToolBar();
  void BuildVisitorPanes();
  void BuildDetailPanes();
  void BuildStatusBar();
  void BuildTray();
  void BuildGroupTree();
  // The filter box over the list (returns the list's pane) and the console keys in the main menu.
  QWidget* BuildVisitorFilter();
  void BuildConsoleKeys();
  void BuildKeyboardAccess();
  void FormShow();
  void AfterRelogin();
  // The connection's state in the status bar, the tray's hint and the list; ticks with the clock.
  void ShowConnectionState();
  // Shows no visitor in the chat pane and the detail tabs.
  void ShowNoVisitor();
  void ListPointerEvent(QEvent* event);
  void ApplyHeldOrder();
  void ListComesUp();
  void WriteStatusPanels();
  void NavigateWebConsoleToSession();
  void ForgetVisitor(const Visitor* visitor);
  void RefreshShownTab();
  void BringUp();
  bool IsForeground() const;
  ForegroundTracker::Sample ForegroundSample() const;
  // The operator is back at the console after having been in another application.
  void ReturnToConsole();
  // tmrTime runs while a tick has something to do, and stops when a tick finds nothing left, so that an idle
  // console does not wake every second.
  void WakeClock();
  bool ClockHasWork() const;
  // Runs `body` for a visitor event with whether the visitor has a row, around what every such event does.
  template <class Body>
  void OnVisitorEvent(const Visitor& visitor, Body body);
  void ApplyHideLogin();
  QPushButton* ToolButton(const char* caption, const char* name, const char* hint);
  void ShowDetailHtml(const std::string& html);
  void ShowDetailUrl(const std::string& url, bool progress);
  void ClearDetail();
  void OpenWebConsole(const char* path);

  MainThreadInvoker& invoker_;
  std::unique_ptr<UpdateService> updater;

  // Tool bar.
  QWidget* pnlhead = nullptr;
  QPushButton* btnAccept = nullptr;
  QPushButton* btnEndChat = nullptr;
  QPushButton* btnInvite = nullptr;
  QPushButton* btnInitialChat = nullptr;
  QPushButton* btnCallNum = nullptr;
  QPushButton* btnMsgNum = nullptr;
  QLineEdit* edtVisitorFilter = nullptr;
  QAction* actAcceptTop = nullptr;
  QAction* actNextUnread = nullptr;
  QAction* actEndChat = nullptr;
  QAction* actResend = nullptr;
  TKeyHelpForm* keyHelp_ = nullptr;
  QAction* actNewestMsg = nullptr;
  QPushButton* btnLeavemsg = nullptr;
  QPushButton* btnCallNum2 = nullptr;
  QPushButton* btnMsgNum2 = nullptr;
  QPushButton* btnLeavemsg2 = nullptr;
  QPushButton* btnChatHistory = nullptr;
  QPushButton* btnConsole = nullptr;
  QPushButton* btnGuanli = nullptr;
  QPushButton* btnCode = nullptr;
  QPushButton* btnMenu = nullptr;

  // Visitors.
  QSplitter* mainSplitter_ = nullptr;
  QWidget* pnlvisitors = nullptr;
  QSplitter* visitorsSplitter_ = nullptr;
  QTreeWidget* vstVisitorGroup = nullptr;
  QTreeWidgetItem* groupRoot_ = nullptr;
  QTreeWidgetItem* groupChatMe_ = nullptr;
  QTreeView* vstVisitor = nullptr;
  VisitorListModel* model_ = nullptr;
  VisitorListProxy* proxy_ = nullptr;
  VisitorRowDelegate* delegate_ = nullptr;
  int sortColumn_ = 0;
  Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
  const Visitor* lastFocused_ = nullptr;
  QMenu* pmVisitor = nullptr;
  QTimer* listHold_ = nullptr;
  bool listButtonDown_ = false;
  bool pointerOnList_ = false;
  bool orderPending_ = false;

  // Details, chat, quick replies.
  QSplitter* pnldetail = nullptr;
  QWidget* pnlQuick = nullptr;
  TChatPane* chatPane = nullptr;
  QWidget* pnldetailright = nullptr;
  QTabBar* tbcVisitorDetail = nullptr;
  TBrowserForm* detailView = nullptr;
  std::unique_ptr<QuickReplyView> faqDocked;
  std::unique_ptr<QuickReplyView> faqFloating;
  std::unique_ptr<TWebUIForm> webConsole;
  std::unique_ptr<GuestNameView> guestForm;
  std::unique_ptr<TransferView> transferForm;
  std::unique_ptr<TConfigForm> configForm;
  std::unique_ptr<UnreadBoxView> unreadBox;

  // Status bar.
  QStatusBar* statfoot = nullptr;
  std::vector<QLabel*> statusPanels_;

  // Tray and menus.
  QSystemTrayIcon* trayIcon = nullptr;
  QMenu* pmMainmenu = nullptr;
  QAction* mnuOnline = nullptr;
  QAction* mnuAway = nullptr;
  std::unique_ptr<SystemTray> tray_;
  std::unique_ptr<TrayNotifierHost> trayHost_;
  std::unique_ptr<TrayNotifier> notifier_;
  std::vector<Balloon> balloons_;
  // Shown at the first close without any tray to hide into.
  QMessageBox* noTrayNotice_ = nullptr;

  // Timers.
  QTimer* tmrTime = nullptr;
  QTimer* tmrRelogin = nullptr;
  QTimer* tmrmem = nullptr;
  QTimer* tmrAutoUpdate = nullptr;
  QTimer* tmrTerminate = nullptr;
  QTimer* tmr_showguide = nullptr;

  std::function<int64_t()> nowUtc_;
  std::function<bool()> foregroundProbe_;
  ForegroundTracker foreground_;
  std::function<bool(const QString&, const QString&)> askYesNo_;
  InstallerRunner* installerRunner_ = nullptr;
  bool shownOnce_ = false;
  friend class FormTrayHost;
  bool registered_ = false;
};

// The tray's pictures: 0 main, 1 away, 3 and 4 the message blink, 5 re-login (the old icon resource numbers).
QIcon ConsoleIcon(int resource);

}  // namespace velquor
