#include "ui/tools/transfer_form.h"

#include <QShortcut>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>

#include "app/log.h"
#include "session/visitor.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_wrapper.h"

namespace velquor {

namespace {

constexpr char kTag[] = "TransForm";

}  // namespace

TTransferForm::TTransferForm(QWidget* owner) : TBrowserForm(owner) {
  setObjectName(QStringLiteral("TTransferForm"));
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  setWindowTitle(QString::fromUtf8("转接对话"));
  // Room for the caption and for the page's heading and a few colleagues without a scroll bar; the designed
  // 294 x 195 was measured in a smaller font.
  resize(std::max(340, CaptionFitWidth(this, windowTitle())), 260);
  setMinimumWidth(138);
  // The page asks to be closed with a link of its own scheme. The engine hands such a navigation to the
  // page's filter only when unknown schemes are not refused outright; the filter lets none of them through.
  Wrapper()->Page()->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
  Wrapper()->Page()->SetNavigationHook(
      [this](const QUrl& url) { return BrowserBeforeNavigate2(url.toString(QUrl::FullyEncoded)); });
  // Opened from the keyboard, the page takes the keys: Tab reaches its colleagues, Escape closes it.
  connect(Wrapper()->Page(), &QWebEnginePage::loadFinished, this, [this] {
    if (!isVisible()) return;
    activateWindow();
    Browser()->setFocus(Qt::OtherFocusReason);
  });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::hide);
  Browser()->setAccessibleName(QString::fromUtf8("转接对话"));
  connect(Wrapper()->Page(), &QWebEnginePage::windowCloseRequested, this, [this] {
    Log::Info(kTag, "[TTransferForm::WindowClosing]");
    hide();
  });
}

std::string TTransferForm::TransferUrl(const std::string& serverUrl, const std::string& sessionId,
                                       const std::string& vid, const std::string& rid) {
  return serverUrl + "/c/atransfer.php?" + "PHPSESSID=" + sessionId + "&vid=" + vid + "&rid=" + rid;
}

void TTransferForm::Open(const Visitor* visitor, const std::string& url) {
  visitor_ = visitor;
  Navigate(url);
}

void TTransferForm::OpenTransfer(const Visitor* visitor, const std::string& serverUrl,
                                 const std::string& sessionId, const std::string& rid) {
  Open(visitor, TransferUrl(serverUrl, sessionId, visitor->vid, rid));
}

bool TTransferForm::BrowserBeforeNavigate2(const QString& url) {
  const QString proto = url.left(11);
  Log::Info(kTag, "[TTransferForm::BrowserBeforeNavigate2]url=" + url.toStdString());
  Log::Info(kTag, "[TTransferForm::BrowserBeforeNavigate2]proto=" + proto.toStdString());
  if (proto != QStringLiteral("me:://close")) return false;
  Log::Info(kTag, "[TTransferForm::BrowserBeforeNavigate2]Close");
  hide();
  return true;
}

void TTransferForm::ForgetVisitor(const Visitor* visitor) {
  if (visitor != nullptr && visitor != visitor_) return;
  visitor_ = nullptr;
  hide();
}

}  // namespace velquor
