#include "ui/browser/browser_form.h"

#include <malloc.h>

#include <cerrno>
#include <cstring>

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include "app/code_page.h"
#include "app/log.h"
#include "app/private_files.h"
#include "app/text_utils.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_utils.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/page_scheme.h"

namespace velquor {
namespace {

constexpr const char* kTag = "Form";

// The upper bound is exclusive, so the result lies between 1 and 655358.
int RandomPageNumber() {
  return QRandomGenerator::global()->bounded(1, 655359);
}

// The design asked for Tahoma and 宋体; both stand for the console's one Chinese family.
std::string DefaultHead() {
  // The two body rules weigh the same, so the later margin of 0 replaces the 4px ones. The engine
  // drops the white-space values it does not know, which leaves pre-wrap in force and keeps the
  // text's line breaks. BODY stays open for the body and foot that follow.
  return "<html><meta http-equiv='Content-Type' content='text/html; charset=gb2312'><style>body{margin:4px "
         "0px "
         "0px 4px; "
         "border-style:none; border-width:0px; padding:0px 0px 0px 0px; border:0px; font-family:" +
         PageFontFamily() +
         "; "
         "font-size:12px; background-color:White; line-height:18px;} blockquote{ margin:0px 0px 0px 10px;  "
         "word-spacing:0; margin-top:0; margin-bottom:0;}\tpre,div,p {\twhite-space: pre-wrap; /* css-3 "
         "*/\twhite-space: "
         "-moz-pre-wrap; /* Mozilla, since 1999 */\twhite-space: -pre-wrap; /* Opera 4-6 */\twhite-space: "
         "-o-pre-wrap; "
         "/* Opera 7 */\tword-wrap: break-word; /* Internet Explorer 5.5+ */\t/* white-space : normal ;      "
         " "
         "Internet "
         "Explorer 5.5+ */\tfont-family:" +
         PageFontFamily() + ";\t} body{ margin:0;padding:0}</style></HEAD><BODY>";
}

}  // namespace

TBrowserForm::TBrowserForm(QWidget* parent) : QWidget(parent), pageHead_(DefaultHead()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnlhead = new QWidget(this);
  pnlhead->setObjectName("pnlhead");
  pnlhead->setFixedHeight(31);
  auto* bar = new QHBoxLayout(pnlhead);
  bar->setContentsMargins(4, 3, 4, 3);
  btnBack = new QPushButton(QString::fromUtf8("后退"), pnlhead);
  btnForward = new QPushButton(QString::fromUtf8("前进"), pnlhead);
  btnRefresh = new QPushButton(QString::fromUtf8("刷新"), pnlhead);
  btnBack->setObjectName("btnBack");
  btnForward->setObjectName("btnForward");
  btnRefresh->setObjectName("btnRefresh");
  btnBack->setEnabled(false);
  btnForward->setEnabled(false);
  bar->addWidget(btnBack);
  bar->addWidget(btnForward);
  bar->addWidget(btnRefresh);
  bar->addStretch(1);
  pnlhead->hide();
  layout->addWidget(pnlhead);

  Browser_ = new QWebEngineView(this);
  Browser_->setObjectName("Browser");
  layout->addWidget(Browser_, 1);

  pb1 = new QProgressBar(this);
  pb1->setObjectName("pb1");
  pb1->setRange(0, 100);
  pb1->setTextVisible(false);
  pb1->setFixedSize(90, 5);
  pb1->hide();

  wrapper_ = std::make_unique<TBrowserWrapper>(Browser_);
  wrapper_->SetDocumentCompleteCallback([](const QUrl&) {});

  QWebEnginePage* page = wrapper_->Page();
  connect(page, &QWebEnginePage::titleChanged, this, &TBrowserForm::OnTitleChange);
  connect(page, &QWebEnginePage::loadProgress, this,
          [this](int progress) { OnProgressChange(progress, 100); });
  // The engine has no status texts; its load start and end stand for the old control's two kinds of them.
  connect(page, &QWebEnginePage::loadStarted, this,
          [this] { OnStatusTextChange(QString::fromUtf8("正在打开网页")); });
  connect(page, &QWebEnginePage::loadFinished, this,
          [this](bool) { OnStatusTextChange(QString::fromUtf8("完成")); });
  connect(page, &QWebEnginePage::loadFinished, this, &TBrowserForm::OnPageLoaded);
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            // The page file may be behind what was appended since it was written; written again after the
            // wrapper's reload has been asked for, so that this load is the one that stays.
            if (status == QWebEnginePage::NormalTerminationStatus || !ownPage_) return;
            QTimer::singleShot(0, this, [this] { ShowOwnPage(); });
          });
  QAction* back = page->action(QWebEnginePage::Back);
  QAction* forward = page->action(QWebEnginePage::Forward);
  connect(back, &QAction::changed, this, [this, back] { btnBack->setEnabled(back->isEnabled()); });
  connect(forward, &QAction::changed, this,
          [this, forward] { btnForward->setEnabled(forward->isEnabled()); });
  connect(btnBack, &QPushButton::clicked, this, &TBrowserForm::btnBackClick);
  connect(btnForward, &QPushButton::clicked, this, &TBrowserForm::btnForwardClick);
  connect(btnRefresh, &QPushButton::clicked, this, &TBrowserForm::btnRefreshClick);

  Navigate("about:blank");
}

