// Feeds arbitrary settings files to TFileConfig and to the start-up's reading of the application settings:
// open with the built-in defaults, protect plain passwords, migrate the earlier format or fix up old keys.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_config.h"
#include "app/file_config.h"

namespace {

std::string folder;
std::string settingsPath;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the system has a shared-memory folder: the code under test syncs every file it saves.
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/velquor-settings-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  settingsPath = folder + "/velquor.ini";
  // The per-user key of protected values lives here, not in the real profile.
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  ::setenv("VELQUOR_HOME", folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // Read, write, read: the written file reads back to the same settings and is written the same way again.
  velquor::TFileConfig first;
  first.Parse(text);
  std::string written = first.Serialize();
  velquor::TFileConfig second;
  second.Parse(written);
  std::string rewritten = second.Serialize();
  if (rewritten != written) Fail("parse, save, parse is not stable", written, rewritten);
  for (const auto& [sectionName, section] : second.Sections()) {
    for (const auto& [key, value] : section.values) {
      std::string path = sectionName + "/" + key;
      if (sectionName.find('/') == std::string::npos && first.GetString(path) != value.value)
        Fail("a value changed in the written file", first.GetString(path), value.value);
      (void)second.GetInt(path);
    }
  }

  // The start-up on this file.
  {
    std::ofstream out(settingsPath, std::ios::binary | std::ios::trunc);
    out << text;
  }
  velquor::TFileConfig config;
  velquor::OpenAppConfig(config, settingsPath);
  for (const velquor::AppConfigKey& key : velquor::AppConfigKeys()) {
    if (key.type == velquor::ConfigKeyType::ProtectedText) {
      // A password the file held in plain text is protected in memory and reads back unchanged.
      const std::string& stored = config.GetString(key.path);
      std::string plain = first.GetString(key.path);
      if (!stored.empty() && !stored.starts_with(velquor::kProtectedMarker))
        Fail("a password stays in plain text", key.path, stored);
      if (first.HasValue(key.path) && !plain.starts_with(velquor::kProtectedMarker) &&
          velquor::GetProtectedValue(config, key.path) != plain)
        Fail("a protected password reads back changed", plain, velquor::GetProtectedValue(config, key.path));
    } else if (key.type == velquor::ConfigKeyType::Shortcut) {
      (void)velquor::SplitShortcut(config.GetInt(key.path));
    } else {
      (void)config.GetInt(key.path);
    }
  }
  if (velquor::NeedsMigration(config)) {
    velquor::MigrateOldSettings(config);
  } else {
    if (velquor::FillMissingPopupKeys(config)) config.Save();
    velquor::DropRetiredAutoAway(config);
  }
  ::unlink(settingsPath.c_str());
  return 0;
}
