#include "ui/app/config_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/app_config.h"
#include "platform/hot_keys.h"
#include "platform/sound_player.h"
#include "ui/app/hot_key_edit.h"
#include "ui/app/keyboard_access.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_resources.h"

namespace velquor {
namespace {

// Captions are narrow literals holding Chinese text, so they have to be decoded as UTF-8
// explicitly; Latin-1 decoding would garble them.
QString U(const char* text) {
  return QString::fromUtf8(text);
}

// Returns the pointer it was given with its concrete type, so a widget can be created, named and
// assigned to its member in one expression. Names go through Latin-1 and should therefore stay
// ASCII.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The box has no parent yet. It gets one, and with it an owner, when the caller puts it into a
// layout that belongs to a widget; a box left out of every layout would leak.
QCheckBox* Check(const char* name, const char* caption, const char* hint = nullptr) {
  auto* box = Named(new QCheckBox(U(caption)), name);
  if (hint) box->setToolTip(U(hint));
  return box;
}

// A page: its banner line on top, then its groups.
QWidget* MakePage(const char* banner, QVBoxLayout** body) {
  // The page is parentless until addTab hands it to the tab widget. Its layout is installed at
  // once, so the banner and the groups added later through `body` become children of the page.
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(U(banner));
  label->setStyleSheet(QStringLiteral("font-weight: bold; padding: 4px 0;"));
  layout->addWidget(label);
  *body = layout;
  return page;
}

// The group comes without a layout; each builder creates one with the group as its parent.
QGroupBox* Group(const char* caption) {
  return new QGroupBox(U(caption));
}

// Alt adds 32768 to the key code: 32881 = 32768 + 113 is Alt with F2, and 32858 = 32768 + 90 is
// Alt with Z. These are the numbers THotKeyEdit takes in SetValue and the configuration stores.
constexpr int kDefaultHotKeyNewMsg = 32881;  // Alt+F2
constexpr int kDefaultHotKeyFAQ = 113;       // F2
constexpr int kDefaultKeyNextChat = 32858;   // Alt+Z

}  // namespace

TConfigForm::TConfigForm(QWidget* owner) : QDialog(owner) {
  InitUiResources();
  setObjectName(QStringLiteral("ConfigForm"));
  setWindowTitle(U("系统设置"));
  // A top-level window of its own, with its own task-bar entry, still centred on its owner.
  setWindowFlag(Qt::Window, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  pages = Named(new QTabWidget, "pcConfig");
  pages->addTab(BuildGeneralPage(), U("常规"));
  pages->addTab(BuildChatPage(), U("对话"));
  pages->addTab(BuildNetworkPage(), U("网络"));
  pages->addTab(BuildNotifyPage(), U("提醒"));
  pages->addTab(BuildHotKeyPage(), U("热键"));
  pages->addTab(BuildViewPage(), U("外观"));

  btnOk = Named(new QPushButton(U("确定")), "btnOk");
  btnCancel = Named(new QPushButton(U("取消")), "btnCancel");
  btnApply = Named(new QPushButton(U("应用")), "btnApply");
  btnOk->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnApply);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages);
  layout->addLayout(buttons);

  connect(btnOk, &QPushButton::clicked, this, &TConfigForm::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TConfigForm::btnCancelClick);
  connect(btnApply, &QPushButton::clicked, this, &TConfigForm::btnApplyClick);
  connect(btnDefaultHotKey, &QPushButton::clicked, this, &TConfigForm::btnDefaultHotKeyClick);
  connect(chkRememberPass, &QCheckBox::clicked, this, &TConfigForm::chkRememberPassClick);
  connect(chkAutoLogin, &QCheckBox::clicked, this, &TConfigForm::chkAutoLoginClick);
  connect(chkProxy, &QCheckBox::clicked, this, &TConfigForm::chkProxyClick);

  fileChooser_ = [](QWidget* owner, const QString& filter) {
    return QFileDialog::getOpenFileName(owner, QString(), QString(), filter);
  };

