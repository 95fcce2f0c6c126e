/*
 * Converts strings to and from the formats the simulator exchanges: delimited frames, GB18030,
 * URL-encoded and multipart forms, cookies, gzip, escaped markup and Base64. EncodeFrame joins
 * items into a frame through EncodeRawFrame; FramesToGb18030 later converts a whole body of such
 * frames and corrects their length fields. Character conversion replaces bad bytes with '?', while
 * the multipart and Base64 readers answer malformed input with nullopt, and a failure inside iconv
 * or zlib setup throws. The functions share only constants and keep no state between calls.
 */
#include "sim_codec.h"

#include <iconv.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velquor::sim {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kField = 0x05;
constexpr char kItem = 0x06;

// iconv with a substitution for bytes the source code page cannot map.
std::string Convert(const char* to, const char* from, const std::string& input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out;
  out.reserve(input.size() * 2);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Appended before the error check, since iconv may have converted good bytes ahead of a bad
    // one. It has also moved in and inLeft past them, so a full buffer (E2BIG) needs nothing but
    // another round.
    out.append(buffer, outPtr - buffer);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence at the end): skip one byte and mark it.
      out.push_back('?');
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Drops the two bytes that would end the frame or split the item. kField may stay, because a
// reader that takes the first three as the header does not look for it in the content.
std::string CleanItem(const std::string& item) {
  std::string out;
  out.reserve(item.size());
  for (char c : item)
    if (c != kEtx && c != kItem) out.push_back(c);
  return out;
}

// The length counts bytes, not characters: command 7 with "ab" gives kStx, "7", kField, "2",
// kField, kField, "ab", kEtx. The content is not cleaned here, so the caller must keep kEtx out of
// it.
std::string EncodeRawFrame(int pcmd, const std::string& content) {
  std::string frame;
  frame.reserve(content.size() + 24);
  frame.push_back(kStx);
  frame += std::to_string(pcmd);
  frame.push_back(kField);
  frame += std::to_string(content.size());
  frame.push_back(kField);
  frame.push_back(kField);
  frame += content;
  frame.push_back(kEtx);
  return frame;
}

// Items are cleaned before joining, so the separators left are the ones added here. Empty items
// keep their place: "a", "" and "b" give a content of 4 bytes.
std::string EncodeFrame(int pcmd, const std::vector<std::string>& items) {
  std::string content;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) content.push_back(kItem);
    content += CleanItem(items[i]);
  }
  return EncodeRawFrame(pcmd, content);
}

// Expects UTF-8, where a control byte cannot occur inside a multibyte character, so delimiters are
// searched before conversion. Text outside frames is converted as it stands.
std::string FramesToGb18030(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t stx = body.find(kStx, pos);
    if (stx == std::string::npos) {
      out += Utf8ToGb18030(body.substr(pos));
      break;
    }
    out += Utf8ToGb18030(body.substr(pos, stx - pos));
    size_t s1 = body.find(kField, stx);
    // A missing delimiter carries npos through to etx, so one test below catches a frame cut off
    // at any point.
    size_t s2 = s1 == std::string::npos ? s1 : body.find(kField, s1 + 1);
    size_t s3 = s2 == std::string::npos ? s2 : body.find(kField, s2 + 1);
    size_t etx = s3 == std::string::npos ? s3 : body.find(kEtx, s3 + 1);
    if (etx == std::string::npos) {
      out += Utf8ToGb18030(body.substr(stx));
      break;
    }
    std::string content = body.substr(s3 + 1, etx - s3 - 1);
    std::string declared = body.substr(s1 + 1, s2 - s1 - 1);
    std::string converted = Utf8ToGb18030(content);
    // Two Chinese characters shrink from 6 bytes to 4, so a declared "6" becomes "4". A length
    // that did not match the content beforehand is passed on unchanged.
    if (declared == std::to_string(content.size())) declared = std::to_string(converted.size());
    out +=
        body.substr(stx, s1 - stx + 1) + declared + Utf8ToGb18030(body.substr(s2, s3 - s2 + 1)) + converted;
    out.push_back(kEtx);
    pos = etx + 1;
  }
  return out;
}

std::string Utf8ToGb18030(const std::string& utf8) {
  return Convert("GB18030", "UTF-8", utf8);
}
std::string Gb18030ToUtf8(const std::string& gb) {
  return Convert("UTF-8", "GB18030", gb);
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    // n is the number of continuation bytes the lead byte calls for, with 99 for a byte that
    // cannot lead: 0xE4 >> 4 is 14, so two more must follow.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
    if (n == 99 || i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// Returns raw bytes and leaves their code page to the caller. An incomplete or non-hex escape is
// copied literally: "a%20b+%4" becomes "a b %4".
std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// '%' and '+' are escaped so that PercentDecode restores them, while '/', ':' and '?' pass
// through. The loop variable is unsigned to keep c >> 4 within the 16 hex digits for bytes above
// 0x7F.
std::string PercentEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x21 || c > 0x7F || std::strchr("*#%<> []+=&\"", c) != nullptr) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Splits before decoding, so an escaped '&' or '=' stays inside its name or value. Order and
// duplicates are kept, and only the first '=' divides: "a=b=c&&d" gives a with "b=c", then d with
// an empty value.
Params ParseUrlEncoded(const std::string& text) {
  Params params;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    std::string pair = text.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos)
        params.emplace_back(PercentDecode(pair), "");
      else
        params.emplace_back(PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  return params;
}

// The first of several equal keys wins. An absent key and an empty value look the same here;
// HasParam tells them apart.
std::string ParamValue(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params)
    if (k == key) return v;
  return {};
}

