// Putting things into the chat without the file dialog: pictures and files pasted into the editor or
// dropped on the pane, and the "/" list of quick replies.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebEngineView>

#include "app/log.h"
#include "app/private_files.h"
#include "app/text_utils.h"
#include "session/client.h"
#include "session/faq_store.h"
#include "session/outgoing_file.h"
#include "session/transcript.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/quick_reply_popup.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";

// The local files named by the data (a file manager's copy or drag); remote links are not files.
QStringList LocalFiles(const QMimeData& data) {
  QStringList paths;
  if (!data.hasUrls()) return paths;
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

// A drag that starts inside the console (a link or a picture dragged out of a transcript, text out of the
// editor) carries what a page offered, which may name any file of the disk; only a file the operator drags
// in from another program is one to send. Every drag this process starts, a web view's included, is a QDrag
// with a source object here.
bool FromAnotherProgram(const QDropEvent& event) {
  return event.source() == nullptr;
}

// The editor's text with the blanks it keeps for typed spaces taken off.
QString TrimmedEditorText(const std::string& text) {
  QString q = QString::fromStdString(text);
  q.replace(QChar(0xA0), QChar(' '));
  return q.trimmed();
}

}  // namespace

void TChatPane::SetUpComposer() {
  setAcceptDrops(true);
  WatchWebView(chatInput->Browser());
  WatchWebView(chatView->findChild<QWebEngineView*>());
  connect(chatInput->Wrapper(), &TBrowserWrapper::MirrorChanged, this, &TChatPane::OnEditorChanged);
  // The editor's 粘贴 sends a copied file or picture as Ctrl+V does.
  chatInput->Wrapper()->SetPasteHandler([this] { return PasteFromClipboard(); });
  quickReplyPopup_ = new TQuickReplyPopup(this);
  quickReplyPopup_->onChosen = [this](const std::string& text) {
    chatInput->SetHtml("");
    InsertQuickReply(false, text);
    editorWasBlank_ = false;
    chatInput->Wrapper()->FocusDocument();
  };
  quickReplyPopup_->onCancelled = [this](const QString& typed) {
    chatInput->SetHtml(typed.isEmpty() ? std::string()
                                       : "<div>" + EscapeHtml(typed.toStdString()) + "</div>");
    editorWasBlank_ = typed.isEmpty();
    chatInput->Wrapper()->FocusDocument();
  };
}

void TChatPane::WatchWebView(QWidget* view) {
  if (view == nullptr) return;
  view->installEventFilter(this);
  // The view draws and takes input through a child it makes when its page first renders.
  for (QWidget* child : view->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool TChatPane::HandleDragEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!FromAnotherProgram(*drag) || drag->mimeData() == nullptr ||
          LocalFiles(*drag->mimeData()).isEmpty())
        return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->mimeData() == nullptr) return false;
      if (!FromAnotherProgram(*drop)) {
        if (drop->mimeData()->hasUrls())
          Log::Info(kTag, "[TChatPane::HandleDragEvent] a drag from inside the console sends no file");
        return false;
      }
      const QStringList files = LocalFiles(*drop->mimeData());
      if (files.isEmpty()) return false;
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      SendLocalFiles(files);
      return true;
    }
    default:
      return false;
  }
}

void TChatPane::dragEnterEvent(QDragEnterEvent* event) {
  if (!HandleDragEvent(event)) QWidget::dragEnterEvent(event);
}

void TChatPane::dragMoveEvent(QDragMoveEvent* event) {
  if (!HandleDragEvent(event)) QWidget::dragMoveEvent(event);
}

void TChatPane::dropEvent(QDropEvent* event) {
  if (!HandleDragEvent(event)) QWidget::dropEvent(event);
}

bool TChatPane::PasteFromClipboard() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (data == nullptr) return false;
  const bool handled = SendMimeData(*data);
  Log::Info(kTag, "[TChatPane::PasteFromClipboard] " + data->formats().join(',').left(200).toStdString() +
                      (handled ? " sent" : " left to the editor"));
  return handled;
}

bool TChatPane::SendMimeData(const QMimeData& data) {
  const QStringList files = LocalFiles(data);
  if (!files.isEmpty()) {
    SendLocalFiles(files);
    return true;
  }
  // Copied text often carries a picture of itself as well (office programs): text stays text.
  if (data.hasImage() && !data.hasText()) {
    SendPastedImage(qvariant_cast<QImage>(data.imageData()));
    return true;
  }
  return false;
}