  hkHotKeyFAQ->SetValue(kDefaultHotKeyFAQ);
  GetHotKeys().SetStatusListener([form = QPointer<TConfigForm>(this)] {
    if (form) form->ShowHotKeyStatus();
  });
  ShowHotKeyStatus();
  NameControlsForReaders(this);
}

// Takes the listener back so that the hot-key object keeps no callback belonging to a destroyed
// form.
TConfigForm::~TConfigForm() {
  GetHotKeys().SetStatusListener({});
}

// Asks for the state of both global keys again and rewrites both labels, so it can be called at
// any time after the pages are built. The labels must already sit on their page: a parentless
// label made visible would open as a window of its own.
void TConfigForm::ShowHotKeyStatus() {
  const HotKeys& hotKeys = GetHotKeys();
  // The strings are the names under which HotKeys looks up a key, so they must agree with the
  // names used there.
  for (auto [label, name] :
       {std::pair{lblHotKeyNewMsgState, "HotKeyNewMsg"}, std::pair{lblHotKeyFAQState, "HotKeyFAQ"}}) {
    HotKeys::Status status = hotKeys.KeyStatus(name);
    QString text;
    switch (status.state) {
      // A key handled locally needs no remark: the text stays empty and the label is hidden below.
      case HotKeys::State::Local:
        break;
      case HotKeys::State::Waiting:
        text = U("等待桌面答复");
        break;
      case HotKeys::State::Bound:
        // The desktop may bind a key without telling which trigger it chose. With the trigger
        // "Alt+F2" the label reads "桌面已绑定：Alt+F2", without one just "桌面已绑定".
        text = status.trigger.empty() ? U("桌面已绑定") : U("桌面已绑定：") + Q(status.trigger);
        break;
      case HotKeys::State::Refused:
        text = U("桌面拒绝了此热键");
        break;
      case HotKeys::State::NotOffered:
        text = U("此桌面不提供全局热键");
        break;
    }
    label->setText(text);
    label->setVisible(!text.isEmpty());
  }
}

QWidget* TConfigForm::BuildGeneralPage() {
  QVBoxLayout* body;
  QWidget* page = MakePage("您可以设置启动登录等常规属性", &body);
  auto* start = Group("启动和登录");
  auto* startLayout = new QVBoxLayout(start);
  chkAutoStart = Check("chkAutoStart", "开机时自动启动");
  chkRememberPass = Check("chkRememberPass", "为我记住密码");
  chkAutoLogin = Check("chkAutoLogin", "启动时自动登录");
  chkHideLogin = Check("chkHideLogin", "登录后状态为离开", "不会自动接入对话");
  for (QWidget* w : {chkAutoStart, chkRememberPass, chkAutoLogin, chkHideLogin}) startLayout->addWidget(w);
  auto* main = Group("主界面");
  auto* mainLayout = new QVBoxLayout(main);
  chkHideMainForm = Check("chkHideMainForm", "登录后隐藏主窗口");
  // Hiding it explicitly keeps it hidden when the page is shown. It still has a Flag binding, so
  // its setting is loaded and written back with the others.
  chkHideMainForm->setVisible(false);
  chkFaqStand = Check("chkFaqStand", "登录后独立快捷回复(支持淘宝旺旺和QQ等网聊软件)");
  mainLayout->addWidget(chkHideMainForm);
  mainLayout->addWidget(chkFaqStand);
  body->addWidget(start);
  body->addWidget(main);
  body->addStretch(1);
  return page;
}

