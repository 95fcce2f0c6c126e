#include "ui/browser/browser_wrapper.h"

#include <QApplication>
#include <QAuthenticator>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "app/app_config.h"
#include "app/log.h"
#include "app/proxy_settings.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_bridge.h"
#include "ui/browser/browser_utils.h"
#include "ui/browser/page_scheme.h"

namespace velquor {
namespace {

constexpr const char* kTag = "Browser";
constexpr const char* kBridgeScriptName = "velquor-bridge";

// Runs in the isolated world of every document of a view. The page tells the wrapper its body once per
// document; a view that answers reads of its body at any moment (the editor) also tells every change. It
// reports keys when asked, follows the end of a growing view (the transcript) unless the operator scrolled
// away from it, and refuses javascript: links on our own local pages. `options` is filled in per view.
constexpr const char* kBridgeScript = R"JS(
(function (options) {
  if (window.__velquor) return;
  var v = window.__velquor = { bridge: null, queue: [], swallow: [], keys: false, last: null, reported: false,
                               live: options.live, follow: options.follow, atEnd: true, ready: false,
                               lastTop: 0 };
  function send(name, args) {
    if (v.bridge) v.bridge[name].apply(v.bridge, args); else v.queue.push([name, args]);
  }
  function snapshot() {
    var b = document.body;
    return b ? [b.innerHTML, b.innerText, true, document.designMode === 'on']
             : ['', '', false, document.designMode === 'on'];
  }
  v.push = function (force) {
    var s = snapshot();
    if (v.live) {
      var key = JSON.stringify(s);
      if (!force && key === v.last) return;
      v.last = key;
    }
    v.reported = true;
    send('update', s);
  };
  function changed() { if (v.live) v.push(false); }
  function scroller() { return document.scrollingElement || document.documentElement; }
  // Within a line of the end counts as at the end: fractional scroll positions never quite reach it.
  function nearEnd() {
    var e = scroller();
    return !e || e.scrollHeight - e.scrollTop - e.clientHeight <= 24;
  }
  v.toEnd = function () {
    var e = scroller();
    if (!e) return;
    e.scrollTop = e.scrollHeight;
    v.lastTop = e.scrollTop;
  };
  function follow() { if (v.follow && v.atEnd) v.toEnd(); }
  // Only a move up leaves the end: a page that grew under the view (a late picture, a font) is followed
  // again. The engine moves a page about while it is being parsed; those moves are nobody's.
  function onScroll() {
    if (!v.follow || !v.ready) return;
    var e = scroller(), top = e ? e.scrollTop : 0, up = top < v.lastTop - 1;
    v.lastTop = top;
    var atEnd = nearEnd() || (v.atEnd && !up);
    if (atEnd && !nearEnd()) v.toEnd();
    if (atEnd === v.atEnd) return;
    v.atEnd = atEnd;
    send('atEnd', [atEnd]);
  }
  // The engine lays out every child of a parent that gets one more, so a growing view keeps its entries in
  // groups of a few dozen: an entry then costs the same at the end of a long transcript as in a new one. A
  // group starts only before a block, so that a line of loose text is never broken in two.
  var kGroup = 64;
  function startsBlock(n) { return n.nodeType === 1 && (n.nodeName === 'DIV' || n.nodeName === 'HR'); }
  // A full group out of sight is neither painted nor laid out again (it keeps the size it last had, and one
  // never drawn counts as a screenful or two until it is), so what the engine draws for one more entry does
  // not grow with the transcript. The group being filled is always drawn: what goes in is read back as text.
  function closeGroup(g) {
    if (!g) return;
    g.style.contentVisibility = 'auto';
    g.style.containIntrinsicSize = 'auto 2000px';
  }
  function regroup() {
    var b = document.body;
    v.group = null;
    if (!b || !v.follow || b.childNodes.length <= kGroup) return;
    var nodes = Array.prototype.slice.call(b.childNodes), groups = [], g = null, size = 0;
    nodes.forEach(function (n) {
      if (!g || (size >= kGroup && startsBlock(n))) {
        closeGroup(g);
        g = document.createElement('div');
        groups.push(g);
        size = 0;
      }
      g.appendChild(n);
      if (n.nodeType === 1) ++size;
    });
    groups.forEach(function (x) { b.appendChild(x); });
    v.group = g;
    v.groupSize = size;
  }
  // New entries go in after the last node; the document is neither rewritten nor read whole. What was added
  // goes back, so that the wrapper's copy of the body stays in the page's order.
  v.append = function (html) {
    var b = document.body;
    if (!b) return;
    var into = b;
    if (v.follow) {
      if (!v.group || v.group !== b.lastChild || v.groupSize >= kGroup) {
        if (v.group === b.lastChild) closeGroup(v.group);
        v.group = b.appendChild(document.createElement('div'));
        v.groupSize = 0;
      }
      into = v.group;
    }
    var last = into.lastChild;
    into.insertAdjacentHTML('beforeend', html);
    var text = '';
    for (var n = last ? last.nextSibling : into.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 1) {
        text += n.innerText;
        ++v.groupSize;
      } else if (n.nodeType === 3) {
        text += n.textContent;
      }
    }
    follow();
    send('appended', [html, text, !v.follow || v.atEnd]);
  };
  v.rewritten = function () {
    regroup();
    v.ready = true;
    v.atEnd = true;
    follow();
  };
  // An emptied editor is one empty block, which has no line for the caret in this engine: a click below it
  // puts the caret beside the block, and the typed text would go out as "text<div></div>". The block gets
  // its line and the caret before the first key or click lands.
  function caretIntoEmptyBlock() {
    var b = document.body;
    if (!b || document.designMode !== 'on' || b.childNodes.length !== 1) return;
    var d = b.firstChild;
    if (d.nodeName !== 'DIV' || d.firstChild) return;
    d.appendChild(document.createElement('br'));
    var r = document.createRange();
    r.setStart(d, 0);
    r.collapse(true);
    var s = window.getSelection();
    s.removeAllRanges();
    s.addRange(r);
  }
  function onKeyDown(e) {
    caretIntoEmptyBlock();
    if (!v.keys) return;
    var swallowed = v.swallow.some(function (c) {
      return c[0] === e.keyCode && c[1] === e.ctrlKey && c[2] === e.shiftKey;
    });
    if (swallowed) e.preventDefault();
    var s = snapshot();
    send('keyDown', [e.keyCode, e.ctrlKey, e.shiftKey, swallowed, s[0], s[1]]);
  }
  function onKeyUp(e) {
    if (!v.keys) return;
    var s = snapshot();
    v.last = JSON.stringify(s);
    send('keyUp', [e.keyCode, s[0], s[1]]);
  }
  function onClick(e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var href = (a.getAttribute('href') || '').replace(/[\x00-\x20]/g, '');
    if (/^javascript:/i.test(href) && location.protocol !== 'http:' && location.protocol !== 'https:') {
      e.preventDefault();
      send('refused', [href.substring(0, 200)]);
    }
  }
  v.attach = function () {
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('keyup', onKeyUp, true);
    document.addEventListener('input', changed, true);
    document.addEventListener('click', onClick, true);
    document.addEventListener('mouseup', caretIntoEmptyBlock, true);
    document.addEventListener('paste', caretIntoEmptyBlock, true);
    document.addEventListener('DOMContentLoaded', loaded, true);
    // A picture that arrives late makes the page taller; load does not bubble, but it can be caught.
    document.addEventListener('load', follow, true);
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('load', follow);
    window.addEventListener('resize', follow);
  };
  function loaded() {
    regroup();
    v.push(true);
    v.ready = true;
    v.atEnd = true;
    follow();
  }
  v.attach();
  // Only a view whose every change is told needs to hear of every change.
  v.observe = function () {
    if (v.observer) return;
    v.observer = new MutationObserver(changed);
    v.observer.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
  };
  if (v.live) v.observe();
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      v.bridge = channel.objects.bridge;
      var q = v.queue; v.queue = [];
      q.forEach(function (m) { v.bridge[m[0]].apply(v.bridge, m[1]); });
      if (v.live || !v.reported) v.push(true);
    });
  }
  connect();
})
)JS";

