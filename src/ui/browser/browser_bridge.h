#pragma once
// The one object a view's page sees through the web channel. It lives in the page's isolated script
// world, so the page's own scripts (a service page, say) cannot call it.
#include <QObject>
#include <QString>

namespace velquor {

class TBrowserWrapper;

class TBrowserBridge : public QObject {
  Q_OBJECT
 public:
  explicit TBrowserBridge(TBrowserWrapper* wrapper) : wrapper_(wrapper) {}

  Q_INVOKABLE void update(const QString& html, const QString& text, bool hasBody, bool designMode);
  Q_INVOKABLE void written(int serial);
  Q_INVOKABLE void appended(const QString& html, const QString& text, bool atEnd);
  Q_INVOKABLE void atEnd(bool atEnd);
  Q_INVOKABLE void keyDown(int keyCode, bool ctrl, bool shift, bool swallowed, const QString& html,
                           const QString& text);
  Q_INVOKABLE void keyUp(int keyCode, const QString& html, const QString& text);
  Q_INVOKABLE void refused(const QString& url);

 private:
  TBrowserWrapper* wrapper_;
};

}  // namespace velquor
