#include "ui/app/login_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <charconv>

#include "app/app_config.h"
#include "app/code_page.h"
#include "app/log.h"
#include "app/text_utils.h"
#include "ui/app/config_form.h"
#include "ui/app/engine_warm_up.h"
#include "ui/app/external_url.h"
#include "ui/app/keyboard_access.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"

namespace velquor {
namespace {

QString U(const char* text) {
  return QString::fromUtf8(text);
}
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The "#" target is a dummy: a click only emits linkActivated, and the connected slot decides what
// opens.
QLabel* Link(const char* name, const char* caption) {
  auto* label = Named(new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(U(caption))), name);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return label;
}

// The banner across the top of the dialog.
QPixmap Banner() {
  // Drawn at the screen's own resolution, so that a scaled screen shows sharp letters.
  const qreal ratio = qApp->devicePixelRatio();
  const QRect area(0, 0, 360, 72);
  // The pixmap is sized in physical pixels but painted in logical ones: at ratio 2 it is 720 x
  // 144, while the drawing still uses 360 x 72.
  QPixmap pixmap(area.size() * ratio);
  pixmap.setDevicePixelRatio(ratio);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 360, 72);
  gradient.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
  gradient.setColorAt(1, QColor(0x4f, 0x9d, 0xe0));
  painter.fillRect(area, gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(16);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(area.adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, Q(ProductName()));
  return pixmap;
}

}  // namespace

