#include "ui/console/chat_pane.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "session/client.h"
#include "session/transcript.h"
#include "ui/app/console_seams.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/browser/page_scheme.h"
#include "ui/console/quick_reply_popup.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

// Joins the fragments in stored order with a line break after each, the last one included; a chat
// without fragments gives an empty string.
std::string TranscriptText(const ChatSession& chat) {
  std::string text;
  for (const std::string& fragment : chat.transcript) {
    text += fragment;
    text += "\r\n";
  }
  return text;
}

// A data: URL of the picture made small as the transcript shows it (at most 120 pixels wide, or 120 high
// when it is not wider than that); empty when the file cannot be read.
std::string ThumbnailUrl(const std::string& path) {
  QImage picture = QImageReader(QString::fromStdString(path)).read();
  if (picture.isNull()) return {};
  // Only one side is tested, and the other follows in proportion: 480x360 becomes 120x90, 100x300
  // becomes 40x120, and 100x80 stays as it is.
  if (picture.width() > 120) {
    picture = picture.scaledToWidth(120, Qt::SmoothTransformation);
  } else if (picture.height() > 120) {
    picture = picture.scaledToHeight(120, Qt::SmoothTransformation);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The picture is re-encoded as JPEG whatever its source format, to match the type named in the
  // URL; a failed encode gives the same empty result as an unreadable file.
  if (!picture.save(&buffer, "JPEG", 80)) return {};
  return "data:image/jpeg;base64," + bytes.toBase64().toStdString();
}

}  // namespace

