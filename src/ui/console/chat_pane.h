#pragma once
// The chat pane of the console: the tip strip, the transcript with the visitor's typing preview under it, and
// the input (its tool bar and the HTML editor). The console window tells it which visitor to show; sending,
// typing notices and quick-reply insertion live in chat_pane_send.cpp.
#include <QWidget>
#include <string>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTimer;

namespace velquor {

class Client;
class TChatBrowserForm;
class TEditBrowserForm;
class Visitor;

// What the chat pane needs of the window that holds it.
class ChatPaneHost {
 public:
  virtual ~ChatPaneHost() = default;
  virtual Client& GetClient() = 0;
  // The visitor whose chat and details are shown (curVisitor).
  virtual Visitor* CurrentVisitor() const = 0;
  // The visitor of the list's focused row, or none.
  virtual Visitor* FocusedVisitor() const = 0;
  virtual bool IsOffline() const = 0;
};

class TChatPane : public QWidget {
  Q_OBJECT
 public:
  TChatPane(ChatPaneHost& host, QWidget* parent);
  ~TChatPane() override;

  // Shows the transcript and the typing preview of `visitor` when it is the current visitor.
  void ShowChatContent(Visitor* visitor, bool preMessageOnly = false);
  // 0, 1 or 2: the transcript, the editor and the preview strip.
  void SetFontSize(int size);
  void ShowTip(const QString& text);

  // The editor's send key: Enter (true) or Ctrl+Enter (false).
  void SetSendOnEnter(bool on);

  // The editor's send and typing callbacks, and a quick reply chosen for the input.
  void SendChatMessage();
  void SendTypingNotice(bool typing);
  void InsertQuickReply(bool send, const std::string& text);

  TChatBrowserForm* ChatView() const { return chatView; }
  TEditBrowserForm* ChatInput() const { return chatInput; }
  QPlainTextEdit* PreMessage() const { return mmoPreMsg; }
  QWidget* InputBar() const { return pnlinputbar; }
  QWidget* TipStrip() const { return pnlChatTip; }
  QLabel* TipLabel() const { return lblChatTip; }
  QSplitter* Splitter() const { return splitter_; }

 private:
  ChatPaneHost& host_;
  QWidget* pnlChatTip;
  QLabel* lblChatTip;
  QTimer* tmrChatTip;
  QWidget* pnlChatDisplay;
  QPlainTextEdit* mmoPreMsg;
  QWidget* pnlinput;
  QWidget* pnlinputbar;
  QWidget* pnlChatInput;
  QSplitter* splitter_;
  TChatBrowserForm* chatView;
  TEditBrowserForm* chatInput;
};

}  // namespace velquor
