#pragma once
// Byte-level text helpers. They never convert code pages: a multi-byte character passes through unchanged
// unless a rule names one of its bytes.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

std::string Trim(std::string_view text);
// The pieces one after the other, in a single allocation.
std::string Concat(std::initializer_list<std::string_view> pieces);
// Empty text gives no items; otherwise empty items between separators and at the end are kept.
std::vector<std::string> Split(std::string_view text, std::string_view separator);
// The same items as views into `text`, which must outlive them.
std::vector<std::string_view> SplitViews(std::string_view text, std::string_view separator);
// The inserted text is never searched again. An empty `from` leaves the text as it is.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// A-Z to a-z; every other byte, a multi-byte character's included, passes unchanged.
std::string LowerAscii(std::string_view text);
std::string EscapeHtml(std::string_view text);
// Where the first byte that EscapeHtml replaces is, or npos when it would return the text as it is.
size_t FindHtmlSpecial(std::string_view text);
std::string EscapeXml(std::string_view text);
// The size of EscapeHtml(text), and that text written to `out`, which has room for as many bytes: for text
// kept in storage of the caller's own.
size_t EscapedHtmlSize(std::string_view text);
void EscapeHtmlTo(std::string_view text, char* out);
std::string UrlEncode(std::string_view text);
// The host part of an http(s) URL ("" when there is none), without user, port or IPv6 brackets.
std::string UrlHost(std::string_view url);
// nullopt when a '%' has fewer than two characters after it.
std::optional<std::string> UrlDecode(std::string_view text);
// Skips every byte outside the standard alphabet; the result is raw bytes.
std::string Base64Decode(std::string_view text);
std::string FormatDuration(unsigned int seconds);
// TMPDIR (else /tmp) with a trailing '/'.
std::string TempDirectory();
// The console runs on no system of that family here.
bool IsWindowsVersion6();

}  // namespace velquor
