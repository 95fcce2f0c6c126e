#pragma once
// TDebugForm: a small always-on-top window for working against a development copy of the service. It pauses
// and resumes the keep-alive and push polling and the console's update timer, sends one request to
// "/ping.php", and switches the service's debug mode for the console's requests on and off. Only made when
// "general/DebugServer" is 1.
//
// Alt+right-click on the URL box starts the debug mode with the URL on the clipboard and holds the update
// timer (a debug session must not be cut by an update); Alt+left-click stops it and lets the timer run again.
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace velquor {

class Client;

class TDebugForm : public QWidget {
  Q_OBJECT
 public:
  // `updateTimer`: the console window's update timer (may be null, or go away before this window).
  TDebugForm(Client& client, QTimer* updateTimer);
  ~TDebugForm() override;

  // The operator number + " DebugServer", + " trace" when "general/Trace" is 1.
  static QString Caption(const Client& client);

  void btnStopPushClick();
  void btnStartPushClick();
  void btnStopUpdateClick();
  void btnStartUpdateClick();
  void btnCleanVisitorSessionClick();
  void btnStartDebugModeClick();
  void btnStopDebugModeClick();
  void StartDebugModeFromClipboard();
  void StopDebugModeAndResumeUpdate();

  QPushButton* StopPushButton() const { return btnStopPush; }
  QPushButton* StartPushButton() const { return btnStartPush; }
  QPushButton* StopUpdateButton() const { return btnStopUpdate; }
  QPushButton* StartUpdateButton() const { return btnStartUpdate; }
  QPushButton* CleanVisitorSessionButton() const { return btnCleanVisitorSession; }
  QPushButton* StartDebugModeButton() const { return btnStartDebugMode; }
  QPushButton* StopDebugModeButton() const { return btnStopDebugMode; }
  QLineEdit* UrlEdit() const { return edtPDTUrl; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* AddButton(const char* name, const char* caption, QRect geometry);

  Client& client_;
  QPointer<QTimer> updateTimer_;
  QPushButton* btnStopPush = nullptr;
  QPushButton* btnStartPush = nullptr;
  QPushButton* btnStopUpdate = nullptr;
  QPushButton* btnStartUpdate = nullptr;
  QPushButton* btnCleanVisitorSession = nullptr;
  QLineEdit* edtPDTUrl = nullptr;
  QPushButton* btnStartDebugMode = nullptr;
  QPushButton* btnStopDebugMode = nullptr;
};

}  // namespace velquor
