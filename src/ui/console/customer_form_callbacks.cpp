// The Client's callbacks to the console window (WMClientCallback). Every callback arrives synchronously on
// the main thread; its record and what it points to live only during the call.
#include <QApplication>
#include <QTimer>
#include <QTreeView>

#include "app/app_config.h"
#include "app/log.h"
#include "protocol/in_packet.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/browser/browser_form.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";

}  // namespace

void TCustomerForm::OnClientCallback(ClientCallback& record) {
  const Visitor* visitor = record.visitor;
  // Codes that carry a visitor do nothing for a visitor without a row, except those that add one.
  bool hasRow = visitor != nullptr && model_->HasRow(visitor);
  // Whatever the callback changed of the visitor may change its place at the next re-sort.
  if (hasRow) model_->MarkForReorder(visitor);
  switch (record.code) {
    case CbcAlert:
      ShowMessage(this, AppTitle(), QString::fromUtf8(record.text.c_str()), MessageIcon::Warning);
      break;
    case CbcOpMustReLogin:
      if (isOffline) break;
      isOffline = true;
      TrayIconNotify(TraySessionLost, nullptr);
      client.StopKeepalive();
      client.Login();
      break;
    case CbcLogin:
      OnLoginCallback(record);
      break;
    case CbcOtherMeLogin:
      OnOtherMeLogin();
      break;
    case CbcLeaveMsgCount:
      UpdateCounters();
      break;
    case CbcFAQDownloaded:
      faqDocked->ReloadFAQ(client.CurrentUser().faqLocalPath);
      faqFloating->ReloadFAQ(client.CurrentUser().faqLocalPath);
      break;
    case CbcVisitorAll:
      RebuildVisitorList();
      break;
    case CbcVisitorAdd:
      if (visitor == nullptr) break;
      AddOrRefreshVisitor(visitor);
      break;
    case CbcVisitorChangePage:
      if (!hasRow) break;
      model_->RepaintRow(visitor);
      if (visitor == curVisitor) {
        ShowVisitorTrack(visitor);
        ShowVisitorPage(visitor);
      }
      break;
    case CbcVisitorEndCall:
      if (!hasRow) break;
      RefilterAndSortChanged();
      if (visitor == curVisitor) ShowVisitorInfo(visitor);
      UpdateCounters();
      TrayIconNotify(TrayStateChanged, visitor);
      break;
    case CbcVisitorCall:
      if (!hasRow) break;
      RefilterAndSortChanged();
      if (visitor->state == VisitorCalling) {
        if (visitor == curVisitor) ShowVisitorInfo(visitor);
        UpdateCounters();
        TrayIconNotify(TrayNewChat, visitor);
      } else if (visitor->state == VisitorInvited) {
        if (visitor == curVisitor) ShowVisitorInfo(visitor);
        if (visitor->currentChat && visitor->currentChat->opid == client.CurrentUser().opid) {
          TrayIconNotify(TrayNewChat, visitor);
        }
      }
      break;
    case CbcVisitorChat: {
      if (visitor == nullptr) break;
      bool added = false;
      if (!hasRow) {
        model_->AddRow(visitor);
        added = true;
      }
      RefilterAndSortChanged();
      if (added && model_->Rows().size() == 1 && IsVisitorInGroup(visitor)) FocusToNotifyChatNode(visitor);
      ShowChatContent(visitor);
      if (visitor == curVisitor) ShowVisitorInfo(visitor);
      UpdateCounters();
      if (confPopupNewCall && isBackground) ++unReadOhterMsgCount;
      TrayIconNotify(TrayNewChat, visitor);
      break;
    }
    case CbcVisitorChatContent:
      if (!hasRow) break;
      ShowChatContent(visitor);
      break;
    case CbcVisitorEndChat:
      if (!hasRow) break;
      RefilterAndSortChanged();
      ShowChatContent(visitor);
      if (visitor == curVisitor) ShowVisitorInfo(visitor);
      UpdateCounters();
      TrayIconNotify(TrayStateChanged, visitor);
      break;
    case CbcVisitorLeft: {
      // The list of departed visitors is ours from here on; the visitors stay the Client's.
      std::unique_ptr<VisitorList> left = std::move(record.leftVisitors);
      if (left) {
        bool any = false;
        for (const Visitor* gone : *left) {
          if (!model_->HasRow(gone)) continue;
          any = true;
          model_->MarkForReorder(gone);
        }
        if (any) RefilterAndSortChanged();
      }
      PruneDepartedVisitors();
      UpdateCounters();
      break;
    }
    case CbcVisitorPreMsg:
      if (!hasRow) break;
      model_->RepaintRow(visitor);
      ShowChatContent(visitor, true);
      break;
    case CbcVisitorMsg:
      if (!hasRow) break;
      ShowChatContent(visitor);
      TrayIconNotify(TrayNewMessage, visitor);
      model_->RepaintRow(visitor);
      UpdateCounters();
      break;
    case CbcMsgSendFailed:
      if (!hasRow) break;
      ShowChatContent(visitor);
      break;
    case CbcVisitorInfo:
      if (!hasRow) break;
      model_->RepaintRow(visitor);
      if (visitor == curVisitor) ShowVisitorInfo(visitor);
      break;
    default:
      break;
  }
  // A visitor waiting or chatting has cells that follow the clock; a new list may hold some.
  if (record.code == CbcVisitorAll || (visitor != nullptr && VisitorCellsFollowClock(*visitor))) WakeClock();
}

void TCustomerForm::OnLoginCallback(const ClientCallback& record) {
  if (!isOffline) return;
  if (record.extra == 1) {
    tmrRelogin->setInterval(reloginCount == 0 ? 10000 : reloginCount == 1 ? 30000 : 60000);
    ++reloginCount;
    tmrRelogin->start();
    return;
  }
  const InLoginPacket* reply = record.login;
  if (reply == nullptr || !reply->ok) return;
  AfterRelogin();
}

void TCustomerForm::AfterRelogin() {
  tmrRelogin->stop();
  client.StartKeepalive();
  curVisitor = nullptr;
  lastFocused_ = nullptr;
  vstVisitor->selectionModel()->clearCurrentIndex();
  ShowNoVisitor();
  client.RequestVisitorList();
  if (mnuAway->isChecked()) client.StatusAway();
  isOffline = false;
  reloginCount = 0;
  TrayIconNotify(TrayStateChanged, nullptr);
  WriteStatusPanels();
  NavigateWebConsoleToSession();
}

void TCustomerForm::OnOtherMeLogin() {
  client.StopKeepalive();
  ShowMessage(this, QString::fromUtf8("下线通知 - ") + AppTitle(),
              QString::fromUtf8("您的账号在另一个地点登录，您被迫下线。"), MessageIcon::Warning);
  Log::Info(kTag, "[TCustomerForm::WMClientCallback] signed off by another login");
  // The window goes with the program; nothing may run on it after this callback returns.
  isTerminating = true;
  QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
}

}  // namespace velquor
