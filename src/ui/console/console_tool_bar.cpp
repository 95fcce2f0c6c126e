#include "ui/console/console_tool_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

#include "ui/console/console_icons.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

void SetCounter(QPushButton* button, int count, int width10to99, int width100) {
  button->setText(count == 0 ? QString() : QString::number(count));
  button->setFixedWidth(count == 0 ? 26 : count < 10 ? 32 : count < 100 ? width10to99 : width100);
}

}  // namespace

QPushButton* ConsoleToolBar::ToolButton(const char* caption, const char* name, const char* hint,
                                        void (ConsoleToolBar::*clicked)()) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(QString::fromUtf8(name));
  if (hint) button->setToolTip(QString::fromUtf8(hint));
  button->setFixedHeight(26);
  connect(button, &QPushButton::clicked, this, clicked);
  layout()->addWidget(button);
  return button;
}

ConsoleToolBar::ConsoleToolBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlhead"));
  setFixedHeight(34);
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("#pnlhead{background-color:#E6EFFA;}"));
  auto* bar = new QHBoxLayout(this);
  bar->setContentsMargins(4, 2, 4, 2);
  bar->setSpacing(3);

  btnAccept = ToolButton("接受", "btnAccept", "接受对话请求", &ConsoleToolBar::acceptClicked);
  btnEndChat = ToolButton("关闭", "btnEndChat", "关闭正在进行的对话", &ConsoleToolBar::endChatClicked);
  ToolButton("邀请", "btnInvite", "邀请访客对话", &ConsoleToolBar::inviteClicked);
  ToolButton("强制", "btnInitialChat", "强制访客对话", &ConsoleToolBar::initialChatClicked);
  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Sunken);
  bar->addWidget(separator);

  btnCallNum = ToolButton("", "btnCallNum", "点击接受下一个对话请求", &ConsoleToolBar::callNumClicked);
  btnCallNum->setIcon(VisitorIcons()[IconCalling]);
  btnCallNum->hide();
  btnMsgNum = ToolButton("", "btnMsgNum", "点击查看下一条聊天消息", &ConsoleToolBar::msgNumClicked);
  btnMsgNum->setIcon(VisitorIcons()[IconChatMine]);
  btnLeavemsg = ToolButton("", "btnLeavemsg", "点击查看新留言", &ConsoleToolBar::leaveMsgClicked);
  btnLeavemsg->setIcon(VisitorIcons()[IconPage]);
  bar->addStretch(1);

  ToolButton("记录", "btnChatHistory", nullptr, &ConsoleToolBar::chatHistoryClicked);
  ToolButton("统计", "btnConsole", nullptr, &ConsoleToolBar::consoleClicked);
  ToolButton("管理", "btnGuanli", nullptr, &ConsoleToolBar::guanliClicked);
  ToolButton("代码", "btnCode", nullptr, &ConsoleToolBar::codeClicked);
  btnMenu = ToolButton("", "btnMenu", nullptr, &ConsoleToolBar::menuClicked);
  btnMenu->setIcon(ConsoleIcon(0));
}

void ConsoleToolBar::AddInputBarCounters(QWidget* inputBar) {
  auto* layout = static_cast<QHBoxLayout*>(inputBar->layout());
  auto counter = [&](const char* name, const char* hint, int icon, void (ConsoleToolBar::*clicked)()) {
    auto* button = new QPushButton(inputBar);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolTip(QString::fromUtf8(hint));
    button->setIcon(VisitorIcons()[static_cast<size_t>(icon)]);
    connect(button, &QPushButton::clicked, this, clicked);
    button->setFixedHeight(22);
    layout->addWidget(button);
    return button;
  };
  btnCallNum2 =
      counter("btnCallNum2", "点击接受下一个对话请求", IconCalling, &ConsoleToolBar::callNumClicked);
  btnCallNum2->hide();
  btnMsgNum2 = counter("btnMsgNum2", "点击查看下一条聊天消息", IconChatMine, &ConsoleToolBar::msgNumClicked);
  btnLeavemsg2 = counter("btnLeavemsg2", "点击查看新留言", IconPage, &ConsoleToolBar::leaveMsgClicked);
  layout->addStretch(1);
}

void ConsoleToolBar::UpdateCounters(int calls, int unread, int leaveMsgs) {
  SetCounter(btnCallNum, calls, 38, 38);
  // The tool bar shows how many requests wait, and only while some do.
  btnCallNum->setVisible(calls > 0);
  btnCallNum2->setText(btnCallNum->text());
  btnCallNum2->setFixedWidth(btnCallNum->width());
  SetCounter(btnMsgNum, unread, 38, 38);
  btnMsgNum2->setText(btnMsgNum->text());
  btnMsgNum2->setFixedWidth(btnMsgNum->width());
  SetCounter(btnLeavemsg2, leaveMsgs, 38, 44);
  btnLeavemsg->setText(btnLeavemsg2->text());
  btnLeavemsg->setFixedWidth(btnLeavemsg2->width());
}

void ConsoleToolBar::TakeOneCall() {
  if (btnCallNum->text().isEmpty()) return;
  int left = btnCallNum->text().toInt() - 1;
  btnCallNum->setText(left > 0 ? QString::number(left) : QString());
  btnCallNum2->setText(btnCallNum->text());
}

}  // namespace velquor
