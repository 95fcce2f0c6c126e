#pragma once
// Inbound packets: one class per command code of the reply framing. Each frame-built packet decodes its
// content once, in its constructor, and never changes afterwards.
//
// Content items are split at 0x06. An item the content does not have reads as empty text, 0, false or the
// null time (ServiceTime{}), so that a short reply from an older service still yields a packet. An item that
// is present but is not a number where a number is expected throws ConversionError, which ends the parse of
// the reply.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/service_time.h"
#include "protocol/net_result.h"
#include "protocol/out_packet.h"

namespace velquor {

enum PacketCode : int {
  kTimeout = 3,
  kUnknown = 4,
  kOpMustReLogin = 6,
  kCheckSite = 101,
  kRegSite = 102,
  kLoginServer = 103,
  kLogin = 104,
  kVisitorAdd = 106,
  kVisitorChangePage = 107,
  kVisitorCall = 108,
  kVisitorChat = 109,
  kVisitorLeft = 110,
  kVisitorMsg = 112,
  kVisitorEndChat = 115,
  kVisitorAll = 119,
  kFAQXml = 122,
  kFAQUpOK = 123,
  kDownFile = 124,
  kOpLogin = 125,
  kVisitorPreMsg = 126,
  kVisitorGuest = 127,
  kVisitorChatContent = 130,
  kVisitorEndCall = 131,
  kLeaveMsg = 132,
  kVisitorTransfer = 133,
  kVisitorSearchword = 135,
};

// The most that one text field describing a visitor (an id, a name, a region, a page's title or address,
// search words, ...) keeps, counted in GB18030 bytes. No real page title or address comes near it, while a
// field of megabytes would be carried into every repaint of the visitor's row, every log line and every
// detail page. Chat texts (messages, transcripts) and the list of departed visitors are not fields.
inline constexpr size_t kMaxVisitorFieldBytes = 4096;
// The text cut to kMaxVisitorFieldBytes, never inside a character.
std::string CutVisitorField(std::string_view text);

// A numeric item of a packet's content that is not a number (or a time that is not a date).
class ConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct InPacket {
  InPacket() = default;
  InPacket(int pcmd, int contentLength, int psize, std::string pcontent);
  InPacket(const InPacket&) = delete;
  InPacket& operator=(const InPacket&) = delete;
  virtual ~InPacket();

