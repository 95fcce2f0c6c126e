/*
 * Holds settings as a map of sections, each with a map of values, and moves them between memory
 * and a text file. Load parses the file first and the defaults second into the same maps; since
 * Parse never replaces an entry, the file wins and the defaults fill the gaps. Entries carry the
 * comment lines above them and a creation number, so Serialize can restore their order although
 * the maps sort by name. Lookups go through Find, and setters change memory only, until Save is
 * called.
 */
#include "app/file_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/log.h"
#include "app/text_resource.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

constexpr size_t kReadChunk = 16384;

// Both views point into the path given to SplitConfigPath and must not outlive it.
struct SplitPath {
  std::string_view section;
  std::string_view key;
};

// Cuts at the first slash, so "a/b/c" gives section "a" and key "b/c". Without a slash the section
// name is empty, and Serialize leaves such a section out.
SplitPath SplitConfigPath(std::string_view path) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The pointers lead into the map, which must not change while the list is in use. Orders can tie:
// of keys 0, 1 and 2, removing the first leaves two, so the next new key is numbered 2 as well.
// The stable sort then keeps tied entries in name order.
template <typename T>
std::vector<const T*> InOrder(const std::map<std::string, T>& items) {
  std::vector<const T*> list;
  list.reserve(items.size());
  for (const auto& [name, item] : items) list.push_back(&item);
  std::stable_sort(list.begin(), list.end(), [](const T* a, const T* b) { return a->order < b->order; });
  return list;
}

int64_t ModificationTime(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// write may take only part of the data, so the loop goes on with the rest. On failure errno is
// left for Save to report.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool TFileConfig::Load(bool forceReload, bool applyDefaults) {
  int64_t previous = lastWriteTime;
  // Reset first, so a file that cannot be opened leaves 0 and is not taken for unchanged once it
  // appears.
  lastWriteTime = 0;
  std::FILE* file = fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "rb");
  if (file) {
    struct stat st;
    bool timeKnown = ::fstat(::fileno(file), &st) == 0;
    if (timeKnown) lastWriteTime = ModificationTime(st);
    std::fclose(file);
    // Returning before the clear keeps unsaved changes in memory.
    if (timeKnown && lastWriteTime == previous && !forceReload) return true;
  }

  // The old contents go even if the file then fails to open; the maps then hold the defaults at
  // most.
  sections.clear();

  bool result = false;
  file = fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "rb");
  if (file) {
    std::string text;
    char chunk[kReadChunk];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
    Parse(text);
    result = true;
  }

  if (applyDefaults && defaultsResource != 0) {
    if (auto defaults = FindTextResource(defaultsResource)) Parse(*defaults);
  }
  return result;
}

void TFileConfig::Parse(std::string_view text) {
  // Lines waiting for an owner: the next new section or key takes them as its comment.
  std::string pending;
  TFileConfigSection* current = nullptr;
  auto asComment = [&pending](const std::string& line) {
    pending += line;
    pending += "\r\n";
  };

  size_t p = 0;
  while (p != std::string_view::npos) {
    // After the first pass p stands on the previous line's '\n', so the search starts one further.
    // In "a\nb" the first pass takes "a"; the second searches from 2, finds nothing and takes
    // "\nb", whose line feed Trim has to remove.
    size_t lf = p + 1 <= text.size() ? text.find('\n', p + 1) : std::string_view::npos;
    std::string line = Trim(lf == std::string_view::npos ? text.substr(p) : text.substr(p, lf - p));
    p = lf;

    if (line.empty() || line[0] == '#') {
      asComment(line);
      continue;
    }
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) {
        asComment(line);
        continue;
      }
      std::string name = line.substr(1, close - 1);
      // Counted before try_emplace adds the entry, so the first section gets 0.
      int32_t order = static_cast<int32_t>(sections.size());
      auto [it, inserted] = sections.try_emplace(name);
      if (inserted) {
        it->second.name = name;
        it->second.order = order;
        it->second.comment = std::move(pending);
      }
      // Needed either way: a moved-from string has no guaranteed content, and a repeated header
      // must not hand its lines to the next key.
      pending.clear();
      current = &it->second;
      continue;
    }
    if (!current) {
      asComment(line);
      continue;
    }
    // Only the first '=' divides: "url = a=b" gives key "url" and value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      asComment(line);
      continue;
    }
    std::string key = Trim(std::string_view(line).substr(0, eq));
    int32_t order = static_cast<int32_t>(current->values.size());
    auto [it, inserted] = current->values.try_emplace(key);
    if (inserted) {
      it->second.name = key;
      it->second.value = Trim(std::string_view(line).substr(eq + 1));
      it->second.order = order;
      it->second.comment = std::move(pending);
    }
    pending.clear();
  }
}

