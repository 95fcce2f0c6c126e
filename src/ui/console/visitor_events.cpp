// Every event arrives synchronously on the main thread; it and what it points to live only during the call.
#include "ui/console/visitor_events.h"

#include "ui/console/chat_pane.h"
#include "ui/console/console_tray.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

VisitorEvents::VisitorEvents(Client& client, VisitorEventsHost& host, VisitorListView& list,
                             VisitorDetailPane& detail, TChatPane& chat, ConsoleTray& tray)
    : client_(client), host_(host), list_(list), detail_(detail), chat_(chat), tray_(tray) {}

VisitorEvents::~VisitorEvents() {
  if (observing_) client_.UnregisterWindow(this);
}

void VisitorEvents::Observe() {
  if (observing_) return;
  client_.RegisterWindow(this);
  observing_ = true;
}

template <class Body>
void VisitorEvents::OnVisitorEvent(const Visitor& visitor, Body body) {
  // Events about a visitor do nothing for a visitor without a row, except those that add one.
  const bool hasRow = list_.HasRow(&visitor);
  // Whatever the event changed of the visitor may change its place at the next re-sort.
  if (hasRow) list_.MarkForReorder(&visitor);
  body(&visitor, hasRow);
  // A visitor waiting or chatting has cells that follow the clock.
  if (VisitorCellsFollowClock(visitor)) host_.WakeClock();
}

void VisitorEvents::OnVisitorAdd(const VisitorAddEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool) { AddOrRefreshVisitor(visitor); });
}

void VisitorEvents::OnVisitorChangePage(const VisitorChangePageEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    list_.RepaintRow(visitor);
    if (IsShown(visitor)) {
      detail_.ShowVisitorTrack(visitor);
      detail_.ShowVisitorPage(visitor);
    }
  });
}

void VisitorEvents::OnVisitorEndCall(const VisitorEndCallEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    list_.RefilterAndSortChanged();
    if (IsShown(visitor)) detail_.ShowVisitorInfo(visitor);
    host_.UpdateCounters();
    tray_.TrayIconNotify(TrayStateChanged, visitor);
  });
}

void VisitorEvents::OnVisitorCall(const VisitorCallEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    list_.RefilterAndSortChanged();
    if (visitor->state == VisitorCalling) {
      if (IsShown(visitor)) detail_.ShowVisitorInfo(visitor);
      host_.UpdateCounters();
      tray_.TrayIconNotify(TrayNewChat, visitor);
    } else if (visitor->state == VisitorInvited) {
      if (IsShown(visitor)) detail_.ShowVisitorInfo(visitor);
      if (client_.IsHandedToMe(*visitor)) tray_.TrayIconNotify(TrayNewChat, visitor);
    }
  });
}

void VisitorEvents::OnVisitorChat(const VisitorChatEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    bool added = false;
    if (!hasRow) {
      list_.AddRow(visitor);
      added = true;
    }
    list_.RefilterAndSortChanged();
    if (added && list_.Rows().size() == 1 && list_.IsVisitorInGroup(visitor))
      host_.FocusToNotifyChatNode(visitor);
    chat_.ShowChatContent(visitor);
    if (IsShown(visitor)) detail_.ShowVisitorInfo(visitor);
    host_.UpdateCounters();
    if (tray_.Settings().popupNewCall) host_.CountChatWhileAway();
    tray_.TrayIconNotify(TrayNewChat, visitor);
  });
}

void VisitorEvents::OnVisitorChatContent(const VisitorChatContentEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (hasRow) chat_.ShowChatContent(visitor);
  });
}

void VisitorEvents::OnVisitorEndChat(const VisitorEndChatEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    list_.RefilterAndSortChanged();
    chat_.ShowChatContent(visitor);
    if (IsShown(visitor)) detail_.ShowVisitorInfo(visitor);
    host_.UpdateCounters();
    tray_.TrayIconNotify(TrayStateChanged, visitor);
  });
}

void VisitorEvents::OnVisitorPreMsg(const VisitorPreMsgEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    list_.RepaintRow(visitor);
    chat_.ShowChatContent(visitor, true);
  });
}

void VisitorEvents::OnVisitorMsg(const VisitorMsgEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    chat_.ShowChatContent(visitor);
    tray_.TrayIconNotify(TrayNewMessage, visitor);
    list_.RepaintRow(visitor);
    host_.UpdateCounters();
  });
}

void VisitorEvents::OnMsgSendFailed(const MsgSendFailedEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (hasRow) chat_.ShowChatContent(visitor);
  });
}

void VisitorEvents::OnVisitorInfo(const VisitorInfoEvent& event) {
  OnVisitorEvent(event.visitor, [this](const Visitor* visitor, bool hasRow) {
    if (!hasRow) return;
    list_.RepaintRow(visitor);
    if (IsShown(visitor)) detail_.ShowVisitorInfo(visitor);
  });
}

void VisitorEvents::AddOrRefreshVisitor(const Visitor* visitor) {
  if (list_.HasRow(visitor)) {
    list_.RepaintRow(visitor);
    if (IsShown(visitor)) {
      detail_.ShowVisitorTrack(visitor);
      detail_.ShowVisitorPage(visitor);
    }
    tray_.TrayIconNotify(TrayNewVisitor, visitor);
    return;
  }
  list_.AddRow(visitor);
  list_.RefilterAndSortChanged();
  tray_.TrayIconNotify(TrayNewVisitor, visitor);
  if (list_.Rows().size() == 1 && list_.IsVisitorInGroup(visitor)) host_.FocusToNotifyChatNode(visitor);
}

}  // namespace velquor
