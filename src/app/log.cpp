#include "app/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "app/code_page.h"
#include "app/private_files.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
struct LogState {
  std::FILE* file = nullptr;
  std::string path;
  uint64_t written = 0;  // the file's size
  uint64_t rotateBytes = Log::kDefaultRotateBytes;
  Log::Sink sink;
};
LogState& State() {
  static LogState s;
  return s;
}

std::atomic<bool> g_trace{false};

// Whether a file or a sink takes lines, read without the lock: every packet and handler asks, and without a
// log they would all queue on the lock for nothing. Written only under the lock, after each change.
std::atomic<bool> g_enabled{false};
void UpdateEnabledLocked(const LogState& st) {
  g_enabled.store(st.file != nullptr || static_cast<bool>(st.sink), std::memory_order_release);
}

// Kept apart from the log's own lock: masking runs before a line takes that one.
struct Secrets {
  std::mutex mutex;
  // The passwords in each form they travel in, longest first, so that no form is left half masked by a
  // shorter one inside it. Never let go.
  std::vector<std::string> passwords;
  // Session ids, oldest first.
  std::vector<std::string> values;
};
Secrets& KnownSecrets() {
  static Secrets s;
  return s;
}
// Every re-login brings a new session id; the oldest ones are let go (a stale id opens nothing).
constexpr size_t kMaxSecrets = 16;

std::FILE* OpenLogFile(const std::string& path, uint64_t& size) {
  int fd = OpenPrivateFile(path, O_APPEND);
  if (fd < 0) return nullptr;
  struct stat st;
  size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::FILE* file = ::fdopen(fd, "ab");
  if (!file) ::close(fd);
  return file;
}

