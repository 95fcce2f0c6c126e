#pragma once
// The Client's events about one visitor, as the console shows them: the visitor's row in the list, the detail
// tabs and the transcript when it is the visitor shown, the counters and the tray's notifications. It
// observes the Client itself, registered right after the window, so that it has each event where the window
// had it.
#include "session/client.h"

namespace velquor {

class ConsoleTray;
class TChatPane;
class VisitorDetailPane;
class VisitorListView;

// What the visitor events need of the console window.
class VisitorEventsHost {
 public:
  virtual ~VisitorEventsHost() = default;
  // The visitor the chat pane and the detail tabs show, or none.
  virtual const Visitor* ShownVisitor() const = 0;
  virtual void UpdateCounters() = 0;
  virtual void FocusToNotifyChatNode(const Visitor* visitor) = 0;
  // Something now follows the clock (a waiting or chatting visitor's cells).
  virtual void WakeClock() = 0;
  // A new chat while new chats pop up: counted for the tray when the operator is away from the console.
  virtual void CountChatWhileAway() = 0;
};

class VisitorEvents : public ClientObserver {
 public:
  VisitorEvents(Client& client, VisitorEventsHost& host, VisitorListView& list, VisitorDetailPane& detail,
                TChatPane& chat, ConsoleTray& tray);
  ~VisitorEvents() override;
  VisitorEvents(const VisitorEvents&) = delete;
  VisitorEvents& operator=(const VisitorEvents&) = delete;

  // Starts the events; the window calls it right after registering itself.
  void Observe();

  void OnVisitorAdd(const VisitorAddEvent& event) override;
  void OnVisitorChangePage(const VisitorChangePageEvent& event) override;
  void OnVisitorEndCall(const VisitorEndCallEvent& event) override;
  void OnVisitorCall(const VisitorCallEvent& event) override;
  void OnVisitorChat(const VisitorChatEvent& event) override;
  void OnVisitorChatContent(const VisitorChatContentEvent& event) override;
  void OnVisitorEndChat(const VisitorEndChatEvent& event) override;
  void OnVisitorPreMsg(const VisitorPreMsgEvent& event) override;
  void OnVisitorMsg(const VisitorMsgEvent& event) override;
  void OnMsgSendFailed(const MsgSendFailedEvent& event) override;
  void OnVisitorInfo(const VisitorInfoEvent& event) override;

 private:
  // Runs `body` for a visitor event with whether the visitor has a row, around what every such event does.
  template <class Body>
  void OnVisitorEvent(const Visitor& visitor, Body body);
  void AddOrRefreshVisitor(const Visitor* visitor);
  bool IsShown(const Visitor* visitor) const { return visitor == host_.ShownVisitor(); }

  Client& client_;
  VisitorEventsHost& host_;
  VisitorListView& list_;
  VisitorDetailPane& detail_;
  TChatPane& chat_;
  ConsoleTray& tray_;
  bool observing_ = false;
};

}  // namespace velquor