QString JsString(const QString& text) {
  // A JSON array of one string is a valid script literal, escapes and all.
  QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  json = json.mid(1, json.size() - 2);
  // U+2028/2029 end a line in older script engines; JSON leaves them as they are.
  json.replace(QChar(0x2028), "\\u2028").replace(QChar(0x2029), "\\u2029");
  return json;
}

QString BridgeScriptSource(bool live, bool follow) {
  static const QString channel = [] {
    QFile file(":/qtwebchannel/qwebchannel.js");
    if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
    Log::Error(kTag, "[TBrowserWrapper] qwebchannel.js not found in the resources");
    return QString();
  }();
  return channel + QString::fromUtf8(kBridgeScript) +
         QString("({live:%1,follow:%2});").arg(live ? "true" : "false", follow ? "true" : "false");
}

// The part between <body ...> and </body>, for the mirror until the page reports the real thing.
QString BodyOf(const QString& html) {
  static const QRegularExpression open("<body[^>]*>", QRegularExpression::CaseInsensitiveOption);
  QRegularExpressionMatch m = open.match(html);
  if (!m.hasMatch()) return html;
  qsizetype start = m.capturedEnd();
  qsizetype end = html.lastIndexOf("</body>", -1, Qt::CaseInsensitive);
  return html.mid(start, end < start ? -1 : end - start);
}

