// The Client's events to the console window. Every event arrives synchronously on the main thread; it and
// what it points to live only during the call.
#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include "app/app_config.h"
#include "app/log.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";

}  // namespace

template <class Body>
void TCustomerForm::OnVisitorEvent(const Visitor& visitor, Body body) {
  // Events about a visitor do nothing for a visitor without a row, except those that add one.
  const bool hasRow = model_->HasRow(&visitor);
  // Whatever the event changed of the visitor may change its place at the next re-sort.
  if (hasRow) model_->MarkForReorder(&visitor);
  body(&visitor, hasRow);
  // A visitor waiting or chatting has cells that follow the clock.
  if (VisitorCellsFollowClock(visitor)) WakeClock();
}

void TCustomerForm::OnAlert(const AlertEvent& event) {
  ShowMessage(this, AppTitle(), Q(event.text), MessageIcon::Warning);
}

void TCustomerForm::OnMustReLogin(const MustReLoginEvent&) {
  if (isOffline) return;
  isOffline = true;
  TrayIconNotify(TraySessionLost, nullptr);
  client.StopKeepalive();
  client.Login();
}

void TCustomerForm::OnLogin(const LoginEvent& event) {
  if (!isOffline || !event.ok) return;
  AfterRelogin();
}

void TCustomerForm::OnLoginFailed(const LoginFailedEvent&) {
  if (!isOffline) return;
  tmrRelogin->setInterval(reloginCount == 0 ? 10000 : reloginCount == 1 ? 30000 : 60000);
  ++reloginCount;
  tmrRelogin->start();
}

void TCustomerForm::OnLeaveMsgCount(const LeaveMsgCountEvent&) {
  UpdateCounters();
}

void TCustomerForm::OnFAQDownloaded(const FAQDownloadedEvent& event) {
  const std::string path(event.localPath);
  faqDocked->ReloadFAQ(path);
  faqFloating->ReloadFAQ(path);
}

void TCustomerForm::OnVisitorList(const VisitorListEvent&) {
  RebuildVisitorList();
  // A new list may hold visitors whose cells follow the clock.
  WakeClock();
}

void TCustomerForm::OnVisitorAdd(const VisitorAddEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool) { AddOrRefreshVisitor(visitor); });
}

void TCustomerForm::OnVisitorChangePage(const VisitorChangePageEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    model_->RepaintRow(visitor);
    if (visitor == curVisitor) {
      ShowVisitorTrack(visitor);
      ShowVisitorPage(visitor);
    }
  });
}

void TCustomerForm::OnVisitorEndCall(const VisitorEndCallEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    RefilterAndSortChanged();
    if (visitor == curVisitor) ShowVisitorInfo(visitor);
    UpdateCounters();
    TrayIconNotify(TrayStateChanged, visitor);
  });
}

void TCustomerForm::OnVisitorCall(const VisitorCallEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    RefilterAndSortChanged();
    if (visitor->state == VisitorCalling) {
      if (visitor == curVisitor) ShowVisitorInfo(visitor);
      UpdateCounters();
      TrayIconNotify(TrayNewChat, visitor);
    } else if (visitor->state == VisitorInvited) {
      if (visitor == curVisitor) ShowVisitorInfo(visitor);
      if (client.IsHandedToMe(*visitor)) TrayIconNotify(TrayNewChat, visitor);
    }
  });
}

void TCustomerForm::OnVisitorChat(const VisitorChatEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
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
  });
}

void TCustomerForm::OnVisitorChatContent(const VisitorChatContentEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (hasRow) ShowChatContent(visitor);
  });
}

void TCustomerForm::OnVisitorEndChat(const VisitorEndChatEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    RefilterAndSortChanged();
    ShowChatContent(visitor);
    if (visitor == curVisitor) ShowVisitorInfo(visitor);
    UpdateCounters();
    TrayIconNotify(TrayStateChanged, visitor);
  });
}

void TCustomerForm::OnVisitorLeft(const VisitorLeftEvent& event) {
  bool any = false;
  for (const Visitor* gone : event.visitors) {
    if (!model_->HasRow(gone)) continue;
    any = true;
    model_->MarkForReorder(gone);
  }
  if (any) RefilterAndSortChanged();
  UpdateCounters();
}

void TCustomerForm::OnVisitorPreMsg(const VisitorPreMsgEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    model_->RepaintRow(visitor);
    ShowChatContent(visitor, true);
  });
}

void TCustomerForm::OnVisitorMsg(const VisitorMsgEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    ShowChatContent(visitor);
    TrayIconNotify(TrayNewMessage, visitor);
    model_->RepaintRow(visitor);
    UpdateCounters();
  });
}

void TCustomerForm::OnMsgSendFailed(const MsgSendFailedEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (hasRow) ShowChatContent(visitor);
  });
}

void TCustomerForm::OnVisitorInfo(const VisitorInfoEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    model_->RepaintRow(visitor);
    if (visitor == curVisitor) ShowVisitorInfo(visitor);
  });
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

void TCustomerForm::OnMessageDelivery(const MessageDeliveryEvent& event) {
  chatPane->ShowDelivery(event);
}

void TCustomerForm::OnConnection(const ConnectionEvent&) {
  ShowConnectionState();
}

void TCustomerForm::OnReconnected(const ReconnectedEvent& event) {
  QString text = QString::fromUtf8("连接已恢复");
  if (!event.endedChats.empty()) {
    QStringList names;
    for (const std::string& name : event.endedChats) names << Q(name);
    text += QString::fromUtf8("；中断期间结束的对话：") + names.join(QString::fromUtf8("、")) +
            QString::fromUtf8("（记录见“我的历史对话”）");
  }
  chatPane->ShowTip(text);
}

void TCustomerForm::ShowConnectionState() {
  QLabel* panel = StatusPanel(4);
  const bool down = client.ConnectionInterrupted();
  QString note;
  if (down) {
    const qint64 seconds = std::max<qint64>(0, client.NowUtc() - client.InterruptedSince());
    note = QString::fromUtf8("连接中断，正在重连…（%1秒）").arg(seconds);
  }
  if (panel != nullptr) {
    panel->setText(note);
    panel->setAccessibleName(note.isEmpty() ? QString::fromUtf8("连接状态") : note);
  }
  if (notifier_) notifier_->SetConnectionNote(note);
  // The rows are what the service told before the outage: shown grey until the list is fresh again.
  const bool stale = vstVisitor->property("stale").toBool();
  if (stale != down) {
    vstVisitor->setProperty("stale", down);
    vstVisitor->setStyleSheet(down ? QStringLiteral("QTreeView{color:#9a9a9a;}") : QString());
    vstVisitor->setAccessibleDescription(down ? QString::fromUtf8("列表暂未更新") : QString());
  }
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

}  // namespace velquor