QWidget* TConfigForm::BuildChatPage() {
  QVBoxLayout* body;
  QWidget* page = MakePage("您可以设置与访客对话时的相关参数", &body);
  auto* group = Group("对话设置");
  auto* layout = new QVBoxLayout(group);
  chkPopupChatForm = Check("chkPopupChatForm", "当有访客对话时自动弹出主窗口");
  chkEndChatConfirm = Check("chkEndChatConfirm", "我主动结束对话时需要确认");
  chkFocusToChatMeGroup = Check("chkFocusToChatMeGroup", "托盘消息点击后进入[我的当前对话]组");
  chkNextChatFocus = Check("chkNextChatFocus", "手动接受下一个对话时切换到该对话");
  // Hidden, but unlike the auto-away controls below it is still stored, so the widget must exist
  // and be loaded.
  chkNextChatFocus->setVisible(false);
  for (QWidget* w : {chkPopupChatForm, chkEndChatConfirm, chkFocusToChatMeGroup, chkNextChatFocus})
    layout->addWidget(w);
  // Auto-away is retired: its controls still load but stay hidden and are never stored.
  chkAutoAway = Check("chkAutoAway", "不使用电脑");
  cbbAutoAwayTime = Named(new QComboBox, "cbbAutoAwayTime");
  // Editable so that LoadValues can show a number that is not in the list, such as 7.
  cbbAutoAwayTime->setEditable(true);
  for (const char* minutes : {"1", "3", "5", "10", "15", "30", "60", "120"})
    cbbAutoAwayTime->addItem(U(minutes));
  chkAutoAway->setVisible(false);
  cbbAutoAwayTime->setVisible(false);
  auto* away = new QHBoxLayout;
  away->addWidget(chkAutoAway);
  away->addWidget(cbbAutoAwayTime);
  away->addStretch(1);
  layout->addLayout(away);
  body->addWidget(group);
  body->addStretch(1);
  return page;
}

// The five edit boxes are usable only while the proxy box is checked; UpdateProxyBoxes keeps them
// in step after a load and after a click.
QWidget* TConfigForm::BuildNetworkPage() {
  QVBoxLayout* body;
  QWidget* page = MakePage("您可以通过http代理服务器连接网络", &body);
  auto* group = Group("代理设置");
  auto* grid = new QGridLayout(group);
  chkProxy = Check("chkProxy", "启用http代理");
  grid->addWidget(chkProxy, 0, 0, 1, 4);
  edtProxyServer = Named(new QLineEdit, "edtProxyServer");
  edtProxyPort = Named(new QLineEdit, "edtProxyPort");
  edtProxyUser = Named(new QLineEdit, "edtProxyUser");
  edtProxyPass = Named(new QLineEdit, "edtProxyPass");
  // Masks the password on screen only; its protection in the configuration comes from the Secret
  // binding.
  edtProxyPass->setEchoMode(QLineEdit::Password);
  edtProxyDomain = Named(new QLineEdit, "edtProxyDomain");
  grid->addWidget(new QLabel(U("服务器:")), 1, 0);
  grid->addWidget(edtProxyServer, 1, 1);
  grid->addWidget(new QLabel(U("端口:")), 1, 2);
  grid->addWidget(edtProxyPort, 1, 3);
  grid->addWidget(new QLabel(U("用户名:")), 2, 0);
  grid->addWidget(edtProxyUser, 2, 1);
  grid->addWidget(new QLabel(U("密码:")), 2, 2);
  grid->addWidget(edtProxyPass, 2, 3);
  grid->addWidget(new QLabel(U("域:")), 3, 0);
  grid->addWidget(edtProxyDomain, 3, 1);
  chkProxy->setToolTip(U("选中后，登录、对话消息、网页和自动升级都经由下面的http代理服务器连接"));
  edtProxyServer->setToolTip(U("代理服务器的主机名或IP地址"));
  edtProxyPort->setToolTip(U("代理服务器的端口，例如 3128 或 8080"));
  edtProxyUser->setToolTip(U("代理服务器要求验证时使用的用户名；不需要验证时留空"));
  edtProxyPass->setToolTip(U("代理服务器要求验证时使用的密码，加密保存"));
  edtProxyDomain->setToolTip(U("NTLM验证使用的Windows域，其他验证方式留空"));
  auto* note =
      Named(new QLabel(U("用户名和密码在代理服务器要求验证时使用（Basic、Digest或NTLM，由代理服务器决定），"
                         "域只用于NTLM验证。未填用户名时不回应代理服务器的验证要求。")),
            "lblProxyNote");
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  grid->addWidget(note, 4, 0, 1, 4);
  body->addWidget(group);
  body->addStretch(1);
  return page;
}

