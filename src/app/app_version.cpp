// The product's name and version, the maker's address and the service address.
#include <charconv>
#include <vector>

#include "app/app_config.h"
#include "app/config_files.h"
#include "app/text_utils.h"

#ifndef VELQUOR_MAKER_URL
#define VELQUOR_MAKER_URL "https://velquor.example/"
#endif

namespace velquor {
namespace {

// Parsed once, on the first call. Without a usable build version the optional stays empty, which
// VersionText turns into an empty text and VersionPart into 0.
const std::optional<std::array<int, 4>>& BuildVersion() {
#ifdef VELQUOR_VERSION
  static const std::optional<std::array<int, 4>> version = ParseVersionNumbers(VELQUOR_VERSION);
#else
  static const std::optional<std::array<int, 4>> version;
#endif
  return version;
}

// A result of 0 can be a real zero or a missing version; only an empty VersionText tells the two
// apart.
int VersionPart(size_t index) {
  const auto& v = BuildVersion();
  return v ? (*v)[index] : 0;
}

}  // namespace

// ---- Identity, version, service address ----

std::string_view ProductWord() {
  return "velquor";
}

std::string_view ProductName() {
  return "VelQuor在线客服";
}

std::string_view MakerUrl() {
  return VELQUOR_MAKER_URL;
}

std::string DefaultServerUrl() {
  std::string fromEnv = config_files::EnvOr("VELQUOR_SERVER_URL", "");
  if (!fromEnv.empty()) return fromEnv;
  return Base64Decode(VELQUOR_DEFAULT_SERVER_B64);
}

// "1.2" gives 1, 2, 0, 0. "1.2.3.4.5" has too many parts, and "1.70000" has a number out of range;
// both give nullopt.
std::optional<std::array<int, 4>> ParseVersionNumbers(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::array<int, 4> numbers{0, 0, 0, 0};
  std::vector<std::string> parts = Split(text, ".");
  if (parts.size() > 4) return std::nullopt;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    int value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    // from_chars stops at the first character that is not a digit, so "2x" is caught by the end
    // check. It accepts a leading minus, hence the test for negative values.
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || value < 0 || value > 65535)
      return std::nullopt;
    numbers[i] = value;
  }
  return numbers;
}

std::string VersionText() {
  const auto& v = BuildVersion();
  if (!v) return std::string();
  return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) + "." +
         std::to_string((*v)[3]);
}

int VersionMajor() {
  return VersionPart(0);
}
int VersionMinor() {
  return VersionPart(1);
}
int VersionRelease() {
  return VersionPart(2);
}
int VersionBuild() {
  return VersionPart(3);
}

}  // namespace velquor
