#include "ui/console/console_update_prompt.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "session/update_service.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";

// The notes are the update reply's own words: shown as text (as every box of the console shows its text).
bool AskUpdateRestart(QWidget* owner, const QString& title, const QString& text) {
  return MakeMessageBox(owner, QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No)
             ->exec() == QMessageBox::Yes;
}

}  // namespace

ConsoleUpdatePrompt::ConsoleUpdatePrompt(Client& client, MainThreadInvoker& invoker, QWidget* owner)
    : QObject(owner), owner_(owner), updater(std::make_unique<UpdateService>(client, invoker)) {
  tmrAutoUpdate = new QTimer(owner);
  tmrAutoUpdate->setObjectName(QStringLiteral("tmrAutoUpdate"));
  connect(tmrAutoUpdate, &QTimer::timeout, this, &ConsoleUpdatePrompt::tmrAutoUpdateTimer);
  updater->SetReadyHandler([this](int kind, const std::string& version, const std::string& notes) {
    ShowUpdatePrompt(kind, version, notes);
  });
}

ConsoleUpdatePrompt::~ConsoleUpdatePrompt() {
  updater->SetReadyHandler(nullptr);
}

void ConsoleUpdatePrompt::Start() {
  updateSeen = false;
  tmrAutoUpdate->setInterval(300000);
  tmrAutoUpdate->start();
  tmrAutoUpdateTimer();
}

void ConsoleUpdatePrompt::tmrAutoUpdateTimer() {
  if (updateSeen) {
    tmrAutoUpdate->stop();
    return;
  }
  updater->Check();
}

void ConsoleUpdatePrompt::ShowUpdatePrompt(int kind, const std::string& version, const std::string& notes) {
  updateSeen = true;
  tmrAutoUpdate->stop();
  QString title = AppTitle() + QString::fromUtf8("升级提示!");
  QString lines = QString::fromUtf8("已成功升级到新版本 ") + Q(version) + QStringLiteral("\r\n") + Q(notes);
  if (kind == 1) {
    emit balloon(title, lines + QString::fromUtf8("\r\n重启程序才能生效！"), 30000);
    return;
  }
  if (kind != 2) return;
  emit bringUpRequested();
  QString text = lines + QString::fromUtf8("\r\n\r\n本次升级需要重启程序才能生效，立即重启？");
  bool yes = askYesNo_ ? askYesNo_(title, text) : AskUpdateRestart(owner_, title, text);
  if (!yes) return;
  PendingUpdateOutcome outcome = RunPendingUpdate(installerRunner_, kTag);
  if (outcome == PendingUpdateOutcome::InstallerFailed) {
    ShowMessage(owner_, AppTitle(), QString::fromUtf8("升级失败"), MessageIcon::Warning);
  }
  if (outcome == PendingUpdateOutcome::InstallerStarted || outcome == PendingUpdateOutcome::InstallerFailed) {
    emit exitRequested();
  }
}

}  // namespace velquor
