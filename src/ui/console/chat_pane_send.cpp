// Sending from the chat pane: the input bar's buttons, the operator's message with its checks and rewrite,
// the typing notice, quick replies put into the editor, the send-key choice, and the local notices of a
// sent file or screenshot.
#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include "app/app_config.h"
#include "app/log.h"
#include "session/client.h"
#include "session/transcript.h"
#include "ui/app/console_seams.h"
#include "ui/app/keyboard_access.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";

// Blank for the send check: nothing but white space, control characters and the no-break space the editor
// puts in for typed blanks.
bool IsBlankText(const std::string& text) {
  QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (QChar c : q) {
    if (c.unicode() > 0x20 && c != QChar(0xA0)) return false;
  }
  return true;
}

QPushButton* BarButton(QWidget* bar, const char* caption, const char* name, const char* hint) {
  auto* button = new QPushButton(QString::fromUtf8(caption), bar);
  button->setObjectName(QString::fromUtf8(name));
  if (hint) button->setToolTip(QString::fromUtf8(hint));
  button->setFixedHeight(22);
  return button;
}

}  // namespace

void TChatPane::BuildInputBar() {
  auto* bar = static_cast<QHBoxLayout*>(pnlinputbar->layout());
  bar->setSpacing(2);
  btnScreenSnap = BarButton(pnlinputbar, "截图", "btnScreenSnap", "屏幕截图");
  btnSendFile = BarButton(pnlinputbar, "文件", "btnSendFile", "传送文件");
  btnTransfer = BarButton(pnlinputbar, "转接", "btnTransfer", "转接给其他人");
  btnGuest = BarButton(pnlinputbar, "备注", "btnGuest", "备注客户姓名");
  for (QPushButton* b : {btnScreenSnap, btnSendFile, btnTransfer, btnGuest}) bar->addWidget(b);
  connect(btnScreenSnap, &QPushButton::clicked, this, &TChatPane::btnScreenSnapClick);
  connect(btnSendFile, &QPushButton::clicked, this, &TChatPane::btnSendFileClick);
  connect(btnTransfer, &QPushButton::clicked, this, [this] { host_.btnTransferClick(); });
  connect(btnGuest, &QPushButton::clicked, this, [this] { host_.btnGuestClick(); });

  // Anchored to the bar's right edge, outside the layout, so that whatever the window adds to the bar
  // (its counter buttons) stays left of them. The quick-reply list's "/" sits with them.
  btn_send = BarButton(pnlinputbar, "发送", "btn_send", nullptr);
  btn_send->setFixedWidth(60);
  btn_changeKey = BarButton(pnlinputbar, "↓", "btn_changeKey", "选择发送快捷键");
  btn_changeKey->setFixedWidth(20);
  btnQuickReply = BarButton(pnlinputbar, "/", "btnQuickReply", "快捷回复 (在空白输入框中输入 /)");
  btnQuickReply->setFixedWidth(22);
  connect(btnQuickReply, &QPushButton::clicked, this, &TChatPane::btnQuickReplyClick);
  connect(btn_send, &QPushButton::clicked, this, &TChatPane::SendChatMessage);
  connect(btn_changeKey, &QPushButton::clicked, this, &TChatPane::btn_changeKeyClick);
  QMargins margins = bar->contentsMargins();
  margins.setRight(margins.right() + btnQuickReply->width() + btn_send->width() + btn_changeKey->width() + 6);
  bar->setContentsMargins(margins);
  pnlinputbar->installEventFilter(this);

  pmSendKey = new QMenu(this);
  pmSendKey->setObjectName(QStringLiteral("pmSendKey"));
  mi_enter = pmSendKey->addAction(QString::fromUtf8("按Enter发送"), this, &TChatPane::mi_enterClick);
  mi_ctrlenter =
      pmSendKey->addAction(QString::fromUtf8("按Ctrl+Enter发送"), this, &TChatPane::mi_ctrlenterClick);
  mi_enter->setCheckable(true);
  mi_ctrlenter->setCheckable(true);
  mi_enter->setChecked(true);
}

void TChatPane::PlaceSendButtons() {
  int right = pnlinputbar->width() - 2;
  int top = (pnlinputbar->height() - btn_send->height()) / 2;
  btn_changeKey->move(right - btn_changeKey->width(), top);
  btn_send->move(btn_changeKey->x() - 1 - btn_send->width(), top);
  btnQuickReply->move(btn_send->x() - 2 - btnQuickReply->width(), top);
}

