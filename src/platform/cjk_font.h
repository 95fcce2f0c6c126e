#pragma once
// The windows were designed for two Chinese Windows fonts (新宋体 for the controls, 微软雅黑 for the status
// bar) that a Linux desktop does not have. Left to itself, fontconfig resolves those names to a Latin font
// and borrows the Chinese glyphs from whatever it finds, so a line mixes two faces. The console draws both
// with the one Chinese sans-serif family that fontconfig chooses for Simplified Chinese.
#include <string>

namespace velquor {

// The family fontconfig matches for "sans-serif" in Simplified Chinese (fonts-wqy-zenhei gives
// "WenQuanYi Zen Hei"); "sans-serif" when fontconfig has no answer. Asked once per run.
const std::string& CjkSansFamily();

// True for the family names of the design that stand for CjkSansFamily().
bool IsDesignCjkFamily(const std::string& family);

}  // namespace velquor
