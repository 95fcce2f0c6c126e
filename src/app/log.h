#pragma once
// The diagnostic log shared by every layer. A line has a kind, a tag naming the unit ("Client", "Net",
// "Packet", ...) and a text. Secrets are masked before a line goes anywhere.
#include <functional>
#include <string>
#include <string_view>

namespace velquor {

enum class LogKind { Info, Warning, Error, Exception };

const char* LogKindName(LogKind kind);

class Log {
 public:
  using Sink = std::function<void(LogKind kind, const std::string& tag, const std::string& text)>;

  static void Write(LogKind kind, std::string_view tag, std::string_view text);
  static void Info(std::string_view tag, std::string_view text) { Write(LogKind::Info, tag, text); }
  static void Warning(std::string_view tag, std::string_view text) { Write(LogKind::Warning, tag, text); }
  static void Error(std::string_view tag, std::string_view text) { Write(LogKind::Error, tag, text); }
  static void Exception(std::string_view tag, std::string_view text) { Write(LogKind::Exception, tag, text); }

  // Appends to this file from now on; an empty path stops file output. False when the file cannot be opened.
  static bool SetFile(const std::string& path);
  static std::string FilePath();
  // An extra receiver of every (masked) line: the debug window, or a test's capture.
  static void SetSink(Sink sink);
  // False when neither a file nor a sink takes lines, so callers may skip building costly ones.
  static bool Enabled();

  // Cookie and Set-Cookie header values, PHPSESSID values, the push channel id and pass= fields become "***".
  static std::string MaskSecrets(std::string_view text);
};

}  // namespace velquor
