#pragma once
// The connection's state as the console shows it while the service cannot be reached: the status bar's
// panel counting the seconds, the tray's hint, and the visitor list greyed as not fresh; once the connection
// is back, the chat pane's tip naming the chats that ended meanwhile.
namespace velquor {

class Client;
class ConsoleStatusBar;
class ConsoleTray;
class TChatPane;
class VisitorListView;
struct ReconnectedEvent;

class ConsoleConnectionState {
 public:
  ConsoleConnectionState(const Client& client, ConsoleStatusBar& status, ConsoleTray& tray,
                         VisitorListView& list, TChatPane& chat);

  // Shows the state as it is now; ticks with the window's clock while the connection is down.
  void Show();
  void ShowReconnected(const ReconnectedEvent& event);

 private:
  const Client& client_;
  ConsoleStatusBar& status_;
  ConsoleTray& tray_;
  VisitorListView& list_;
  TChatPane& chat_;
};

}  // namespace velquor