// Builds one row and derives four object names from `name`: "NewMsg" gives chkSoundNewMsg,
// edtSoundNewMsg, btnPlayNewMsg and btnBrowseNewMsg. The check box and the edit box go back
// through the out parameters because Bindings needs them as members; the two buttons are kept in
// the SoundRow. `builtIn` is stored as a bare pointer, so it must outlive the form, as a string
// literal does.
void TConfigForm::AddSoundRow(QGridLayout* grid, int row, const char* caption, const char* name,
                              const char* hint, QCheckBox** check, QLineEdit** edit, const char* builtIn) {
  QByteArray checkName = QByteArray("chkSound") + name;
  QByteArray editName = QByteArray("edtSound") + name;
  *check = Check(checkName.constData(), caption, hint);
  *edit = Named(new QLineEdit, editName.constData());
  auto* play = Named(new QPushButton(U("播放")), (QByteArray("btnPlay") + name).constData());
  auto* browse = Named(new QPushButton(U("浏览...")), (QByteArray("btnBrowse") + name).constData());
  grid->addWidget(*check, row, 0);
  grid->addWidget(*edit, row, 1);
  grid->addWidget(play, row, 2);
  grid->addWidget(browse, row, 3);
  SoundRow sound{*check, *edit, play, browse, builtIn};
  soundRows_.push_back(sound);
  // Both lambdas capture the row by value. A reference into soundRows_ would dangle as soon as a
  // later push_back moved the vector's storage.
  connect(play, &QPushButton::clicked, this, [this, sound] { PlaySound(sound); });
  connect(browse, &QPushButton::clicked, this, [this, sound] { BrowseSound(sound); });
}

QWidget* TConfigForm::BuildNotifyPage() {
  QVBoxLayout* body;
  QWidget* page = MakePage("您可以开启不同类型的声音提示和消息冒泡提醒", &body);
  auto* sounds = Group("声音提示设置");
  auto* grid = new QGridLayout(sounds);
  const char* otherHint = "访客与其他客服的对话提醒我";
  AddSoundRow(grid, 0, "访客进入", "NewVisitor", nullptr, &chkSoundNewVisitor, &edtSoundNewVisitor,
              "WAVE_VISIT");
  AddSoundRow(grid, 1, "与我对话", "NewCall", nullptr, &chkSoundNewCall, &edtSoundNewCall, "WAVE_CALL");
  AddSoundRow(grid, 2, "其他对话", "NewCallOther", otherHint, &chkSoundNewCallOther, &edtSoundNewCallOther,
              "WAVE_CALL");
  AddSoundRow(grid, 3, "对话消息", "NewMsg", nullptr, &chkSoundNewMsg, &edtSoundNewMsg, "WAVE_MSG");
  // No built-in sound is given, so PlaySound and BrowseSound return at once for this row.
  AddSoundRow(grid, 4, "系统消息", "Sysinfo", nullptr, &chkSoundSysinfo, &edtSoundSysinfo, nullptr);
  // Relies on the system-message row being the last one added. A new row added in between would be
  // hidden in its place.
  const SoundRow& sysinfo = soundRows_.back();
  // The row's members have different widget types, so the casts give the braced list the single
  // element type it needs. The hidden check box and edit box are still bound, which carries their
  // stored values through a save.
  for (QWidget* w : {static_cast<QWidget*>(sysinfo.check), static_cast<QWidget*>(sysinfo.edit),
                     static_cast<QWidget*>(sysinfo.play), static_cast<QWidget*>(sysinfo.browse)})
    w->setVisible(false);

  auto* popups = Group("消息冒泡提醒");
  auto* popupLayout = new QGridLayout(popups);
  chkPopupNewVisitor = Check("chkPopupNewVisitor", "访客进入");
  chkPopupNewCall = Check("chkPopupNewCall", "与我对话");
  chkPopupNewCallOther = Check("chkPopupNewCallOther", "其他对话", otherHint);
  chkPopupNewMsg = Check("chkPopupNewMsg", "对话消息");
  chkPopupSysinfo = Check("chkPopupSysinfo", "系统消息");
  chkPopupSysinfo->setVisible(false);
  chkPopupNewVisitorNoChina = Check("chkPopupNewVisitorNoChina", "国内访客进入不提醒");
  popupLayout->addWidget(chkPopupNewVisitor, 0, 0);
  popupLayout->addWidget(chkPopupNewCall, 0, 1);
  popupLayout->addWidget(chkPopupNewCallOther, 0, 2);
  popupLayout->addWidget(chkPopupNewMsg, 1, 0);
  popupLayout->addWidget(chkPopupSysinfo, 1, 1);
  popupLayout->addWidget(chkPopupNewVisitorNoChina, 2, 0, 1, 3);
  body->addWidget(sounds);
  body->addWidget(popups);
  body->addStretch(1);
  return page;
}

