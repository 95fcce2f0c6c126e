#pragma once
// Inbound packets: one class per command code of the reply framing. Each frame-built packet decodes its
// content once, in its constructor, and never changes afterwards.
//
// A packet's text fields are views: into its content where a field is an item as it came (or the start of
// one, when cut), into the packet itself where the text had to be rewritten. They live as long as the packet,
// which can be neither copied nor moved; whoever keeps a field past the packet copies it.
//
// Content items are split at 0x06. An item the content does not have reads as empty text, 0, false or the
// null time (ServiceTime{}), so that a short reply from an older service still yields a packet. An item that
// is present but is not a number where a number is expected throws ConversionError, which ends the parse of
// the reply.
#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/service_time.h"
#include "protocol/net_result.h"
#include "protocol/out_packet.h"
#include "protocol/packet_arena.h"

namespace velquor {

enum PacketCode : int {
  kTimeout = 3,
  kUnknown = 4,
  kSent = 5,
  kLink = 7,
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
// The text cut to kMaxVisitorFieldBytes, never inside a character: a prefix of `text`.
std::string_view CutVisitorField(std::string_view text);

// A numeric item of a packet's content that is not a number (or a time that is not a date).
class ConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The content of one frame and what keeps its bytes alive. The packets of one reply share the reply's body
// rather than each copying its part of it: a reply is handled as a whole and freed as a whole.
class PacketContent {
 public:
  PacketContent() = default;
  // A copy of `text` in a block of its own, which also holds the count of its owners. Not explicit: a
  // packet built from text alone reads as one.
  PacketContent(const std::string& text);
  // `text` lies inside what `bytes` keeps alive.
  PacketContent(std::shared_ptr<const void> bytes, std::string_view text)
      : bytes_(std::move(bytes)), text_(text) {}

  std::string_view Text() const { return text_; }
  std::shared_ptr<const void> TakeBytes() { return std::move(bytes_); }

 private:
  std::shared_ptr<const void> bytes_;
  std::string_view text_;
};

// Only the classes below make packets, each with its own code: a packet's code names its class.
struct InPacket {
 protected:
  InPacket() = default;
  InPacket(int pcmd, int contentLength, int psize, PacketContent content);

 public:
  InPacket(const InPacket&) = delete;
  InPacket& operator=(const InPacket&) = delete;
  virtual ~InPacket();

  // The packets of a reply being parsed are placed together with its body; any other packet lives on the
  // heap.
  static void* operator new(size_t size) { return PacketArena::Allocate(size); }
  static void operator delete(void* packet) noexcept { PacketArena::Free(packet); }

  int pcmd = 0;
  int psize = 0;
  int contentLength = 0;
  // The frame's content as it came.
  std::string_view pcontent;

