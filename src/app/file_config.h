#pragma once
// A settings file of [sections] and "key = value" lines, held wholly in memory. Values are addressed by
// "section/key" paths. Bytes pass through untouched: no code-page or line-end conversion of values.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velquor {

struct TFileConfigValue {
  std::string name;
  std::string value;
  // Verbatim lines written before the key line, each ending in CR LF.
  std::string comment;
  // Number of keys the section held when this key was created; never renumbered.
  int32_t order = 0;
};

struct TFileConfigSection {
  std::string name;
  // Verbatim lines written before the section header, each ending in CR LF.
  std::string comment;
  // std::string orders byte-wise (unsigned bytes, shorter first on a common prefix).
  std::map<std::string, TFileConfigValue> values;
  // Number of sections that existed when this section was created; never renumbered.
  int32_t order = 0;
};

class TFileConfig {
 public:
  void SetFileName(const std::string& path) { fileName = path; }
  const std::string& FileName() const { return fileName; }
  // Number of a text compiled into the core (see FindTextResource); 0 means no defaults.
  void SetDefaultsResource(int number) { defaultsResource = number; }
  int DefaultsResource() const { return defaultsResource; }

  // Reads the file unless it is unchanged since the last Load and forceReload is false; then fills in what
  // the file lacks from the defaults. True exactly when the file could be read.
  bool Load(bool forceReload, bool applyDefaults);
  // Writes every named section and key, in creation order, to a temporary file beside the settings file and
  // renames it over the old one. False (and the old file untouched) when any step fails.
  bool Save();
  // Adds what the text holds to memory; existing sections and keys are never replaced.
  void Parse(std::string_view text);
  // What Save would write.
  std::string Serialize() const;

  bool HasValue(std::string_view path) const;
  // Valid until the next change of the configuration.
  const std::string& GetString(std::string_view path) const;
  // C atol semantics, clamped to 32 bits; 0 when missing, empty or not numeric.
  int32_t GetInt(std::string_view path) const;
  void SetString(std::string_view path, std::string_view value);
  void SetInt(std::string_view path, int32_t value);
  // Removes the key, and its section when no key is left. False when either did not exist.
  bool RemoveValue(std::string_view path);

  const std::map<std::string, TFileConfigSection>& Sections() const { return sections; }
  // The file's modification time (nanoseconds since 1970) seen by the last Load; 0 when unknown.
  int64_t LastWriteTime() const { return lastWriteTime; }

 private:
  const TFileConfigValue* Find(std::string_view path) const;

  std::string emptyValue;
  std::string fileName;
  int64_t lastWriteTime = 0;
  int defaultsResource = 0;
  std::map<std::string, TFileConfigSection> sections;
};

}  // namespace velquor
