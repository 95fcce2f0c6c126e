#pragma once
// The code-page edge: text is UTF-8 inside the program and GB18030 on the service's side. Bad input never
// fails: undecodable bytes become U+FFFD going in, unencodable characters become '?' going out.
#include <cstddef>
#include <string>
#include <string_view>

namespace velquor {

std::string Gb18030ToUtf8(std::string_view gb);
std::string Utf8ToGb18030(std::string_view utf8);

// The one measure of displayed text by bytes: the length of the text in GB18030 (two bytes for a Chinese
// character, one for ASCII).
size_t GbByteLength(std::string_view utf8);
// The longest prefix of the UTF-8 text whose GB18030 length is at most maxBytes; never splits a character.
std::string GbCut(std::string_view utf8, size_t maxBytes);
// The length in bytes of that prefix.
size_t GbCutLength(std::string_view utf8, size_t maxBytes);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// The length of the well-formed UTF-8 sequence at text[i] (which must exist), or 0 when it is malformed there
// (overlong, a surrogate, beyond U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view text, size_t i);

}  // namespace velquor
