#pragma once
// The login dialog: site ID and operator number in one box ("site:operator"), the password, and the two
// remembered-login check boxes. It starts the login through the Client and learns the outcome from its
// events.
#include <QDialog>
#include <functional>
#include <string>

#include "session/client.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace velquor {

class TConfigForm;

class TLoginForm : public QDialog, public ClientObserver {
  Q_OBJECT
 public:
  // Shows the settings dialog modally; tests answer it without a modal loop.
  using ConfigRunner = std::function<void(TConfigForm& form)>;

  explicit TLoginForm(Client& client, QWidget* owner = nullptr);
  ~TLoginForm() override;

  // Puts a remembered login into the boxes.
  void Fill(const std::string& site, const std::string& oplogin, const std::string& password);
  void StartLogin(const std::string& site, const std::string& oplogin, const std::string& password);

  void OnLoginServer(const LoginServerEvent& event) override;
  void OnLoginServerFailed(const LoginServerFailedEvent& event) override;
  void OnLogin(const LoginEvent& event) override;
  void OnLoginFailed(const LoginFailedEvent& event) override;

  bool LoggingIn() const { return loggingIn_; }
  // The three outcomes start-up reads once the dialog has closed.
  bool LoggedIn() const { return loggedIn_; }
  bool ShowAgain() const { return showAgain_; }
  bool Closed() const { return closed_; }
  const std::string& Site() const { return site_; }
  const std::string& Operator() const { return oplogin_; }

  void SetConfigRunner(ConfigRunner runner) { configRunner_ = std::move(runner); }

  // Controls, named as on the form.
  QLabel* imgLogo;
  QLabel* lblver;
  QLabel* lbl9;
  QLineEdit* edt_user;
  QLabel* lbl16;
  QLineEdit* edt_pass;
  QCheckBox* chk_rememberpass;
  QCheckBox* chk_autologin;
  QLabel* lbl_getpassword;
  QLabel* lbl_reg;
  QLabel* lbl_help;
  QPushButton* btnNetConfig;
  QPushButton* btn_login;
  QPushButton* btn_close;
  QLabel* lbl_status;
  QTimer* tmrClose;

 public slots:
  void btn_loginClick();
  void btn_closeClick();
  void btnNetConfigClick();
  void lbl_getpasswordClick();
  void lbl_helpClick();
  void lbl_regClick();
  void chk_rememberpassClick();
  void chk_autologinClick();
  void tmrCloseTimer();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void SetControlsEnabled(bool enabled);
  void RestoreControls(bool focus);
  void Fail(const QString& text);
  // The discovery or the login got no reply.
  void FailWithoutReply(NetDetail detail);
  void FailAtProxy(NetDetail detail);
  void StoreLogin();

  Client& client_;
  std::string site_;
  std::string oplogin_;
  bool loggingIn_ = false;
  bool loggedIn_ = false;
  bool showAgain_ = false;
  bool closed_ = false;
  ConfigRunner configRunner_;
};

}  // namespace velquor