// Lays out the key boxes with a state label beside each of the two global keys. ShowHotKeyStatus
// fills those labels later, and hides one that has nothing to say.
QWidget* TConfigForm::BuildHotKeyPage() {
  QVBoxLayout* body;
  QWidget* page = MakePage("您可以通过快捷键加快操作速度", &body);
  auto* global = Group("全局热键");
  auto* grid = new QGridLayout(global);
  hkHotKeyNewMsg = Named(new THotKeyEdit, "hkHotKeyNewMsg");
  hkHotKeyFAQ = Named(new THotKeyEdit, "hkHotKeyFAQ");
  hkHotKeyFAQ->setToolTip(U("当快捷回复独立出来时，可按F2键立即显示"));
  hkKeyNextChat = Named(new THotKeyEdit, "hkKeyNextChat");
  auto* faqLabel = new QLabel(U("显示快捷回复"));
  faqLabel->setToolTip(hkHotKeyFAQ->toolTip());
  auto* nextLabel = new QLabel(U("切换到下一个对话"));
  grid->addWidget(new QLabel(U("提取新消息")), 0, 0);
  grid->addWidget(hkHotKeyNewMsg, 0, 1);
  grid->addWidget(faqLabel, 1, 0);
  grid->addWidget(hkHotKeyFAQ, 1, 1);
  // The trigger text comes from the desktop: plain text only.
  lblHotKeyNewMsgState = Named(new QLabel, "lblHotKeyNewMsgState");
  lblHotKeyFAQState = Named(new QLabel, "lblHotKeyFAQState");
  for (QLabel* state : {lblHotKeyNewMsgState, lblHotKeyFAQState}) state->setTextFormat(Qt::PlainText);
  grid->addWidget(lblHotKeyNewMsgState, 0, 2);
  grid->addWidget(lblHotKeyFAQState, 1, 2);
  grid->addWidget(nextLabel, 2, 0);
  grid->addWidget(hkKeyNextChat, 2, 1);
  // The next-chat key is hidden but still loaded and stored, and restoring the defaults sets it
  // too.
  nextLabel->setVisible(false);
  hkKeyNextChat->setVisible(false);
  grid->addWidget(new QLabel(U("*选中后直接按键盘进行设置")), 3, 0, 1, 2);

  auto* accel = Group("加速键");
  auto* accelLayout = new QHBoxLayout(accel);
  rbHotKeySendMsg = Named(new QRadioButton(U("Enter")), "rbHotKeySendMsg");
  rbHotKeySendMsg2 = Named(new QRadioButton(U("Ctrl + Enter")), "rbHotKeySendMsg2");
  // The group makes the two buttons exclude each other, so a single stored flag is enough for the
  // pair. It is owned by the accelerator box.
  auto* sendKeys = new QButtonGroup(accel);
  sendKeys->addButton(rbHotKeySendMsg);
  sendKeys->addButton(rbHotKeySendMsg2);
  accelLayout->addWidget(new QLabel(U("发送快捷键")));
  accelLayout->addWidget(rbHotKeySendMsg);
  accelLayout->addWidget(rbHotKeySendMsg2);
  accelLayout->addStretch(1);

  btnDefaultHotKey = Named(new QPushButton(U("恢复默认热键")), "btnDefaultHotKey");
  auto* defaults = new QHBoxLayout;
  defaults->addStretch(1);
  defaults->addWidget(btnDefaultHotKey);
  body->addWidget(global);
  body->addWidget(accel);
  body->addLayout(defaults);
  body->addStretch(1);
  return page;
}

