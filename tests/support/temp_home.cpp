/*
 * Points the home and configuration variables into a fresh temporary directory, and on destruction
 * restores the environment and deletes the tree. SetEnv records each earlier value in saved, which
 * the destructor replays.
 */
#include "support/temp_home.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/text_utils.h"

namespace velquor::test {

TempHome::TempHome() {
  std::string pattern = TempDirectory() + "velquor_test_XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  root = pattern;
  SetEnv("HOME", Home().c_str());
  SetEnv("XDG_CONFIG_HOME", ConfigHome().c_str());
  SetEnv("XDG_DATA_HOME", DataHome().c_str());
  SetEnv("VELQUOR_HOME", AppHome().c_str());
}

TempHome::~TempHome() {
  // Newest first: a variable changed twice ends with its oldest value.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->second.first)
      ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
  std::error_code ec;
  // A test may have taken rights away from root, which would block the removal; ec keeps the
  // destructor from throwing.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root, ec);
}

void TempHome::SetEnv(const char* name, const char* value) {
  const char* old = ::getenv(name);
  // The flag tells an unset variable from an empty one.
  saved.push_back({name, {old != nullptr, old ? old : ""}});
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes, so a late write error still shows in the result.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace velquor::test