TChatPane::TChatPane(ChatPaneHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("pnldetailleft"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnlChatTip = new QWidget(this);
  pnlChatTip->setObjectName(QStringLiteral("pnlChatTip"));
  pnlChatTip->setAutoFillBackground(true);
  pnlChatTip->setStyleSheet(QStringLiteral("#pnlChatTip{background-color:#D7E1F2;}"));
  auto* tipLayout = new QHBoxLayout(pnlChatTip);
  tipLayout->setContentsMargins(4, 2, 4, 2);
  auto* tipIcon = new QLabel(pnlChatTip);
  tipIcon->setPixmap(VisitorIcons()[1].pixmap(16, 16));
  lblChatTip = new QLabel(pnlChatTip);
  lblChatTip->setObjectName(QStringLiteral("lblChatTip"));
  lblChatTip->setTextFormat(Qt::PlainText);
  imgChatTipClose = new QLabel(pnlChatTip);
  imgChatTipClose->setObjectName(QStringLiteral("imgChatTipClose"));
  imgChatTipClose->setText(QStringLiteral("\u2715"));
  imgChatTipClose->setCursor(Qt::PointingHandCursor);
  imgChatTipClose->installEventFilter(this);
  tipLayout->addWidget(tipIcon);
  tipLayout->addWidget(lblChatTip, 1);
  tipLayout->addWidget(imgChatTipClose);
  pnlChatTip->hide();
  tmrChatTip = new QTimer(this);
  tmrChatTip->setSingleShot(true);
  tmrChatTip->setInterval(10000);
  connect(tmrChatTip, &QTimer::timeout, this, &TChatPane::tmrChatTipTimer);
  layout->addWidget(pnlChatTip);

  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setChildrenCollapsible(false);
  layout->addWidget(splitter_, 1);

  pnlChatDisplay = new QWidget(splitter_);
  pnlChatDisplay->setObjectName(QStringLiteral("pnlChatDisplay"));
  auto* displayLayout = new QVBoxLayout(pnlChatDisplay);
  displayLayout->setContentsMargins(0, 0, 0, 0);
  displayLayout->setSpacing(0);
  chatView = new TChatBrowserForm(pnlChatDisplay);
  chatView->Wrapper()->Page()->SetNavigationHook([this](const QUrl& url) { return OpenChatLink(url); });
  displayLayout->addWidget(chatView, 1);
  mmoPreMsg = new QPlainTextEdit(pnlChatDisplay);
  mmoPreMsg->setObjectName(QStringLiteral("mmoPreMsg"));
  mmoPreMsg->setReadOnly(true);
  mmoPreMsg->setFrameShape(QFrame::NoFrame);
  mmoPreMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoPreMsg->setStyleSheet(QStringLiteral("QPlainTextEdit{color:#808080;background-color:#F9F9FB;}"));
  mmoPreMsg->setFixedHeight(26);
  displayLayout->addWidget(mmoPreMsg);

  pnlinput = new QWidget(splitter_);
  pnlinput->setObjectName(QStringLiteral("pnlinput"));
  pnlinput->setMinimumHeight(62);
  auto* inputLayout = new QVBoxLayout(pnlinput);
  inputLayout->setContentsMargins(0, 0, 0, 0);
  inputLayout->setSpacing(0);
  pnlinputbar = new QWidget(pnlinput);
  pnlinputbar->setObjectName(QStringLiteral("pnlinputbar"));
  pnlinputbar->setFixedHeight(26);
  new QHBoxLayout(pnlinputbar);
  pnlinputbar->layout()->setContentsMargins(2, 1, 2, 1);
  BuildInputBar();
  inputLayout->addWidget(pnlinputbar);
  pnlChatInput = new QWidget(pnlinput);
  pnlChatInput->setObjectName(QStringLiteral("pnlChatInput"));
  auto* editorLayout = new QVBoxLayout(pnlChatInput);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  chatInput = new TEditBrowserForm(pnlChatInput);
  chatInput->SetSendCallback([this] { SendChatMessage(); });
  chatInput->SetTypingCallback([this](bool typing) { SendTypingNotice(typing); });
  editorLayout->addWidget(chatInput);
  inputLayout->addWidget(pnlChatInput, 1);

  splitter_->addWidget(pnlChatDisplay);
  splitter_->addWidget(pnlinput);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setSizes({400, 113});

  mmoPreMsg->setPlainText(QString::fromUtf8("消息预览区..."));
  SetUpComposer();
}

// Runs before the QWidget base destructor deletes the children, so the popup can still be reached
// here.
TChatPane::~TChatPane() {
  // The list's children go after the editor: a list closed by the teardown must not write into it.
  quickReplyPopup_->onCancelled = nullptr;
  quickReplyPopup_->onChosen = nullptr;
}

void TChatPane::ShowChatContent(const Visitor* visitor, bool preMessageOnly) {
  const Visitor* current = host_.CurrentVisitor();
  if (visitor == nullptr || current == nullptr || visitor != current) return;
  pnlChatTip->hide();
  if (visitor->CurrentChat() == nullptr) {
    ClearChatContent();
    return;
  }
  mmoPreMsg->setPlainText(QString::fromUtf8(visitor->typingText.c_str()));
  mmoPreMsg->verticalScrollBar()->setValue(mmoPreMsg->verticalScrollBar()->maximum());
  if (preMessageOnly) return;
  ShowTranscript(*visitor);
}

void TChatPane::ShowTranscript(const Visitor& visitor) {
  const ChatSession& current = *visitor.CurrentChat();
  if (ShowsTranscriptOf(visitor)) {
    ShownChat& last = shown_.chats.back();
    if (current.transcript.size() == last.entries) return;
    std::string text;
    for (size_t i = last.entries; i < current.transcript.size(); ++i) {
      text += current.transcript[i];
      text += "\r\n";
    }
    last.entries = current.transcript.size();
    chatView->AppendHtml(text);
    return;
  }
  shown_ = ShownTranscripts{&visitor, visitor.vid, {}};
  std::string text;
  for (const ChatSession& chat : visitor.Chats()) {
    if (&chat == &current) continue;
    text += TranscriptText(chat);
    text += "<hr/>";
    shown_.chats.push_back({&chat, chat.transcript.size(), chat.transcriptRewrites});
  }
  text += TranscriptText(current);
  shown_.chats.push_back({&current, current.transcript.size(), current.transcriptRewrites});
  chatView->SetHtml(text);
}

void TChatPane::FocusInput() {
  chatInput->Wrapper()->FocusDocument();
}

bool TChatPane::ShowsTranscriptOf(const Visitor& visitor) const {
  // The same chats in the same order, each as drawn but for new entries at the end of the current one.
  if (shown_.visitor != &visitor || shown_.vid != visitor.vid || shown_.chats.empty()) return false;
  size_t i = 0;
  for (const ChatSession& chat : visitor.Chats()) {
    if (&chat == visitor.CurrentChat()) continue;
    if (i + 1 >= shown_.chats.size()) return false;
    const ShownChat& drawn = shown_.chats[i++];
    if (drawn.chat != &chat || drawn.entries != chat.transcript.size() ||
        drawn.rewrites != chat.transcriptRewrites)
      return false;
  }
  const ShownChat& last = shown_.chats.back();
  return i + 1 == shown_.chats.size() && last.chat == visitor.CurrentChat() &&
         last.rewrites == visitor.CurrentChat()->transcriptRewrites &&
         visitor.CurrentChat()->transcript.size() >= last.entries;
}

void TChatPane::ClearChatContent() {
  shown_ = ShownTranscripts();
  chatView->SetBodyInPlace("");
  mmoPreMsg->clear();
}

std::string TChatPane::CaptureEntryHtml(const std::string& path) {
  // Stored in the same absolute form that OpenSentPicture looks up, since the set matches exact
  // strings.
  sentPictures_.insert(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
  return CaptureSentHtml(path, ThumbnailUrl(path));
}

bool TChatPane::OpenChatLink(const QUrl& url) {
  const QString text = url.toString();
  const QString prefix = QString::fromUtf8(kResendUrlPrefix.data(), qsizetype(kResendUrlPrefix.size()));
  if (text.startsWith(prefix)) {
    // Never a navigation: the link only tells the console which message to send again.
    ResendMessage(text.mid(prefix.size()).toStdString());
    return true;
  }
  return OpenSentPicture(url);
}

bool TChatPane::OpenSentPicture(const QUrl& url) {
  // The entry links the picture by its bare path, which the transcript's page resolves within its own
  // scheme.
  if (!TPageScheme::IsPageUrl(url) && !url.isLocalFile()) return false;
  const QString path =
      QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded)).absoluteFilePath();
  if (!sentPictures_.contains(path)) return false;
  ShowPicture(window(), path);
  return true;
}

void TChatPane::SetFontSize(int size) {
  // The next transcript shown is drawn whole, in the new size.
  shown_ = ShownTranscripts();
  chatView->SetFontSize(size);
  chatInput->SetFontSize(size);
  QFont font = mmoPreMsg->font();
  font.setPointSize(size == 0 ? 9 : size == 1 ? 10 : 11);
  mmoPreMsg->setFont(font);
  mmoPreMsg->setFixedHeight(size == 0 ? 26 : size == 1 ? 28 : 30);
}

// Keeps the two menu marks opposite and passes the choice to the editor, which also changes the
// key chord its page swallows.
void TChatPane::SetSendOnEnter(bool on) {
  mi_enter->setChecked(on);
  mi_ctrlenter->setChecked(!on);
  chatInput->SetSendOnEnter(on);
}

}  // namespace velquor
