// The Client's events to the console window. Every event arrives synchronously on the main thread; it and
// what it points to live only during the call.
#include <QApplication>
#include <QTimer>

#include "app/log.h"
#include "session/session_upkeep.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/console_tray.h"
#include "ui/console/console_web_pages.h"
#include "ui/console/customer_form.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

namespace {

// Turns events reported by the Client into changes of the visitor list, the detail tabs, the
// counters and the tray. OnClientCallback first marks the visitor's row for re-ordering and then
// branches on the code: cases that may move or hide a row call RefilterAndSortChanged, while
// others repaint it where it stands. A lost session sets isOffline, which opens the login path:
// OnLoginCallback either arms the retry timer or hands over to AfterRelogin, which resets the view
// and asks for the list again. A login elsewhere ends the program instead.
constexpr char kTag[] = "CustomerForm";

}  // namespace

void TCustomerForm::OnAlert(const AlertEvent& event) {
  ShowMessage(this, AppTitle(), Q(event.text), MessageIcon::Warning);
}

void TCustomerForm::OnMustReLogin(const MustReLoginEvent&) {
  if (!relogin_.SessionLost()) return;
  tray_->TrayIconNotify(TraySessionLost, nullptr);
  client.StopKeepalive();
  client.Login();
}

void TCustomerForm::OnLogin(const LoginEvent& event) {
  if (!relogin_.Offline() || !event.ok) return;
  AfterRelogin();
}

void TCustomerForm::OnLoginFailed(const LoginFailedEvent&) {
  if (!relogin_.Offline()) return;
  tmrRelogin->setInterval(relogin_.NextDelayMilliseconds());
  tmrRelogin->start();
}

void TCustomerForm::OnLeaveMsgCount(const LeaveMsgCountEvent&) {
  UpdateCounters();
}

void TCustomerForm::OnFAQDownloaded(const FAQDownloadedEvent& event) {
  const std::string path(event.localPath);
  quick_->ReloadFAQ(path);
}

void TCustomerForm::OnVisitorList(const VisitorListEvent&) {
  RebuildVisitorList();
  // A new list may hold visitors whose cells follow the clock.
  WakeClock();
}

void TCustomerForm::OnVisitorLeft(const VisitorLeftEvent& event) {
  bool any = false;
  for (const Visitor* gone : event.visitors) {
    if (!list_->HasRow(gone)) continue;
    any = true;
    list_->MarkForReorder(gone);
  }
  if (any) list_->RefilterAndSortChanged();
  UpdateCounters();
  // After the event: the departed visitors it names stay alive for every observer after this one.
  QTimer::singleShot(0, this, [this] { PruneDepartedVisitors(); });
}

void TCustomerForm::AfterRelogin() {
  tmrRelogin->stop();
  client.StartKeepalive();
  // The list is about to be rebuilt: what the operator was typing is also kept as the visitor's draft, which
  // outlives the rebuild.
  if (curVisitor) {
    const std::string html = chatPane->ChatInput()->GetHtml();
    client.SetDraft(*curVisitor, html == "0" ? std::string() : html);
  }
  curVisitor = nullptr;
  list_->ClearFocus();
  ShowNoVisitor();
  client.RequestVisitorList();
  if (menu_->IsAway()) client.StatusAway();
  relogin_.Recovered();
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
  WriteStatusPanels();
  web_->NavigateToSession();
}

void TCustomerForm::OnMessageDelivery(const MessageDeliveryEvent& event) {
  chatPane->ShowDelivery(event);
}

void TCustomerForm::OnOtherMeLogin(const OtherMeLoginEvent&) {
  client.StopKeepalive();
  ShowMessage(this, QString::fromUtf8("下线通知 - ") + AppTitle(),
              QString::fromUtf8("您的账号在另一个地点登录，您被迫下线。"), MessageIcon::Warning);
  Log::Info(kTag, "[TCustomerForm::WMClientCallback] signed off by another login");
  // The window goes with the program; nothing may run on it after this event returns.
  isTerminating = true;
  QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
}

