/*
 * Asks fontconfig once for its Chinese sans-serif family and keeps the answer for the whole run.
 * Failure to build a pattern, find a match or read a name ends in the generic "sans-serif", so
 * callers always get a usable name.
 */
#include "platform/cjk_font.h"

#include <fontconfig/fontconfig.h>

#include "app/log.h"

namespace velquor {

namespace {

std::string QueryCjkSansFamily() {
  std::string family;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return "sans-serif";
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  // Both substitutions must come before FcFontMatch: they apply the user's configuration and fill
  // in defaults the matcher relies on.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    // The first family value is the font's own (English) name; the others are its localised names.
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr)
      family = reinterpret_cast<const char*>(name);
    // The name points into match, so it had to be copied into family before this.
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  if (family.empty()) {
    Log::Warning("Font", "[CjkSansFamily] fontconfig matched no Chinese font");
    return "sans-serif";
  }
  Log::Info("Font", "[CjkSansFamily] " + family);
  return family;
}

}  // namespace

const std::string& CjkSansFamily() {
  // Initialisation of a local static is thread-safe, and the returned reference stays valid until
  // the program exits.
  static const std::string family = QueryCjkSansFamily();
  return family;
}

bool IsDesignCjkFamily(const std::string& family) {
  return family == "新宋体" || family == "宋体" || family == "微软雅黑";
}

}  // namespace velquor
