#include "ui/browser/browser_bridge.h"

#include "app/log.h"
#include "ui/browser/browser_wrapper.h"

namespace velquor {

void TBrowserBridge::update(const QString& html, const QString& text, bool hasBody, bool designMode) {
  wrapper_->OnMirrorUpdate(html, text, hasBody, designMode);
}
void TBrowserBridge::written(int serial) {
  wrapper_->OnWritten(serial);
}
void TBrowserBridge::appended(const QString& html, const QString& text, bool atEnd) {
  wrapper_->OnAppended(html, text, atEnd);
}
void TBrowserBridge::atEnd(bool atEnd) {
  wrapper_->OnAtEnd(atEnd);
}
void TBrowserBridge::keyDown(int keyCode, bool ctrl, bool shift, bool swallowed, const QString& html,
                             const QString& text) {
  wrapper_->OnKeyDown(keyCode, ctrl, shift, swallowed, html, text);
}
void TBrowserBridge::keyUp(int keyCode, const QString& html, const QString& text) {
  wrapper_->OnKeyUp(keyCode, html, text);
}
void TBrowserBridge::refused(const QString& url) {
  Log::Warning("Browser", "[TBrowserWrapper] refused link: " + url.toStdString());
}

}  // namespace velquor