void TCustomerForm::RebuildVisitorList() {
  // The Client has replaced its visitors before telling us: every pointer we held is stale and must not be
  // read, not even to save the editor's draft.
  curVisitor = nullptr;
  ForgetVisitor(nullptr);
  const std::vector<const Visitor*> rows = client.Visitors().ToList();
  list_->Reset(rows);
  Log::Info("CustomerForm",
            "[TCustomerForm::RebuildVisitorList] " + std::to_string(rows.size()) + " visitors");
  // The pane showed a visitor that is gone; it stays empty until a row is focused.
  ShowNoVisitor();
  UpdateCounters();
  if (rows.size() == 1 && list_->IsVisitorInGroup(rows.back())) FocusToNotifyChatNode(rows.back());
}

void TCustomerForm::ShowNoVisitor() {
  if (curVisitor != nullptr) return;
  chatPane->ClearChatContent();
  detail_->ShowTab(curVisitor);
}

const Visitor* TCustomerForm::FocusedVisitor() const {
  return list_->FocusedVisitor();
}

void TCustomerForm::FocusToNotifyChatNode(const Visitor* visitor) {
  if (OperatorBusy()) return;
  if (visitor == nullptr || !list_->HasRow(visitor)) {
    list_->ClearFocus();
    return;
  }
  if (FocusedVisitor() == visitor) {
    client.SetCurrentVisitor(curVisitor);
    if (client.UnreadVisitors().empty()) tray_->TrayIconNotify(TrayStateChanged, nullptr);
    return;
  }
  try {
    list_->GoToVisitor(visitor, confFocusToChatMeGroup && visitor->state == VisitorChatMine);
  } catch (const std::exception& e) {
    Log::Error(kTag, std::string("[TCustomerForm::FocusToNotifyChatNode] ") + e.what());
  }
}

void TCustomerForm::vstVisitorFocusChanged(const Visitor* visitor) {
  if (visitor == nullptr) return;
  TEditBrowserForm* editor = chatPane->ChatInput();
  if (curVisitor) {
    std::string html = editor->GetHtml();
    // "0" is the editor's answer before its document exists: there is no draft to keep.
    client.SetDraft(*curVisitor, html == "0" ? std::string() : html);
  }
  curVisitor = visitor;
  if (!visitor->draftHtml.empty()) editor->SetHtml(visitor->draftHtml);
  client.SetCurrentVisitor(visitor);
  ShowChatContent(visitor);
  detail_->ShowTab(curVisitor);
  UpdateCounters();
  dialogs_->HideForOtherVisitor();
  if (client.UnreadVisitors().empty()) tray_->TrayIconNotify(TrayStateChanged, nullptr);
  dialogs_->HideVisitorDialogs();
}

void TCustomerForm::ForgetVisitor(const Visitor* visitor) {
  if (visitor == nullptr || curVisitor == visitor) curVisitor = nullptr;
  list_->ForgetVisitor(visitor);
  if (visitor != nullptr) {
    if (client.CurrentVisitor() == visitor) client.SetCurrentVisitor(nullptr);
    client.MarkRead(visitor);
  }
  dialogs_->ForgetVisitor(visitor);
}

void TCustomerForm::DeleteVisitorRow(const Visitor* visitor) {
  if (visitor == nullptr) return;
  ReleaseVisitorRow(visitor);
  client.DeleteVisitor(visitor);
}

void TCustomerForm::ReleaseVisitorRow(const Visitor* visitor) {
  // Everything that points at the visitor lets go before it is destroyed.
  if (FocusedVisitor() == visitor) list_->ClearFocus();
  ForgetVisitor(visitor);
  list_->RemoveRow(visitor);
}

void TCustomerForm::PruneStaleVisitors() {
  const ServiceTime now = ServiceTime::FromServiceCount(nowUtc_());
  const size_t unread = client.UnreadVisitors().size();
  client.PruneVisitors([now](const Visitor& v) { return IsPastAgeLimit(v, now); },
                       [this](const Visitor& v) { ReleaseVisitorRow(&v); });
  AfterPrune(unread);
}

void TCustomerForm::PruneDepartedVisitors() {
  const size_t unread = client.UnreadVisitors().size();
  client.PruneDeparted([this](const Visitor& v) { return &v == curVisitor || &v == FocusedVisitor(); },
                       [this](const Visitor& v) { ReleaseVisitorRow(&v); });
  AfterPrune(unread);
}

void TCustomerForm::AfterPrune(size_t unreadBefore) {
  // A pruned visitor's messages go unread with it: the counter and the tray's blinking must not go on
  // asking for them.
  if (client.UnreadVisitors().size() == unreadBefore) return;
  UpdateCounters();
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
}

}  // namespace velquor