const Visitor* TChatPane::PasteTarget() {
  if (IsBusy()) return nullptr;
  if (host_.IsOffline()) {
    ShowTip(QString::fromUtf8("您已离线，不能发送文件，请上线后再次尝试"));
    return nullptr;
  }
  const Visitor* visitor = StillChatting(BindCurrentChat());
  if (visitor == nullptr) ShowTip(QString::fromUtf8("未与您对话，不能发送文件"));
  return visitor;
}

void TChatPane::SendLocalFiles(const QStringList& paths) {
  const Visitor* visitor = PasteTarget();
  if (visitor == nullptr) return;
  std::vector<OutgoingFile> files;
  for (const QString& path : paths) {
    std::string file = path.toStdString();
    while (file.size() > 1 && file.back() == '/') file.pop_back();
    OutgoingFile checked = CheckOutgoingFile(file);
    if (checked.problem != OutgoingFileProblem::None) {
      ShowTip(QString::fromStdString(OutgoingFileTip(checked.problem, file)));
      return;
    }
    files.push_back(std::move(checked));
  }
  for (const OutgoingFile& file : files) {
    host_.GetClient().SendFile(*visitor, file);
    AppendOperatorEntry(*visitor, FileSentHtml(file.path));
  }
}

void TChatPane::SendPastedImage(const QImage& image) {
  if (image.isNull()) {
    ShowTip(QString::fromUtf8("剪贴板中的图片无法读取，未发送"));
    return;
  }
  const Visitor* visitor = PasteTarget();
  if (visitor == nullptr) return;
  // PNG keeps a screenshot of text sharp; a photo too large for that goes as JPEG, as a capture does.
  QByteArray bytes;
  const char* suffix = ".png";
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  if (bytes.isEmpty() || static_cast<std::uintmax_t>(bytes.size()) > kMaxSendFileBytes) {
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    suffix = ".jpeg";
  }
  if (bytes.isEmpty() || static_cast<std::uintmax_t>(bytes.size()) > kMaxSendFileBytes) {
    ShowTip(QString::fromStdString(OutgoingFileTip(OutgoingFileProblem::TooLarge, "")));
    return;
  }
  const std::string stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("ddhhmmsszzz")).toStdString();
  const unsigned int random = QRandomGenerator::global()->bounded(1u, 655359u);
  const std::string folder = PrivateTempDirectory();
  const std::string path = folder + "vq_paste_" + stamp + std::to_string(random) + suffix;
  if (folder.empty() ||
      !WritePrivateFile(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
    Log::Warning(kTag, "[TChatPane::SendPastedImage] could not write " + path);
    ShowTip(QString::fromUtf8("图片无法保存，未发送"));
    return;
  }
  Log::Info(kTag, "[TChatPane::SendPastedImage] " + path);
  host_.GetClient().SendFile(*visitor, path);
  AppendOperatorEntry(*visitor, CaptureEntryHtml(path));
}

void TChatPane::OnEditorChanged() {
  const QString text = TrimmedEditorText(chatInput->GetText());
  const bool blank = text.isEmpty() || chatInput->GetText() == "0";
  const bool wasBlank = editorWasBlank_;
  editorWasBlank_ = blank;
  if (wasBlank && text == QStringLiteral("/") && !quickReplyPopup_->isVisible())
    OpenQuickReplyPopup(QString());
}

void TChatPane::btnQuickReplyClick() {
  // The button starts from what the editor holds after a "/", if anything, else from an empty query.
  const QString text = TrimmedEditorText(chatInput->GetText());
  OpenQuickReplyPopup(text.startsWith('/') ? text.mid(1) : QString());
}

void TChatPane::OpenQuickReplyPopup(const QString& query) {
  Client& client = host_.GetClient();
  FAQTree tree;
  if (!client.CurrentUser().faqLocalPath.empty()) tree = ReadFAQFile(client.CurrentUser().faqLocalPath).tree;
  quickReplyPopup_->SetReplies(std::move(tree));
  // The editor is empty but for the "/", so its caret sits at the start of the first line.
  const QPoint below = chatInput->mapToGlobal(QPoint(4, 24));
  quickReplyPopup_->Open(below, query);
}

}  // namespace velquor
