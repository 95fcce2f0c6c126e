#include "app/code_page.h"

#include <iconv.h>

#include <cerrno>

namespace velquor {

size_t Utf8SequenceLength(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n;
  unsigned int cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

namespace {

// Converts with iconv, calling `onBad` for every input position iconv refuses; it appends a replacement and
// says how many input bytes to skip.
template <typename OnBad>
std::string Convert(const char* to, const char* from, std::string_view in, OnBad onBad) {
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[4096];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a truncated sequence at the end): replace and go on.
      size_t skip = onBad(out, std::string_view(src, srcLeft));
      if (skip == 0) skip = 1;
      if (skip > srcLeft) skip = srcLeft;
      src += skip;
      srcLeft -= skip;
    }
  }
  // Flush any shift state.
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Gb18030ToUtf8(std::string_view gb) {
  return Convert("UTF-8", "GB18030", gb, [](std::string& out, std::string_view) {
    out += "\xEF\xBF\xBD";
    return size_t{1};
  });
}

std::string Utf8ToGb18030(std::string_view utf8) {
  return Convert("GB18030", "UTF-8", utf8, [](std::string& out, std::string_view rest) {
    out += '?';
    size_t n = Utf8SequenceLength(rest, 0);
    return n == 0 ? size_t{1} : n;
  });
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {
// GB18030 length of single UTF-8 sequences: ASCII is one byte, the two-byte area covers U+0080..U+FFFF
// except what GB18030 maps to four bytes; those are rare in chat text, so we ask iconv only for them, with
// one descriptor for the whole text rather than one per character.
class GbCharMeasure {
 public:
  GbCharMeasure() = default;
  ~GbCharMeasure() {
    if (open_) iconv_close(cd_);
  }
  GbCharMeasure(const GbCharMeasure&) = delete;
  GbCharMeasure& operator=(const GbCharMeasure&) = delete;

  size_t operator()(std::string_view ch) {
    if (ch.size() == 1) return 1;
    if (ch.size() == 4) return 4;
    if (!open_) {
      cd_ = iconv_open("GB18030", "UTF-8");
      open_ = true;
    }
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return 1;
    char* src = const_cast<char*>(ch.data());
    size_t srcLeft = ch.size();
    char buf[8];
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
    size_t written = static_cast<size_t>(dst - buf);
    // Reset the shift state (GB18030 has none, but a refused character may leave iconv mid-sequence).
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // A character GB18030 cannot hold goes out as '?'.
    return r == static_cast<size_t>(-1) || written == 0 ? 1 : written;
  }

 private:
  iconv_t cd_{};
  bool open_ = false;
};
}  // namespace

size_t GbByteLength(std::string_view utf8) {
  return Utf8ToGb18030(utf8).size();
}

std::string GbCut(std::string_view utf8, size_t maxBytes) {
  return std::string(utf8.substr(0, GbCutLength(utf8, maxBytes)));
}

size_t GbCutLength(std::string_view utf8, size_t maxBytes) {
  GbCharMeasure measure;
  size_t used = 0, i = 0;
  while (i < utf8.size()) {
    size_t n = Utf8SequenceLength(utf8, i);
    if (n == 0) n = 1;  // a stray byte counts as the '?' it would become
    size_t w = measure(utf8.substr(i, n));
    if (used + w > maxBytes) break;
    used += w;
    i += n;
  }
  return i;
}

}  // namespace velquor