QString RoughText(const QString& html) {
  static const QRegularExpression tag("<[^>]*>");
  QString text = html;
  text.remove(tag);
  return text.replace("&nbsp;", " ").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
}

// Catches the first URL of a window a page wanted to open and hands it to the opener's navigation hook, and
// when that does not take it, to the system browser.
class TPopupCatcher : public QWebEnginePage {
 public:
  TPopupCatcher(QWebEngineProfile* profile, TBrowserPage::NavigationHook hook)
      : QWebEnginePage(profile), hook_(std::move(hook)) {
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) { Take(url); });
    QTimer::singleShot(10000, this, &QObject::deleteLater);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    Take(url);
    return false;
  }

 private:
  void Take(const QUrl& url) {
    if (done_ || url.isEmpty() || url.toString() == "about:blank") return;
    done_ = true;
    if (!hook_ || !hook_(url)) BrowserUtils::OpenExternal(url);
    deleteLater();
  }
  TBrowserPage::NavigationHook hook_;
  bool done_ = false;
};

}  // namespace

// ---- TBrowserPage

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
          [this](const QUrl&, QAuthenticator* authenticator, const QString& proxyHost) {
            AnswerProxyAuthentication(authenticator, proxyHost);
          });
}

void TBrowserPage::AnswerProxyAuthentication(QAuthenticator* authenticator, const QString& proxyHost) {
  // The views go through the workers' proxy (the application proxy); only that proxy gets the password,
  // and the settings are read at the moment it asks. An authenticator left empty cancels.
  TFileConfig& config = GetAppConfig();
  ProxySettings proxy = ProxySettingsFromConfig(config);
  if (config.GetInt(keys::kProxy) == 0 || !proxy.HasCredentials() ||
      proxyHost.compare(QString::fromStdString(proxy.host), Qt::CaseInsensitive) != 0) {
    Log::Warning(kTag,
                 "[TBrowserPage::proxyAuthenticationRequired] not answered: " + proxyHost.toStdString());
    return;
  }
  // Chromium asks again when the answer was refused: giving the same one again would loop for ever.
  QString answer =
      QString::fromStdString(proxyHost.toStdString() + "\n" + proxy.LoginName() + "\n" + proxy.storedPass);
  if (answer == proxyAnswered_) {
    Log::Warning(kTag,
                 "[TBrowserPage::proxyAuthenticationRequired] the proxy refused the user " + proxy.user);
    return;
  }
  proxyAnswered_ = answer;
  std::string password = proxy.PlainPassword();
  authenticator->setUser(QString::fromStdString(proxy.LoginName()));
  authenticator->setPassword(QString::fromStdString(password));
  WipeSecret(password);
}

bool TBrowserPage::IsAllowedScheme(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  return scheme == "http" || scheme == "https" || url.toString() == "about:blank" ||
         url.toString() == "about:srcdoc";
}

bool TBrowserPage::ShowsOwnPage() const {
  const QUrl shown = url();
  return shown.isEmpty() || TPageScheme::IsPageUrl(shown) || shown.toString() == "about:blank";
}

bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (navigationHook_ && navigationHook_(url)) return false;
  // A page of ours shows outside HTML (a transcript, a visitor's details): a click in it never takes the
  // view anywhere, and a web link opens in the system browser. Only the console itself puts another page
  // into such a view (a load, a reload, the history buttons), and a redirect only continues such a load.
  if (ShowsOwnPage() && type != NavigationTypeTyped && type != NavigationTypeReload &&
      type != NavigationTypeBackForward && type != NavigationTypeRedirect) {
    if (type == NavigationTypeLinkClicked && isMainFrame) {
      Log::Info(kTag, "[TBrowserPage::acceptNavigationRequest] link opened outside");
      BrowserUtils::OpenExternal(url);
    } else {
      Log::Warning(kTag, "[TBrowserPage::acceptNavigationRequest] kept its page (" +
                             std::to_string(static_cast<int>(type)) +
                             "): " + url.toString().left(200).toStdString());
    }
    return false;
  }
  if (IsAllowedScheme(url)) return true;
  if (TPageScheme::IsPageUrl(url) && !ownPage_.isEmpty() && url.host() == ownPage_) return true;
  Log::Warning(kTag, "[TBrowserPage::acceptNavigationRequest] refused (" +
                         std::to_string(static_cast<int>(type)) + (isMainFrame ? ", main" : ", frame") +
                         "): " + url.toString().left(200).toStdString());
  return false;
}

QWebEnginePage* TBrowserPage::createWindow(WebWindowType) {
  return new TPopupCatcher(profile(), navigationHook_);
}

void TBrowserPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
  Log::Info(kTag,
            "[TBrowserPage::alert] " + securityOrigin.toString().toStdString() + ": " + msg.toStdString());
}

bool TBrowserPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
  Log::Info(kTag,
            "[TBrowserPage::confirm] " + securityOrigin.toString().toStdString() + ": " + msg.toStdString());
  return false;
}

bool TBrowserPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString&,
                                    QString*) {
  Log::Info(kTag,
            "[TBrowserPage::prompt] " + securityOrigin.toString().toStdString() + ": " + msg.toStdString());
  return false;
}

void TBrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                            int lineNumber, const QString& sourceID) {
  if (level == InfoMessageLevel) return;
  std::string text = "[TBrowserPage::console] " + sourceID.left(200).toStdString() + ":" +
                     std::to_string(lineNumber) + ": " + message.toStdString();
  if (level == ErrorMessageLevel) {
    Log::Warning(kTag, text);
  } else {
    Log::Info(kTag, text);
  }
}

// ---- TBrowserWrapper

TBrowserWrapper::TBrowserWrapper(QWebEngineView* browser, QObject* parent)
    : QObject(parent),
      browser_(browser),
      page_(new TBrowserPage(BrowserUtils::Profile(), browser)),
      channel_(std::make_unique<QWebChannel>()),
      bridge_(std::make_unique<TBrowserBridge>(this)) {
  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  // A link or a file dropped on a view is never a place to go: the view keeps its page.
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

  InstallBridgeScript();
  channel_->registerObject("bridge", bridge_.get());
  page_->setWebChannel(channel_.get(), QWebEngineScript::ApplicationWorld);
  browser_->setPage(page_);
  BuildContextMenu();
  browser_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(browser_, &QWidget::customContextMenuRequested, this, &TBrowserWrapper::ShowContextMenu);
  browser_->installEventFilter(this);

  connect(page_, &QWebEnginePage::loadFinished, this, &TBrowserWrapper::OnDocumentComplete);
  // A new document starts at its end.
  connect(page_, &QWebEnginePage::loadStarted, this, [this] { emit AtEndChanged(true); });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            if (status == QWebEnginePage::NormalTerminationStatus) return;
            Log::Error(kTag, "[TBrowserWrapper] renderer ended (" + std::to_string(static_cast<int>(status)) +
                                 ", " + std::to_string(exitCode) + "); reloading " +
                                 page_->url().toString().left(200).toStdString());
            // The view starts again as if new, so that the editor rebuilds its page on the next load.
            hasDocument_ = documentReady_ = hasBody_ = editMode_ = false;
            writtenSerial_ = writeSerial_;
            QTimer::singleShot(0, this, [this] { page_->triggerAction(QWebEnginePage::Reload); });
          });
  bodyTimer_.setInterval(10);
  connect(&bodyTimer_, &QTimer::timeout, this, &TBrowserWrapper::OnBodyTimer);
}

TBrowserWrapper::~TBrowserWrapper() {
  delete contextMenu_;
  bodyTimer_.stop();
  if (page_) page_->setWebChannel(nullptr, QWebEngineScript::ApplicationWorld);
}

