#pragma once
// The application's one settings object and what goes with it: the key table and its defaults, the program's
// files, identity texts, version, the service address, protected passwords, migration of the earlier format,
// the autostart entry and hot-key numbers.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/file_config.h"

namespace velquor {

// ---- Keys
// ----------------------------------------------------------------------------------------------------

namespace keys {
inline constexpr char kAutoStart[] = "general/AutoStart";
inline constexpr char kRememberPass[] = "general/RememberPass";
inline constexpr char kAutoLogin[] = "general/AutoLogin";
inline constexpr char kAutoLoginSite[] = "general/AutoLoginSite";
inline constexpr char kAutoLoginUser[] = "general/AutoLoginUser";
inline constexpr char kAutoLoginPass[] = "general/AutoLoginPass";  // protected
inline constexpr char kHideLogin[] = "general/HideLogin";
inline constexpr char kHideMainForm[] = "general/HideMainForm";
inline constexpr char kFaqStand[] = "general/FaqStand";
inline constexpr char kFirstRun[] = "general/FirstRun";
inline constexpr char kTrace[] = "general/Trace";
inline constexpr char kDebugServer[] = "general/DebugServer";
inline constexpr char kPopupChatForm[] = "chat/PopupChatForm";
inline constexpr char kEndChatConfirm[] = "chat/EndChatConfirm";
inline constexpr char kFocusToChatMeGroup[] = "chat/FocusToChatMeGroup";
inline constexpr char kNextChatFocus[] = "chat/NextChatFocus";
inline constexpr char kAutoAway[] = "chat/AutoAway";
inline constexpr char kAutoAwayTime[] = "chat/AutoAwayTime";
inline constexpr char kProxy[] = "net/Proxy";
inline constexpr char kProxyServer[] = "net/ProxyServer";
inline constexpr char kProxyPort[] = "net/ProxyPort";
inline constexpr char kProxyUser[] = "net/ProxyUser";
inline constexpr char kProxyPass[] = "net/ProxyPass";  // protected
inline constexpr char kProxyDomain[] = "net/ProxyDomain";
inline constexpr char kSoundNewVisitor[] = "sound/SoundNewVisitor";
inline constexpr char kSoundNewVisitorWav[] = "sound/SoundNewVisitorWav";
inline constexpr char kSoundNewCall[] = "sound/SoundNewCall";
inline constexpr char kSoundNewCallWav[] = "sound/SoundNewCallWav";
inline constexpr char kSoundNewMsg[] = "sound/SoundNewMsg";
inline constexpr char kSoundNewMsgWav[] = "sound/SoundNewMsgWav";
inline constexpr char kSoundSysinfo[] = "sound/SoundSysinfo";
inline constexpr char kSoundSysinfoWav[] = "sound/SoundSysinfoWav";
inline constexpr char kSoundNewCallOther[] = "sound/SoundNewCallOther";
inline constexpr char kSoundNewCallOtherWav[] = "sound/SoundNewCallOtherWav";
inline constexpr char kPopupNewCall[] = "popup/PopupNewCall";
inline constexpr char kPopupNewMsg[] = "popup/PopupNewMsg";
inline constexpr char kPopupNewVisitor[] = "popup/PopupNewVisitor";
inline constexpr char kPopupSysinfo[] = "popup/PopupSysinfo";
inline constexpr char kPopupNewVisitorNoChina[] = "popup/PopupNewVisitorNoChina";
inline constexpr char kPopupNewCallOther[] = "popup/PopupNewCallOther";
inline constexpr char kHotKeyNewMsg[] = "hotkey/HotKeyNewMsg";
inline constexpr char kHotKeyFAQ[] = "hotkey/HotKeyFAQ";
inline constexpr char kKeyNextChat[] = "hotkey/KeyNextChat";
inline constexpr char kHotKeySendMsg[] = "hotkey/HotKeySendMsg";
inline constexpr char kExeDownload[] = "update/ExeDownload";
inline constexpr char kFontSize[] = "view/FontSize";
// The earlier settings format.
inline constexpr char kOldFormatMark[] = "browser/handle_magnets";
inline constexpr char kOldFirstRun[] = "gui/first_run";
inline constexpr char kOldLoginDomain[] = "gui/auto_login_domain";
inline constexpr char kOldLoginUser[] = "gui/auto_login_user";
inline constexpr char kOldLoginPass[] = "gui/auto_login_pass";
}  // namespace keys

enum class ConfigKeyType {
  Flag,           // 0 off, anything else on; written as 0 or 1
  Integer,        // decimal
  Text,           // bytes as they are
  ProtectedText,  // read and written only through GetProtectedValue / SetProtectedValue
  Shortcut,       // hot-key number, see SplitShortcut
};

struct AppConfigKey {
  const char* path;
  ConfigKeyType type;
  // nullptr: absent from the defaults (GetInt gives 0, GetString an empty text).
  const char* defaultValue;
};

// Every key the program reads or writes, in the order of the defaults text.
std::span<const AppConfigKey> AppConfigKeys();
// The defaults of the key table in the file syntax: CR LF line ends, a blank line between sections. It is the
// text resource kDefaultSettingsResource.
const std::string& DefaultSettingsText();

// ---- The settings object
// -------------------------------------------------------------------------------------

// The process's one settings object, opened on the first call with OpenAppConfig(SettingsFileName()).
// Main thread only.
TFileConfig& GetAppConfig();
// Points the object at the file with the built-in defaults and loads it; creates the file at once when there
// was none. Plain passwords from older files are protected in memory, so the next Save writes them protected.
// Returns what Load returned.
bool OpenAppConfig(TFileConfig& config, const std::string& fileName);

// ---- Identity, version, service address
// ----------------------------------------------------------------------

std::string_view ProductWord();  // "velquor"
std::string_view ProductName();  // "VelQuor在线客服"
std::string_view MakerUrl();     // the VELQUOR_MAKER_URL build setting
// VELQUOR_SERVER_URL when set and not empty, else the address built into the program.
std::string DefaultServerUrl();

// "a.b.c.d" from the build's version; empty when the build gave none or it is not made of 16-bit numbers.
std::string VersionText();
int VersionMajor();
int VersionMinor();
int VersionRelease();
int VersionBuild();
// Up to four dot-separated decimal numbers of 0..65535, missing ones 0; nullopt for anything else.
std::optional<std::array<int, 4>> ParseVersionNumbers(std::string_view text);

// ---- Files
// ---------------------------------------------------------------------------------------------------

std::string ExecutablePath();
// Without a trailing '/'.
std::string ExecutableDirectory();
// VELQUOR_HOME when set; else the executable's folder when writable; else $XDG_CONFIG_HOME/velquor
// (~/.config/velquor). Created when missing. Without a trailing '/'.
std::string AppDirectory();
std::string SettingsFileName();     // velquor.ini
std::string LogFileName();          // velquor.dd
std::string PreviousLogFileName();  // velquor.dd.2
std::string LogCopyFileName();      // velquor_copy.dd
std::string UpdateFileName();       // velquor.up.ini

// ---- Protected values
// ----------------------------------------------------------------------------------------

// Marks a value stored encrypted: the marker, then base64 of nonce and ciphertext.
inline constexpr std::string_view kProtectedMarker = "enc1:";
// $XDG_DATA_HOME/velquor/secret.key (~/.local/share/velquor/secret.key); created 0600 on first use.
std::string SecretKeyFileName();
// The plain text of a protected key. A value without the marker is plain text from an older file; a marked
// value that cannot be decrypted reads as empty (and is logged).
std::string GetProtectedValue(const TFileConfig& config, std::string_view path);
// The plain text of a stored value, by the same rules.
std::string UnprotectValue(std::string_view stored);
// Stores the text encrypted (an empty text as empty). When the key cannot be had, stores an empty value
// rather than the password in the clear, and returns false.
bool SetProtectedValue(TFileConfig& config, std::string_view path, std::string_view plain);
// Encrypts in memory every protected key that still holds a plain value. False when one could not be.
bool ProtectPlainValues(TFileConfig& config);

// ---- Migration and fix-ups
// -----------------------------------------------------------------------------------

// True when the settings are of the earlier format (browser/handle_magnets not 0).
bool NeedsMigration(const TFileConfig& config);
// Replaces the file by the defaults with the earlier format's first-run flag and login carried over.
// Returns what the final Save returned.
bool MigrateOldSettings(TFileConfig& config);
// When chat/AutoAway is present: removes it and chat/AutoAwayTime and saves. True when something was removed.
bool DropRetiredAutoAway(TFileConfig& config);
// When popup/PopupNewCall is absent: sets the four balloon flags to 1 in memory. True when it did.
bool FillMissingPopupKeys(TFileConfig& config);

// ---- Autostart
// -----------------------------------------------------------------------------------------------

// $XDG_CONFIG_HOME/autostart/velquor.desktop (~/.config/autostart/velquor.desktop).
std::string AutostartFileName();
// The Exec value for the executable: its path (quoted by the desktop-entry rules when needed) and " /hide".
std::string AutostartExecLine(std::string_view executablePath);
// With general/AutoStart not 0, writes the entry when it is missing or its Exec differs; with 0, removes it.
// Errors leave the entry as it was (logged). True when the entry now agrees with the setting.
bool ApplyAutoStart();
bool ApplyAutoStart(const TFileConfig& config, const std::string& executablePath,
                    const std::string& desktopFile);

// ---- Hot keys
// ------------------------------------------------------------------------------------------------

inline constexpr int32_t kShortcutShift = 8192;
inline constexpr int32_t kShortcutCtrl = 16384;
inline constexpr int32_t kShortcutAlt = 32768;

struct ShortcutParts {
  int virtualKey = 0;  // the low byte
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool operator==(const ShortcutParts&) const = default;
};

ShortcutParts SplitShortcut(int32_t value);
int32_t MakeShortcut(const ShortcutParts& parts);

}  // namespace velquor
