#pragma once
// The operator's commands on the visitor of the list's focused row, from the tool bar, the row menu and the
// keys: accept, end, invite, force a chat, block and allow the visitor's address. Each asks what its message
// boxes ask and leaves the rest to the Client.
#include <QObject>

class QWidget;

namespace velquor {

class Client;
class Visitor;
class VisitorListView;

class VisitorCommands : public QObject {
  Q_OBJECT
 public:
  // `owner` owns the message boxes.
  VisitorCommands(Client& client, VisitorListView& list, QWidget* owner);

  // A waiting request (接受).
  void Accept();
  // A waiting request or an invitation (a double click, Enter on the row).
  void AcceptOrJoin();
  void EndChat(bool confirm);
  void Invite();
  void InitialChat();
  void BlockIP();
  void AllowIP();
  // The unread chat after the one shown, so that going on walks through every unread chat; none if none.
  const Visitor* NextUnread(const Visitor* shown) const;

 signals:
  // A request was taken; `fromList` when from the row itself, whose count goes down at once.
  void accepted(bool fromList);

 private:
  Client& client_;
  VisitorListView& list_;
  QWidget* owner_;
};

}  // namespace velquor
