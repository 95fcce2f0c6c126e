/*
 * Keeps one table of the known settings and derives the default settings text from it, so a
 * default is changed in a single place. OpenAppConfig points the settings object at that text by
 * resource number, and FindTextResource answers the number with the generated text. GetAppConfig
 * does this once, on first use, and shares the object with the whole process. The other functions
 * carry over or repair values of older settings files and convert hot keys between one integer and
 * their parts.
 */
#include "app/app_config.h"

#include <sodium.h>
#include <unistd.h>

#include "app/log.h"
#include "app/text_resource.h"

namespace velquor {
namespace {

constexpr char kTag[] = "Config";

using T = ConfigKeyType;
// Keys of one section must stay together, because DefaultSettingsText starts a new heading
// whenever the section changes. A null default keeps a key out of that text, while an empty string
// writes the key with an empty value. Each path needs the form section/name.
constexpr AppConfigKey kKeys[] = {
    {keys::kAutoStart, T::Flag, "1"},
    {keys::kRememberPass, T::Flag, "1"},
    {keys::kAutoLogin, T::Flag, "0"},
    {keys::kAutoLoginSite, T::Text, ""},
    {keys::kAutoLoginUser, T::Text, ""},
    {keys::kAutoLoginPass, T::ProtectedText, ""},
    {keys::kHideLogin, T::Flag, "0"},
    {keys::kHideMainForm, T::Flag, "0"},
    {keys::kFaqStand, T::Flag, "0"},
    {keys::kFirstRun, T::Flag, "1"},
    {keys::kTrace, T::Flag, nullptr},
    {keys::kDebugServer, T::Flag, nullptr},
    {keys::kPopupChatForm, T::Flag, "1"},
    {keys::kEndChatConfirm, T::Flag, "1"},
    {keys::kFocusToChatMeGroup, T::Flag, "0"},
    {keys::kNextChatFocus, T::Flag, "1"},
    {keys::kAutoAway, T::Flag, "0"},
    {keys::kAutoAwayTime, T::Integer, "60"},
    {keys::kProxy, T::Flag, "0"},
    {keys::kProxyServer, T::Text, ""},
    {keys::kProxyPort, T::Text, ""},
    {keys::kProxyUser, T::Text, ""},
    {keys::kProxyPass, T::ProtectedText, ""},
    {keys::kProxyDomain, T::Text, ""},
    {keys::kSoundNewVisitor, T::Flag, "1"},
    {keys::kSoundNewVisitorWav, T::Text, ""},
    {keys::kSoundNewCall, T::Flag, "1"},
    {keys::kSoundNewCallWav, T::Text, ""},
    {keys::kSoundNewMsg, T::Flag, "1"},
    {keys::kSoundNewMsgWav, T::Text, ""},
    {keys::kSoundSysinfo, T::Flag, "1"},
    {keys::kSoundSysinfoWav, T::Text, ""},
    {keys::kSoundNewCallOther, T::Flag, "0"},
    {keys::kSoundNewCallOtherWav, T::Text, ""},
    {keys::kPopupNewCall, T::Flag, "1"},
    {keys::kPopupNewMsg, T::Flag, "1"},
    {keys::kPopupNewVisitor, T::Flag, "1"},
    {keys::kPopupSysinfo, T::Flag, "1"},
    {keys::kPopupNewVisitorNoChina, T::Flag, "0"},
    {keys::kPopupNewCallOther, T::Flag, nullptr},
    {keys::kHotKeyNewMsg, T::Shortcut, "32881"},
    {keys::kHotKeyFAQ, T::Shortcut, "113"},
    {keys::kKeyNextChat, T::Shortcut, "32858"},
    {keys::kHotKeySendMsg, T::Flag, "1"},
    {keys::kExeDownload, T::Flag, "0"},
    {keys::kFontSize, T::Integer, "1"},
    {keys::kOldFormatMark, T::Flag, nullptr},
    {keys::kOldFirstRun, T::Flag, nullptr},
    {keys::kOldLoginDomain, T::Text, nullptr},
    {keys::kOldLoginUser, T::Text, nullptr},
    {keys::kOldLoginPass, T::Text, nullptr},
};

}  // namespace

// ---- Keys and defaults ----

std::span<const AppConfigKey> AppConfigKeys() {
  return kKeys;
}

const std::string& DefaultSettingsText() {
  // Built on the first call and kept for the life of the process, which FindTextResource relies on
  // when it hands out a view of it.
  static const std::string text = [] {
    std::string out, section;
    for (const AppConfigKey& key : kKeys) {
      if (!key.defaultValue) continue;
      std::string_view path = key.path;
      size_t slash = path.find('/');
      std::string_view name = path.substr(0, slash);
      // A key Demo/Size with default 5 would give the heading [Demo], if that section is not
      // already open, and then the line Size = 5. A blank line separates it from the section
      // before.
      if (name != section) {
        if (!section.empty()) out += "\r\n";
        section = name;
        out += "[" + section + "]\r\n";
      }
      out += std::string(path.substr(slash + 1)) + " = " + key.defaultValue + "\r\n";
    }
    return out;
  }();
  return text;
}

std::optional<std::string_view> FindTextResource(int number) {
  if (number == kDefaultSettingsResource) return std::string_view(DefaultSettingsText());
  return std::nullopt;
}

// ---- The settings object ----

bool OpenAppConfig(TFileConfig& config, const std::string& fileName) {
  // The source of the defaults and the file name must both be set before Load can use them.
  config.SetDefaultsResource(kDefaultSettingsResource);
  config.SetFileName(fileName);
  bool loaded = config.Load(true, true);
  ProtectPlainValues(config);
  // If nothing was loaded, the file is created from the current values. A failed save is only
  // logged and the program runs on. The result tells whether a file was loaded, so it is false
  // even when a new one was created successfully.
  if (!loaded && !config.Save())
    Log::Warning(kTag, "[OpenAppConfig] running on defaults: cannot create " + fileName);
  return loaded;
}

TFileConfig& GetAppConfig() {
  static TFileConfig* config = [] {
    auto* c = new TFileConfig();  // lives until the process ends, like every user of it
    OpenAppConfig(*c, SettingsFileName());
    return c;
  }();
  return *config;
}

// ---- Migration and fix-ups ----

bool NeedsMigration(const TFileConfig& config) {
  // The mark has no default in kKeys, so settings text generated from the table never asks for a
  // migration.
  return config.GetInt(keys::kOldFormatMark) != 0;
}

bool MigrateOldSettings(TFileConfig& config) {
  // Everything worth keeping must be read now, since the file is deleted and the settings are
  // loaded again below.
  int32_t firstRun = config.GetInt(keys::kOldFirstRun);
  std::string site = config.GetString(keys::kOldLoginDomain);
  std::string user = config.GetString(keys::kOldLoginUser);
  std::string pass = config.GetString(keys::kOldLoginPass);

  ::unlink(config.FileName().c_str());
  config.Load(true, true);

  config.SetInt(keys::kFirstRun, firstRun);
  // A site of "0" stands for no stored login, and then only the first-run flag is carried over.
  // Otherwise the login is kept and automatic login is switched on.
  if (site != "0") {
    config.SetInt(keys::kRememberPass, 1);
    config.SetInt(keys::kAutoLogin, 1);
    config.SetString(keys::kAutoLoginSite, site);
    config.SetString(keys::kAutoLoginUser, user);
    // The old password key is plain text in kKeys while the new one is protected, so it cannot be
    // copied with SetString.
    SetProtectedValue(config, keys::kAutoLoginPass, pass);
  }
  // Clears this local copy of the password. Unlike an ordinary memset, sodium_memzero is not
  // optimised away for a buffer that is no longer used.
  sodium_memzero(pass.data(), pass.size());
  return config.Save();
}

bool DropRetiredAutoAway(TFileConfig& config) {
  // The result says whether the setting was present and removed, not whether the save worked. Once
  // the key is gone, further calls change nothing.
  if (!config.HasValue(keys::kAutoAway)) return false;
  config.RemoveValue(keys::kAutoAway);
  config.RemoveValue(keys::kAutoAwayTime);
  config.Save();
  return true;
}

bool FillMissingPopupKeys(TFileConfig& config) {
  // This one key stands for the group: if it is present, none of the four is touched. Otherwise
  // all four are set to 1. The change is made in memory only, and true tells the caller that there
  // is something to save.
  if (config.HasValue(keys::kPopupNewCall)) return false;
  for (const char* path :
       {keys::kPopupNewCall, keys::kPopupNewMsg, keys::kPopupNewVisitor, keys::kPopupSysinfo})
    config.SetInt(path, 1);
  return true;
}

// ---- Hot keys ----

ShortcutParts SplitShortcut(int32_t value) {
  ShortcutParts parts;
  // The low byte is the key and the modifiers are separate bits. The default 32881 gives 113 here,
  // the same key as the plain default 113, and the remaining 32768 is left to the modifier masks.
  parts.virtualKey = value & 0xFF;
  parts.shift = (value & kShortcutShift) != 0;
  parts.ctrl = (value & kShortcutCtrl) != 0;
  parts.alt = (value & kShortcutAlt) != 0;
  return parts;
}

int32_t MakeShortcut(const ShortcutParts& parts) {
  // The reverse of SplitShortcut. The mask keeps an oversized key code from spilling into higher
  // bits: 0x171 is stored as 0x71.
  return (parts.virtualKey & 0xFF) | (parts.shift ? kShortcutShift : 0) | (parts.ctrl ? kShortcutCtrl : 0) |
         (parts.alt ? kShortcutAlt : 0);
}

}  // namespace velquor
