#pragma once
// The host object beside every HTML view. Qt WebEngine answers scripts asynchronously, while the console
// reads its editor synchronously (its HTML in a key handler, the draft when the visitor changes). So the page
// of a live view (the editor) pushes its body's HTML and text through a web channel on every change, and the
// getters answer from that mirror at once; key events carry a fresh copy, so the mirror is never stale when a
// key handler runs. Every other view tells its body once per document and then only what was appended to it:
// a transcript of thousands of entries is not sent again for each new one.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAuthenticator;
class QAction;
class QMenu;
class QWebEngineView;
class QWebChannel;

namespace velquor {

class TBrowserBridge;

// A key the page handles itself: its default action (a line break, say) never happens.
struct KeyChord {
  int keyCode = 0;
  bool ctrl = false;
  bool shift = false;
};

class TBrowserPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using NavigationHook = std::function<bool(const QUrl& url)>;

  TBrowserPage(QWebEngineProfile* profile, QObject* parent);

  // The one page of the console's own scheme this view may show (TPageScheme): the page it wrote itself.
  void SetOwnPage(const QString& page) { ownPage_ = page.toLower(); }
  // Sees every navigation of the page and the first URL of every window it opens; true takes it (the page
  // does not go there, nothing opens outside).
  void SetNavigationHook(NavigationHook hook) { navigationHook_ = std::move(hook); }
  static bool IsAllowedScheme(const QUrl& url);
  // A page of the console's own (a page it built, the editor, a cleared view), not one from the web.
  bool ShowsOwnPage() const;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                        QString* result) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                const QString& sourceID) override;

 private:
  void AnswerProxyAuthentication(QAuthenticator* authenticator, const QString& proxyHost);

  QString ownPage_;
  // The credentials this page last gave the proxy; asked again for the same ones, they were refused.
  QString proxyAnswered_;
  NavigationHook navigationHook_;
};

class TBrowserWrapper : public QObject {
  Q_OBJECT
 public:
  using DocumentCompleteCallback = std::function<void(const QUrl& url)>;
  using BodyReadyCallback = std::function<void()>;
  // keyCode as the page reports it (13 for Enter); swallowed when the chord is one of the swallowed keys.
  using KeyDownCallback = std::function<void(int keyCode, bool ctrl, bool shift, bool swallowed)>;
  using KeyUpCallback = std::function<void(int keyCode)>;

  // Gives the view a page of ours (shared profile, no dialogs, navigation filter, web channel).
  explicit TBrowserWrapper(QWebEngineView* browser, QObject* parent = nullptr);
  ~TBrowserWrapper() override;

  // The page written whenever a view is cleared or an editor reset.
  static const std::string& EmptyPage();

  // Replaces the whole document (document.open/write/close); nothing before the first load.
  void WriteDocument(const std::string& html);
  void SetBodyHtml(const std::string& html);
  // Adds HTML at the end of the body of the document shown; false before the first load.
  bool AppendBodyHtml(const std::string& html);
  // "0" when there is no document or no body yet.
  std::string GetBodyHtml() const;
  std::string GetBodyText() const;
  void SetEditMode(bool on);
  bool IsEditMode() const;
  // To the end of the document, however long it is.
  void ScrollToEnd();
  void FocusDocument();
  // Gives the element with this id the class, in the document as shown; nothing when there is none.
  void SetElementClass(const QString& id, const QString& className);
  QWebEngineView* Browser() const { return browser_; }
  TBrowserPage* Page() const { return page_; }
  // True from the end of the first load on; the document-complete callback still sees false that first time.
  bool IsDocumentReady() const { return documentReady_; }
  bool HasDocument() const { return hasDocument_; }

  // The view's context menu (right click, the Menu key, Shift+F10): the console's own, never the engine's
  // page menu with its navigation and page saving. 复制 and 全选; in an editable place also 剪切 and 粘贴.
  void ShowContextMenu(const QPoint& pos);
  QMenu* ContextMenu() const { return contextMenu_; }
  // Asked first when 粘贴 is chosen; true when it took the clipboard itself (a file to send, say).
  void SetPasteHandler(std::function<bool()> handler) { pasteHandler_ = std::move(handler); }
  // The body's every change reaches the getters, not only each new document and what was appended.
  void SetLiveMirror(bool on);
  // The view stays at the end of its document as it grows, until the operator scrolls away from the end.
  void SetFollowEnd(bool on);

  void SetDocumentCompleteCallback(DocumentCompleteCallback cb) { documentComplete_ = std::move(cb); }
  void SetBodyReadyCallback(BodyReadyCallback cb) { bodyReady_ = std::move(cb); }
  // Key handlers on the current document; they stay attached across WriteDocument.
  void AttachKeyHandlers(KeyDownCallback keyDown, KeyUpCallback keyUp);
  void SetSwallowedKeys(const std::vector<KeyChord>& keys);

  // Called by the page through the channel.
  void OnMirrorUpdate(const QString& html, const QString& text, bool hasBody, bool designMode);
  void OnWritten(int serial);
  void OnAppended(const QString& html, const QString& text, bool atEnd);
  void OnAtEnd(bool atEnd);
  void OnKeyDown(int keyCode, bool ctrl, bool shift, bool swallowed, const QString& html,
                 const QString& text);
  void OnKeyUp(int keyCode, const QString& html, const QString& text);

 signals:
  // After the mirror took a new body from the page (tests wait on it).
  void MirrorChanged();
  // A following view: HTML was appended while the operator was away from the end, which stays out of sight.
  void NewContentBelow();
  // A following view reached its end or left it; a new document starts at its end.
  void AtEndChanged(bool atEnd);

 private:
  void BuildContextMenu();
  void OnDocumentComplete(bool ok);
  void OnBodyTimer();
  void TakeKeySnapshot(const QString& html, const QString& text);
  void RunInPage(const QString& script);
  void InstallBridgeScript();
  void PushKeySettings();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QWebEngineView* browser_;
  TBrowserPage* page_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<TBrowserBridge> bridge_;
  bool hasDocument_ = false;
  bool documentReady_ = false;
  bool editMode_ = false;
  bool liveMirror_ = false;
  bool followEnd_ = false;
  bool hasBody_ = false;
  QString bodyHtml_;
  QString bodyText_;
  int writeSerial_ = 0;
  int writtenSerial_ = 0;
  DocumentCompleteCallback documentComplete_;
  BodyReadyCallback bodyReady_;
  KeyDownCallback keyDown_;
  KeyUpCallback keyUp_;
  std::vector<KeyChord> swallowedKeys_;
  bool keyHandlers_ = false;
  QTimer bodyTimer_;
  int bodyTicks_ = 0;
  QMenu* contextMenu_ = nullptr;
  QAction* cutAction_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* pasteAction_ = nullptr;
  QAction* selectAllAction_ = nullptr;
  std::function<bool()> pasteHandler_;
};

}  // namespace velquor
