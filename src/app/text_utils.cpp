#include "app/text_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velquor {

std::string Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The range is half-open; text made only of blanks ends with b == e and gives an empty string.
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string Concat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

std::vector<std::string_view> SplitViews(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> items;
  // "a,,b," split at "," gives "a", "", "b" and "", while empty text gives no item at all.
  if (text.empty()) return items;
  // An empty separator would be found at `from` each time without moving forward, and the loop
  // below would never end.
  if (separator.empty()) {
    items.push_back(text);
    return items;
  }
  size_t from = 0;
  for (;;) {
    size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      items.push_back(text.substr(from));
      break;
    }
    items.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  return items;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> views = SplitViews(text, separator);
  return std::vector<std::string>(views.begin(), views.end());
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere without advancing `pos`, so it has to leave here.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    // The search goes on in the source after the match, so matches do not overlap: "aaa" with "aa"
    // replaced by "b" gives "ba".
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string UrlHost(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return std::string(
        authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {
// The test is a plain byte comparison: find_first_of would call memchr on the specials once per byte.
// Every message a visitor sends is looked at, so whole blocks of sixteen bytes are tested at once.
size_t FindSpecial(std::string_view text, size_t from, bool quotes) {
  const char* const data = text.data();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  const __m128i apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"');
  auto specials = [&](size_t at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmpeq_epi8(chunk, gt)),
                                _mm_cmpeq_epi8(chunk, amp));
    if (quotes)
      hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(chunk, apos), _mm_cmpeq_epi8(chunk, quot)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; i + 16 <= text.size(); i += 16) {
    const unsigned mask = specials(i);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  // The last bytes in one load that overlaps the block before, whose bytes are shifted out.
  if (i < text.size() && text.size() >= 16) {
    const size_t last = text.size() - 16;
    const unsigned mask = specials(last) >> (i - last);
    return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : std::string_view::npos;
  }
#endif
  for (; i < text.size(); ++i) {
    const char c = data[i];
    if (c == '<' || c == '>' || c == '&' || (quotes && (c == '\'' || c == '"'))) return i;
  }
  return std::string_view::npos;
}

std::string_view Reference(char special) {
  switch (special) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '\'':
      return "&apos;";
    default:
      return "&quot;";
  }
}

// Hands `emit` the escaped text piece by piece: text between the bytes that need a reference is passed in
// whole runs, as most text has none at all.
template <class Emit>
void EscapeRuns(std::string_view text, bool quotes, Emit emit) {
  size_t from = 0;
  for (size_t at = FindSpecial(text, 0, quotes); at != std::string_view::npos;
       at = FindSpecial(text, from, quotes)) {
    if (at > from) emit(text.substr(from, at - from));
    emit(Reference(text[at]));
    from = at + 1;
  }
  if (from < text.size()) emit(text.substr(from));
}

std::string Escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  EscapeRuns(text, quotes, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

// What the references add to the size: counted sixteen bytes at a time, without a branch per byte.
size_t EscapeGrowth(std::string_view text, bool quotes) {
  const char* const data = text.data();
  size_t growth = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  const __m128i apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"');
  const __m128i three = _mm_set1_epi8(3), four = _mm_set1_epi8(4), five = _mm_set1_epi8(5);
  __m128i sums = _mm_setzero_si128();
  // Per byte the bytes its reference adds: 3 for &lt; and &gt;, 4 for &amp;, 5 for &apos; and &quot;.
  auto added = [&](size_t at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i bytes =
        _mm_or_si128(_mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmpeq_epi8(chunk, gt)), three),
                     _mm_and_si128(_mm_cmpeq_epi8(chunk, amp), four));
    if (quotes)
      bytes = _mm_or_si128(
          bytes, _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, apos), _mm_cmpeq_epi8(chunk, quot)), five));
    return bytes;
  };
  for (; i + 16 <= text.size(); i += 16)
    sums = _mm_add_epi64(sums, _mm_sad_epu8(added(i), _mm_setzero_si128()));
  // The last bytes in one load that overlaps the block before, whose lanes are left out.
  if (i < text.size() && text.size() >= 16) {
    const size_t last = text.size() - 16;
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i fresh = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(i - last - 1)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(added(last), fresh), _mm_setzero_si128()));
    i = text.size();
  }
  growth = static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; i < text.size(); ++i) {
    const char c = data[i];
    if (c == '<' || c == '>' || c == '&' || (quotes && (c == '\'' || c == '"')))
      growth += Reference(c).size() - 1;
  }
  return growth;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The false must match the one in EscapeHtml, or the two would disagree about quotes.
size_t FindHtmlSpecial(std::string_view text) {
  return FindSpecial(text, 0, false);
}

std::string EscapeHtml(std::string_view text) {
  return Escape(text, false);
}
std::string EscapeXml(std::string_view text) {
  return Escape(text, true);
}

size_t EscapedHtmlSize(std::string_view text) {
  return text.size() + EscapeGrowth(text, false);
}

void EscapeHtmlTo(std::string_view text, char* out) {
  EscapeRuns(text, false, [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  });
}

std::string UrlEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  // These are encoded besides blanks, control bytes and bytes from 0x80 up. '%' and '+' have to be
  // among them, since UrlDecode gives both a meaning; '/', ':' and '?' pass unchanged.
  static const std::string_view reserved = "*#%<>[]+=&\"";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // A plain char may be negative, which would break the range tests and the index into `hex`.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x80 || reserved.find(ch) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Bytes between escapes are copied in whole runs.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%' && c != '+') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (c == '+') {
      out += ' ';
      continue;
    }
    // A '%' too near the end fails the whole text, whatever follows it: "100%" gives nullopt.
    if (text.size() - i < 3) return std::nullopt;
    const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) {
      // Not an escape: the byte is copied like any other.
      out += c;
      // `run` already points behind the '%', and the next characters are examined afresh, so
      // "%%41" becomes "%A".
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    // Steps over the two digits; the loop's own increment passes the '%'.
    i += 2;
    run = i + 1;
  }
  out.append(text.substr(run));
  return out;
}

std::string Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned int acc = 0;
  int pending = 0;
  for (char c : text) {
    int v = value(c);
    // Padding and line breaks are dropped here, so the tail is judged by `pending` and not by '='
    // signs.
    if (v < 0) continue;
    // Each character adds six bits, and four of them make the 24 bits of three bytes.
    acc = (acc << 6) | static_cast<unsigned int>(v);
    if (++pending == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      pending = 0;
    }
  }
  // Two leftover characters hold 12 bits, of which the top 8 are a byte: "TQ==" leaves 1232, and
  // 1232 >> 4 is 77, 'M'. Three hold 18 bits and give two bytes; a single one is too short for a
  // byte and is dropped.
  if (pending == 2) {
    out += static_cast<char>((acc >> 4) & 0xFF);
  } else if (pending == 3) {
    out += static_cast<char>((acc >> 10) & 0xFF);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return out;
}

std::string FormatDuration(unsigned int seconds) {
  char buf[48];
  // Hours appear only from 3600 on: 65 gives "1:05", 3599 gives "59:59" and 3600 gives "1:00:00".
  if (seconds < 3600) {
    std::snprintf(buf, sizeof buf, "%u:%02u", (seconds / 60) % 60, seconds % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  }
  return buf;
}

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps `dir` non-empty for the back() below.
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool IsWindowsVersion6() {
  return false;
}

}  // namespace velquor