QWidget* TConfigForm::BuildViewPage() {
  QVBoxLayout* body;
  QWidget* page = MakePage("您可以将字体调大调小", &body);
  auto* group = Group("字体设置");
  auto* layout = new QVBoxLayout(group);
  cbbFontSize = Named(new QComboBox, "cbbFontSize");
  // The position in this list is what gets stored: 0 for the small font, 1 for the medium, 2 for
  // the large. Reordering the items would change the meaning of settings already saved.
  cbbFontSize->addItems({U("较小字体"), U("中等字体"), U("较大字体")});
  auto* note = new QLabel(U("（长时间和客户交流时，可将字体调大，能有效降低眼部疲劳）"));
  note->setWordWrap(true);
  layout->addWidget(cbbFontSize);
  layout->addWidget(note);
  body->addWidget(group);
  body->addStretch(1);
  return page;
}

// Every setting the form shows, in the order it is read and written. Loading before storing keeps the
// Remember-password / Auto-login pair consistent, as their click handlers expect.
std::vector<TConfigForm::Binding> TConfigForm::Bindings() {
  // The kind must fit the real class of the widget, because loading and storing use unchecked
  // static_casts chosen by it. The table copies the member pointers, so it can be built only after
  // the pages. A new setting needs one row here; a new kind also needs a case in both LoadValues
  // and StoreValues. rbHotKeySendMsg2 has no row, as the EnterSends case handles both radio
  // buttons.
  return {
      {chkAutoStart, keys::kAutoStart, Binding::Flag},
      {chkRememberPass, keys::kRememberPass, Binding::Flag},
      {chkAutoLogin, keys::kAutoLogin, Binding::Flag},
      {chkHideLogin, keys::kHideLogin, Binding::Flag},
      {chkHideMainForm, keys::kHideMainForm, Binding::Flag},
      {chkFaqStand, keys::kFaqStand, Binding::Flag},
      {chkPopupChatForm, keys::kPopupChatForm, Binding::Flag},
      {chkEndChatConfirm, keys::kEndChatConfirm, Binding::Flag},
      {chkFocusToChatMeGroup, keys::kFocusToChatMeGroup, Binding::Flag},
      {chkNextChatFocus, keys::kNextChatFocus, Binding::Flag},
      // Auto-away has no controls on show: its values are read for the hidden boxes, never written back.
      {chkAutoAway, keys::kAutoAway, Binding::ShownFlag},
      {cbbAutoAwayTime, keys::kAutoAwayTime, Binding::ShownNumber},
      {chkProxy, keys::kProxy, Binding::Flag},
      {edtProxyServer, keys::kProxyServer, Binding::Text},
      {edtProxyPort, keys::kProxyPort, Binding::Text},
      {edtProxyUser, keys::kProxyUser, Binding::Text},
      {edtProxyPass, keys::kProxyPass, Binding::Secret},
      {edtProxyDomain, keys::kProxyDomain, Binding::Text},
      {chkSoundNewVisitor, keys::kSoundNewVisitor, Binding::Flag},
      {edtSoundNewVisitor, keys::kSoundNewVisitorWav, Binding::Text},
      {chkSoundNewCall, keys::kSoundNewCall, Binding::Flag},
      {edtSoundNewCall, keys::kSoundNewCallWav, Binding::Text},
      {chkSoundNewCallOther, keys::kSoundNewCallOther, Binding::Flag},
      {edtSoundNewCallOther, keys::kSoundNewCallOtherWav, Binding::Text},
      {chkSoundNewMsg, keys::kSoundNewMsg, Binding::Flag},
      {edtSoundNewMsg, keys::kSoundNewMsgWav, Binding::Text},
      {chkSoundSysinfo, keys::kSoundSysinfo, Binding::Flag},
      {edtSoundSysinfo, keys::kSoundSysinfoWav, Binding::Text},
      {chkPopupNewVisitor, keys::kPopupNewVisitor, Binding::Flag},
      {chkPopupNewCall, keys::kPopupNewCall, Binding::Flag},
      {chkPopupNewCallOther, keys::kPopupNewCallOther, Binding::Flag},
      {chkPopupNewMsg, keys::kPopupNewMsg, Binding::Flag},
      {chkPopupSysinfo, keys::kPopupSysinfo, Binding::Flag},
      {chkPopupNewVisitorNoChina, keys::kPopupNewVisitorNoChina, Binding::Flag},
      {hkHotKeyNewMsg, keys::kHotKeyNewMsg, Binding::HotKey},
      {hkHotKeyFAQ, keys::kHotKeyFAQ, Binding::HotKey},
      {hkKeyNextChat, keys::kKeyNextChat, Binding::HotKey},
      {rbHotKeySendMsg, keys::kHotKeySendMsg, Binding::EnterSends},
      {cbbFontSize, keys::kFontSize, Binding::Index},
  };
}

