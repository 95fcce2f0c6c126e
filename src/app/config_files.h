#pragma once
// File-system helpers shared by the units of the application settings (paths, secret store, autostart,
// version). Not for use elsewhere: private files and temporary names have app/private_files.h.
#include <optional>
#include <string>
#include <string_view>

namespace velquor::config_files {

// The environment variable's value, or `fallback` when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);
// $XDG_..._HOME, else HOME + underHome; empty when neither is known.
std::string XdgDirectory(const char* variable, const char* underHome);
// mkdir -p; new folders are private to the user, as XDG asks for its base folders.
bool MakeDirectories(const std::string& path);
std::optional<std::string> ReadWholeFile(const std::string& path);
// Writes a complete new private file (mode 0600) beside `path` and renames it over the old one.
bool ReplacePrivateFile(const std::string& path, std::string_view data);

}  // namespace velquor::config_files
