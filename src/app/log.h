#pragma once
// The diagnostic log shared by every layer. A line has a kind, a tag naming the unit ("Client", "Net",
// "Packet", ...) and a text. Secrets are masked before a line goes anywhere.
#include <cstdint>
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

  // Appends to this file (kept at mode 0600) from now on; an empty path stops file output. False when the
  // file cannot be opened. Once the file has grown past the rotation size it becomes path + ".2" (replacing
  // the one before) and a new file starts, so a long day cannot fill the disk.
  static bool SetFile(const std::string& path);
  static constexpr uint64_t kDefaultRotateBytes = 20 * 1024 * 1024;
  // 0: never rotate while running.
  static void SetRotateBytes(uint64_t bytes);
  // Moves the log aside as the previous one (`previous` replaced, then mode 0600); failures are ignored.
  static void RotateFiles(const std::string& path, const std::string& previous);
  static std::string FilePath();
  // An extra receiver of every (masked) line: the debug window, or a test's capture.
  static void SetSink(Sink sink);
  // False when neither a file nor a sink takes lines, so callers may skip building costly ones.
  static bool Enabled();

  // Reply bodies reach the log only while tracing; otherwise a frame is logged by its code and size.
  static void SetTrace(bool on);
  static bool Trace();

  // A value masked wherever it appears in every later line: a session id once known, the password. Values
  // shorter than kMinSecretLength are not taken (they would blank out ordinary text); their known places
  // are masked by the code that knows them.
  static void AddSecret(std::string_view value);
  // A password (the login's, the proxy's): masked in every later line for the rest of the run, however many
  // session ids come and go, as typed and in the forms a request carries it (its GB18030 bytes, either one
  // URL-encoded). The same length rule as AddSecret applies.
  static void AddPassword(std::string_view value);
  // Forgets session ids and passwords alike.
  static void ClearSecrets();
  static constexpr size_t kMinSecretLength = 4;

  // Cookie and Set-Cookie header values, PHPSESSID values, the push channel id, pass= and password= fields
  // and the values given to AddSecret and AddPassword become "***".
  static std::string MaskSecrets(std::string_view text);
};

}  // namespace velquor
