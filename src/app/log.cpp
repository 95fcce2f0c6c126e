#include "app/log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace velquor {
namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
struct LogState {
  std::FILE* file = nullptr;
  std::string path;
  Log::Sink sink;
};
LogState& State() {
  static LogState s;
  return s;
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
  // Header values run to the end of their line; URL and form values to the next separator.
  std::string s = MaskAfter(text, "set-cookie:", "\r\n", true);
  s = MaskAfter(s, "cookie:", "\r\n", true);
  s = MaskAfter(s, "phpsessid=", "&; \r\n\"'", false);
  s = MaskAfter(s, "sub.php?id=", "&; \r\n\"'", false);
  s = MaskAfter(s, "pass=", "&; \r\n\"'", true);
  return s;
}

bool Log::Enabled() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return State().file != nullptr || static_cast<bool>(State().sink);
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
    std::fprintf(st.file, "%s.%03d [%s] %s: %s\n", stamp, ms, LogKindName(kind), tagText.c_str(),
                 masked.c_str());
    std::fflush(st.file);
  }
  if (st.sink) st.sink(kind, tagText, masked);
}

bool Log::SetFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogState& st = State();
  if (st.file) std::fclose(st.file);
  st.file = nullptr;
  st.path.clear();
  if (path.empty()) return true;
  st.file = std::fopen(path.c_str(), "ab");
  if (!st.file) return false;
  st.path = path;
  return true;
}

std::string Log::FilePath() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return State().path;
}

void Log::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  State().sink = std::move(sink);
}

}  // namespace velquor