TLoginForm::TLoginForm(Client& client, QWidget* owner) : QDialog(owner), client_(client) {
  setObjectName(QStringLiteral("LoginForm"));
  setWindowTitle(U("登录 ") + Q(ProductName()));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  imgLogo = Named(new QLabel, "imgLogo");
  imgLogo->setPixmap(Banner());
  lblver = Named(new QLabel(Q(ProductWord()) + QStringLiteral("-") + Q(VersionText())), "lblver");
  lbl9 = Named(new QLabel(U("用户名：")), "lbl9");
  edt_user = Named(new QLineEdit, "edt_user");
  edt_user->setPlaceholderText(U("原 网站ID:工号"));
  edt_user->setToolTip(U("原 网站ID:工号"));
  lbl16 = Named(new QLabel(U("密  码：")), "lbl16");
  edt_pass = Named(new QLineEdit, "edt_pass");
  edt_pass->setEchoMode(QLineEdit::Password);
  chk_rememberpass = Named(new QCheckBox(U("记住密码")), "chk_rememberpass");
  chk_autologin = Named(new QCheckBox(U("自动登录")), "chk_autologin");
  lbl_getpassword = Link("lbl_getpassword", "找回密码");
  lbl_reg = Link("lbl_reg", "注册新帐号");
  lbl_help = Link("lbl_help", "反馈问题");
  btnNetConfig = Named(new QPushButton(U("网络设置")), "btnNetConfig");
  btnNetConfig->setFlat(true);
  btn_login = Named(new QPushButton(U("登录")), "btn_login");
  btn_login->setDefault(true);
  btn_login->setAutoDefault(true);
  btn_close = Named(new QPushButton(U("取消")), "btn_close");
  btn_close->setAutoDefault(false);
  lbl_status = Named(new QLabel(U("登录中")), "lbl_status");
  tmrClose = new QTimer(this);
  tmrClose->setObjectName(QStringLiteral("tmrClose"));
  tmrClose->setInterval(500);
  // A coarse timer may fire a twentieth of its interval late, and the console waits for this one.
  tmrClose->setTimerType(Qt::PreciseTimer);

  auto* grid = new QGridLayout;
  grid->addWidget(lbl9, 0, 0);
  grid->addWidget(edt_user, 0, 1);
  grid->addWidget(lbl16, 1, 0);
  grid->addWidget(edt_pass, 1, 1);
  auto* checks = new QHBoxLayout;
  checks->addWidget(chk_rememberpass);
  checks->addWidget(chk_autologin);
  checks->addStretch(1);
  checks->addWidget(lbl_getpassword);
  checks->addWidget(lbl_reg);
  checks->addWidget(lbl_help);
  grid->addLayout(checks, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnNetConfig);
  buttons->addWidget(lbl_status);
  buttons->addStretch(1);
  buttons->addWidget(btn_login);
  buttons->addWidget(btn_close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(imgLogo);
  layout->addWidget(lblver, 0, Qt::AlignRight);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  lbl_reg->setVisible(false);
  lbl_help->setVisible(false);
  lbl_status->setVisible(false);

  connect(btn_login, &QPushButton::clicked, this, &TLoginForm::btn_loginClick);
  connect(btn_close, &QPushButton::clicked, this, &TLoginForm::btn_closeClick);
  connect(btnNetConfig, &QPushButton::clicked, this, &TLoginForm::btnNetConfigClick);
  connect(lbl_getpassword, &QLabel::linkActivated, this, &TLoginForm::lbl_getpasswordClick);
  connect(lbl_help, &QLabel::linkActivated, this, &TLoginForm::lbl_helpClick);
  connect(lbl_reg, &QLabel::linkActivated, this, &TLoginForm::lbl_regClick);
  connect(chk_rememberpass, &QCheckBox::clicked, this, &TLoginForm::chk_rememberpassClick);
  connect(chk_autologin, &QCheckBox::clicked, this, &TLoginForm::chk_autologinClick);
  connect(tmrClose, &QTimer::timeout, this, &TLoginForm::tmrCloseTimer);

  lbl9->setBuddy(edt_user);
  lbl16->setBuddy(edt_pass);
  NameControlsForReaders(this);

  configRunner_ = [](TConfigForm& form) { form.exec(); };
  client_.RegisterWindow(this);
}

TLoginForm::~TLoginForm() {
  client_.UnregisterWindow(this);
}

void TLoginForm::Fill(const std::string& site, const std::string& oplogin, const std::string& password) {
  // Equal names are shown once, and btn_loginClick reads them back the same way: "shop" stands for
  // shop as both site and operator, "shop:amy" for amy at shop.
  if (site != oplogin) {
    site_ = LowerAscii(site);
    oplogin_ = LowerAscii(oplogin);
    edt_user->setText(Q(site_) + QStringLiteral(":") + Q(oplogin_));
  } else {
    site_ = LowerAscii(site);
    oplogin_ = site_;
    edt_user->setText(Q(site_));
  }
  edt_pass->setText(Q(password));
}

void TLoginForm::showEvent(QShowEvent* event) {
  // loggingIn_ is not reset here: an automatic login has been started by PrepareLoginPass before
  // the dialog shows.
  loggedIn_ = false;
  showAgain_ = false;
  closed_ = false;
  TFileConfig& config = GetAppConfig();
  chk_autologin->setChecked(config.GetInt(keys::kAutoLogin) != 0);
  chk_rememberpass->setChecked(config.GetInt(keys::kRememberPass) != 0);
  // Centred on the screen: the hidden start-up window that owns the dialog has no place of its own.
  if (QScreen* screen = this->screen()) {
    // The size must be settled first, since the position is worked out from the frame.
    adjustSize();
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

void TLoginForm::btn_loginClick() {
  const QString caption = windowTitle();
  // The name needs at least 3 bytes and, below, the password 6, as GbByteLength counts them; a
  // shorter entry stops here and no login starts.
  if (GbByteLength(S(edt_user->text())) <= 2) {
    ShowMessage(this, caption, U("用户名太短"), MessageIcon::None);
    edt_user->setFocus();
    return;
  }
  if (GbByteLength(S(edt_pass->text())) <= 5) {
    ShowMessage(this, caption, U("密码太短"), MessageIcon::None);
    edt_pass->setFocus();
    return;
  }
  if (chk_autologin->isChecked()) ApplyAutoStart();
  QString name = edt_user->text();
  // A full-width colon from a Chinese input method counts as the separator too.
  name.replace(U("："), QStringLiteral(":"));
  edt_user->setText(name);
  std::string text = S(name);
  // The first colon splits: "shop:amy" gives shop and amy, "a:b:c" gives a and b:c. Without a
  // colon the text serves as both.
  std::string site = text, oplogin = text;
  if (size_t colon = text.find(':'); colon != std::string::npos) {
    site = text.substr(0, colon);
    oplogin = text.substr(colon + 1);
  }
  StartLogin(site, oplogin, S(edt_pass->text()));
}

void TLoginForm::StartLogin(const std::string& site, const std::string& oplogin,
                            const std::string& password) {
  loggingIn_ = true;
  site_ = LowerAscii(site);
  oplogin_ = LowerAscii(oplogin);
  if (edt_user->text().isEmpty()) edt_user->setText(Q(site_) + QStringLiteral(":") + Q(oplogin_));
  edt_pass->setText(Q(password));
  SetControlsEnabled(false);
  lbl_status->setVisible(true);
  Log::Info("LoginForm", "[TLoginForm::StartLogin] " + site_ + ":" + oplogin_);

  client_.SetUser(std::make_unique<User>(site_, oplogin_, password));
  client_.StartNet();
  if (GetAppConfig().GetInt(keys::kDebugServer) == 1) {
    client_.DebugUrlRequest(S(QGuiApplication::clipboard()->text()));
  }
  client_.LoginServer();
}

void TLoginForm::OnLoginServer(const LoginServerEvent& event) {
  if (!loggingIn_) return;
  if (event.ok) return;  // the Client goes on with the login request by itself
  Fail(U("登录信息有误，请重试。"));
}

void TLoginForm::OnLoginServerFailed(const LoginServerFailedEvent& event) {
  if (loggingIn_) FailWithoutReply(event.detail);
}

void TLoginForm::OnLogin(const LoginEvent& event) {
  if (!loggingIn_) return;
  if (event.ok) {
    loggedIn_ = true;
    // The console window opens only when the dialog has closed; the list is on its way by then.
    client_.RequestVisitorList();
    StoreLogin();
    tmrClose->start();
    // The web engine's first page holds the main thread for tens of milliseconds and starts its processes:
    // begun with the login it held up the reply of the first login step, while the dialog's wait to close
    // has room for it, off the path to the filled list. Queued so that this batch of packets ends first.
    QTimer::singleShot(0, this, [] { StartEngineWarmUp(); });
    return;
  }
  loggingIn_ = false;
  ShowMessage(this, windowTitle(), Q(event.message), MessageIcon::Warning);
  if (!event.url.empty()) OpenExternalUrl(QUrl(Q(event.url)));
  RestoreControls(true);
}

void TLoginForm::OnLoginFailed(const LoginFailedEvent& event) {
  if (loggingIn_) FailWithoutReply(event.detail);
}

void TLoginForm::FailWithoutReply(NetDetail detail) {
  if (detail != NetDetail::None) {
    FailAtProxy(detail);
    return;
  }
  Fail(U("登录超时，请重试。"));
}

void TLoginForm::Fail(const QString& text) {
  loggingIn_ = false;
  ShowMessage(this, windowTitle(), text, MessageIcon::Warning);
  RestoreControls(true);
}

void TLoginForm::FailAtProxy(NetDetail detail) {
  // Behind a company proxy "timeout" sends the operator looking in the wrong place: name the proxy, and
  // offer the network settings where it is fixed.
  loggingIn_ = false;
  // A detail other than ProxyAuthRefused gets the text about address and port.
  QString text = detail == NetDetail::ProxyAuthRefused
                     ? U("代理服务器拒绝了连接，请检查代理设置中的用户名和密码。")
                     : U("无法通过代理服务器连接，请检查代理设置中的服务器地址和端口。");
  bool settings = Offer(this, windowTitle(), text, MessageIcon::Warning, U("网络设置"));
  RestoreControls(true);
  // This only changes the proxy; the operator has to press the login button again.
  if (settings) btnNetConfigClick();
}

void TLoginForm::StoreLogin() {
  TFileConfig& config = GetAppConfig();
  config.SetInt(keys::kAutoLogin, chk_autologin->isChecked() ? 1 : 0);
  config.SetInt(keys::kRememberPass, chk_rememberpass->isChecked() ? 1 : 0);
  config.SetString(keys::kAutoLoginSite, site_);
  config.SetString(keys::kAutoLoginUser, oplogin_);
  // Without the check box an empty value overwrites a password remembered earlier.
  SetProtectedValue(config, keys::kAutoLoginPass, chk_rememberpass->isChecked() ? S(edt_pass->text()) : "");
  config.Save();
}

void TLoginForm::SetControlsEnabled(bool enabled) {
  // btn_close is left out, so a running login can be cancelled.
  for (QWidget* w : std::initializer_list<QWidget*>{btn_login, edt_user, edt_pass, chk_autologin,
                                                    btnNetConfig, chk_rememberpass})
    w->setEnabled(enabled);
}

void TLoginForm::RestoreControls(bool focus) {
  SetControlsEnabled(true);
  lbl_status->setVisible(false);
  if (focus) edt_user->setFocus();
}

void TLoginForm::tmrCloseTimer() {
  // The interval timer would fire again, so it is stopped to act once.
  tmrClose->stop();
  if (loggingIn_) {
    loggingIn_ = false;
    close();
  }
}

void TLoginForm::btn_closeClick() {
  if (!loggingIn_) {
    close();
    return;
  }
  // The Client is not told: whatever it reports later is ignored.
  loggingIn_ = false;
  // The answer may already have come, with tmrClose waiting to close; clearing loggedIn_ and
  // stopping the timer undo that, and the dialog stays open.
  loggedIn_ = false;
  showAgain_ = false;
  closed_ = false;
  tmrClose->stop();
  RestoreControls(false);
}

void TLoginForm::keyPressEvent(QKeyEvent* event) {
  // Escape is the cancel button, which only stops a running login.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    btn_closeClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TLoginForm::done(int result) {
  // Closing a visible QDialog goes through reject() to done(), so this one place records it.
  closed_ = true;
  QDialog::done(result);
}

void TLoginForm::chk_rememberpassClick() {
  // Automatic login needs the stored password, so the two boxes are kept consistent: clearing this
  // one clears the other, and chk_autologinClick does the reverse. Both slots listen to clicked,
  // which setChecked does not emit, so they do not trigger each other.
  if (!chk_rememberpass->isChecked()) chk_autologin->setChecked(false);
}

void TLoginForm::chk_autologinClick() {
  if (chk_autologin->isChecked()) chk_rememberpass->setChecked(true);
}

void TLoginForm::btnNetConfigClick() {
  {
    // The block destroys the form before the settings are read back.
    TConfigForm form(this);
    form.LoadValues();
    form.ShowNetworkPageOnly();
    configRunner_(form);
  }
  TFileConfig& config = GetAppConfig();
  if (config.GetInt(keys::kProxy) == 0) {
    client_.ClearProxy();
    return;
  }
  bool portValid = false;
  ProxySettings proxy = ProxySettingsFromConfig(config, &portValid);
  if (!portValid) {
    // The dialog stores the port as typed; a port that is not a number cannot be used.
    Log::Warning("LoginForm", "[TLoginForm::btnNetConfigClick] proxy port is not a number: " +
                                  config.GetString(keys::kProxyPort));
    // The Client is not told, so the proxy it used before stays in force.
    return;
  }
  client_.SetProxy(proxy);
}

void TLoginForm::lbl_getpasswordClick() {
  OpenExternalUrl(QUrl(Q(client_.ServerUrl() + "/reg/getpassword.php")));
}

void TLoginForm::lbl_helpClick() {
  OpenExternalUrl(QUrl(Q(MakerUrl())));
}

void TLoginForm::lbl_regClick() {
  // close() also sets closed_, so AfterLoginDialog has to see this flag first; the dialog is then
  // shown again.
  showAgain_ = true;
  close();
}

}  // namespace velquor
