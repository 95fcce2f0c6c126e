#include "ui/browser/browser_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickWindow>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "app/log.h"
#include "app/text_utils.h"
#include "platform/cjk_font.h"
#include "ui/app/engine_warm_up.h"
#include "ui/app/external_url.h"
#include "ui/app/message_box.h"
#include "ui/browser/page_scheme.h"

namespace velquor {
namespace {

std::function<void(QWidget*, const QString&)>& MessageHandler() {
  static std::function<void(QWidget*, const QString&)> handler;
  return handler;
}

bool& EnginePrepared() {
  static bool prepared = false;
  return prepared;
}

// The GL integration was switched off here, not by the user.
bool& GlIntegrationOffByUs() {
  static bool off = false;
  return off;
}

QPointer<QWebEnginePage>& WarmPage() {
  static QPointer<QWebEnginePage> page;
  return page;
}

}  // namespace

void BrowserUtils::PrepareEngine() {
  EnginePrepared() = true;
  SetEngineWarmUp(&BrowserUtils::WarmUp, &BrowserUtils::EndWarmUp);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The views are chat transcripts and forms, drawn fast enough in software: Qt Quick (which hosts the views)
  // draws in software, and without a GL integration neither Qt nor the engine loads Mesa's software
  // rasteriser (LLVM: some 60 MB with its heap) for the shared context the engine makes whether or not
  // anything draws with it. A user who chooses a Qt Quick backend or a GL integration keeps the choice.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
      qputenv("QT_XCB_GL_INTEGRATION", "none");
      GlIntegrationOffByUs() = true;
    }
  }
  // On Linux the engine keeps its pages from a screen reader unless asked; it builds a page's tree only once
  // an assistive technology is active, so an operator without one pays nothing for it.
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
  // All views are ours and trusted alike: one renderer process for all of them saves about 20 MB. A renderer
  // that dies takes every view with it, and each view reloads itself (TBrowserWrapper).
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--renderer-process-limit")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --renderer-process-limit=1").trimmed());
  }
}

void BrowserUtils::EngineStarted() {
  if (!GlIntegrationOffByUs()) return;
  GlIntegrationOffByUs() = false;
  // The platform reads its GL integration once, the first time anything asks about OpenGL: asking now fixes
  // it for this process. The setting then leaves the environment, or a Qt program started from here (a
  // browser opened for a link, the installer) would start without GL drawing, and one with web views would
  // not draw at all.
  QOpenGLContext::supportsThreadedOpenGL();
  qunsetenv("QT_XCB_GL_INTEGRATION");
}

QWebEngineProfile* BrowserUtils::Profile() {
  static QWebEngineProfile* profile = nullptr;
  if (!profile) {
    // Parented to the application so that it outlives every page (pages are children of their views).
    profile = new QWebEngineProfile(QCoreApplication::instance());
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    TPageScheme::Install(profile);
    // Pages that name no font (or one this desktop lacks) fall back to the console's Chinese family, not to
    // a serif face.
    const QString family = QString::fromStdString(CjkSansFamily());
    for (auto which : {QWebEngineSettings::StandardFont, QWebEngineSettings::SansSerifFont})
      profile->settings()->setFontFamily(which, family);
  }
  return profile;
}

void BrowserUtils::WarmUp() {
  if (!EnginePrepared() || WarmPage() || !QCoreApplication::instance()) return;
  WarmPage() = new QWebEnginePage(Profile(), QCoreApplication::instance());
  WarmPage()->load(QUrl(QStringLiteral("about:blank")));
}

void BrowserUtils::EndWarmUp() {
  if (WarmPage()) WarmPage()->deleteLater();
}

void BrowserUtils::SetDnsCacheTimeout(int value) {
  Log::Info("Browser",
            "[BrowserUtils::SetDnsCacheTimeout] " + std::to_string(value) + ": nothing to do here");
}

void BrowserUtils::DisableNavigationSounds() {
  Log::Info("Browser", "[BrowserUtils::DisableNavigationSounds] nothing to do here");
}

bool BrowserUtils::OpenExternal(const QUrl& url) {
  return OpenExternalUrl(url);
}

void BrowserUtils::SetExternalOpener(std::function<void(const QUrl&)> opener) {
  SetExternalUrlOpener(std::move(opener));
}

void BrowserUtils::ShowMessage(QWidget* owner, const QString& text) {
  if (MessageHandler()) {
    MessageHandler()(owner, text);
    return;
  }
  MakeMessageBox(owner, QMessageBox::Information, QCoreApplication::applicationName(), text, QMessageBox::Ok)
      ->exec();
}

void BrowserUtils::SetMessageHandler(std::function<void(QWidget*, const QString&)> handler) {
  MessageHandler() = std::move(handler);
}

int BrowserUtils::RemoveStalePageFiles(qint64 maxAgeSeconds) {
  QDir dir(QString::fromStdString(TempDirectory()));
  QDateTime limit = QDateTime::currentDateTime().addSecs(-maxAgeSeconds);
  int removed = 0;
  const QFileInfoList files =
      dir.entryInfoList({QString(PageFilePrefix()) + "*.html"}, QDir::Files | QDir::NoSymLinks);
  for (const QFileInfo& file : files) {
    if (file.lastModified() < limit && QFile::remove(file.absoluteFilePath())) ++removed;
  }
  if (removed > 0) {
    Log::Info("Browser", "[BrowserUtils::RemoveStalePageFiles] removed " + std::to_string(removed));
  }
  return removed;
}

}  // namespace velquor
