#pragma once
// The settings dialog "系统设置": six pages of check boxes, edit boxes, hot-key boxes and lists, each showing
// and storing one key of the application settings.
#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QGridLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace velquor {

class THotKeyEdit;

class TConfigForm : public QDialog {
  Q_OBJECT
 public:
  // Picks a file for a sound row; an empty text means the operator chose none.
  using FileChooser = std::function<QString(QWidget* owner, const QString& filter)>;

  explicit TConfigForm(QWidget* owner = nullptr);
  ~TConfigForm() override;

  void LoadValues();
  // Where the desktop binds the global keys (Wayland), its answer beside each key box.
  void ShowHotKeyStatus();
  void ShowNetworkPageOnly();
  void StoreValues();
  // Called after OK and Apply have stored the values.
  void SetOnApplied(std::function<void()> callback) { onApplied_ = std::move(callback); }
  void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }

  QTabWidget* Pages() const { return pages; }

  // The pages, in tab order.
  enum Page { PageGeneral, PageChat, PageNetwork, PageNotify, PageHotKey, PageView };

  // Controls, named as on the form.
  QTabWidget* pages;
  QCheckBox* chkAutoStart;
  QCheckBox* chkRememberPass;
  QCheckBox* chkAutoLogin;
  QCheckBox* chkHideLogin;
  QCheckBox* chkHideMainForm;
  QCheckBox* chkFaqStand;
  QCheckBox* chkPopupChatForm;
  QCheckBox* chkEndChatConfirm;
  QCheckBox* chkFocusToChatMeGroup;
  QCheckBox* chkNextChatFocus;
  QCheckBox* chkAutoAway;
  QComboBox* cbbAutoAwayTime;
  QCheckBox* chkProxy;
  QLineEdit* edtProxyServer;
  QLineEdit* edtProxyPort;
  QLineEdit* edtProxyUser;
  QLineEdit* edtProxyPass;
  QLineEdit* edtProxyDomain;
  QCheckBox* chkSoundNewVisitor;
  QLineEdit* edtSoundNewVisitor;
  QCheckBox* chkSoundNewCall;
  QLineEdit* edtSoundNewCall;
  QCheckBox* chkSoundNewCallOther;
  QLineEdit* edtSoundNewCallOther;
  QCheckBox* chkSoundNewMsg;
  QLineEdit* edtSoundNewMsg;
  QCheckBox* chkSoundSysinfo;
  QLineEdit* edtSoundSysinfo;
  QCheckBox* chkPopupNewVisitor;
  QCheckBox* chkPopupNewCall;
  QCheckBox* chkPopupNewCallOther;
  QCheckBox* chkPopupNewMsg;
  QCheckBox* chkPopupSysinfo;
  QCheckBox* chkPopupNewVisitorNoChina;
  THotKeyEdit* hkHotKeyNewMsg;
  THotKeyEdit* hkHotKeyFAQ;
  QLabel* lblHotKeyNewMsgState;
  QLabel* lblHotKeyFAQState;
  THotKeyEdit* hkKeyNextChat;
  QRadioButton* rbHotKeySendMsg;
  QRadioButton* rbHotKeySendMsg2;
  QComboBox* cbbFontSize;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnApply;
  QPushButton* btnDefaultHotKey;

 public slots:
  void btnOkClick();
  void btnApplyClick();
  void btnCancelClick();
  void btnDefaultHotKeyClick();
  void chkRememberPassClick();
  void chkAutoLoginClick();
  void chkProxyClick();

 private:
  // One setting on the form: the widget that shows it, its key in the configuration, and how the two meet.
  struct Binding {
    enum Kind {
      Flag,         // check box, 0 or 1
      ShownFlag,    // check box, read but never written back
      Text,         // line edit
      Secret,       // line edit, stored protected
      ShownNumber,  // editable combo box holding a number, read but never written back
      HotKey,       // hot-key edit
      EnterSends,   // the Enter / Ctrl+Enter radio pair, 1 when Enter sends
      Index,        // combo box, the chosen index
    };
    QWidget* widget;
    const char* key;
    Kind kind;
  };
  std::vector<Binding> Bindings();

  struct SoundRow {
    QCheckBox* check;
    QLineEdit* edit;
    QPushButton* play;
    QPushButton* browse;
    const char* builtIn;  // nullptr: the row has no working buttons
  };

  QWidget* BuildGeneralPage();
  QWidget* BuildChatPage();
  QWidget* BuildNetworkPage();
  QWidget* BuildNotifyPage();
  QWidget* BuildHotKeyPage();
  QWidget* BuildViewPage();
  void AddSoundRow(QGridLayout* grid, int row, const char* caption, const char* name, const char* hint,
                   QCheckBox** check, QLineEdit** edit, const char* builtIn);
  void PlaySound(const SoundRow& row);
  void BrowseSound(const SoundRow& row);
  void UpdateProxyBoxes();

  std::function<void()> onApplied_;
  FileChooser fileChooser_;
  std::vector<SoundRow> soundRows_;
};

}  // namespace velquor
