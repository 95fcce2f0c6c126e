#pragma once
// The general HTML view: shows a page it builds (written to a temporary file) or navigates to a URL, with
// an optional back/forward/refresh tool bar and a thin progress bar.
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>

class QProgressBar;
class QPushButton;
class QWebEngineView;

namespace velquor {

class TBrowserWrapper;

class TBrowserForm : public QWidget {
  Q_OBJECT
 public:
  explicit TBrowserForm(QWidget* parent = nullptr);
  ~TBrowserForm() override;

  // Page file: temporary folder + fixed prefix + name + "ddhhnnsszzz" + random 1..655358 + ".html".
  void SetTempName(const std::string& name);
  void ShowToolBar(bool on);
  void SetProgressDisplay(bool on);
  void Navigate(const std::string& url);
  // Writes the page file and loads it, from the console's own scheme, with a random query, so that the engine
  // never serves it from cache.
  void SetFileContent(const std::string& html);
  void SetHtml(const std::string& body);
  // Adds to the page body; the page shown takes it in place, without being loaded again.
  void AppendHtml(const std::string& text);
  void SetBodyInPlace(const std::string& body);
  void Clear();
  // Puts `to` in place of the first `from` of the body, in the page as shown (where `id`'s element takes
  // `className`) and in what a later rewrite writes, without loading the page again.
  void PatchBody(const std::string& from, const std::string& to, const QString& id, const QString& className);

  void SetCaptionSuffix(const QString& suffix) { captionSuffix_ = suffix; }
  QString CaptionSuffix() const { return captionSuffix_; }
  void SetPageHead(const std::string& head) { pageHead_ = head; }
  const std::string& PageHead() const { return pageHead_; }
  const std::string& PageBody() const { return pageBody_; }
  const std::string& TempPagePath() const { return tempPagePath_; }
  // The address the page file is shown under (empty before SetTempName).
  const QUrl& PageUrl() const { return pageUrl_; }
  bool ProgressDisplay() const { return progressDisplay_; }
  // How many times the view replaced its document (a page written, an address loaded, a clear); each one
  // is also a line in the log, so a run can be checked for views rewritten for nothing.
  int DocumentWrites() const { return documentWrites_; }

  TBrowserWrapper* Wrapper() const { return wrapper_.get(); }
  QWebEngineView* Browser() const { return Browser_; }
  QProgressBar* ProgressBar() const { return pb1; }
  QWidget* ToolBar() const { return pnlhead; }
  QPushButton* BackButton() const { return btnBack; }
  QPushButton* ForwardButton() const { return btnForward; }
  QPushButton* RefreshButton() const { return btnRefresh; }

  // The engine's events, mapped onto the rules of the old browser control's events.
  void OnTitleChange(const QString& title);
  void OnProgressChange(int progress, int maximum);
  void OnStatusTextChange(const QString& text);

 public slots:
  void btnBackClick();
  void btnForwardClick();
  void btnRefreshClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  virtual void PlaceProgressBar();

 private:
  void CountDocumentWrite(const char* how);
  // Writes head, body and foot to the page file and loads it.
  void ShowOwnPage();
  void OnPageLoaded(bool ok);

  QWidget* pnlhead;
  QPushButton* btnBack;
  QPushButton* btnForward;
  QPushButton* btnRefresh;
  QWebEngineView* Browser_;
  QProgressBar* pb1;

  std::string tempPagePath_;
  // The page file's name and address in the console's own scheme.
  QString pageName_;
  QUrl pageUrl_;
  std::string name_ = "page";
  int documentWrites_ = 0;
  bool progressDisplay_ = false;
  std::unique_ptr<TBrowserWrapper> wrapper_;
  std::string pageHead_;
  std::string pageFoot_ = "</body></html>";
  std::string pageBody_;
  QString captionSuffix_;
  // The view shows (or loads) head + body + foot of its own: appends go into the page. Loaded once the load
  // of loadedUrl_ has finished; bodyInPage_ is how much of the body the page file held.
  bool ownPage_ = false;
  bool ownPageLoaded_ = false;
  QUrl loadedUrl_;
  std::string shownHead_;
  size_t bodyInPage_ = 0;
};

// The chat transcript. It follows its end as entries come; when the operator has scrolled up, the marker
// "有新消息" (btnNewMsg) says that entries came below, and it or its key takes the view down to them.
class TChatBrowserForm : public TBrowserForm {
  Q_OBJECT
 public:
  explicit TChatBrowserForm(QWidget* parent = nullptr);
  // 0: 12/20 px, 1: 14/22 px, anything else 16/24 px; takes effect at the next SetHtml or AppendHtml.
  void SetFontSize(int size);
  static std::string ChatHead(int size);
  // The key of the window that holds the view for what the marker does; clear of the console's other keys
  // and of the editor's editing keys (Ctrl+End and the like are the editor's).
  static constexpr QKeyCombination kNewestMessageKey{Qt::CTRL | Qt::SHIFT | Qt::Key_End};

  QPushButton* NewMsgMarker() const { return btnNewMsg; }

 public slots:
  void btnNewMsgClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceNewMsgMarker();

  QPushButton* btnNewMsg;
};

// The web console: a window of its own with its own task-bar entry.
class TWebUIForm : public TBrowserForm {
  Q_OBJECT
 public:
  // No Qt parent, so it gets its own task-bar entry; the owner only gives the screen to centre on, and
  // must delete the window itself.
  explicit TWebUIForm(QWidget* owner = nullptr);

 protected:
  void hideEvent(QHideEvent* event) override;
  void PlaceProgressBar() override;
};

}  // namespace velquor
