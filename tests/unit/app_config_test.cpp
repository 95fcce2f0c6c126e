/*
 * Runs the settings layer against a throwaway home folder and checks what is held in memory apart
 * from what reached the disk. Most tests open velquor.ini through OpenAppConfig, change values on
 * the TFileConfig, then read the raw file or open a second TFileConfig, so a value that was never
 * saved cannot pass for a stored one. Protected passwords also depend on a key file under the data
 * folder, which some tests inspect, remove or make impossible to create. The remaining tests cover
 * the autostart entry, shortcut numbers, version numbers and file locations, largely as tables of
 * inputs and exact results.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/text_utils.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velquor {
namespace {

class AppConfigTest : public ::testing::Test {
 protected:
  test::TempHome home;
  // Members are initialised in the order they are declared, so home must stay above ini, whose
  // initialiser reads it.
  std::string ini = home.AppHome() + "/velquor.ini";
  void SetUp() override { std::filesystem::create_directories(home.AppHome()); }
};

TEST_F(AppConfigTest, FirstStartWritesExactlyTheDefaults) {
  TFileConfig config;
  // False means the file was not there before, not that opening failed: the defaults are written
  // all the same. The second open at the end of the test returns true.
  EXPECT_FALSE(OpenAppConfig(config, ini));
  std::string written = test::ReadFile(ini);
  EXPECT_EQ(written, DefaultSettingsText());
  // These fragments pin the exact layout: CRLF line ends, a space on both sides of the equals
  // sign, and one blank line between sections.
  EXPECT_TRUE(written.starts_with("[general]\r\nAutoStart = 1\r\nRememberPass = 1\r\nAutoLogin = 0\r\n"));
  EXPECT_NE(written.find("FirstRun = 1\r\n\r\n[chat]\r\nPopupChatForm = 1\r\n"), std::string::npos);
  EXPECT_TRUE(written.ends_with("ExeDownload = 0\r\n\r\n[view]\r\nFontSize = 1\r\n"));

  // Sections in their fixed order, each after the first preceded by one blank line.
  std::string headers;
  // Joining the header lines lets one comparison catch a missing, an extra and a misplaced
  // section.
  for (const std::string& line : Split(written, "\r\n"))
    if (line.starts_with("[")) headers += line;
  EXPECT_EQ(headers, "[general][chat][net][sound][popup][hotkey][update][view]");
  EXPECT_EQ(written.find("\r\n\r\n\r\n"), std::string::npos);

  // Every key of the table reads back its default; keys without one are absent.
  for (const AppConfigKey& key : AppConfigKeys()) {
    // A null default means the key must be absent, which is not the same as a key present with an
    // empty default.
    EXPECT_EQ(config.HasValue(key.path), key.defaultValue != nullptr) << key.path;
    if (key.defaultValue) {
      EXPECT_EQ(config.GetString(key.path), key.defaultValue) << key.path;
    }
  }
  // 32881 is 32768 + 113, the number for Alt+F2 in the shortcut table further down.
  EXPECT_EQ(config.GetInt(keys::kHotKeyNewMsg), 32881);
  EXPECT_EQ(config.GetInt(keys::kTrace), 0);

  // A second start finds the file.
  TFileConfig again;
  EXPECT_TRUE(OpenAppConfig(again, ini));
}

TEST_F(AppConfigTest, ProtectedValuesRoundTripEncrypted) {
  TFileConfig config;
  OpenAppConfig(config, ini);
  // The two raw bytes after the Chinese text are not valid UTF-8, and the value also holds a space
  // and an equals sign. It only comes back whole if protection works on bytes and the stored form
  // does not disturb the line format of the file.
  const std::string chinese = "密码\xB9\xFA pass=1";
  ASSERT_TRUE(SetProtectedValue(config, keys::kAutoLoginPass, "hunter2"));
  ASSERT_TRUE(SetProtectedValue(config, keys::kProxyPass, chinese));
  const std::string stored = config.GetString(keys::kAutoLoginPass);
  EXPECT_TRUE(stored.starts_with(kProtectedMarker)) << stored;
  ASSERT_TRUE(config.Save());
  std::string file = test::ReadFile(ini);
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("密码"), std::string::npos);

  // The key is private to the user.
  struct stat st;
  // Masking with 0777 drops the file type bits, so only the permissions are compared: read and
  // write for the owner, nothing for others.
  ASSERT_EQ(::stat(SecretKeyFileName().c_str(), &st), 0);
  EXPECT_EQ(SecretKeyFileName(), home.DataHome() + "/velquor/secret.key");
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A fresh object has to take the sealed text from the file and the key from its own file, so
  // nothing remembered by the first object can help.
  TFileConfig reread;
  ASSERT_TRUE(OpenAppConfig(reread, ini));
  EXPECT_EQ(GetProtectedValue(reread, keys::kAutoLoginPass), "hunter2");
  EXPECT_EQ(GetProtectedValue(reread, keys::kProxyPass), chinese);

  // Each write has its own nonce.
  ASSERT_TRUE(SetProtectedValue(reread, keys::kAutoLoginPass, "hunter2"));
  EXPECT_NE(reread.GetString(keys::kAutoLoginPass), stored);

  // An empty password is stored empty.
  ASSERT_TRUE(SetProtectedValue(reread, keys::kAutoLoginPass, ""));
  // Not even the marker is stored, so an empty password stays recognisable without decrypting.
  EXPECT_EQ(reread.GetString(keys::kAutoLoginPass), "");
}

TEST_F(AppConfigTest, PlainValuesFromOlderFilesAreProtectedAtTheNextSave) {
  // One line has spaces around the equals sign and the other has none: both must be read, and
  // after the save both appear in the spaced form.
  ASSERT_TRUE(test::WriteFile(ini, "[general]\r\nAutoLoginPass = hunter2\r\n[net]\r\nProxyPass=px\r\n"));
  TFileConfig config;
  ASSERT_TRUE(OpenAppConfig(config, ini));
  // A value without the marker is returned as it stands.
  EXPECT_EQ(GetProtectedValue(config, keys::kAutoLoginPass), "hunter2");
  EXPECT_EQ(GetProtectedValue(config, keys::kProxyPass), "px");
  EXPECT_NE(test::ReadFile(ini).find("hunter2"), std::string::npos);  // untouched until someone saves

  // Save itself seals the plain values here; the test never calls SetProtectedValue.
  ASSERT_TRUE(config.Save());
  std::string file = test::ReadFile(ini);
  EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
  EXPECT_NE(file.find("AutoLoginPass = enc1:"), std::string::npos) << file;
  EXPECT_NE(file.find("ProxyPass = enc1:"), std::string::npos) << file;

  TFileConfig reread;
  OpenAppConfig(reread, ini);
  EXPECT_EQ(GetProtectedValue(reread, keys::kAutoLoginPass), "hunter2");
  EXPECT_EQ(GetProtectedValue(reread, keys::kProxyPass), "px");
}

TEST_F(AppConfigTest, UndecryptableValuesReadEmptyAndAreLogged) {
  TFileConfig config;
  OpenAppConfig(config, ini);
  ASSERT_TRUE(SetProtectedValue(config, keys::kAutoLoginPass, "hunter2"));
  const std::string sealed = config.GetString(keys::kAutoLoginPass);

  // The flipped-byte case changes the third character from the end: 'A' becomes 'B' and anything
  // else becomes 'A', so the text is certain to differ. The case that deletes the key file must
  // stay last, because without the key the earlier cases would fail to decrypt for the wrong
  // reason.
  struct Case {
    const char* what;
    std::string stored;
    std::function<void()> before;
  } cases[] = {
      {"damaged text", "enc1:AAAA", [] {}},
      {"flipped byte",
       sealed.substr(0, sealed.size() - 3) + (sealed[sealed.size() - 3] == 'A' ? "B" : "A") +
           sealed.substr(sealed.size() - 2),
       [] {}},
      {"marker only", "enc1:", [] {}},
      {"another user's key", sealed, [] { std::filesystem::remove(SecretKeyFileName()); }},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps a log line of an earlier case from satisfying this one.
    test::LogCapture capture;
    c.before();
    // SetString puts the text in as it is, past the sealing that SetProtectedValue would do.
    config.SetString(keys::kAutoLoginPass, c.stored);
    EXPECT_EQ(GetProtectedValue(config, keys::kAutoLoginPass), "") << c.what;
    EXPECT_TRUE(capture.Contains("Config", "cannot be decrypted")) << c.what;
    for (const auto& line : capture.Lines()) EXPECT_EQ(line.text.find("hunter2"), std::string::npos);
  }
}

TEST_F(AppConfigTest, NoKeyMeansNoPasswordStored) {
  // Folders cannot be created under /proc, so no key file can be made there, whatever rights the
  // test runs with.
  home.SetEnv("XDG_DATA_HOME", "/proc/velquor-no-such-folder");
  TFileConfig config;
  OpenAppConfig(config, ini);
  // Without a key the call must fail and leave the value empty; falling back to plain text would
  // write the password to disk.
  EXPECT_FALSE(SetProtectedValue(config, keys::kAutoLoginPass, "hunter2"));
  EXPECT_EQ(config.GetString(keys::kAutoLoginPass), "");
}

TEST_F(AppConfigTest, Migration) {
  struct Case {
    const char* site;
    int autoLogin;
    int rememberPass;
    const char* user;
    const char* pass;
  } cases[] = {
      {"site1", 1, 1, "op7", "pw"},
      {"0", 0, 1, "", ""},  // keeps the defaults for the login, takes over only the first-run flag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    // The file is written anew in each round, since the migration of the previous round has
    // replaced the old sections.
    ASSERT_TRUE(test::WriteFile(
        ini, std::string("[browser]\r\nhandle_magnets = 1\r\n[gui]\r\nfirst_run = 0\r\n") +
                 "auto_login_domain = " + c.site + "\r\nauto_login_user = op7\r\nauto_login_pass = pw\r\n"));
    TFileConfig config;
    ASSERT_TRUE(OpenAppConfig(config, ini));
    ASSERT_TRUE(NeedsMigration(config));
    ASSERT_TRUE(MigrateOldSettings(config));

    // The test does not call Save, so reopening the file shows that the migration stored its own
    // result.
    TFileConfig migrated;
    ASSERT_TRUE(OpenAppConfig(migrated, ini));
    EXPECT_FALSE(NeedsMigration(migrated));
    std::string file = test::ReadFile(ini);
    EXPECT_EQ(file.find("[gui]"), std::string::npos);
    EXPECT_EQ(file.find("[browser]"), std::string::npos);
    // Values are written with a space after the equals sign, so this would find the old password
    // in plain form; a sealed one begins with the marker instead.
    EXPECT_EQ(file.find("= pw"), std::string::npos);
    EXPECT_EQ(migrated.GetInt(keys::kFirstRun), 0);
    EXPECT_EQ(migrated.GetInt(keys::kAutoLogin), c.autoLogin);
    EXPECT_EQ(migrated.GetInt(keys::kRememberPass), c.rememberPass);
    EXPECT_EQ(migrated.GetString(keys::kAutoLoginSite), c.autoLogin ? c.site : "");
    EXPECT_EQ(migrated.GetString(keys::kAutoLoginUser), c.user);
    EXPECT_EQ(GetProtectedValue(migrated, keys::kAutoLoginPass), c.pass);
  }
}

TEST_F(AppConfigTest, WindowFixUps) {
  TFileConfig config;
  OpenAppConfig(config, ini);
  ASSERT_TRUE(config.HasValue(keys::kAutoAway));
  EXPECT_TRUE(DropRetiredAutoAway(config));
  // The result tells whether anything was removed, so a second call has nothing to do and returns
  // false.
  EXPECT_FALSE(DropRetiredAutoAway(config));
  EXPECT_EQ(config.GetInt(keys::kAutoAwayTime), 0);
  std::string file = test::ReadFile(ini);
  // The search also matches longer key names that begin with AutoAway, so none of those may remain
  // either.
  EXPECT_EQ(file.find("AutoAway"), std::string::npos) << file;

  EXPECT_FALSE(FillMissingPopupKeys(config));
  config.SetInt(keys::kPopupNewMsg, 0);
  config.RemoveValue(keys::kPopupNewCall);
  EXPECT_TRUE(FillMissingPopupKeys(config));
  // One missing key resets the whole group: kPopupNewMsg was set to 0 above and still comes back
  // as 1.
  for (const char* path :
       {keys::kPopupNewCall, keys::kPopupNewMsg, keys::kPopupNewVisitor, keys::kPopupSysinfo})
    EXPECT_EQ(config.GetString(path), "1") << path;
}

TEST_F(AppConfigTest, AutostartEntryFollowsTheSetting) {
  const std::string entry = home.ConfigHome() + "/autostart/velquor.desktop";
  EXPECT_EQ(AutostartFileName(), entry);
  const std::string exe = "/opt/velquor/bin/velquor";
  TFileConfig config;

  // Off and absent: nothing is written.
  config.SetInt(keys::kAutoStart, 0);
  // Success means the entry agrees with the setting, so having nothing to remove is not a failure.
  EXPECT_TRUE(ApplyAutoStart(config, exe, entry));
  EXPECT_FALSE(std::filesystem::exists(entry));

  config.SetInt(keys::kAutoStart, 1);
  EXPECT_TRUE(ApplyAutoStart(config, exe, entry));
  std::string written = test::ReadFile(entry);
  EXPECT_NE(written.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(written.find("\nName=VelQuor在线客服\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nExec=/opt/velquor/bin/velquor /hide\n"), std::string::npos) << written;

  // Same Exec: left alone (the extra line survives).
  ASSERT_TRUE(test::WriteFile(entry, written + "X-Mark=1\n"));
  EXPECT_TRUE(ApplyAutoStart(config, exe, entry));
  EXPECT_NE(test::ReadFile(entry).find("X-Mark=1"), std::string::npos);

  // Another path: rewritten with this one.
  EXPECT_TRUE(ApplyAutoStart(config, "/home/u/My Apps/velquor", entry));
  written = test::ReadFile(entry);
  // The space in the path forces quotes, while the argument stays outside them. The file is built
  // afresh, so the extra line is lost.
  EXPECT_NE(written.find("\nExec=\"/home/u/My Apps/velquor\" /hide\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("X-Mark"), std::string::npos);

  config.SetInt(keys::kAutoStart, 0);
  EXPECT_TRUE(ApplyAutoStart(config, exe, entry));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// Two layers of escaping meet here. Inside quotes a dollar sign, a quote or a backslash takes a
// backslash, and the desktop file format then doubles each backslash, so one backslash in a path
// ends up as four. A percent sign is doubled because a single one starts a field code. Chinese
// letters need no quotes.
TEST(Autostart, ExecLineQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/velquor", "/usr/bin/velquor /hide"},
      {"/a b/velquor", "\"/a b/velquor\" /hide"},
      {"/a$b/v\"q", "\"/a\\\\$b/v\\\\\"q\" /hide"},
      {"/a\\b/v", "\"/a\\\\\\\\b/v\" /hide"},
      {"/100%/v", "/100%%/v /hide"},
      {"/opt/客服/velquor", "/opt/客服/velquor /hide"},
  };
  for (const auto& c : cases) EXPECT_EQ(AutostartExecLine(c.path), c.exec) << c.path;
}

// The key code sits in the low bits, with 8192, 16384 and 32768 added for the modifiers; 32768 is
// Alt, so 32858 is 32768 + 90. Both directions are checked, so splitting and making must stay
// exact inverses.
TEST(HotKeys, SplitAndMakeShortcut) {
  struct Case {
    int32_t value;
    ShortcutParts parts;
  } cases[] = {
      {113, {113, false, false, false}},   // F2
      {32881, {113, false, false, true}},  // Alt+F2
      {32858, {90, false, false, true}},   // Alt+Z
      {8192 + 16384 + 65, {65, true, true, false}},
      {0, {0, false, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitShortcut(c.value), c.parts) << c.value;
    EXPECT_EQ(MakeShortcut(c.parts), c.value) << c.value;
  }
}

// Missing trailing numbers count as 0, so "2.5" gives 2, 5, 0, 0. Each number may go up to 65535;
// an empty piece, a sign, a letter or a fifth number rejects the whole text.
TEST(AppIdentity, VersionAndServerAddress) {
  struct Case {
    const char* text;
    std::optional<std::array<int, 4>> numbers;
  } cases[] = {
      {"1.0.0.1", std::array<int, 4>{1, 0, 0, 1}},
      {"2.5", std::array<int, 4>{2, 5, 0, 0}},
      {"65535.0.0.0", std::array<int, 4>{65535, 0, 0, 0}},
      {"65536.0.0.0", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..2", std::nullopt},
      {"1.x", std::nullopt},
      {"-1.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVersionNumbers(c.text), c.numbers) << c.text;
  EXPECT_EQ(VersionText(), VELQUOR_VERSION);
  EXPECT_EQ(std::to_string(VersionMajor()) + "." + std::to_string(VersionMinor()) + "." +
                std::to_string(VersionRelease()) + "." + std::to_string(VersionBuild()),
            VersionText());

  EXPECT_EQ(ProductWord(), "velquor");
  EXPECT_EQ(ProductName(), "VelQuor在线客服");
  EXPECT_FALSE(MakerUrl().empty());

  test::TempHome home;
  // The override is cleared first, so a value in the environment of the test run cannot hide the
  // built-in address.
  home.SetEnv("VELQUOR_SERVER_URL", nullptr);
  EXPECT_EQ(DefaultServerUrl(), Base64Decode(VELQUOR_DEFAULT_SERVER_B64));
  EXPECT_TRUE(DefaultServerUrl().starts_with("http")) << DefaultServerUrl();
  home.SetEnv("VELQUOR_SERVER_URL", "http://127.0.0.1:9");
  EXPECT_EQ(DefaultServerUrl(), "http://127.0.0.1:9");
}

TEST_F(AppConfigTest, FileLocations) {
  const std::string app = home.Root() + "/profile/a";
  // The slash added at the end must not survive, or the file names below would contain two.
  // Nothing in the test creates the folder, so asking for it has to.
  home.SetEnv("VELQUOR_HOME", (app + "/").c_str());
  EXPECT_EQ(AppDirectory(), app);
  EXPECT_TRUE(std::filesystem::is_directory(app));
  EXPECT_EQ(SettingsFileName(), app + "/velquor.ini");
  EXPECT_EQ(LogFileName(), app + "/velquor.dd");
  EXPECT_EQ(PreviousLogFileName(), app + "/velquor.dd.2");
  EXPECT_EQ(LogCopyFileName(), app + "/velquor_copy.dd");
  EXPECT_EQ(UpdateFileName(), app + "/velquor.up.ini");

  home.SetEnv("VELQUOR_HOME", nullptr);
  EXPECT_EQ(AppDirectory(), ExecutableDirectory());  // the test program's folder is writable
  // This ties the test to the name of its own program; renaming that program means changing this
  // line.
  EXPECT_TRUE(ExecutablePath().ends_with("/velquor_unit_tests"));
}

TEST_F(AppConfigTest, GetAppConfigOpensTheFileInTheProgramFolder) {
  TFileConfig& config = GetAppConfig();
  // The settings object is shared by the whole process and keeps the file it was first opened
  // with, so this test can only check it when no earlier test in the same run has asked for it.
  if (config.FileName() != ini) GTEST_SKIP() << "the settings object was opened earlier in this process";
  EXPECT_EQ(&GetAppConfig(), &config);
  EXPECT_EQ(test::ReadFile(ini), DefaultSettingsText());
  EXPECT_EQ(config.DefaultsResource(), 6);
}

}  // namespace
}  // namespace velquor