void RotateLocked(LogState& st) {
  std::fclose(st.file);
  st.file = nullptr;
  Log::RotateFiles(st.path, st.path + ".2");
  st.file = OpenLogFile(st.path, st.written);
  if (!st.file) st.path.clear();
  UpdateEnabledLocked(st);
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char a = text[pos + i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The next place at or after `from` where `key` (lower case) starts, in any case; npos when none. Scans
// for the key's first byte with memchr, so a line without the key costs about one pass over it.
size_t FindNoCase(std::string_view text, size_t from, std::string_view key) {
  if (key.empty() || text.size() < key.size()) return std::string_view::npos;
  const char lower = key[0];
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
  const size_t last = text.size() - key.size();
  // The next place of each case of the first byte, looked up again only once passed.
  size_t nextLower = from, nextUpper = upper == lower ? std::string_view::npos : from;
  auto next = [&](char c, size_t at) -> size_t {
    if (at > last) return std::string_view::npos;
    const void* hit = std::memchr(text.data() + at, c, last + 1 - at);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
  };
  nextLower = next(lower, nextLower);
  if (nextUpper != std::string_view::npos) nextUpper = next(upper, nextUpper);
  while (nextLower != std::string_view::npos || nextUpper != std::string_view::npos) {
    size_t at = std::min(nextLower, nextUpper);
    if (StartsWithNoCase(text, at, key)) return at;
    if (at == nextLower) nextLower = next(lower, at + 1);
    if (at == nextUpper) nextUpper = next(upper, at + 1);
  }
  return std::string_view::npos;
}

// Replaces what follows each key (up to a byte in `stops`) by "***". The text between keys is copied in
// whole runs.
std::string MaskAfter(std::string_view text, std::string_view key, std::string_view stops, bool wordStart) {
  std::string out;
  size_t copied = 0;
  size_t i = 0;
  while ((i = FindNoCase(text, i, key)) != std::string_view::npos) {
    if (wordStart && i > 0 && IsWordByte(text[i - 1])) {
      ++i;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    i += key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    out.append(text.substr(copied, i - copied));
    size_t end = text.find_first_of(stops, i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out.append("***");
    copied = i = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

const char* LogKindName(LogKind kind) {
  switch (kind) {
    case LogKind::Info:
      return "info";
    case LogKind::Warning:
      return "warning";
    case LogKind::Error:
      return "error";
    case LogKind::Exception:
      return "exception";
  }
  return "info";
}

std::string Log::MaskSecrets(std::string_view text) {
  std::string s(text);
  {
    // The known values go first: a field rule below stops at a blank or an '&', which a password may hold,
    // and would leave the rest of it for nothing to match.
    Secrets& secrets = KnownSecrets();
    std::lock_guard<std::mutex> lock(secrets.mutex);
    for (const std::vector<std::string>* list : {&secrets.passwords, &secrets.values}) {
      for (const std::string& value : *list) {
        if (s.find(value) != std::string::npos) s = ReplaceAll(s, value, "***");
      }
    }
  }
  // Header values run to the end of their line; URL and form values to the next separator.
  s = MaskAfter(s, "set-cookie:", "\r\n", true);
  s = MaskAfter(s, "cookie:", "\r\n", true);
  s = MaskAfter(s, "phpsessid=", "&; \r\n\"'", false);
  s = MaskAfter(s, "sub.php?id=", "&; \r\n\"'", false);
  s = MaskAfter(s, "pass=", "&; \r\n\"'", true);
  return MaskAfter(s, "password=", "&; \r\n\"'", true);
}

void Log::AddPassword(std::string_view value) {
  if (value.size() < kMinSecretLength) return;
  const std::string gb = Utf8ToGb18030(value);
  // As typed, as the wire's code page has it, and URL-encoded from either: the forms a request carries.
  std::string forms[] = {std::string(value), gb, UrlEncode(value), UrlEncode(gb)};
  Secrets& secrets = KnownSecrets();
  std::lock_guard<std::mutex> lock(secrets.mutex);
  for (std::string& form : forms) {
    if (std::find(secrets.passwords.begin(), secrets.passwords.end(), form) != secrets.passwords.end())
      continue;
    auto at = std::find_if(secrets.passwords.begin(), secrets.passwords.end(),
                           [&](const std::string& known) { return known.size() < form.size(); });
    secrets.passwords.insert(at, std::move(form));
  }
}

void Log::AddSecret(std::string_view value) {
  if (value.size() < kMinSecretLength) return;
  Secrets& secrets = KnownSecrets();
  std::lock_guard<std::mutex> lock(secrets.mutex);
  if (std::find(secrets.values.begin(), secrets.values.end(), value) != secrets.values.end()) return;
  if (secrets.values.size() >= kMaxSecrets) secrets.values.erase(secrets.values.begin());
  secrets.values.emplace_back(value);
}

void Log::ClearSecrets() {
  Secrets& secrets = KnownSecrets();
  std::lock_guard<std::mutex> lock(secrets.mutex);
  secrets.values.clear();
  secrets.passwords.clear();
}

void Log::SetTrace(bool on) {
  g_trace.store(on);
}

bool Log::Trace() {
  return g_trace.load();
}

bool Log::Enabled() {
  return g_enabled.load(std::memory_order_acquire);
}

void Log::Write(LogKind kind, std::string_view tag, std::string_view text) {
  if (!Enabled()) return;
  std::string masked = MaskSecrets(text);
  std::string tagText(tag);
  std::lock_guard<std::mutex> lock(LogMutex());
  LogState& st = State();
  if (st.file) {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    int n = std::fprintf(st.file, "%s.%03d [%s] %s: %s\n", stamp, ms, LogKindName(kind), tagText.c_str(),
                         masked.c_str());
    std::fflush(st.file);
    if (n > 0) st.written += static_cast<uint64_t>(n);
    if (st.rotateBytes > 0 && st.written >= st.rotateBytes) RotateLocked(st);
  }
  if (st.sink) st.sink(kind, tagText, masked);
}

bool Log::SetFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogState& st = State();
  if (st.file) std::fclose(st.file);
  st.file = nullptr;
  st.path.clear();
  if (!path.empty()) {
    st.file = OpenLogFile(path, st.written);
    if (st.file) st.path = path;
  }
  UpdateEnabledLocked(st);
  return path.empty() || st.file != nullptr;
}

void Log::SetRotateBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(LogMutex());
  State().rotateBytes = bytes;
}

void Log::RotateFiles(const std::string& path, const std::string& previous) {
  std::remove(previous.c_str());
  if (std::rename(path.c_str(), previous.c_str()) != 0) return;
  // A log written by an older version was readable by everyone.
  struct stat st;
  if (::lstat(previous.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(previous.c_str(), 0600);
}

std::string Log::FilePath() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return State().path;
}

void Log::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  State().sink = std::move(sink);
  UpdateEnabledLocked(State());
}

}  // namespace velquor
