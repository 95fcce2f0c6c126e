#pragma once
// The pages the console builds itself (a transcript, a visitor's details) are shown from a scheme of its own,
// "velquor://<page>/", never as file:// pages: a relative address in one then names nothing on the disk, and
// one view's page is no other view's folder. Each page is a page file a view wrote; the scheme serves only
// the files views registered, to views of the console.
#include <QString>
#include <QUrl>

class QWebEngineProfile;

namespace velquor {

class TPageScheme {
 public:
  static QString Name() { return QStringLiteral("velquor"); }
  // Serves the file at `path` as the page named `page` (letters, digits and '-') from now on; its address.
  static QUrl Serve(const QString& page, const QString& path);
  static void Withdraw(const QString& page);
  static bool IsPageUrl(const QUrl& url) { return url.scheme() == Name(); }
  // Every profile the views use; the scheme itself is registered before the application starts.
  static void Install(QWebEngineProfile* profile);
};

}  // namespace velquor
