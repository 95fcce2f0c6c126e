#pragma once
// Inbound packets built by field name rather than by item position. Each builder lists its fields in the
// order the service sends them; a field left out goes on the wire as an empty item, as a short reply from an
// older service does. PacketOf() gives the parsed packet a Client takes, ReplyFrameOf() the bytes of one
// frame of a service reply.
#include <concepts>
#include <string>
#include <vector>

#include "protocol/in_packet.h"
#include "protocol/packet_parser.h"

namespace velquor::test {

// The content items joined with the item separator.
inline std::string JoinItems(const std::vector<std::string>& items) {
  std::string content;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) content += '\x06';
    content += items[i];
  }
  return content;
}

// The content items built into the packet class of `code`, as the parser would have built them.
inline InPacketPtr MakePacket(int code, const std::vector<std::string>& items) {
  std::string content = JoinItems(items);
  const int length = static_cast<int>(content.size());
  return MakeInPacket(code, length, length, std::move(content));
}

// One frame of a service reply carrying `content` (already in the reply's code page).
inline std::string ReplyFrame(int code, const std::string& content) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of string additions here.
  std::string frame("\x02");
  frame.append(std::to_string(code))
      .append("\x05")
      .append(std::to_string(content.size()))
      .append(
          "\x05"
          "0"
          "\x05");
  frame.append(content).append("\x03\r\n");
  return frame;
}

inline std::string Flag(bool on) {
  return on ? "1" : "0";
}

// A builder below: its packet code and its content items in the wire's order.
template <class B>
concept PacketBuilder = requires(const B& builder) {
  { B::kCode } -> std::convertible_to<int>;
  { builder.Items() } -> std::convertible_to<std::vector<std::string>>;
};

template <PacketBuilder B>
InPacketPtr PacketOf(const B& builder) {
  return MakePacket(B::kCode, builder.Items());
}
template <PacketBuilder B>
std::string ReplyFrameOf(const B& builder) {
  return ReplyFrame(B::kCode, JoinItems(builder.Items()));
}

// Times are the service's counts of seconds, as text, so that a case can send one that is not a number.
inline constexpr const char* kServiceTime = "1700000000";

struct LoginAccepted {
  static constexpr int kCode = kLogin;
  std::string sessionId{};
  std::string accountRef{};
  std::string site{};
  std::string opid{};
  std::string oplogin{};
  std::string opname{};
  bool isAdmin = false;
  std::string faqUrl{};
  int leaveMsgCount = 0;
  int pushPause = 0;
  int unused = 0;
  bool utf8 = false;
  bool memberInfo = false;
  std::vector<std::string> Items() const {
    return {"1",
            sessionId,
            accountRef,
            site,
            opid,
            oplogin,
            opname,
            Flag(isAdmin),
            faqUrl,
            std::to_string(leaveMsgCount),
            std::to_string(pushPause),
            std::to_string(unused),
            Flag(utf8),
            Flag(memberInfo)};
  }
};

struct LoginRefused {
  static constexpr int kCode = kLogin;
  std::string message{};
  std::string url{};
  std::vector<std::string> Items() const { return {"0", message, url}; }
};

struct OtherLogin {
  static constexpr int kCode = kOpLogin;
  std::string opid{};
  std::string sessionId{};
  std::string loginTime = kServiceTime;
  std::vector<std::string> Items() const { return {opid, sessionId, loginTime}; }
};

struct VisitorArrival {
  static constexpr int kCode = kVisitorAdd;
  std::string vid{};
  std::string ip{};
  std::string time = kServiceTime;
  std::string guestid{};
  std::string guestname{};
  std::string region{};
  std::string pageTitle{};
  std::string pageUrl{};
  std::string referUrl{};
  std::string keyname{};
  std::string keyvalue{};
  std::vector<std::string> Items() const {
    return {vid, ip, time, guestid, guestname, region, pageTitle, pageUrl, referUrl, keyname, keyvalue};
  }
};

struct PageChange {
  static constexpr int kCode = kVisitorChangePage;
  std::string vid{};
  std::string time = kServiceTime;
  std::string pageUrl{};
  std::string pageTitle{};
  std::vector<std::string> Items() const { return {vid, time, pageUrl, pageTitle}; }
};

// `vids` is the service's list of departed visitors as it sends it (comma-separated).
struct VisitorsLeft {
  static constexpr int kCode = kVisitorLeft;
  std::string vids{};
  std::string time = kServiceTime;
  std::vector<std::string> Items() const { return {vids, time}; }
};