// Overwrites whatever the widgets hold, so calling it again discards edits that were not stored.
void TConfigForm::LoadValues() {
  TFileConfig& config = GetAppConfig();
  for (const Binding& b : Bindings()) {
    switch (b.kind) {
      case Binding::Flag:
      case Binding::ShownFlag:
        // A value other than 0 counts as checked, and a later store writes it back as 1: a stored
        // 5 becomes 1.
        static_cast<QCheckBox*>(b.widget)->setChecked(config.GetInt(b.key) != 0);
        break;
      case Binding::Text:
        static_cast<QLineEdit*>(b.widget)->setText(Q(config.GetString(b.key)));
        break;
      case Binding::Secret:
        static_cast<QLineEdit*>(b.widget)->setText(Q(GetProtectedValue(config, b.key)));
        break;
      case Binding::ShownNumber:
        // Sets the text instead of selecting an item, so a number missing from the list is shown
        // as well.
        static_cast<QComboBox*>(b.widget)->setEditText(QString::number(config.GetInt(b.key)));
        break;
      case Binding::HotKey:
        static_cast<THotKeyEdit*>(b.widget)->SetValue(config.GetInt(b.key));
        break;
      case Binding::EnterSends: {
        // 1 selects Enter and 0 selects Ctrl+Enter. Both buttons are set so that one of them is on
        // whatever their state was before.
        bool enterSends = config.GetInt(b.key) != 0;
        rbHotKeySendMsg->setChecked(enterSends);
        rbHotKeySendMsg2->setChecked(!enterSends);
        break;
      }
      case Binding::Index:
        static_cast<QComboBox*>(b.widget)->setCurrentIndex(config.GetInt(b.key));
        break;
    }
  }
  // setChecked emits no clicked signal, so chkProxyClick did not run and the edit boxes have to be
  // brought in line here.
  UpdateProxyBoxes();
}

// Writes the bindings of all pages, including hidden tabs and disabled boxes. Switching the proxy
// off therefore keeps its server, user and password for the next time.
void TConfigForm::StoreValues() {
  TFileConfig& config = GetAppConfig();
  for (const Binding& b : Bindings()) {
    switch (b.kind) {
      case Binding::Flag:
        config.SetInt(b.key, static_cast<QCheckBox*>(b.widget)->isChecked() ? 1 : 0);
        break;
      case Binding::Text:
        config.SetString(b.key, S(static_cast<QLineEdit*>(b.widget)->text()));
        break;
      case Binding::Secret:
        SetProtectedValue(config, b.key, S(static_cast<QLineEdit*>(b.widget)->text()));
        break;
      case Binding::HotKey:
        config.SetInt(b.key, static_cast<THotKeyEdit*>(b.widget)->Value());
        break;
      case Binding::EnterSends:
        // Reading one button is enough, since the other is its opposite.
        config.SetInt(b.key, rbHotKeySendMsg->isChecked() ? 1 : 0);
        break;
      case Binding::Index:
        config.SetInt(b.key, static_cast<QComboBox*>(b.widget)->currentIndex());
        break;
      // Listed explicitly although nothing happens: these kinds are read-only, and the
      // configuration keeps the values it had.
      case Binding::ShownFlag:
      case Binding::ShownNumber:
        break;
    }
  }
  // One save after the loop covers all the values set above.
  config.Save();
  // Takes no argument, so it has to come after the auto-start choice has been put into the
  // configuration.
  ApplyAutoStart();
}

