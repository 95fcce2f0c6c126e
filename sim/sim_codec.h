// Wire helpers of the simulator. Written apart from the console's protocol code on purpose: the simulator
// is the console's peer, and sharing a codec would let one fault hide behind the same fault on the other
// side.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velquor::sim {

// One reply frame: STX pcmd 0x05 psize 0x05 reserved 0x05 content ETX, items joined by 0x06.
// Bytes 0x03 and 0x06 inside an item would break the framing, so they are dropped from items.
std::string EncodeFrame(int pcmd, const std::vector<std::string>& items);
std::string EncodeRawFrame(int pcmd, const std::string& content);
std::string CleanItem(const std::string& item);
// Converts the contents of UTF-8 frames to GB18030. A size field that matched the UTF-8 content is
// recomputed for the converted bytes; any other declared size (a deliberately wrong one) is kept.
std::string FramesToGb18030(const std::string& utf8Body);

std::string Utf8ToGb18030(const std::string& utf8);
// Bytes that are not valid GB18030 become '?', so a bad request value never aborts a handler.
std::string Gb18030ToUtf8(const std::string& gb);
bool IsValidUtf8(const std::string& text);

std::string PercentDecode(const std::string& text);
// The console's escaping rule: bytes outside 0x21..0x7F and * # % < > space [ ] + = & " become %XX.
std::string PercentEncode(const std::string& bytes);

// key=value pairs of a query string or urlencoded body, decoded to raw bytes, in order.
using Params = std::vector<std::pair<std::string, std::string>>;
Params ParseUrlEncoded(const std::string& text);
std::string ParamValue(const Params& params, const std::string& key);
bool HasParam(const Params& params, const std::string& key);
std::map<std::string, std::string> ParseCookies(const std::string& header);

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string data;
};
// Returns nullopt when the body is not multipart with the given content type. A preamble before the first
// boundary (the console's file-only uploads begin with CR LF) is skipped.
std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& contentType,
                                                         const std::string& body);

// gzip stream with an optional file name and modification time in its header.
std::string Gzip(const std::string& data, const std::string& fileName = {}, std::time_t mtime = 0);

std::string HttpDate(std::time_t t);
std::string EscapeHtml(const std::string& text);
std::string EscapeXmlAttr(const std::string& text);
std::string BaseName(const std::string& path);
std::string Base64Encode(const std::string& bytes);
std::optional<std::string> Base64Decode(const std::string& text);
std::string LowerAscii(std::string text);

}  // namespace velquor::sim
