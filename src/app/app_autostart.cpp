// The XDG autostart entry that starts the console hidden at log-in.
#include <unistd.h>

#include <cerrno>

#include "app/app_config.h"
#include "app/config_files.h"
#include "app/log.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

constexpr char kTag[] = "Config";

using config_files::MakeDirectories;
using config_files::ReadWholeFile;
using config_files::ReplacePrivateFile;
using config_files::XdgDirectory;

// ---- Desktop entries ----

bool NeedsQuoting(std::string_view arg) {
  // These are the characters the desktop entry format reserves in Exec arguments. The percent sign
  // is not among them, because AutostartExecLine handles it by doubling.
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// The Exec key's own escapes (general string rules) applied on top of the argument quoting.
std::string EscapeDesktopString(std::string_view text) {
  // Every backslash is doubled, including those the argument quoting has just added, so this has
  // to be the last step applied to a value.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Nothing means the file could not be read, while an empty string means it was read but has no
// Exec line. ApplyAutoStart needs the difference, since a file without that line must still be
// removed when autostart is off. The value comes back still escaped, ready to compare with
// AutostartExecLine.
std::optional<std::string> ReadExecLine(const std::string& desktopFile) {
  auto text = ReadWholeFile(desktopFile);
  if (!text) return std::nullopt;
  for (const std::string& line : Split(*text, "\n")) {
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.substr(0, 5) == "Exec=") return std::string(l.substr(5));
  }
  return std::string();
}

}  // namespace

// ---- Autostart ----

std::string AutostartFileName() {
  // Without a configuration directory the name is empty, which ApplyAutoStart answers with false.
  std::string config = XdgDirectory("XDG_CONFIG_HOME", "/.config");
  return config.empty() ? std::string() : config + "/autostart/velquor.desktop";
}

std::string AutostartExecLine(std::string_view executablePath) {
  // Three layers are applied in the reverse of the order in which a reader undoes them: field
  // codes, quoting, string escapes. For example, /opt/a$b/100% becomes /opt/a$b/100%%, then
  // "/opt/a\$b/100%%", and finally "/opt/a\\$b/100%%" followed by /hide.
  std::string arg;
  for (char c : executablePath) {
    if (c == '%')
      arg += "%%";  // field codes
    else
      arg += c;
  }
  if (NeedsQuoting(arg)) {
    std::string quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    arg = quoted + "\"";
  }
  return EscapeDesktopString(arg) + " /hide";
}

bool ApplyAutoStart() {
  return ApplyAutoStart(GetAppConfig(), ExecutablePath(), AutostartFileName());
}

bool ApplyAutoStart(const TFileConfig& config, const std::string& executablePath,
                    const std::string& desktopFile) {
  if (desktopFile.empty() || executablePath.empty()) return false;
  std::optional<std::string> current = ReadExecLine(desktopFile);
  if (config.GetInt(keys::kAutoStart) != 0) {
    std::string exec = AutostartExecLine(executablePath);
    // Only the Exec line is compared. While it matches, the file is not rewritten, so other
    // changes made to it survive. A moved executable changes the line and replaces the whole
    // entry.
    if (current && *current == exec) return true;
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopString(ProductName()) +
                        "\nExec=" + exec + "\nTerminal=false\n";
    size_t slash = desktopFile.find_last_of('/');
    // The directory may not exist yet and must be made before the file. A name without a slash has
    // no directory part and counts as a failure.
    if (slash == std::string::npos || !MakeDirectories(desktopFile.substr(0, slash)) ||
        !ReplacePrivateFile(desktopFile, entry)) {
      Log::Warning(kTag, "[ApplyAutoStart] cannot write " + desktopFile);
      return false;
    }
    return true;
  }
  // If there was no file to read, autostart is already off. ENOENT also counts as success, because
  // the file may vanish between the read and the unlink.
  if (current && ::unlink(desktopFile.c_str()) != 0 && errno != ENOENT) {
    Log::Warning(kTag, "[ApplyAutoStart] cannot remove " + desktopFile);
    return false;
  }
  return true;
}

}  // namespace velquor