// Hides the other tabs without removing them, so their controls still exist and StoreValues still
// writes them. LoadValues is needed here too, even though only the proxy settings can be edited.
// Nothing in the form makes the tabs visible again.
void TConfigForm::ShowNetworkPageOnly() {
  for (int i = 0; i < pages->count(); ++i) pages->setTabVisible(i, i == PageNetwork);
  pages->setCurrentIndex(PageNetwork);
}

// Stores first, then closes, so the callback runs with the new settings in place and the dialog
// off the screen. OK and Cancel both end in close(), so the dialog's result code does not tell
// them apart; the callback does.
void TConfigForm::btnOkClick() {
  StoreValues();
  close();
  if (onApplied_) onApplied_();
}

// Same as OK but the dialog stays open, so the callback can run several times for one form.
void TConfigForm::btnApplyClick() {
  StoreValues();
  if (onApplied_) onApplied_();
}

// Nothing is written and no callback runs. The edits remain in the widgets, so a form that is
// shown again needs LoadValues first.
void TConfigForm::btnCancelClick() {
  close();
}

// Changes only the widgets; the defaults take effect once OK or Apply stores them, and Cancel
// still drops them. Checking the Enter button clears the Ctrl+Enter one through their button
// group.
void TConfigForm::btnDefaultHotKeyClick() {
  hkHotKeyNewMsg->SetValue(kDefaultHotKeyNewMsg);
  hkHotKeyFAQ->SetValue(kDefaultHotKeyFAQ);
  hkKeyNextChat->SetValue(kDefaultKeyNextChat);
  rbHotKeySendMsg->setChecked(true);
}

// Together with chkAutoLoginClick this keeps one rule: automatic login is never on without a
// remembered password. Clearing this box clears automatic login; checking it leaves automatic
// login alone.
void TConfigForm::chkRememberPassClick() {
  if (!chkRememberPass->isChecked()) chkAutoLogin->setChecked(false);
}

// The other half of the rule: turning automatic login on turns remembering on, while turning it
// off leaves the password remembered.
void TConfigForm::chkAutoLoginClick() {
  if (chkAutoLogin->isChecked()) chkRememberPass->setChecked(true);
}

void TConfigForm::chkProxyClick() {
  UpdateProxyBoxes();
}

// Disabling a box keeps its text, so unchecking and rechecking the proxy loses nothing.
void TConfigForm::UpdateProxyBoxes() {
  bool on = chkProxy->isChecked();
  for (QLineEdit* edit : {edtProxyServer, edtProxyPort, edtProxyUser, edtProxyPass, edtProxyDomain})
    edit->setEnabled(on);
}

// Plays what the edit box says now, stored or not, so a sound can be tried before it is applied.
// The row's check box plays no part. An empty box means the built-in sound, such as WAVE_MSG for
// chat messages.
void TConfigForm::PlaySound(const SoundRow& row) {
  if (!row.builtIn) return;
  QString file = row.edit->text();
  if (!file.isEmpty()) {
    GetSoundPlayer().PlayFile(S(file));
  } else {
    GetSoundPlayer().PlayBuiltIn(row.builtIn);
  }
}

// A cancelled choice returns an empty text and leaves the box as it was. A chosen path only fills
// the box; to go back to the built-in sound the operator clears it by hand.
void TConfigForm::BrowseSound(const SoundRow& row) {
  if (!row.builtIn || !fileChooser_) return;
  QString file = fileChooser_(this, QStringLiteral("*.wav (*.wav)"));
  if (!file.isEmpty()) row.edit->setText(file);
}

}  // namespace velquor
