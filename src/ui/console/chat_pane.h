#pragma once
// The chat pane of the console: the tip strip, the transcript with the visitor's typing preview under it, and
// the input (its tool bar and the HTML editor). The console window tells it which visitor to show; sending,
// typing notices and quick-reply insertion live in chat_pane_send.cpp.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QImage;
class QMimeData;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QUrl;

namespace velquor {

class ChatSession;
class Client;
struct MessageDeliveryEvent;
class ScreenCaptureTool;
class TChatBrowserForm;
class TEditBrowserForm;
class TQuickReplyPopup;
class Visitor;

// What the chat pane needs of the window that holds it.
class ChatPaneHost {
 public:
  virtual ~ChatPaneHost() = default;
  virtual Client& GetClient() = 0;
  // The visitor whose chat and details are shown (curVisitor).
  virtual const Visitor* CurrentVisitor() const = 0;
  // The visitor of the list's focused row, or none.
  virtual const Visitor* FocusedVisitor() const = 0;
  virtual bool IsOffline() const = 0;
  // The input bar's "转接" and "备注" buttons; their commands belong to the window.
  virtual void btnTransferClick() {}
  virtual void btnGuestClick() {}
};

class TChatPane : public QWidget {
  Q_OBJECT
 public:
  TChatPane(ChatPaneHost& host, QWidget* parent);
  ~TChatPane() override;

  // Shows the transcript and the typing preview of `visitor` when it is the current visitor.
  void ShowChatContent(const Visitor* visitor, bool preMessageOnly = false);
  // 0, 1 or 2: the transcript, the editor and the preview strip.
  void SetFontSize(int size);
  void ShowTip(const QString& text);

  // The editor's send key: Enter (true) or Ctrl+Enter (false).
  void SetSendOnEnter(bool on);

  // The editor's send and typing callbacks, and a quick reply chosen for the input.
  void SendChatMessage();
  void SendTypingNotice(bool typing);
  void InsertQuickReply(bool send, const std::string& text);

  // The input bar's file and screenshot buttons.
  void btnSendFileClick();
  void btnScreenSnapClick();
  // The send-key menu: pops up at the mouse, and its two items.
  void btn_changeKeyClick();
  void mi_enterClick();
  void mi_ctrlenterClick();
  void imgChatTipCloseClick();
  void tmrChatTipTimer();

  // Picks the file to send; an empty text means the operator cancelled. Tests replace the file dialog.
  using FileChooser = std::function<QString(QWidget* owner)>;
  void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  // How long the console stays hidden before the capture window opens (800 ms; tests shorten it).
  void SetScreenSnapDelay(int milliseconds) { snapDelayMs_ = milliseconds; }

  TChatBrowserForm* ChatView() const { return chatView; }
  TEditBrowserForm* ChatInput() const { return chatInput; }
  QPlainTextEdit* PreMessage() const { return mmoPreMsg; }
  QWidget* InputBar() const { return pnlinputbar; }
  QWidget* TipStrip() const { return pnlChatTip; }
  QLabel* TipLabel() const { return lblChatTip; }
  QSplitter* Splitter() const { return splitter_; }
  QTimer* TipTimer() const { return tmrChatTip; }
  QLabel* TipCloseImage() const { return imgChatTipClose; }
  QPushButton* ScreenSnapButton() const { return btnScreenSnap; }
  QPushButton* SendFileButton() const { return btnSendFile; }
  QPushButton* TransferButton() const { return btnTransfer; }
  QPushButton* GuestButton() const { return btnGuest; }
  QPushButton* SendButton() const { return btn_send; }
  QPushButton* ChangeKeyButton() const { return btn_changeKey; }
  QMenu* SendKeyMenu() const { return pmSendKey; }
  QAction* EnterItem() const { return mi_enter; }
  QAction* CtrlEnterItem() const { return mi_ctrlenter; }
  // A capture under way (the console is hidden until it ends).
  bool IsCapturing() const { return snapping_; }
  // A capture or the file dialog is open: the console must not come up over it nor change its visitor.
  bool IsBusy() const { return snapping_ || pickingFile_; }
  // Puts the keyboard into the editor, its caret at the end.
  void FocusInput();
  // A message's delivery mark changed: redrawn in place when its chat is shown.
  void ShowDelivery(const MessageDeliveryEvent& event);
  // 重发 of the failure notice whose link names `mark`.
  void ResendMessage(const std::string& mark);
  // 重发 from the keyboard: the newest failed message of the chat shown.
  void ResendLastFailed();
  // Empties the transcript and the typing preview (no visitor is shown).
  void ClearChatContent();