std::string TFileConfig::Serialize() const {
  std::string out;
  for (const TFileConfigSection* section : InOrder(sections)) {
    if (section->name.empty()) continue;
    out += section->comment;
    out += '[';
    out += section->name;
    out += "]\r\n";
    for (const TFileConfigValue* value : InOrder(section->values)) {
      if (value->name.empty()) continue;
      out += value->comment;
      out += value->name;
      out += " = ";
      out += value->value;
      out += "\r\n";
    }
  }
  return out;
}

bool TFileConfig::Save() {
  if (fileName.empty()) return false;
  std::string text = Serialize();

  // A new file beside the old one, renamed over it only once it is complete: a crash or a full disk during
  // the write leaves the previous settings in place instead of a truncated file.
  std::string tempName;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tempName = fileName + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
    // The settings hold the remembered login: this user's alone, whatever mode an older file had.
    fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name already taken justifies another attempt; other errors would just repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    Log::Warning("Config",
                 "[TFileConfig::Save] cannot create a file beside " + fileName + ": " + std::strerror(errno));
    return false;
  }

  // The data must reach the disk before the rename makes it the settings file.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // Kept because close and unlink may overwrite errno before it is logged.
  int savedErrno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && ::rename(tempName.c_str(), fileName.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(tempName.c_str());
    Log::Warning("Config", "[TFileConfig::Save] cannot write " + fileName + ": " + std::strerror(savedErrno));
  }
  return ok;
}

const TFileConfigValue* TFileConfig::Find(std::string_view path) const {
  SplitPath p = SplitConfigPath(path);
  auto section = sections.find(std::string(p.section));
  if (section == sections.end()) return nullptr;
  auto value = section->second.values.find(std::string(p.key));
  return value == section->second.values.end() ? nullptr : &value->second;
}

bool TFileConfig::HasValue(std::string_view path) const {
  return Find(path) != nullptr;
}

const std::string& TFileConfig::GetString(std::string_view path) const {
  const TFileConfigValue* value = Find(path);
  // A member rather than a temporary, so the returned reference stays valid for a missing key.
  return value ? value->value : emptyValue;
}

int32_t TFileConfig::GetInt(std::string_view path) const {
  const TFileConfigValue* value = Find(path);
  if (!value) return 0;
  // strtol reads what atol reads but defines the result of an overflow.
  long number = std::strtol(value->value.c_str(), nullptr, 10);
  // "12abc" gives 12, and "3000000000" is clamped to 2147483647.
  return static_cast<int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
}

void TFileConfig::SetString(std::string_view path, std::string_view value) {
  SplitPath p = SplitConfigPath(path);
  int32_t sectionOrder = static_cast<int32_t>(sections.size());
  auto [s, newSection] = sections.try_emplace(std::string(p.section));
  TFileConfigSection& section = s->second;
  if (newSection) {
    section.name = std::string(p.section);
    section.order = sectionOrder;
  }
  int32_t keyOrder = static_cast<int32_t>(section.values.size());
  auto [v, newKey] = section.values.try_emplace(std::string(p.key));
  if (newKey) {
    v->second.name = std::string(p.key);
    v->second.order = keyOrder;
  }
  v->second.value = std::string(value);
}

void TFileConfig::SetInt(std::string_view path, int32_t value) {
  SetString(path, std::to_string(value));
}

bool TFileConfig::RemoveValue(std::string_view path) {
  SplitPath p = SplitConfigPath(path);
  auto section = sections.find(std::string(p.section));
  if (section == sections.end()) return false;
  auto value = section->second.values.find(std::string(p.key));
  if (value == section->second.values.end()) return false;
  section->second.values.erase(value);
  if (section->second.values.empty()) sections.erase(section);
  return true;
}

}  // namespace velquor