bool TChatPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded && watched->isWidgetType()) {
    // A web view's input child appears only once its page renders.
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType() && child->parent() != this) child->installEventFilter(this);
  } else if (event->type() == QEvent::KeyPress && watched != this && watched->isWidgetType() &&
             chatInput->Browser()->isAncestorOf(static_cast<QWidget*>(watched))) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste) && PasteFromClipboard()) return true;
    // Tab goes on to the next control, as in any other field of the window; a message has no use for a tab
    // character, and the editor would otherwise keep the keyboard for good.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
      if (FocusNextOutside(chatInput->Browser(), forward)) return true;
    }
  } else if (watched != pnlinputbar && watched != imgChatTipClose && HandleDragEvent(event)) {
    return true;
  }
  if (watched == pnlinputbar && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    PlaceSendButtons();
  } else if (watched == imgChatTipClose && event->type() == QEvent::MouseButtonRelease) {
    imgChatTipCloseClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TChatPane::ShowTip(const QString& text) {
  lblChatTip->setText(text);
  pnlChatTip->show();
  tmrChatTip->start();
}

void TChatPane::imgChatTipCloseClick() {
  pnlChatTip->hide();
}

void TChatPane::tmrChatTipTimer() {
  tmrChatTip->stop();
  pnlChatTip->hide();
}

void TChatPane::SendChatMessage() {
  // A message that cannot go says why and stays in the editor; an empty editor sends nothing and, with
  // nobody to send to, says nothing either.
  const std::string inputHtml = chatInput->GetHtml();
  const std::string inputText = chatInput->GetText();
  const bool blank = inputHtml == "0" || inputHtml.empty() || inputText == "0" || IsBlankText(inputText);
  const Visitor* visitor = host_.FocusedVisitor();
  if (visitor == nullptr && blank) return;
  if (host_.IsOffline()) {
    ShowTip(QString::fromUtf8("您已离线，不能发消息，请上线后再次尝试"));
    return;
  }
  if (visitor == nullptr) {
    ShowTip(QString::fromUtf8("未选择访客，不能发消息，请先在列表中选择对话的访客"));
    return;
  }
  Client& client = host_.GetClient();
  if (!client.ChattingWithMe(*visitor)) {
    ShowTip(QString::fromUtf8("未与您对话，不能发消息"));
    return;
  }
  if (blank) return;

  const std::string entry = client.SendOperatorMessage(*visitor, OperatorMessageHtml(inputHtml));
  if (visitor == host_.CurrentVisitor()) ShowTranscript(*visitor);
  chatInput->Clear();
}

void TChatPane::ResendMessage(const std::string& mark) {
  Client::ResendResult result = host_.GetClient().Resend(mark);
  switch (result.refusal) {
    case ResendRefusal::None:
      if (result.visitor == host_.CurrentVisitor()) ShowTranscript(*result.visitor);
      break;
    case ResendRefusal::ChatEnded:
      ShowTip(QString::fromUtf8("对话已结束，消息未重发"));
      break;
    case ResendRefusal::Offline:
      ShowTip(QString::fromUtf8("您已离线，不能发消息，请上线后再次尝试"));
      break;
    case ResendRefusal::Unknown:
      // A link already used: it does nothing.
      break;
  }
}

void TChatPane::ResendLastFailed() {
  const Visitor* visitor = host_.CurrentVisitor();
  const std::string mark = visitor != nullptr ? host_.GetClient().LastFailedMark(*visitor) : std::string();
  if (mark.empty()) {
    ShowTip(QString::fromUtf8("没有需要重发的消息"));
    return;
  }
  ResendMessage(mark);
}

void TChatPane::ShowDelivery(const MessageDeliveryEvent& event) {
  if (event.visitor == nullptr || event.visitor != host_.CurrentVisitor()) return;
  const std::string mark(event.mark);
  const std::string cls(event.cls);
  chatView->PatchBody(MarkedEntryHead(mark, event.previous), MarkedEntryHead(mark, cls),
                      QString::fromStdString(mark),
                      QString::fromStdString(cls.empty() ? "inMsg" : "inMsg " + cls));
  if (event.state == DeliveryState::Resent) {
    chatView->PatchBody(" <a class='resend' id='r" + mark + "'", " <a class='resend done' id='r" + mark + "'",
                        QString::fromStdString("r" + mark), QStringLiteral("resend done"));
  }
}

void TChatPane::SendTypingNotice(bool typing) {
  const Visitor* visitor = host_.FocusedVisitor();
  Client& client = host_.GetClient();
  if (visitor == nullptr || !client.ChattingWithMe(*visitor)) return;
  const ChatSession& chat = *visitor->CurrentChat();
  client.SendTyping(chat.sid, chat.sessionid, typing);
}

void TChatPane::InsertQuickReply(bool send, const std::string& text) {
  // A reply's markup is meant (links, bold), but it comes from a file the service hands out and goes on to
  // the visitor: only what the sanitiser keeps reaches the editor.
  const std::string html = QuickReplyHtml(text);
  if (send) {
    chatInput->SetHtml(html);
    SendChatMessage();
  } else {
    chatInput->AppendHtml(html);
  }
}

void TChatPane::btn_changeKeyClick() {
  pmSendKey->popup(QCursor::pos());
}

void TChatPane::mi_enterClick() {
  ChooseSendKey(true);
}

void TChatPane::mi_ctrlenterClick() {
  ChooseSendKey(false);
}

void TChatPane::ChooseSendKey(bool enter) {
  SetSendOnEnter(enter);
  TFileConfig& config = GetAppConfig();
  config.SetInt(keys::kHotKeySendMsg, enter ? 1 : 0);
  config.Save();
}

void TChatPane::AppendOperatorEntry(const Visitor& visitor, const std::string& html) {
  Client& client = host_.GetClient();
  const std::string entry = OperatorMsgEntry(client.CurrentUser().opname, html, TranscriptTimeNow());
  client.AddTranscriptEntry(visitor, entry);
  if (&visitor == host_.CurrentVisitor() && visitor.CurrentChat()) ShowTranscript(visitor);
}

TChatPane::BoundChat TChatPane::BindCurrentChat() const {
  BoundChat bound;
  const Visitor* visitor = host_.CurrentVisitor();
  if (visitor == nullptr) return bound;
  bound.visitor = visitor;
  bound.chat = visitor->CurrentChat();
  bound.vid = visitor->vid;
  return bound;
}

const Visitor* TChatPane::StillChatting(const BoundChat& bound) const {
  if (bound.visitor == nullptr) return nullptr;
  Client& client = host_.GetClient();
  // The pointer is only compared until it is known to be one of the Client's visitors.
  const bool sameRecord = client.HasVisitor(bound.visitor) && bound.visitor->vid == bound.vid;
  const Visitor* visitor = sameRecord ? bound.visitor : client.VisitorByVid(bound.vid);
  if (visitor == nullptr || !client.ChattingWithMe(*visitor)) return nullptr;
  if (sameRecord && visitor->CurrentChat() != bound.chat) return nullptr;
  return visitor;
}

void TChatPane::btnSendFileClick() {
  const Visitor* current = host_.CurrentVisitor();
  if (current == nullptr || current->state != VisitorChatMine || IsBusy()) return;
  // The file goes to the chat shown when the operator asked, whatever the list shows when the dialog
  // closes; the dialog runs its own event loop, so that chat may have ended meanwhile.
  const BoundChat bound = BindCurrentChat();
  pickingFile_ = true;
  QString path = fileChooser_ ? fileChooser_(window())
                              : QFileDialog::getOpenFileName(window(), QString(), QString(), QString());
  pickingFile_ = false;
  if (path.isEmpty()) return;
  const Visitor* visitor = StillChatting(bound);
  if (visitor == nullptr) {
    ShowTip(QString::fromUtf8("对话已结束，文件未发送"));
    return;
  }
  const std::string file = path.toStdString();
  host_.GetClient().SendFile(*visitor, file);
  AppendOperatorEntry(*visitor, FileSentHtml(file));
}

void TChatPane::btnScreenSnapClick() {
  if (IsBusy()) return;
  snapping_ = true;
  snapChat_ = BindCurrentChat();
  QWidget* main = window();
  main->hide();
  // The window needs a moment to be gone from the screen before the capture takes its picture.
  QTimer::singleShot(snapDelayMs_, this, [this] {
    capture_ = MakeScreenCaptureTool();
    capture_->Capture(window(), [this](bool ok, const std::string& path) { OnScreenSnapDone(ok, path); });
  });
}

void TChatPane::OnScreenSnapDone(bool ok, const std::string& path) {
  // The tool may call back from inside Capture: it is let go only once the call has returned.
  QTimer::singleShot(0, this, [this] { capture_.reset(); });
  snapping_ = false;
  window()->show();
  const BoundChat bound = snapChat_;
  snapChat_ = BoundChat();
  if (ok && path.empty()) {
    ShowTip(QString::fromUtf8("截图无法保存，未发送"));
    return;
  }
  if (!ok || bound.visitor == nullptr) return;
  const Visitor* visitor = StillChatting(bound);
  if (visitor == nullptr) {
    ShowTip(QString::fromUtf8("对话已结束，截图未发送"));
    return;
  }
  Log::Info(kTag, "[TCustomerForm::btnScreenSnapClick] " + path);
  host_.GetClient().SendFile(*visitor, path);
  AppendOperatorEntry(*visitor, CaptureEntryHtml(path));
}

}  // namespace velquor
