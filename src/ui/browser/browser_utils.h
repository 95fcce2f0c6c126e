#pragma once
// Process-wide browser settings and the few seams the views share (opening a URL outside, a message box).
#include <QString>
#include <QUrl>
#include <functional>
#include <string>

class QWebEngineProfile;
class QWidget;

namespace velquor {

class BrowserUtils {
 public:
  // Before the QApplication exists: engine flags and attributes that cannot change later (one renderer
  // process for every view, unless QTWEBENGINE_CHROMIUM_FLAGS already sets a limit).
  static void PrepareEngine();
  // Right after the QApplication exists: fixes the graphics PrepareEngine chose and gives the environment
  // back as the program found it, for the programs it starts.
  static void EngineStarted();
  // The one profile of every view: off the record, so pages, cookies and cache never reach the disk.
  static QWebEngineProfile* Profile();
  // Starts the engine (its profile and the one renderer process) with a hidden blank page, in a process
  // prepared by PrepareEngine; EndWarmUp lets the page go once the views exist, which keep the renderer.
  static void WarmUp();
  static void EndWarmUp();

  // The old platform tuned its browser through the registry; Qt WebEngine has nothing of the kind.
  static void SetDnsCacheTimeout(int value);
  static void DisableNavigationSounds();

  // OpenExternalUrl under the name the views know.
  static bool OpenExternal(const QUrl& url);
  static void SetExternalOpener(std::function<void(const QUrl&)> opener);

  static void ShowMessage(QWidget* owner, const QString& text);
  static void SetMessageHandler(std::function<void(QWidget*, const QString&)> handler);

  // The fixed start of every page file name; files with it older than a day are a crashed run's leftovers.
  static const char* PageFilePrefix() { return "vqpage_"; }
  static int RemoveStalePageFiles(qint64 maxAgeSeconds = 24 * 60 * 60);
};

}  // namespace velquor