const std::string& TBrowserWrapper::EmptyPage() {
  static const std::string page =
      "<html><meta http-equiv='Content-Type' content='text/html; charset=gb2312'><style>body{margin:4px 0px "
      "0px "
      "4px; border-style:none; border-width:0px; padding:0px 0px 0px 0px; border:0px; font-family:" +
      PageFontFamily() +
      "; "
      "font-size:14px; background-color:White; line-height:18px;} pre,div,p {\twhite-space: pre-wrap; /* "
      "css-3 "
      "*/\twhite-space: -moz-pre-wrap; /* Mozilla, since 1999 */\twhite-space: -pre-wrap; /* Opera 4-6 "
      "*/\twhite-space: -o-pre-wrap; /* Opera 7 */\tword-wrap: break-word; /* Internet Explorer 5.5+ */\t/* "
      "white-space : normal ;       Internet Explorer 5.5+ */\tfont-family:" +
      PageFontFamily() +
      ";\t} body{ "
      "margin:0;padding:0}</style></HEAD><BODY><div></div></BODY></html>";
  return page;
}

void TBrowserWrapper::BuildContextMenu() {
  // No parent widget: a menu among the view's children splices itself into the view's focus chain, and Tab
  // out of the editor then finds no next control. The wrapper deletes it.
  contextMenu_ = new QMenu();
  contextMenu_->setObjectName(QStringLiteral("pmBrowser"));
  auto add = [this](const char* text, QWebEnginePage::WebAction action, QKeySequence::StandardKey key) {
    QAction* item = contextMenu_->addAction(QString::fromUtf8(text));
    // Shown beside the item; the page itself handles these keys.
    item->setShortcut(QKeySequence(key));
    item->setShortcutContext(Qt::WidgetShortcut);
    connect(item, &QAction::triggered, this, [this, action] { page_->triggerAction(action); });
    return item;
  };
  cutAction_ = add("剪切", QWebEnginePage::Cut, QKeySequence::Cut);
  copyAction_ = add("复制", QWebEnginePage::Copy, QKeySequence::Copy);
  pasteAction_ = contextMenu_->addAction(QString::fromUtf8("粘贴"));
  pasteAction_->setShortcut(QKeySequence(QKeySequence::Paste));
  pasteAction_->setShortcutContext(Qt::WidgetShortcut);
  connect(pasteAction_, &QAction::triggered, this, [this] {
    if (!pasteHandler_ || !pasteHandler_()) page_->triggerAction(QWebEnginePage::Paste);
  });
  contextMenu_->addSeparator();
  selectAllAction_ = add("全选", QWebEnginePage::SelectAll, QKeySequence::SelectAll);
}

void TBrowserWrapper::ShowContextMenu(const QPoint& pos) {
  const QWebEngineContextMenuRequest* request = browser_->lastContextMenuRequest();
  const bool editable = editMode_ || (request != nullptr && request->isContentEditable());
  cutAction_->setVisible(editable);
  pasteAction_->setVisible(editable);
  cutAction_->setEnabled(page_->hasSelection());
  copyAction_->setEnabled(page_->hasSelection());
  if (QWindow* owner = browser_->window()->windowHandle()) {
    contextMenu_->winId();
    contextMenu_->windowHandle()->setTransientParent(owner);
  }
  contextMenu_->popup(browser_->mapToGlobal(pos));
}

void TBrowserWrapper::InstallBridgeScript() {
  for (const QWebEngineScript& old : page_->scripts().find(kBridgeScriptName)) page_->scripts().remove(old);
  QWebEngineScript script;
  script.setName(kBridgeScriptName);
  script.setSourceCode(BridgeScriptSource(liveMirror_, followEnd_));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  page_->scripts().insert(script);
}

void TBrowserWrapper::SetLiveMirror(bool on) {
  liveMirror_ = on;
  InstallBridgeScript();
  // The document shown now was made with the script as it was.
  RunInPage(QString("if(window.__velquor){window.__velquor.live=%1;if(%1){window.__velquor.observe();"
                    "window.__velquor.push(true);}}")
                .arg(on ? "true" : "false"));
}

void TBrowserWrapper::SetFollowEnd(bool on) {
  followEnd_ = on;
  InstallBridgeScript();
  RunInPage(QString("if(window.__velquor)window.__velquor.follow=%1;").arg(on ? "true" : "false"));
}

