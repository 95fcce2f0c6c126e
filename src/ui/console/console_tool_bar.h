#pragma once
// The console's tool bar: the chat commands, the counters of waiting requests, unread chats and new
// messages left (repeated in the chat pane's input bar) and the buttons to the service's web pages. Each
// button says it was clicked; what that does is the window's.
#include <QWidget>

class QPushButton;

namespace velquor {

class ConsoleToolBar : public QWidget {
  Q_OBJECT
 public:
  explicit ConsoleToolBar(QWidget* parent);

  // The counters' copies, added at the end of the chat pane's input bar.
  void AddInputBarCounters(QWidget* inputBar);
  // Waiting requests, unread chats, messages left; a count of 0 shows no number.
  void UpdateCounters(int calls, int unread, int leaveMsgs);
  // A request accepted here: the waiting count goes down at once, before the service's next number.
  void TakeOneCall();

  QPushButton* AcceptButton() const { return btnAccept; }
  QPushButton* EndChatButton() const { return btnEndChat; }
  QPushButton* CallNumButton() const { return btnCallNum; }
  QPushButton* MsgNumButton() const { return btnMsgNum; }
  QPushButton* LeaveMsgButton() const { return btnLeavemsg2; }
  QPushButton* MenuButton() const { return btnMenu; }

 signals:
  void acceptClicked();
  void endChatClicked();
  void inviteClicked();
  void initialChatClicked();
  void callNumClicked();
  void msgNumClicked();
  void leaveMsgClicked();
  void chatHistoryClicked();
  void consoleClicked();
  void guanliClicked();
  void codeClicked();
  void menuClicked();

 private:
  QPushButton* ToolButton(const char* caption, const char* name, const char* hint,
                          void (ConsoleToolBar::*clicked)());

  QPushButton* btnAccept = nullptr;
  QPushButton* btnEndChat = nullptr;
  QPushButton* btnCallNum = nullptr;
  QPushButton* btnMsgNum = nullptr;
  QPushButton* btnLeavemsg = nullptr;
  QPushButton* btnCallNum2 = nullptr;
  QPushButton* btnMsgNum2 = nullptr;
  QPushButton* btnLeavemsg2 = nullptr;
  QPushButton* btnMenu = nullptr;
};

}  // namespace velquor