// A visitor asks for a chat (type 1 of the call packet).
struct ChatRequest {
  static constexpr int kCode = kVisitorCall;
  std::string vid{};
  std::string sessionid{};
  std::string guestid{};
  std::string rid{};
  std::string time = kServiceTime;
  std::string guestname{};
  std::string callInfo{};
  std::vector<std::string> Items() const {
    return {"1", "", vid, sessionid, guestid, rid, time, guestname, callInfo};
  }
};

// An operator invited the visitor (any other type of the call packet).
struct Invitation {
  static constexpr int kCode = kVisitorCall;
  std::string vid{};
  std::string sessionid{};
  std::string rid{};
  std::string time = kServiceTime;
  std::string opid{};
  std::string opname{};
  std::vector<std::string> Items() const { return {"2", "", vid, sessionid, rid, time, opid, opname}; }
};

struct RequestWithdrawn {
  static constexpr int kCode = kVisitorEndCall;
  std::string sid{};
  std::string sessionid{};
  std::string time = kServiceTime;
  std::vector<std::string> Items() const { return {sid, sessionid, time}; }
};

// An operator has taken the visitor's chat.
struct ChatStart {
  static constexpr int kCode = kVisitorChat;
  std::string vid{};
  std::string time = kServiceTime;
  std::string rid{};
  std::string opid{};
  std::string oplogin{};
  std::string opname{};
  std::string ip{};
  std::string region{};
  std::string pageUrl{};
  std::string referUrl{};
  std::string keyname{};
  std::string keyvalue{};
  std::string guestid{};
  std::string guestname{};
  std::string pageTitle{};
  std::string guestextra{};
  std::vector<std::string> Items() const {
    return {vid,     time,     rid,     opid,     oplogin, opname,    ip,        region,
            pageUrl, referUrl, keyname, keyvalue, guestid, guestname, pageTitle, guestextra};
  }
};

struct ChatTransfer {
  static constexpr int kCode = kVisitorTransfer;
  std::string vid{};
  std::string rid{};
  std::string opid{};
  std::string oplogin{};
  std::string opname{};
  std::string time = kServiceTime;
  std::string transcript{};
  std::vector<std::string> Items() const { return {vid, rid, opid, oplogin, opname, time, transcript}; }
};

// `escape` asks the console to escape the text (the visitor typed it); without it the text is HTML.
struct VisitorMessage {
  static constexpr int kCode = kVisitorMsg;
  std::string vid{};
  std::string time = kServiceTime;
  bool escape = false;
  std::string msg{};
  std::vector<std::string> Items() const { return {vid, time, Flag(escape), msg}; }
};

struct TypingPreview {
  static constexpr int kCode = kVisitorPreMsg;
  std::string vid{};
  std::string time = kServiceTime;
  std::string text{};
  std::vector<std::string> Items() const { return {vid, time, text}; }
};

struct ChatEnd {
  static constexpr int kCode = kVisitorEndChat;
  std::string vid{};
  std::string time = kServiceTime;
  std::vector<std::string> Items() const { return {vid, time}; }
};

struct GuestName {
  static constexpr int kCode = kVisitorGuest;
  std::string guestid{};
  std::string guestname{};
  std::vector<std::string> Items() const { return {guestid, guestname}; }
};

struct SearchWords {
  static constexpr int kCode = kVisitorSearchword;
  std::string vid{};
  std::string searchword{};
  std::vector<std::string> Items() const { return {vid, searchword}; }
};

// The transcript of a chat another operator runs, URL-encoded as the service sends it.
struct ChatContent {
  static constexpr int kCode = kVisitorChatContent;
  std::string sessionid{};
  std::string transcript{};
  std::string time = kServiceTime;
  std::vector<std::string> Items() const { return {"", "", sessionid, transcript, time}; }
};

// The full visitor list as XML.
struct FullVisitorList {
  static constexpr int kCode = kVisitorAll;
  std::string xml{};
  std::vector<std::string> Items() const { return {xml}; }
};

struct FaqAddress {
  static constexpr int kCode = kFAQXml;
  std::string url{};
  std::vector<std::string> Items() const { return {url}; }
};

// The service took the quick replies the operator uploaded.
struct FaqUploaded {
  static constexpr int kCode = kFAQUpOK;
  std::vector<std::string> Items() const { return {"ok"}; }
};

struct LeaveMessageCount {
  static constexpr int kCode = kLeaveMsg;
  int count = 0;
  std::vector<std::string> Items() const { return {std::to_string(count)}; }
};

}  // namespace velquor::test
