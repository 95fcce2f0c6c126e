/*
 * Passes http and https links to the installed opener, or to the desktop's browser when none is
 * set, and logs and refuses the rest.
 */
#include "ui/app/external_url.h"

#include <QDesktopServices>

#include "app/log.h"

namespace velquor {
namespace {

std::function<void(const QUrl&)>& ExternalOpener() {
  static std::function<void(const QUrl&)> opener;
  return opener;
}

}  // namespace

bool OpenExternalUrl(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https")) {
    Log::Warning("Browser",
                 "[BrowserUtils::OpenExternal] refused: " + url.toString().left(200).toStdString());
    return false;
  }
  if (ExternalOpener()) {
    ExternalOpener()(url);
  } else {
    QDesktopServices::openUrl(url);
  }
  // True means the link passed the check, not that a browser really opened.
  return true;
}

void SetExternalUrlOpener(std::function<void(const QUrl&)> opener) {
  ExternalOpener() = std::move(opener);
}

}  // namespace velquor
