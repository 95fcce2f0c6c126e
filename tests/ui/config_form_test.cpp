// The settings dialog: what each control loads and stores, the linked boxes, the buttons and the sound rows.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "app/app_config.h"
#include "support/recording_sound_player.h"
#include "ui/app/config_form.h"
#include "ui/app/hot_key_edit.h"
#include "ui_test_support.h"

using namespace velquor;

// Each test builds its own dialog over the shared application settings, which init() resets, so a
// value not set in a test is the default. LoadValues() fills the controls and StoreValues() writes
// them back; the buttons are clicked where closing or the applied callback matters. Some tests
// read the settings file into a second config object, to prove that values reached the disk and
// not just memory.
class ConfigFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { home.ResetSettings(); }

  void LoadsAndStoresEveryKey() {
    TFileConfig& config = GetAppConfig();
    config.SetInt(keys::kHideLogin, 1);
    config.SetString(keys::kProxyServer, "proxy.example");
    config.SetString(keys::kProxyPort, "80a");  // stored as typed, never checked
    SetProtectedValue(config, keys::kProxyPass, "s3cret");
    config.SetInt(keys::kFontSize, 2);
    config.SetInt(keys::kAutoAwayTime, 15);
    config.SetInt(keys::kAutoAway, 1);
    TConfigForm form;
    form.LoadValues();
    QVERIFY(form.chkHideLogin->isChecked());
    // Not set in this test, so this is the default.
    QVERIFY(form.chkAutoStart->isChecked());
    QCOMPARE(form.edtProxyServer->text(), QStringLiteral("proxy.example"));
    QCOMPARE(form.edtProxyPass->text(), QStringLiteral("s3cret"));
    QCOMPARE(form.edtProxyPass->echoMode(), QLineEdit::Password);
    QVERIFY(!form.edtProxyServer->isEnabled());  // net/Proxy is 0
    QCOMPARE(form.cbbFontSize->currentIndex(), 2);
    QCOMPARE(form.cbbAutoAwayTime->currentText(), QStringLiteral("15"));
    // The value is a modifier bit plus a key code: 32768 for Alt and 113 for F2 make 32881. The
    // quick-reply key below is 113, plain F2.
    QCOMPARE(form.hkHotKeyNewMsg->Value(), 32881);
    QCOMPARE(form.hkHotKeyNewMsg->text(), QStringLiteral("Alt + F2"));
    QCOMPARE(form.hkHotKeyFAQ->Value(), 113);
    QVERIFY(form.rbHotKeySendMsg->isChecked());

    // Auto-away is shown but never written back.
    config.RemoveValue(keys::kAutoAway);
    // Both keys are removed after loading, while the controls still show 15 and ticked. If
    // StoreValues() wrote them, they would reappear in the checks below.
    config.RemoveValue(keys::kAutoAwayTime);
    form.edtProxyPort->setText(QStringLiteral("8o8o"));
    form.StoreValues();
    // A separate object opened on the same file sees only what was saved.
    TFileConfig reread;
    OpenAppConfig(reread, SettingsFileName());
    QCOMPARE(reread.GetString(keys::kProxyPort), std::string("8o8o"));
    QCOMPARE(reread.GetInt(keys::kFontSize), 2);
    QCOMPARE(reread.GetInt(keys::kHideLogin), 1);
    // Reads back through the same protection, so the password survives the round trip even though
    // its stored form differs.
    QCOMPARE(GetProtectedValue(reread, keys::kProxyPass), std::string("s3cret"));
    // The password is not in the file in the clear.
    QVERIFY(reread.GetString(keys::kProxyPass).find("s3cret") == std::string::npos);
    QVERIFY(!GetAppConfig().HasValue(keys::kAutoAway));
    QVERIFY(!GetAppConfig().HasValue(keys::kAutoAwayTime));
  }

  // Controls that are not shown are still loaded and stored, so removing one from the dialog would
  // drop its setting.
  void HiddenControlsExistAndStore() {
    TConfigForm form;
    form.LoadValues();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             form.chkHideMainForm, form.chkNextChatFocus, form.chkAutoAway, form.cbbAutoAwayTime,
             form.chkSoundSysinfo, form.edtSoundSysinfo, form.chkPopupSysinfo, form.hkKeyNextChat})
      QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
    form.chkNextChatFocus->setChecked(false);
    form.StoreValues();
    QCOMPARE(GetAppConfig().GetInt(keys::kNextChatFocus), 0);
  }

  void ApplyThenCancelKeepsAppliedValues() {
    // Declared before the dialog, so the counter the callback refers to outlives it.
    int applied = 0;
    TConfigForm form;
    form.SetOnApplied([&applied] { ++applied; });
    form.LoadValues();
    form.show();
    form.chkFaqStand->setChecked(true);
    QTest::mouseClick(form.btnApply, Qt::LeftButton);
    QCOMPARE(applied, 1);
    form.chkEndChatConfirm->setChecked(false);
    // Cancel drops only what changed after Apply: the first box stays stored as 1, the second
    // keeps its default of 1, and the callback does not run again.
    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QCOMPARE(applied, 1);
    TFileConfig reread;
    OpenAppConfig(reread, SettingsFileName());
    QCOMPARE(reread.GetInt(keys::kFaqStand), 1);
    QCOMPARE(reread.GetInt(keys::kEndChatConfirm), 1);
  }

  // The two boxes are linked in both directions: unticking remember-password unticks auto-login,
  // and ticking auto-login ticks remember-password. So auto-login without a remembered password
  // cannot be stored from here.
  void LinkedBoxesAndOkStoresBothOff() {
    GetAppConfig().SetInt(keys::kAutoLogin, 1);
    TConfigForm form;
    int applied = 0;
    form.SetOnApplied([&applied] { ++applied; });
    form.LoadValues();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.chkAutoLogin->isChecked());
    form.chkRememberPass->click();
    QVERIFY(!form.chkRememberPass->isChecked());
    QVERIFY(!form.chkAutoLogin->isChecked());
    // Ticking auto-login ticks remember-password back.
    form.chkAutoLogin->click();
    QVERIFY(form.chkRememberPass->isChecked());
    form.chkRememberPass->click();
    // OK stores, calls the callback once and closes the dialog.
    QTest::mouseClick(form.btnOk, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QCOMPARE(applied, 1);
    QCOMPARE(GetAppConfig().GetInt(keys::kRememberPass), 0);
    QCOMPARE(GetAppConfig().GetInt(keys::kAutoLogin), 0);
  }

  void ProxyBoxFollowsCheckBox() {
    TConfigForm form;
    form.LoadValues();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.pages->setCurrentIndex(TConfigForm::PageNetwork);
    // The box starts unticked after the reset, so the first click enables the five fields and the
    // second disables them.
    form.chkProxy->click();
    for (QLineEdit* e :
         {form.edtProxyServer, form.edtProxyPort, form.edtProxyUser, form.edtProxyPass, form.edtProxyDomain})
      QVERIFY(e->isEnabled());
    form.chkProxy->click();
    QVERIFY(!form.edtProxyDomain->isEnabled());
  }

  void CtrlEnterStoresZeroAndDefaultsRestore() {
    TConfigForm form;
    form.LoadValues();
    form.rbHotKeySendMsg2->click();
    form.hkHotKeyFAQ->SetValue(0);
    form.StoreValues();
    // The second radio button stands for the stored value 0.
    QCOMPARE(GetAppConfig().GetInt(keys::kHotKeySendMsg), 0);
    form.btnDefaultHotKey->click();
    QVERIFY(form.rbHotKeySendMsg->isChecked());
    QCOMPARE(form.hkHotKeyNewMsg->Value(), 32881);
    QCOMPARE(form.hkHotKeyFAQ->Value(), 113);
    // Built like the others: 32768 for Alt plus 90, the code of Z, makes 32858.
    QCOMPARE(form.hkKeyNextChat->Value(), 32858);
    // Nothing is stored until OK or Apply.
    QCOMPARE(GetAppConfig().GetInt(keys::kHotKeySendMsg), 0);
    // Still the 0 stored earlier, although the box shows 113 again: restoring defaults touches the
    // controls only.
    QCOMPARE(GetAppConfig().GetInt(keys::kHotKeyFAQ), 0);
  }

  void HotKeyBoxGivesAltToPlainAndShiftKeys() {
    struct Case {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      // The expected sum of modifier bits and key code: 32768 for Alt, 16384 for Ctrl, 8192 for
      // Shift.
      int value;
    };
    // A key without Ctrl or Alt gains Alt: F2 alone gives 32768 + 113 = 32881, and Shift+Z gives
    // 32768 + 8192 + 90 = 41050. Once Ctrl is held nothing is added, so Ctrl+Shift+F2 stays 24689.
    const Case cases[] = {
        {Qt::Key_F2, Qt::NoModifier, 32768 + 113},
        {Qt::Key_Z, Qt::ShiftModifier, 32768 + 8192 + 0x5A},
        {Qt::Key_Z, Qt::ControlModifier, 16384 + 0x5A},
        {Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier, 16384 + 8192 + 113},
        {Qt::Key_Q, Qt::AltModifier, 32768 + 0x51},
    };
    TConfigForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.pages->setCurrentIndex(TConfigForm::PageHotKey);
    for (const Case& c : cases) {
      form.hkHotKeyNewMsg->setFocus();
      QTest::keyClick(form.hkHotKeyNewMsg, c.key, c.modifiers);
      QCOMPARE(form.hkHotKeyNewMsg->Value(), c.value);
    }
    // A modifier alone changes nothing.
    QTest::keyClick(form.hkHotKeyNewMsg, Qt::Key_Control, Qt::ControlModifier);
    // Still Alt+Q from the last case above, so this line must change if that case does.
    QCOMPARE(form.hkHotKeyNewMsg->Value(), 32768 + 0x51);
  }

  void NetworkPageOnly() {
    TConfigForm form;
    form.LoadValues();
    form.ShowNetworkPageOnly();
    // Checks every tab: the network page must be visible and the others hidden.
    for (int i = 0; i < form.pages->count(); ++i)
      QCOMPARE(form.pages->isTabVisible(i), i == TConfigForm::PageNetwork);
    QCOMPARE(form.pages->currentIndex(), int(TConfigForm::PageNetwork));
  }

  void SoundRowsPlayFileOrBuiltIn() {
    // Notes the requested sounds instead of playing them; it is set up before any button is
    // clicked.
    test::RecordingSoundPlayer player;
    TConfigForm form;
    form.LoadValues();
    // Replaces the file dialog. The path is returned only if the filter offers *.wav, so a wrong
    // filter leaves the box empty and fails the test.
    form.SetFileChooser([](QWidget*, const QString& filter) {
      return filter.contains(QStringLiteral("*.wav")) ? QStringLiteral("/sounds/ring.wav") : QString();
    });
    auto* play = form.findChild<QPushButton*>(QStringLiteral("btnPlayNewCallOther"));
    auto* browse = form.findChild<QPushButton*>(QStringLiteral("btnBrowseNewCallOther"));
    QVERIFY(play && browse);
    // Clicked first with an empty box, which plays the built-in sound, and again after browsing,
    // which plays the chosen file.
    play->click();
    browse->click();
    QCOMPARE(form.edtSoundNewCallOther->text(), QStringLiteral("/sounds/ring.wav"));
    play->click();
    form.findChild<QPushButton*>(QStringLiteral("btnPlayNewVisitor"))->click();
    form.findChild<QPushButton*>(QStringLiteral("btnPlayNewMsg"))->click();
    using P = test::RecordingSoundPlayer::Played;
    // The flag is true for a built-in sound and false for a file, in the order of the clicks.
    const std::vector<P> expected = {
        {true, "WAVE_CALL"}, {false, "/sounds/ring.wav"}, {true, "WAVE_VISIT"}, {true, "WAVE_MSG"}};
    QVERIFY(player.played == expected);
  }

  void BuiltInSoundsAreResources() {
    TConfigForm form;  // registers the resources
    for (const char* name : {"WAVE_VISIT", "WAVE_CALL", "WAVE_MSG"}) {
      QFile wav(QString::fromStdString(BuiltInSoundPath(name)));
      QVERIFY2(wav.open(QIODevice::ReadOnly), name);
      // A WAV file starts with these four bytes, so this catches a resource that opens but holds
      // something else.
      QVERIFY(wav.read(4) == "RIFF");
    }
  }

  void OkWithAutoStartUntickedRemovesTheEntry() {
    GetAppConfig().SetInt(keys::kAutoStart, 1);
    // Creates the autostart entry first, so that its absence at the end is the work of OK.
    QVERIFY(ApplyAutoStart());
    QVERIFY(std::filesystem::exists(AutostartFileName()));
    TConfigForm form;
    form.LoadValues();
    form.show();
    // The box was loaded ticked from the stored 1, so one click unticks it. OK must then both
    // store 0 and delete the entry.
    form.chkAutoStart->click();
    QTest::mouseClick(form.btnOk, Qt::LeftButton);
    QCOMPARE(GetAppConfig().GetInt(keys::kAutoStart), 0);
    QVERIFY(!std::filesystem::exists(AutostartFileName()));
  }

 private:
  // Shared by all tests; init() resets the settings in it rather than building a new one.
  test::UiTempHome home;
};

QTEST_MAIN(ConfigFormTest)
#include "config_form_test.moc"
