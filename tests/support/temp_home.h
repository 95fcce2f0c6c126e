#pragma once
// A private folder tree that stands in for the user's home for the lifetime of the object: HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and VELQUOR_HOME point into it, and the previous values come back (and the
// tree goes) at the end, so a test never touches the real home.
#include <string>
#include <utility>
#include <vector>

namespace velquor::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The tree's root, without a trailing '/'.
  const std::string& Root() const { return root; }
  std::string Home() const { return root + "/home"; }
  std::string ConfigHome() const { return root + "/home/.config"; }
  std::string DataHome() const { return root + "/home/.local/share"; }
  // VELQUOR_HOME: where the program's own files go.
  std::string AppHome() const { return root + "/app"; }

  // Sets (or, with nullptr, unsets) a variable until the end of the object's life.
  void SetEnv(const char* name, const char* value);

 private:
  std::string root;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's content; false on failure.
bool WriteFile(const std::string& path, const std::string& content);

}  // namespace velquor::test
