#include "ui/console/visitor_commands.h"

#include "session/client.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

VisitorCommands::VisitorCommands(Client& client, VisitorListView& list, QWidget* owner)
    : QObject(owner), client_(client), list_(list), owner_(owner) {}

void VisitorCommands::Accept() {
  const Visitor* visitor = list_.FocusedVisitor();
  if (visitor == nullptr || visitor->state != VisitorCalling) return;
  client_.AcceptChat(*visitor);
  emit accepted(false);
}

void VisitorCommands::AcceptOrJoin() {
  const Visitor* visitor = list_.FocusedVisitor();
  if (visitor == nullptr || (visitor->state != VisitorCalling && visitor->state != VisitorInvited)) return;
  client_.AcceptChat(*visitor);
  emit accepted(true);
}

void VisitorCommands::EndChat(bool confirm) {
  const Visitor* visitor = list_.FocusedVisitor();
  if (visitor == nullptr) return;
  if (visitor->state == VisitorChatMine) {
    if (confirm && !Confirm(owner_, QString::fromUtf8("确认要结束对话吗？"))) return;
    client_.CloseChat(*visitor);
  } else if (visitor->state == VisitorChatOthers) {
    ShowMessage(owner_, AppTitle(), QString::fromUtf8("不能结束他人的对话"), MessageIcon::None);
  }
}

void VisitorCommands::Invite() {
  const Visitor* visitor = list_.FocusedVisitor();
  if (visitor == nullptr) return;
  if (visitor->state == VisitorBrowsing || visitor->state == VisitorChatEnded) {
    client_.InviteChat(*visitor);
  } else {
    ShowMessage(owner_, AppTitle(), QString::fromUtf8("不能邀请该访客对话"), MessageIcon::None);
  }
}

void VisitorCommands::InitialChat() {
  const Visitor* visitor = list_.FocusedVisitor();
  if (visitor == nullptr) return;
  if (visitor->state == VisitorBrowsing || visitor->state == VisitorChatEnded) {
    client_.InitialChat(*visitor);
  } else {
    ShowMessage(owner_, AppTitle(), QString::fromUtf8("不能强制该访客对话"), MessageIcon::None);
  }
}

void VisitorCommands::BlockIP() {
  const Visitor* visitor = list_.FocusedVisitor();
  if (visitor == nullptr) return;
  const std::string ip = visitor->ip;
  if (!Confirm(owner_,
               QString::fromUtf8("阻止IP：") + Q(ip) + QString::fromUtf8(" 请求对话吗？\r\n(24小时有效)")))
    return;
  // The box is modal: look the visitor up again rather than trust the pointer across it.
  visitor = list_.FocusedVisitor();
  client_.BlockIP(ip);
  if (visitor && visitor->ip == ip && visitor->state == VisitorChatMine) client_.CloseChat(*visitor);
}

void VisitorCommands::AllowIP() {
  const Visitor* visitor = list_.FocusedVisitor();
  if (visitor == nullptr) return;
  const std::string ip = visitor->ip;
  if (!Confirm(owner_, QString::fromUtf8("允许IP：") + Q(ip) + QString::fromUtf8(" 请求对话吗？"))) return;
  client_.AllowIP(ip);
}

const Visitor* VisitorCommands::NextUnread(const Visitor* shown) const {
  const UnreadView unread = client_.UnreadVisitors();
  if (unread.empty()) return nullptr;
  const Visitor* next = unread.front();
  for (size_t i = 0; i < unread.size(); ++i) {
    if (unread[i] == shown) {
      next = unread[(i + 1) % unread.size()];
      break;
    }
  }
  return next;
}

}  // namespace velquor