TBrowserForm::~TBrowserForm() {
  if (!pageName_.isEmpty()) TPageScheme::Withdraw(pageName_);
  if (!tempPagePath_.empty()) QFile::remove(QString::fromStdString(tempPagePath_));
}

void TBrowserForm::SetTempName(const std::string& name) {
  static bool cleaned = false;
  if (!cleaned) {
    cleaned = true;
    BrowserUtils::RemoveStalePageFiles();
  }
  if (!tempPagePath_.empty()) QFile::remove(QString::fromStdString(tempPagePath_));
  if (!pageName_.isEmpty()) TPageScheme::Withdraw(pageName_);
  name_ = name;
  const std::string unique =
      QDateTime::currentDateTime().toString("ddhhmmsszzz").toStdString() + std::to_string(RandomPageNumber());
  tempPagePath_ = PrivateTempDirectory() + BrowserUtils::PageFilePrefix() + name + unique + ".html";
  // The view shows the file under a name of the console's own scheme, never as a file:// page.
  pageName_.clear();
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) pageName_ += QChar(c);
  }
  pageName_ += QString::fromStdString("-" + unique);
  pageUrl_ = TPageScheme::Serve(pageName_, QString::fromStdString(tempPagePath_));
  wrapper_->Page()->SetOwnPage(pageName_);
}

void TBrowserForm::ShowToolBar(bool on) {
  pnlhead->setVisible(on);
}

void TBrowserForm::SetProgressDisplay(bool on) {
  progressDisplay_ = on;
  pb1->setVisible(on);
  if (on) PlaceProgressBar();
}

void TBrowserForm::Navigate(const std::string& url) {
  ownPage_ = false;
  Browser_->load(QUrl(QString::fromStdString(url)));
  CountDocumentWrite("Navigate");
}

void TBrowserForm::CountDocumentWrite(const char* how) {
  // The address is not logged: some carry the session id.
  Log::Info(kTag, std::string("[TBrowserForm::") + how + "] " + name_ + ": document " +
                      std::to_string(++documentWrites_));
}

void TBrowserForm::SetFileContent(const std::string& html) {
  if (tempPagePath_.empty()) SetTempName("page");
  QString path = QString::fromStdString(tempPagePath_);
  // The heads declare gb2312, so the file is written in its superset. It holds whole transcripts and
  // visitors' addresses.
  if (!WritePrivateFile(tempPagePath_, Utf8ToGb18030(html) + "\n")) {
    Log::Error(kTag,
               "[BrowserForm::SetFileContent] cannot write " + tempPagePath_ + ": " + std::strerror(errno));
    BrowserUtils::ShowMessage(this, QString::fromUtf8("BrowserForm::SetFileContent 文件打开异常") + path);
    return;
  }
  QUrl url = pageUrl_;
  url.setQuery(QString::number(RandomPageNumber()));
  ownPage_ = false;
  loadedUrl_ = url;
  Browser_->load(url);
  CountDocumentWrite("SetFileContent");
}

void TBrowserForm::SetHtml(const std::string& body) {
  pageBody_ = body;
  ShowOwnPage();
}

void TBrowserForm::AppendHtml(const std::string& text) {
  pageBody_ += text;
  // While the view shows the page built here (or it is on its way), the text only goes in at the end: an
  // entry costs the same in a long transcript as in a short one. A new head needs the page written again.
  if (ownPage_ && pageHead_ == shownHead_) {
    if (ownPageLoaded_) wrapper_->AppendBodyHtml(text);
    return;
  }
  ShowOwnPage();
}

