#include "ui/browser/page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "app/log.h"

namespace velquor {
namespace {

constexpr const char* kTag = "Browser";

// The engine takes new schemes only before it starts, and that is before any QApplication exists. A static
// registration covers the console and every test program, each of which builds its application itself.
[[maybe_unused]] const bool kSchemeRegistered = [] {
  QWebEngineUrlScheme scheme(TPageScheme::Name().toLatin1());
  // A host per page: each view's page is an origin of its own, and an address relative to it stays inside
  // it. No local flags: such a page may not read files, and web pages do not count it as local either.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  QWebEngineUrlScheme::registerScheme(scheme);
  return true;
}();

QHash<QString, QString>& ServedPages() {
  static QHash<QString, QString> pages;
  return pages;
}

class TPageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    // Only the console loads its pages: a web page (a service page in the web console, say) that knows a
    // page's name still gets nothing.
    const QUrl initiator = job->initiator();
    if (!initiator.isEmpty() && initiator.scheme() != TPageScheme::Name()) {
      Log::Warning(kTag,
                   "[TPageScheme] refused a request from " + initiator.toString().left(200).toStdString());
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const auto page = ServedPages().constFind(url.host());
    if (job->requestMethod() != "GET" || page == ServedPages().constEnd() ||
        (!url.path().isEmpty() && url.path() != QStringLiteral("/"))) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // Read here, on the thread that writes the file, so that a rewrite never shows half done; the engine
    // reads the copy on its own thread while the job lives.
    QFile file(page.value());
    if (!file.open(QIODevice::ReadOnly)) {
      Log::Warning(kTag, "[TPageScheme] cannot read " + page.value().toStdString());
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    body->open(QIODevice::ReadOnly);
    // The page heads name their code page themselves.
    job->reply(QByteArrayLiteral("text/html"), body);
  }
};

}  // namespace

QUrl TPageScheme::Serve(const QString& page, const QString& path) {
  ServedPages().insert(page.toLower(), path);
  QUrl url;
  url.setScheme(Name());
  url.setHost(page.toLower());
  url.setPath(QStringLiteral("/"));
  return url;
}

void TPageScheme::Withdraw(const QString& page) {
  ServedPages().remove(page.toLower());
}

void TPageScheme::Install(QWebEngineProfile* profile) {
  profile->installUrlSchemeHandler(Name().toLatin1(), new TPageSchemeHandler(profile));
}

}  // namespace velquor