 private:
  std::shared_ptr<const void> bytes_;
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

// Made by the send worker when the service answered a request that asked for a receipt: the request was
// taken. Follows the reply's own packets.
struct InSentPacket : InPacket {
  static constexpr int kCode = kSent;
  explicit InSentPacket(uint64_t receipt);
  uint64_t receipt = 0;
};

// Made by the push worker when its polls start failing (up false) and when one succeeds again (up true):
// the first sign of a lost connection, long before a keep-alive gives up.
struct InLinkPacket : InPacket {
  static constexpr int kCode = kLink;
  explicit InLinkPacket(bool up);
  bool up = false;
};

// Any code this program does not know, and the internal codes 3 and 124 when they come on the wire.
struct InUnknownPacket : InPacket {
  static constexpr int kCode = kUnknown;
  InUnknownPacket(int contentLength, int psize, PacketContent content);
};

struct InOpMustReLoginPacket : InPacket {
  static constexpr int kCode = kOpMustReLogin;
  InOpMustReLoginPacket();
};

struct InCheckSitePacket : InPacket {
  static constexpr int kCode = kCheckSite;
  InCheckSitePacket(int contentLength, int psize, PacketContent content);
  bool ok = false;
};

struct InRegSitePacket : InPacket {
  static constexpr int kCode = kRegSite;
  InRegSitePacket(int contentLength, int psize, PacketContent content);
  bool ok = false;
};

struct InLoginServerPacket : InPacket {
  static constexpr int kCode = kLoginServer;
  InLoginServerPacket(int contentLength, int psize, PacketContent content);
  bool ok = false;
  std::string_view realServer;
};

struct InLoginPacket : InPacket {
  static constexpr int kCode = kLogin;
  static constexpr size_t kItems = 14;
  InLoginPacket(int contentLength, int psize, PacketContent content);
  bool ok = false;
  // Success branch.
  std::string_view sessionId;
  std::string_view accountRef;
  std::string_view site;
  std::string_view opid;
  std::string_view oplogin;
  std::string_view opname;
  bool isAdmin = false;
  std::string_view faqUrl;
  int leaveMsgCount = 0;
  int pushPause = 0;
  bool utf8 = false;
  bool memberInfo = false;
  // Failure branch.
  std::string_view message;
  std::string_view url;
};

struct InOpLoginPacket : InPacket {
  static constexpr int kCode = kOpLogin;
  static constexpr size_t kItems = 3;
  InOpLoginPacket(int contentLength, int psize, PacketContent content);
  std::string_view opid;
  std::string_view sessionId;
  ServiceTime loginTime;
};

// The full visitor list; the XML is read by its handler.
struct InVisitorAllPacket : InPacket {
  static constexpr int kCode = kVisitorAll;
  InVisitorAllPacket(int contentLength, int psize, PacketContent content);
  // The first item of `pcontent`: the list runs to megabytes, and a second copy of it would only be read
  // once and freed.
  std::string_view xml;
};

struct InVisitorAddPacket : InPacket {
  static constexpr int kCode = kVisitorAdd;
  static constexpr size_t kItems = 11;
  InVisitorAddPacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  std::string_view ip;
  ServiceTime time;
  std::string_view guestid;
  std::string_view guestname;
  std::string_view region;
  std::string_view pageTitle;
  std::string_view pageUrl;
  std::string_view refer_url;
  std::string_view keyname;
  std::string_view keyvalue;
};

struct InVisitorChangePagePacket : InPacket {
  static constexpr int kCode = kVisitorChangePage;
  static constexpr size_t kItems = 4;
  InVisitorChangePagePacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  ServiceTime time;
  std::string_view pageUrl;
  std::string_view pageTitle;
};

struct InVisitorLeftPacket : InPacket {
  static constexpr int kCode = kVisitorLeft;
  static constexpr size_t kItems = 2;
  InVisitorLeftPacket(int contentLength, int psize, PacketContent content);
  // True when the visitor's id occurs anywhere in `vids`; an empty id is never named.
  bool NamesVisitor(std::string_view vid) const;
  std::string_view vids;
  ServiceTime time;
};

// A chat request (type 1) or an operator's invitation (any other type).
struct InVisitorCallPacket : InPacket {
  static constexpr int kCode = kVisitorCall;
  static constexpr size_t kItems = 9;
  InVisitorCallPacket(int contentLength, int psize, PacketContent content);
  int type = 0;
  std::string_view vid;
  std::string_view sessionid;
  std::string_view guestid;
  std::string_view rid;
  ServiceTime time;
  std::string_view guestname;
  std::string_view callInfo;
  // Invitation only: the inviting operator.
  std::string_view opid;
  std::string_view opname;
};

struct InVisitorEndCallPacket : InPacket {
  static constexpr int kCode = kVisitorEndCall;
  static constexpr size_t kItems = 3;
  InVisitorEndCallPacket(int contentLength, int psize, PacketContent content);
  std::string_view sid;
  std::string_view sessionid;
  ServiceTime time;
};

struct InVisitorChatPacket : InPacket {
  static constexpr int kCode = kVisitorChat;
  static constexpr size_t kItems = 16;
  InVisitorChatPacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  ServiceTime time;
  std::string_view rid;
  std::string_view opid;
  std::string_view oplogin;
  std::string_view opname;
  std::string_view ip;
  std::string_view region;
  std::string_view pageUrl;
  std::string_view refer_url;
  std::string_view keyname;
  std::string_view keyvalue;
  std::string_view guestid;
  std::string_view guestname;
  std::string_view pageTitle;
  std::string_view guestextra;
};

struct InVisitorTransferPacket : InPacket {
  static constexpr int kCode = kVisitorTransfer;
  static constexpr size_t kItems = 7;
  InVisitorTransferPacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  std::string_view rid;
  std::string_view opid;
  std::string_view oplogin;
  std::string_view opname;
  ServiceTime time;
  std::string_view transcript;
};

struct InVisitorPreMsgPacket : InPacket {
  static constexpr int kCode = kVisitorPreMsg;
  static constexpr size_t kItems = 3;
  InVisitorPreMsgPacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  ServiceTime time;
  std::string_view text;
};

struct InVisitorMsgPacket : InPacket {
  static constexpr int kCode = kVisitorMsg;
  static constexpr size_t kItems = 4;
  InVisitorMsgPacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  ServiceTime time;
  bool escape = false;
  // HTML-escaped already when `escape` is set.
  std::string_view msg;