void TBrowserForm::ShowOwnPage() {
  const int writes = documentWrites_;
  SetFileContent(pageHead_ + pageBody_ + pageFoot_);
  ownPage_ = documentWrites_ != writes;
  ownPageLoaded_ = false;
  shownHead_ = pageHead_;
  bodyInPage_ = pageBody_.size();
}

void TBrowserForm::OnPageLoaded(bool ok) {
  if (!ownPage_ || ownPageLoaded_) return;
  if (Browser_->page()->url() != loadedUrl_) {
    // Another page ended up shown and nothing else is coming: the next append shows the page again whole.
    if (!Browser_->page()->isLoading()) ownPage_ = false;
    return;
  }
  if (!ok) {
    ownPage_ = false;
    return;
  }
  ownPageLoaded_ = true;
  // Entries that came while the page was loading.
  if (pageBody_.size() > bodyInPage_) wrapper_->AppendBodyHtml(pageBody_.substr(bodyInPage_));
}

void TBrowserForm::SetBodyInPlace(const std::string& body) {
  if (body == pageBody_) return;
  ownPage_ = false;
  pageBody_ = body;
  wrapper_->WriteDocument(pageHead_ + pageBody_ + pageFoot_);
  CountDocumentWrite("SetBodyInPlace");
}

void TBrowserForm::PatchBody(const std::string& from, const std::string& to, const QString& id,
                             const QString& className) {
  const size_t at = pageBody_.find(from);
  if (at == std::string::npos) return;
  pageBody_.replace(at, from.size(), to);
  if (at < bodyInPage_) {
    bodyInPage_ = bodyInPage_ + to.size() - from.size();
    // A page still on its way holds the old text: it is written again. A shown one changes in place.
    if (ownPage_ && !ownPageLoaded_) {
      ShowOwnPage();
      return;
    }
  }
  wrapper_->SetElementClass(id, className);
}

void TBrowserForm::Clear() {
  ownPage_ = false;
  wrapper_->WriteDocument(TBrowserWrapper::EmptyPage());
  CountDocumentWrite("Clear");
}

void TBrowserForm::OnTitleChange(const QString& title) {
  // A page without a title of its own shows its address, which may carry the session id: never a caption.
  bool bareUrl = title.startsWith("http://") || title.startsWith("https://") || title.startsWith("file://") ||
                 title.startsWith("about:") || title.startsWith(TPageScheme::Name() + ":");
  // A window without a suffix (the transfer dialog) shows the page's title alone, not "转接对话 - ".
  if (captionSuffix_.isEmpty()) {
    if (!bareUrl) setWindowTitle(title);
    return;
  }
  setWindowTitle(bareUrl ? " - " + captionSuffix_ : title + " - " + captionSuffix_);
}

void TBrowserForm::OnProgressChange(int progress, int maximum) {
  if (!progressDisplay_) return;
  if (maximum > 0) {
    // Scales to the strip's range: 30 of 120 gives 25. The load signal passes 100 as the maximum,
    // so its figure comes through unchanged.
    pb1->setValue(progress * 100 / maximum);
    pb1->show();
    pb1->raise();
  } else {
    pb1->setValue(0);
    pb1->hide();
  }
}

void TBrowserForm::OnStatusTextChange(const QString& text) {
  if (!progressDisplay_) return;
  // Loading words are tested first, so a text with both kinds shows the strip. The constructor's
  // handlers send the first of these at load start and "完成" at the end.
  if (text.contains(QString::fromUtf8("正在打开网页")) || text.contains(QString::fromUtf8("等待")) ||
      text.contains(QString::fromUtf8("正在下载"))) {
    pb1->show();
    pb1->raise();
  } else if (text.contains(QString::fromUtf8("完成"))) {
    pb1->hide();
  }
}

void TBrowserForm::btnBackClick() {
  Browser_->back();
}
void TBrowserForm::btnForwardClick() {
  Browser_->forward();
}
void TBrowserForm::btnRefreshClick() {
  Browser_->page()->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void TBrowserForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceProgressBar();
}

void TBrowserForm::PlaceProgressBar() {
  pb1->move(0, height() - pb1->height());
  pb1->raise();
}

// ---- TChatBrowserForm