  // Files and pictures put into the chat by paste or drop. Each returns false when the data holds nothing
  // this pane sends (plain text, a remote link), so that the editor pastes it as usual.
  bool PasteFromClipboard();
  bool SendMimeData(const QMimeData& data);
  // Sends each local file as the 文件 button does, to the chat shown now; when one of them cannot go
  // (missing, a folder, unreadable, too large) the tip says which and none of them is sent.
  void SendLocalFiles(const QStringList& paths);
  // Sends a picture as a screenshot is sent: saved to a private file, uploaded, shown as a thumbnail.
  void SendPastedImage(const QImage& image);

  // The quick-reply list of "/" and its button beside the editor.
  void btnQuickReplyClick();
  void OpenQuickReplyPopup(const QString& query);
  TQuickReplyPopup* QuickReplyPopup() const { return quickReplyPopup_; }
  QPushButton* QuickReplyButton() const { return btnQuickReply; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Draws the visitor's transcripts into the view, or, when it shows them already, appends the entries
  // that came since.
  void ShowTranscript(const Visitor& visitor);
  bool ShowsTranscriptOf(const Visitor& visitor) const;
  void BuildInputBar();
  void SetUpComposer();
  void PlaceSendButtons();
  void ChooseSendKey(bool enter);
  // The chat a file or a capture is meant for, taken when the operator starts it.
  struct BoundChat {
    const Visitor* visitor = nullptr;
    const void* chat = nullptr;
    std::string vid;
  };
  BoundChat BindCurrentChat() const;
  // The visitor the bound chat still goes on with, or nullptr when it ended (the list may have been
  // rebuilt meanwhile: then the visitor is found again by its id).
  const Visitor* StillChatting(const BoundChat& bound) const;
  void OnScreenSnapDone(bool ok, const std::string& path);
  // Records an operator entry (the file and capture notices) in the current chat and the view.
  void AppendOperatorEntry(const Visitor& visitor, const std::string& html);
  // The transcript entry of a sent capture: a small copy inline, the full picture on click.
  std::string CaptureEntryHtml(const std::string& path);
  bool OpenSentPicture(const QUrl& url);
  // The transcript's own links (重发, sent pictures); false for a link the system browser opens.
  bool OpenChatLink(const QUrl& url);
  // Watches a web view and the widgets it makes later (its focus proxy) for paste keys and drops.
  void WatchWebView(QWidget* view);
  bool HandleDragEvent(QEvent* event);
  void OnEditorChanged();
  // The visitor a paste or drop goes to now, or nullptr after a tip saying why nothing can be sent.
  const Visitor* PasteTarget();

  // What the transcript view was given: each chat's entries as drawn, the current chat last.
  struct ShownChat {
    const ChatSession* chat;
    size_t entries;
    unsigned rewrites;
  };
  struct ShownTranscripts {
    const Visitor* visitor = nullptr;
    std::string vid;
    std::vector<ShownChat> chats;
  };

  ChatPaneHost& host_;
  ShownTranscripts shown_;
  QWidget* pnlChatTip;
  QLabel* lblChatTip;
  QLabel* imgChatTipClose = nullptr;
  QTimer* tmrChatTip;
  QWidget* pnlChatDisplay;
  QPlainTextEdit* mmoPreMsg;
  QWidget* pnlinput;
  QWidget* pnlinputbar;
  QWidget* pnlChatInput;
  QSplitter* splitter_;
  TChatBrowserForm* chatView;
  TEditBrowserForm* chatInput;
  QPushButton* btnScreenSnap = nullptr;
  QPushButton* btnSendFile = nullptr;
  QPushButton* btnTransfer = nullptr;
  QPushButton* btnGuest = nullptr;
  QPushButton* btnQuickReply = nullptr;
  TQuickReplyPopup* quickReplyPopup_ = nullptr;
  bool editorWasBlank_ = true;
  QPushButton* btn_send = nullptr;
  QPushButton* btn_changeKey = nullptr;
  QMenu* pmSendKey = nullptr;
  QAction* mi_enter = nullptr;
  QAction* mi_ctrlenter = nullptr;
  FileChooser fileChooser_;
  int snapDelayMs_ = 800;
  std::unique_ptr<ScreenCaptureTool> capture_;
  bool snapping_ = false;
  bool pickingFile_ = false;
  BoundChat snapChat_;
  // Captures sent from this pane: the only local files a click in the transcript opens.
  QSet<QString> sentPictures_;
};

}  // namespace velquor
