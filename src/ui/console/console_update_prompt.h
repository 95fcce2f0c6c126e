#pragma once
// The console's side of the self-update: its timer asks the session's update service every 300 s until an
// update has been offered, then tells the operator (a balloon, or the restart question that runs the
// installer). The timer is the window's child named "tmrAutoUpdate", which the debug window finds.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QTimer;
class QWidget;

namespace velquor {

class Client;
class InstallerRunner;
class MainThreadInvoker;
class UpdateService;

class ConsoleUpdatePrompt : public QObject {
  Q_OBJECT
 public:
  ConsoleUpdatePrompt(Client& client, MainThreadInvoker& invoker, QWidget* owner);
  ~ConsoleUpdatePrompt() override;

  // Starts the timer and checks once at once.
  void Start();
  void tmrAutoUpdateTimer();
  // `kind` 1 a balloon, 2 the restart question, others nothing.
  void ShowUpdatePrompt(int kind, const std::string& version, const std::string& notes);

  // Tests and the demo: the restart question, the installer of a pending update.
  void SetYesNoQuestion(std::function<bool(const QString& caption, const QString& text)> ask) {
    askYesNo_ = std::move(ask);
  }
  void SetInstallerRunner(InstallerRunner* runner) { installerRunner_ = runner; }
  QTimer* Timer() const { return tmrAutoUpdate; }

 signals:
  void balloon(const QString& title, const QString& text, int milliseconds);
  // Before the question: the window comes forward.
  void bringUpRequested();
  // The installer runs (or failed to): the console ends.
  void exitRequested();

 private:
  QWidget* owner_;
  std::unique_ptr<UpdateService> updater;
  QTimer* tmrAutoUpdate = nullptr;
  bool updateSeen = false;
  std::function<bool(const QString&, const QString&)> askYesNo_;
  InstallerRunner* installerRunner_ = nullptr;
};

}  // namespace velquor