std::string TChatBrowserForm::ChatHead(int size) {
  std::string s = size == 0 ? "12" : size == 1 ? "14" : "16";
  std::string h = size == 0 ? "20" : size == 1 ? "22" : "24";
  return "<html><head><title>ChatBrowser</title><meta http-equiv='Content-Type' content='text/html; "
         "charset=gb2312'><style>html,body{font-family:" +
         PageFontFamily() +
         ";margin:0;padding:0;border:0;border-style:none;border-width:0;"
         "background-"
         "color:White;height:100%;width:100%;text-align:left;}html,body,form,filedset,ul,li,textarea,p{"
         "padding:0;"
         "margin:0;font-size:" +
         s + "px;line-height:" + h +
         "px;}img{border:0;}.evtMsg,.inMsg,.outMsg{padding-left:0;clear:both;}.eventMsg{color:#000;}.evtMsg "
         ".nameTa{color:red;}.inMsg{color:blue;}.outMsg{color:red;}.inMsg .msg,.outMsg "
         ".msg{text-indent:14px;}.askMsg "
         ".msg{font-style:italic;}.createTime{font-size:11px;font-family:'times new "
         "roman',times,serif;color:#996633;}"
         // The delivery marks of the operator's own messages: drawn here, never part of the message.
         ".inMsg.sending .titleTag:after{content:' \\2026 发送中';color:#999;font-size:11px;}"
         ".inMsg.unsent .titleTag:after{content:' 未送达';color:#c00;font-size:11px;}"
         ".resend{color:#06c;}.resend.done{color:#999;pointer-events:none;text-decoration:none;}</style></"
         "head><body role='log' aria-live='polite' "
         "aria-label='对话记录'>";
}

TChatBrowserForm::TChatBrowserForm(QWidget* parent) : TBrowserForm(parent) {
  setObjectName("ChatBrowser");
  SetTempName("chat");
  SetPageHead(ReplaceAll(ChatHead(0), "line-height:20px;", ""));
  // The view keeps to the newest entry by itself, however long the transcript; an operator reading further up
  // stays where they are, and the marker says that something new came below.
  Wrapper()->SetFollowEnd(true);
  btnNewMsg = new QPushButton(QString::fromUtf8("有新消息"), this);
  btnNewMsg->setObjectName("btnNewMsg");
  btnNewMsg->setAccessibleName(QString::fromUtf8("有新消息"));
  const QKeySequence key(kNewestMessageKey);
  btnNewMsg->setToolTip(QString::fromUtf8("滚动到最新消息 (") + key.toString(QKeySequence::NativeText) + ')');
  btnNewMsg->setCursor(Qt::PointingHandCursor);
  btnNewMsg->setFocusPolicy(Qt::NoFocus);
  btnNewMsg->hide();
  connect(btnNewMsg, &QPushButton::clicked, this, &TChatBrowserForm::btnNewMsgClick);
  connect(Wrapper(), &TBrowserWrapper::NewContentBelow, this, [this] {
    btnNewMsg->adjustSize();
    PlaceNewMsgMarker();
    btnNewMsg->show();
    btnNewMsg->raise();
  });
  connect(Wrapper(), &TBrowserWrapper::AtEndChanged, this, [this](bool atEnd) {
    if (atEnd) btnNewMsg->hide();
  });
}

void TChatBrowserForm::btnNewMsgClick() {
  btnNewMsg->hide();
  Wrapper()->ScrollToEnd();
}

void TChatBrowserForm::resizeEvent(QResizeEvent* event) {
  TBrowserForm::resizeEvent(event);
  PlaceNewMsgMarker();
}

void TChatBrowserForm::PlaceNewMsgMarker() {
  btnNewMsg->move((width() - btnNewMsg->width()) / 2, height() - btnNewMsg->height() - 8);
}

void TChatBrowserForm::SetFontSize(int size) {
  SetPageHead(ChatHead(size));
}

// ---- TWebUIForm

TWebUIForm::TWebUIForm(QWidget* owner) : TBrowserForm(nullptr) {
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8("管理中心"));
  setFont(DesignFont("新宋体", 12));
  resize(990, 629);
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen) move(screen->availableGeometry().center() - rect().center());
  // A window of its own, closed with Escape as the console's dialogs are.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
  Browser()->setAccessibleName(QString::fromUtf8("管理中心"));
}

void TWebUIForm::hideEvent(QHideEvent* event) {
  TBrowserForm::hideEvent(event);
  // Asks the C library to hand free heap memory back to the system once the window is out of
  // sight.
  malloc_trim(0);
}

void TWebUIForm::PlaceProgressBar() {
  // Sits 16 pixels above the base form's place: at a height of 629 the strip's top is 629 - 16 - 5
  // = 608, not 624.
  ProgressBar()->move(0, height() - 16 - ProgressBar()->height());
  ProgressBar()->raise();
}

}  // namespace velquor
