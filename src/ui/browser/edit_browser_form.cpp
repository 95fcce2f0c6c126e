#include "ui/browser/edit_browser_form.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "app/text_utils.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_wrapper.h"

namespace velquor {
namespace {

constexpr int kEnter = 13;

}  // namespace

TEditBrowserForm::TEditBrowserForm(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  browser_ = new QWebEngineView(this);
  browser_->setObjectName("EditBrowser");
  layout->addWidget(browser_);
  wrapper_ = std::make_unique<TBrowserWrapper>(browser_);
  // Sending, the draft and the "/" list read the operator's typing at any moment, so it is told as it
  // changes.
  wrapper_->SetLiveMirror(true);
  wrapper_->SetDocumentCompleteCallback([this](const QUrl&) { OnEditorLoaded(); });
  wrapper_->SetBodyReadyCallback([this] { AttachKeyHandlers(); });
  UpdateSwallowedKeys();

  tmr1.setInterval(1000);
  connect(&tmr1, &QTimer::timeout, this, &TEditBrowserForm::tmr1Timer);
  tmr1.start();
}

TEditBrowserForm::~TEditBrowserForm() = default;

void TEditBrowserForm::tmr1Timer() {
  tmr1.stop();
  browser_->load(QUrl("about:blank"));
}

void TEditBrowserForm::OnEditorLoaded() {
  if (wrapper_->IsDocumentReady()) return;
  wrapper_->SetEditMode(true);
  wrapper_->WriteDocument(TBrowserWrapper::EmptyPage());
}

void TEditBrowserForm::AttachKeyHandlers() {
  wrapper_->AttachKeyHandlers(
      [this](int keyCode, bool ctrl, bool shift, bool) { OnKeyDown(keyCode, ctrl, shift); },
      [this](int) { OnKeyUp(); });
  // A screen reader names the editable page by its title: the editor is announced as what it is.
  wrapper_->Page()->runJavaScript(QStringLiteral("document.title='消息输入框';"),
                                  QWebEngineScript::ApplicationWorld);
  if (!ready_) {
    ready_ = true;
    emit Ready();
  }
}

void TEditBrowserForm::UpdateSwallowedKeys() {
  // The page must cancel the line break itself, before C++ hears of the key: so it knows the sending chord.
  wrapper_->SetSwallowedKeys({KeyChord{kEnter, !sendOnEnter_, false}});
}

void TEditBrowserForm::SetSendOnEnter(bool on) {
  sendOnEnter_ = on;
  UpdateSwallowedKeys();
}

void TEditBrowserForm::OnKeyDown(int keyCode, bool ctrl, bool shift) {
  if (keyCode != kEnter || shift) return;
  bool sends = sendOnEnter_ ? !ctrl : ctrl;
  if (!sends) return;
  if (sendCallback_) sendCallback_();
}

int TEditBrowserForm::MeasureTyping(const std::string& bodyHtml) {
  // An emptied editor leaves markup behind ("<div><br></div>", "<P>&nbsp;</P>"); it counts as nothing.
  static const QRegularExpression emptyMarkup("<(/?(div|p|span)|br)\\b[^>]*>|&nbsp;|\\s",
                                              QRegularExpression::CaseInsensitiveOption);
  QString html = QString::fromStdString(bodyHtml);
  if (bodyHtml == "0" || QString(html).remove(emptyMarkup).isEmpty()) return 0;
  return std::max<int>(1, static_cast<int>(html.size()) - 11);
}

void TEditBrowserForm::OnKeyUp() {
  int measure = MeasureTyping(GetHtml());
  int previous = typingMeasure_;
  typingMeasure_ = measure;
  if (measure >= 1 && previous == 0) {
    if (typingCallback_) typingCallback_(true);
  } else if (measure == 0 && previous > 0) {
    if (typingCallback_) typingCallback_(false);
  }
}

std::string TEditBrowserForm::GetHtml() const {
  return wrapper_->GetBodyHtml();
}
void TEditBrowserForm::SetHtml(const std::string& html) {
  wrapper_->SetBodyHtml(html);
}
std::string TEditBrowserForm::GetText() const {
  return wrapper_->GetBodyText();
}

void TEditBrowserForm::AppendHtml(const std::string& html) {
  std::string current = GetHtml();
  if (current == "0") return;
  SetHtml(current + html);
}

void TEditBrowserForm::Clear() {
  // The message left (by the send key or the 发送 button): the editor is empty again without a notice, so
  // the next character typed announces typing once more. A refused send keeps the text and the measure.
  typingMeasure_ = 0;
  wrapper_->SetEditMode(true);
  wrapper_->WriteDocument(TBrowserWrapper::EmptyPage());
}

void TEditBrowserForm::SetFontSize(int size) {
  if (!wrapper_->HasDocument()) return;
  std::string sizeText = size == 0 ? "12" : size == 1 ? "14" : "16";
  std::string text = GetText();
  if (text == "0") text.clear();
  // The text is the operator's typing, not markup: escaped so that a typed "<b>" stays text.
  wrapper_->WriteDocument(
      "<html><meta http-equiv='Content-Type' content='text/html; charset=gb2312'><style>body{margin:4px 0px "
      "0px "
      "4px; border-style:none; border-width:0px; padding:0px 0px 0px 0px; border:0px; font-family:" +
      PageFontFamily() +
      "; "
      "font-size:" +
      sizeText +
      "px; background-color:White; line-height:18px;} pre,div,p {\twhite-space: pre-wrap; /* css-3 "
      "*/\twhite-space: -moz-pre-wrap; /* Mozilla, since 1999 */\twhite-space: -pre-wrap; /* Opera 4-6 "
      "*/\twhite-space: -o-pre-wrap; /* Opera 7 */\tword-wrap: break-word; /* Internet Explorer 5.5+ */\t/* "
      "white-space : normal ;       Internet Explorer 5.5+ */\tfont-family:" +
      PageFontFamily() +
      ";\t} body{ "
      "margin:0;padding:0}</style></HEAD><BODY><div>" +
      EscapeHtml(text) + "</div></BODY></html>");
}

}  // namespace velquor
