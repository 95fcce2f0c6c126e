#pragma once
// The message editor: an HTML document in design mode whose key handlers send the message and raise the
// typing notice.
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QWebEngineView;

namespace velquor {

class TBrowserWrapper;

class TEditBrowserForm : public QWidget {
  Q_OBJECT
 public:
  using SendCallback = std::function<void()>;
  using TypingCallback = std::function<void(bool typing)>;

  explicit TEditBrowserForm(QWidget* parent = nullptr);
  ~TEditBrowserForm() override;

  // "0" until the editor has loaded.
  std::string GetHtml() const;
  void SetHtml(const std::string& html);
  std::string GetText() const;
  void AppendHtml(const std::string& html);
  // Back to the empty page in design mode; the key handlers are attached again once its body exists.
  void Clear();
  // 0: 12 px, 1: 14 px, anything else 16 px. Keeps the plain text and drops its formatting.
  void SetFontSize(int size);

  void SetSendOnEnter(bool on);
  bool SendOnEnter() const { return sendOnEnter_; }
  void SetSendCallback(SendCallback cb) { sendCallback_ = std::move(cb); }
  void SetTypingCallback(TypingCallback cb) { typingCallback_ = std::move(cb); }

  TBrowserWrapper* Wrapper() const { return wrapper_.get(); }
  QWebEngineView* Browser() const { return browser_; }
  int TypingMeasure() const { return typingMeasure_; }
  // Loaded, in design mode, with its key handlers on.
  bool IsReady() const { return ready_; }

  // How much the operator has typed: 0 for an empty editor, at least 1 otherwise.
  static int MeasureTyping(const std::string& bodyHtml);

 signals:
  void Ready();

 private:
  void tmr1Timer();
  void OnEditorLoaded();
  void AttachKeyHandlers();
  void OnKeyDown(int keyCode, bool ctrl, bool shift);
  void OnKeyUp();
  void UpdateSwallowedKeys();

  QTimer tmr1;
  int typingMeasure_ = 0;
  QWebEngineView* browser_;
  std::unique_ptr<TBrowserWrapper> wrapper_;
  bool sendOnEnter_ = true;
  bool ready_ = false;
  SendCallback sendCallback_;
  TypingCallback typingCallback_;
};

}  // namespace velquor