bool HasParam(const Params& params, const std::string& key) {
  for (const auto& kv : params)
    if (kv.first == key) return true;
  return false;
}

// Values are kept as sent, without decoding; a repeated name takes the last value, and a piece
// without '=' is ignored.
std::map<std::string, std::string> ParseCookies(const std::string& header) {
  std::map<std::string, std::string> cookies;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t semi = header.find(';', pos);
    if (semi == std::string::npos) semi = header.size();
    std::string pair = header.substr(pos, semi - pos);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      // Cannot be npos, since the pair holds at least its '='; for " =x" it equals eq and the name
      // is empty.
      size_t b = pair.find_first_not_of(' ');
      std::string name = pair.substr(b, eq - b);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      cookies[name] = pair.substr(eq + 1);
    }
    pos = semi + 1;
  }
  return cookies;
}

std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& contentType,
                                                         const std::string& body) {
  std::string lower = LowerAscii(contentType);
  if (lower.rfind("multipart/form-data", 0) != 0) return std::nullopt;
  size_t bpos = lower.find("boundary=");
  if (bpos == std::string::npos) return std::nullopt;
  // LowerAscii keeps the length, so the offset found in lower fits the original, from which the
  // case-sensitive boundary must be taken.
  std::string boundary = contentType.substr(bpos + 9);
  size_t semi = boundary.find(';');
  if (semi != std::string::npos) boundary.resize(semi);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;

  std::vector<MultipartPart> parts;
  size_t pos = body.find(delimiter);
  if (pos == std::string::npos) return std::nullopt;
  while (true) {
    // At the top of each round pos stands on a delimiter; text before the first one is skipped.
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) return parts;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    size_t headerEnd = body.find("\r\n\r\n", pos);
    if (headerEnd == std::string::npos) return std::nullopt;
    MultipartPart part;
    std::string headers = body.substr(pos, headerEnd - pos);
    size_t lineStart = 0;
    while (lineStart <= headers.size()) {
      size_t lineEnd = headers.find("\r\n", lineStart);
      if (lineEnd == std::string::npos) lineEnd = headers.size();
      std::string line = headers.substr(lineStart, lineEnd - lineStart);
      std::string lowerLine = LowerAscii(line);
      if (lowerLine.rfind("content-disposition:", 0) == 0) {
        auto quoted = [&](const std::string& key) -> std::string {
          // The leading "; " keeps "name" from matching inside "filename". The value starts
          // key.size() + 4 further on, past "; " and the equals sign with its quote: 8 for "name".
          size_t k = lowerLine.find("; " + key + "=\"");
          if (k == std::string::npos) return {};
          size_t start = k + key.size() + 4;
          size_t end = line.find('"', start);
          return end == std::string::npos ? std::string() : line.substr(start, end - start);
        };
        part.name = quoted("name");
        part.filename = quoted("filename");
      } else if (lowerLine.rfind("content-type:", 0) == 0) {
        size_t v = line.find(':') + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        part.contentType = line.substr(v);
      }
      lineStart = lineEnd + 2;
    }
    size_t dataStart = headerEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so data keeps its own line
    // breaks but not that one.
    size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string::npos) return std::nullopt;
    part.data = body.substr(dataStart, next - dataStart);
    parts.push_back(std::move(part));
    // Steps over the line break so that the next round starts on the delimiter itself.
    pos = next + 2;
  }
}

std::string Gzip(const std::string& data, const std::string& fileName, std::time_t mtime) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  gz_header header{};
  // The header holds only a pointer to the name, so this copy must live until deflate has written
  // it.
  std::string name = fileName;
  header.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name.data());
  header.time = static_cast<uLong>(mtime);
  header.os = 3;
  deflateSetHeader(&zs, &header);
  std::string out;
  // Sized for the whole result, because deflate is called just once; anything short of
  // Z_STREAM_END counts as failure.
  out.resize(deflateBound(&zs, data.size()) + name.size() + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // Day and month names follow the process locale, so they are English only while LC_TIME stays
  // "C". A time of 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Works in one pass, so the '&' of an added entity is not escaped again. Both quote marks are
// covered, which suits quoted attributes too.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string EscapeXmlAttr(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        // An XML parser turns a raw line break in an attribute into a space; a character reference
        // survives.
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        // Other control characters are dropped because XML 1.0 does not allow them. Without the
        // cast, bytes of UTF-8 text could be negative and would be dropped too.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.push_back(c);
    }
  }
  return out;
}

// Cuts at either kind of slash; a path that ends in one gives an empty name.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  // One byte left over gives two digits and "==", two give three and "=": "M" becomes "TQ==", "Ma"
  // becomes "TWE=".
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> Base64Decode(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    const char* p = std::strchr(kB64, c);
    // strchr also finds the terminator of kB64, so a zero byte has to be refused separately.
    if (p == nullptr || c == '\0') return std::nullopt;
    value = (value << 6) | static_cast<unsigned>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "TQ==" the digits 19 and 16 make 1232, and 1232 >> 4 is 77, "M"; the 4 bits left over
      // are dropped. Older bits shifted out of value have already been written.
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// Touches only A to Z whatever the locale, so UTF-8 bytes and the length stay as they were.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace velquor::sim