void TBrowserWrapper::RunInPage(const QString& script) {
  page_->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

void TBrowserWrapper::WriteDocument(const std::string& html) {
  if (!hasDocument_) return;
  QString text = QString::fromStdString(html);
  ++writeSerial_;
  // The mirror takes the new body now, so that a read right after the write does not see the old one.
  bodyHtml_ = BodyOf(text);
  bodyText_ = RoughText(bodyHtml_);
  // document.open drops the document's listeners and its focus; the design mode and the focus are kept as
  // they were, since the editor is rewritten after every message while the operator goes on typing.
  RunInPage(QString("(function(){var v=window.__velquor;var "
                    "d=document.designMode,f=document.hasFocus();document.open();"
                    "document.write(%1);document.close();document.designMode=d;if(f&&document.body){window."
                    "focus();document.body.focus();}if(v){v.attach();v.rewritten();v.push(true);"
                    "v.bridge?v.bridge.written(%2):v.queue.push(['written',[%2]]);}})();")
                .arg(JsString(text))
                .arg(writeSerial_));
  emit AtEndChanged(true);
}

bool TBrowserWrapper::AppendBodyHtml(const std::string& html) {
  if (!hasDocument_) return false;
  // The wrapper's copy of the body grows when the page says what it added, in the page's own order.
  RunInPage(QString("if(window.__velquor)window.__velquor.append(%1);")
                .arg(JsString(QString::fromStdString(html))));
  return true;
}

void TBrowserWrapper::SetBodyHtml(const std::string& html) {
  if (!hasDocument_ || !hasBody_) return;
  QString text = QString::fromStdString(html);
  bodyHtml_ = text;
  bodyText_ = RoughText(text);
  RunInPage(QString("if(document.body){document.body.innerHTML=%1;}").arg(JsString(text)));
}

std::string TBrowserWrapper::GetBodyHtml() const {
  if (!hasDocument_ || !hasBody_) return "0";
  return bodyHtml_.toStdString();
}

std::string TBrowserWrapper::GetBodyText() const {
  if (!hasDocument_ || !hasBody_) return "0";
  return bodyText_.toStdString();
}

void TBrowserWrapper::SetEditMode(bool on) {
  if (on != editMode_) {
    editMode_ = on;
    RunInPage(QString("document.designMode=%1;if(window.__velquor)window.__velquor.push(true);")
                  .arg(on ? "'on'" : "'off'"));
  }
  bodyTimer_.start();
}

bool TBrowserWrapper::IsEditMode() const {
  return editMode_;
}

void TBrowserWrapper::ScrollToEnd() {
  // To the end of the document as long as it is, not by a fixed distance.
  RunInPage("var e=document.scrollingElement||document.documentElement;if(e)e.scrollTop=e.scrollHeight;");
}

void TBrowserWrapper::SetElementClass(const QString& id, const QString& className) {
  if (!hasDocument_) return;
  RunInPage(QString("(function(){var e=document.getElementById(%1);if(e)e.className=%2;})();")
                .arg(JsString(id), JsString(className)));
}

void TBrowserWrapper::FocusDocument() {
  if (!hasDocument_) return;
  // The engine hands keys to the page only after a focus-in it saw itself; a widget that already holds the
  // focus gets none, so the focus is taken away and given back.
  QWidget* target = browser_->focusProxy() ? browser_->focusProxy() : browser_;
  if (QApplication::focusWidget() == target) target->clearFocus();
  target->setFocus(Qt::MouseFocusReason);
  // In an editor without a caret yet, the caret goes to the end of the text, inside its last block.
  RunInPage(
      "window.focus();var b=document.body;if(b&&document.designMode==='on'){b.focus();var s=getSelection();"
      "if(!s.rangeCount||!b.contains(s.anchorNode)||s.anchorNode===b){var t=b.lastElementChild||b;"
      "var "
      "r=document.createRange();r.selectNodeContents(t);r.collapse(false);s.removeAllRanges();s.addRange(r)"
      ";}"
      "}");
}

void TBrowserWrapper::AttachKeyHandlers(KeyDownCallback keyDown, KeyUpCallback keyUp) {
  keyDown_ = std::move(keyDown);
  keyUp_ = std::move(keyUp);
  keyHandlers_ = true;
  PushKeySettings();
}

void TBrowserWrapper::SetSwallowedKeys(const std::vector<KeyChord>& keys) {
  swallowedKeys_ = keys;
  PushKeySettings();
}

void TBrowserWrapper::PushKeySettings() {
  QStringList chords;
  for (const KeyChord& k : swallowedKeys_) {
    chords << QString("[%1,%2,%3]")
                  .arg(k.keyCode)
                  .arg(k.ctrl ? "true" : "false")
                  .arg(k.shift ? "true" : "false");
  }
  RunInPage(QString("if(window.__velquor){window.__velquor.keys=%1;window.__velquor.swallow=[%2];}")
                .arg(keyHandlers_ ? "true" : "false")
                .arg(chords.join(',')));
}

void TBrowserWrapper::OnMirrorUpdate(const QString& html, const QString& text, bool hasBody,
                                     bool designMode) {
  // A report from before the last write describes the old document: the write's own report follows.
  if (writtenSerial_ != writeSerial_ && hasBody) return;
  bodyHtml_ = html;
  bodyText_ = text;
  hasBody_ = hasBody;
  editMode_ = designMode;
  emit MirrorChanged();
}

void TBrowserWrapper::OnAppended(const QString& html, const QString& text, bool atEnd) {
  // Added to a document that a pending write replaces: the write's own report follows.
  if (writtenSerial_ != writeSerial_) return;
  bodyHtml_ += html;
  bodyText_ += text;
  emit MirrorChanged();
  if (!atEnd) emit NewContentBelow();
}

void TBrowserWrapper::OnAtEnd(bool atEnd) {
  emit AtEndChanged(atEnd);
}

void TBrowserWrapper::OnWritten(int serial) {
  writtenSerial_ = serial;
  // The settings live in the isolated world's window, which a rewrite keeps; sent again all the same.
  PushKeySettings();
  RunInPage("if(window.__velquor)window.__velquor.push(true);");
}

void TBrowserWrapper::OnKeyDown(int keyCode, bool ctrl, bool shift, bool swallowed, const QString& html,
                                const QString& text) {
  TakeKeySnapshot(html, text);
  if (keyDown_) keyDown_(keyCode, ctrl, shift, swallowed);
}

void TBrowserWrapper::OnKeyUp(int keyCode, const QString& html, const QString& text) {
  TakeKeySnapshot(html, text);
  emit MirrorChanged();
  if (keyUp_) keyUp_(keyCode);
}

void TBrowserWrapper::TakeKeySnapshot(const QString& html, const QString& text) {
  // A key the page saw before a pending write describes the old document: the release of the Enter that
  // sent a message would otherwise bring the sent text back as if typed again (and send it twice on a
  // second quick Enter). The mirror keeps the written body until the write's own report.
  if (writtenSerial_ != writeSerial_) return;
  bodyHtml_ = html;
  bodyText_ = text;
}

void TBrowserWrapper::OnDocumentComplete(bool ok) {
  if (!ok)
    Log::Info(kTag, "[TBrowserWrapper::OnDocumentComplete] load failed: " +
                        page_->url().toString().left(200).toStdString());
  // A load replaces whatever document a pending write was meant for.
  writtenSerial_ = writeSerial_;
  hasDocument_ = true;
  if (documentComplete_) documentComplete_(page_->url());
  documentReady_ = true;
}

void TBrowserWrapper::OnBodyTimer() {
  bodyTimer_.stop();
  if (hasBody_ && writtenSerial_ == writeSerial_ && bodyReady_) {
    bodyTicks_ = 0;
    bodyReady_();
    return;
  }
  if (hasBody_ && writtenSerial_ == writeSerial_) return;
  // A write whose answer never came (the page went away under it) must not hold the view up for good:
  // after a second the page's own report is taken as it is.
  if (++bodyTicks_ % 100 == 0) {
    Log::Warning(kTag, "[TBrowserWrapper::OnBodyTimer] no answer to a document write; asking the page again");
    writtenSerial_ = writeSerial_;
    RunInPage("if(window.__velquor)window.__velquor.push(true);");
  }
  bodyTimer_.start();
}

bool TBrowserWrapper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == browser_ && event->type() == QEvent::ChildPolished) {
    // The engine draws into a child widget created on the first load; clicks land there.
    if (QWidget* proxy = browser_->focusProxy()) proxy->installEventFilter(this);
  } else if (watched != browser_ && event->type() == QEvent::MouseButtonPress) {
    if (!browser_->window()->isActiveWindow() || QApplication::focusWidget() != watched) FocusDocument();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velquor