 private:
  // The escaped message of a packet that is not kept beside its reply.
  std::string escaped_;
};

struct InVisitorEndChatPacket : InPacket {
  static constexpr int kCode = kVisitorEndChat;
  static constexpr size_t kItems = 2;
  InVisitorEndChatPacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  ServiceTime time;
};

struct InVisitorGuestPacket : InPacket {
  static constexpr int kCode = kVisitorGuest;
  static constexpr size_t kItems = 2;
  InVisitorGuestPacket(int contentLength, int psize, PacketContent content);
  std::string_view guestid;
  std::string_view guestname;
};

struct InVisitorSearchwordPacket : InPacket {
  static constexpr int kCode = kVisitorSearchword;
  static constexpr size_t kItems = 2;
  InVisitorSearchwordPacket(int contentLength, int psize, PacketContent content);
  std::string_view vid;
  std::string_view searchword;
};

// The transcript of a chat another operator runs.
struct InVisitorChatContentPacket : InPacket {
  static constexpr int kCode = kVisitorChatContent;
  static constexpr size_t kItems = 5;
  InVisitorChatContentPacket(int contentLength, int psize, PacketContent content);
  std::string_view sessionid;
  // URL-decoded: bytes of the session's code page, which the rest of the reply was not converted from.
  std::string transcript;
  ServiceTime time;
};

struct InFAQXmlPacket : InPacket {
  static constexpr int kCode = kFAQXml;
  static constexpr size_t kItems = 1;
  InFAQXmlPacket(int contentLength, int psize, PacketContent content);
  std::string_view url;
};

struct InFAQUpOKPacket : InPacket {
  static constexpr int kCode = kFAQUpOK;
  InFAQUpOKPacket(int contentLength, int psize, PacketContent content);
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
  static constexpr size_t kItems = 1;
  InLeaveMsgPacket(int contentLength, int psize, PacketContent content);
  int count = 0;
};

template <class... Packets>
struct InPacketTypeList {};

// Every inbound packet class, each under its own code. The parser's factory, the Client's dispatch and its
// look-up of the visitor a packet is about are all built from this one list.
using InPacketTypes = InPacketTypeList<
    InTimeoutPacket, InSentPacket, InLinkPacket, InUnknownPacket, InOpMustReLoginPacket, InCheckSitePacket,
    InRegSitePacket, InLoginServerPacket, InLoginPacket, InVisitorAddPacket, InVisitorChangePagePacket,
    InVisitorCallPacket, InVisitorChatPacket, InVisitorLeftPacket, InVisitorMsgPacket, InVisitorEndChatPacket,
    InVisitorAllPacket, InFAQXmlPacket, InFAQUpOKPacket, InDownFilePacket, InOpLoginPacket,
    InVisitorPreMsgPacket, InVisitorGuestPacket, InVisitorChatContentPacket, InVisitorEndCallPacket,
    InLeaveMsgPacket, InVisitorTransferPacket, InVisitorSearchwordPacket>;

// Built from a frame: from its content, or (the must-re-login notice) from nothing. The packets only the
// program makes (a failed request, an ended download) are neither, and a frame of their code reads as
// unknown.
template <class P>
concept FramePacket =
    std::is_constructible_v<P, int, int, PacketContent> || std::is_default_constructible_v<P>;

// One entry per command code of InPacketTypes, and the fallback for every other code.
template <class T>
struct PacketTable {
  template <class... P>
  static constexpr int CodeLimit(InPacketTypeList<P...>) {
    return std::max({P::kCode...}) + 1;
  }
  static constexpr int kSize = CodeLimit(InPacketTypes{});

  T operator[](int code) const { return code >= 0 && code < kSize ? entries[code] : fallback; }

  std::array<T, kSize> entries{};
  T fallback{};
};

template <class T, class Entry, class... P>
constexpr PacketTable<T> MakePacketTable(T fallback, Entry entry, InPacketTypeList<P...>) {
  PacketTable<T> table;
  table.fallback = fallback;
  table.entries.fill(fallback);
  ((table.entries[P::kCode] = entry(std::type_identity<P>{})), ...);
  return table;
}

// The table with `entry(std::type_identity<P>{})` under the code of each class P of InPacketTypes.
template <class T, class Entry>
constexpr PacketTable<T> MakePacketTable(T fallback, Entry entry) {
  return MakePacketTable<T>(fallback, entry, InPacketTypes{});
}

}  // namespace velquor