  int pcmd = 0;
  int psize = 0;
  int contentLength = 0;
  std::string pcontent;
};

using InPacketPtr = std::unique_ptr<InPacket>;
using InPacketList = std::vector<InPacketPtr>;

// Made by a network thread when a request got no usable reply; carries the request that failed.
struct InTimeoutPacket : InPacket {
  static constexpr int kCode = kTimeout;
  explicit InTimeoutPacket(std::unique_ptr<OutPacket> request, NetDetail detail = NetDetail::None);
  std::unique_ptr<OutPacket> request;
  NetDetail detail;
};

// Any code this program does not know, and the internal codes 3 and 124 when they come on the wire.
struct InUnknownPacket : InPacket {
  static constexpr int kCode = kUnknown;
  InUnknownPacket(int contentLength, int psize, std::string pcontent);
};

struct InOpMustReLoginPacket : InPacket {
  static constexpr int kCode = kOpMustReLogin;
  InOpMustReLoginPacket();
};

struct InCheckSitePacket : InPacket {
  static constexpr int kCode = kCheckSite;
  InCheckSitePacket(int contentLength, int psize, std::string pcontent);
  bool ok = false;
};

struct InRegSitePacket : InPacket {
  static constexpr int kCode = kRegSite;
  InRegSitePacket(int contentLength, int psize, std::string pcontent);
  bool ok = false;
};

struct InLoginServerPacket : InPacket {
  static constexpr int kCode = kLoginServer;
  InLoginServerPacket(int contentLength, int psize, std::string pcontent);
  bool ok = false;
  std::string realServer;
};

struct InLoginPacket : InPacket {
  static constexpr int kCode = kLogin;
  InLoginPacket(int contentLength, int psize, std::string pcontent);
  bool ok = false;
  // Success branch.
  std::string sessionId;
  std::string accountRef;
  std::string site;
  std::string opid;
  std::string oplogin;
  std::string opname;
  bool isAdmin = false;
  std::string faqUrl;
  int leaveMsgCount = 0;
  int pushPause = 0;
  bool utf8 = false;
  bool memberInfo = false;
  // Failure branch.
  std::string message;
  std::string url;
};

struct InOpLoginPacket : InPacket {
  static constexpr int kCode = kOpLogin;
  InOpLoginPacket(int contentLength, int psize, std::string pcontent);
  std::string opid;
  std::string sessionId;
  ServiceTime loginTime;
};

// The full visitor list; the XML is read by its handler.
struct InVisitorAllPacket : InPacket {
  static constexpr int kCode = kVisitorAll;
  InVisitorAllPacket(int contentLength, int psize, std::string pcontent);
  // The first item of `pcontent`, which it points into: the list runs to megabytes, and a second copy of it
  // would only be read once and freed.
  std::string_view xml;
};

struct InVisitorAddPacket : InPacket {
  static constexpr int kCode = kVisitorAdd;
  InVisitorAddPacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  std::string ip;
  ServiceTime time;
  std::string guestid;
  std::string guestname;
  std::string region;
  std::string pageTitle;
  std::string pageUrl;
  std::string refer_url;
  std::string keyname;
  std::string keyvalue;
};

struct InVisitorChangePagePacket : InPacket {
  static constexpr int kCode = kVisitorChangePage;
  InVisitorChangePagePacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  ServiceTime time;
  std::string pageUrl;
  std::string pageTitle;
};

struct InVisitorLeftPacket : InPacket {
  static constexpr int kCode = kVisitorLeft;
  InVisitorLeftPacket(int contentLength, int psize, std::string pcontent);
  // True when the visitor's id occurs anywhere in `vids`; an empty id is never named.
  bool NamesVisitor(const std::string& vid) const;
  std::string vids;
  ServiceTime time;
};

// A chat request (type 1) or an operator's invitation (any other type).
struct InVisitorCallPacket : InPacket {
  static constexpr int kCode = kVisitorCall;
  InVisitorCallPacket(int contentLength, int psize, std::string pcontent);
  int type = 0;
  std::string vid;
  std::string sessionid;
  std::string guestid;
  std::string rid;
  ServiceTime time;
  std::string guestname;
  std::string callInfo;
  // Invitation only: the inviting operator.
  std::string opid;
  std::string opname;
};

struct InVisitorEndCallPacket : InPacket {
  static constexpr int kCode = kVisitorEndCall;
  InVisitorEndCallPacket(int contentLength, int psize, std::string pcontent);
  std::string sid;
  std::string sessionid;
  ServiceTime time;
};

struct InVisitorChatPacket : InPacket {
  static constexpr int kCode = kVisitorChat;
  InVisitorChatPacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  ServiceTime time;
  std::string rid;
  std::string opid;
  std::string oplogin;
  std::string opname;
  std::string ip;
  std::string region;
  std::string pageUrl;
  std::string refer_url;
  std::string keyname;
  std::string keyvalue;
  std::string guestid;
  std::string guestname;
  std::string pageTitle;
  std::string guestextra;
};

struct InVisitorTransferPacket : InPacket {
  static constexpr int kCode = kVisitorTransfer;
  InVisitorTransferPacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  std::string rid;
  std::string opid;
  std::string oplogin;
  std::string opname;
  ServiceTime time;
  std::string transcript;
};

struct InVisitorPreMsgPacket : InPacket {
  static constexpr int kCode = kVisitorPreMsg;
  InVisitorPreMsgPacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  ServiceTime time;
  std::string text;
};

struct InVisitorMsgPacket : InPacket {
  static constexpr int kCode = kVisitorMsg;
  InVisitorMsgPacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  ServiceTime time;
  bool escape = false;
  // HTML-escaped already when `escape` is set.
  std::string msg;
};

struct InVisitorEndChatPacket : InPacket {
  static constexpr int kCode = kVisitorEndChat;
  InVisitorEndChatPacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  ServiceTime time;
};

struct InVisitorGuestPacket : InPacket {
  static constexpr int kCode = kVisitorGuest;
  InVisitorGuestPacket(int contentLength, int psize, std::string pcontent);
  std::string guestid;
  std::string guestname;
};

struct InVisitorSearchwordPacket : InPacket {
  static constexpr int kCode = kVisitorSearchword;
  InVisitorSearchwordPacket(int contentLength, int psize, std::string pcontent);
  std::string vid;
  std::string searchword;
};

// The transcript of a chat another operator runs.
struct InVisitorChatContentPacket : InPacket {
  static constexpr int kCode = kVisitorChatContent;
  InVisitorChatContentPacket(int contentLength, int psize, std::string pcontent);
  std::string sessionid;
  std::string transcript;
  ServiceTime time;
};

struct InFAQXmlPacket : InPacket {
  static constexpr int kCode = kFAQXml;
  InFAQXmlPacket(int contentLength, int psize, std::string pcontent);
  std::string url;
};

struct InFAQUpOKPacket : InPacket {
  static constexpr int kCode = kFAQUpOK;
  InFAQUpOKPacket(int contentLength, int psize, std::string pcontent);
};

// Made by the download thread when a download has ended; carries the download request.
struct InDownFilePacket : InPacket {
  static constexpr int kCode = kDownFile;
  InDownFilePacket(bool ok, std::unique_ptr<OutPacket> request);
  bool ok = false;
  std::unique_ptr<OutPacket> request;
};

struct InLeaveMsgPacket : InPacket {
  static constexpr int kCode = kLeaveMsg;
  InLeaveMsgPacket(int contentLength, int psize, std::string pcontent);
  int count = 0;
};

}  // namespace velquor
