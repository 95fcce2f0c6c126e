#include "protocol/packet_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <typeinfo>

#include "app/text_utils.h"
#include "support/log_capture.h"

namespace velquor {
namespace {

// Builds one well-formed frame. Without psize the size field holds the true content length; a test
// passes psize to make the two disagree. An empty psize can't be sent this way, because it means
// "compute it".
std::string Frame(const std::string& pcmd, const std::string& content, const std::string& psize = "") {
  const std::string size = psize.empty() ? std::to_string(content.size()) : psize;
  return "\x02" + pcmd + "\x05" + size + "\x05" + "r" + "\x05" + content + "\x03";
}

const std::string kSep = "\x06";
// 18 bytes: 2 + 1 + 10 + 1 + 1 + 1 + 2. The last item is the message text that the tests look for.
const std::string kMsg = "v1" + kSep + "1700000000" + kSep + "0" + kSep + "hi";

TEST(PacketParser, NoFramesGiveAnEmptyList) {
  // None of these bodies holds the start byte 02, so stray end and separator bytes alone must not
  // produce a packet.
  for (const char* body : {"", "plain text\r\n", "\x03\x05\x06"}) {
    EXPECT_TRUE(PacketParser(body).empty()) << body;
  }
}

TEST(PacketParser, FramesComeOutInOrderWhateverLiesBetween) {
  const std::string body =
      "junk" + Frame("112", kMsg) + Frame("132", "7") + "\r\n\x05" + Frame("101", "1") + "\r\n";
  // The junk, the line break and the stray 05 between frames are skipped; a separator only counts
  // inside a frame.
  InPacketList packets = PacketParser(body);
  ASSERT_EQ(packets.size(), 3u);
  auto* msg = dynamic_cast<InVisitorMsgPacket*>(packets[0].get());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->msg, "hi");
  auto* leave = dynamic_cast<InLeaveMsgPacket*>(packets[1].get());
  ASSERT_NE(leave, nullptr);
  EXPECT_EQ(leave->count, 7);
  EXPECT_NE(dynamic_cast<InCheckSitePacket*>(packets[2].get()), nullptr);
}

TEST(PacketParser, EveryCodeBuildsItsClass) {
  struct Case {
    int code;
    // Compared through typeid, which needs the exact class; a dynamic_cast would also accept a
    // class derived from the expected one.
    const std::type_info& type;
  } cases[] = {
      {4, typeid(InUnknownPacket)},           {6, typeid(InOpMustReLoginPacket)},
      {101, typeid(InCheckSitePacket)},       {102, typeid(InRegSitePacket)},
      {103, typeid(InLoginServerPacket)},     {104, typeid(InLoginPacket)},
      {106, typeid(InVisitorAddPacket)},      {107, typeid(InVisitorChangePagePacket)},
      {108, typeid(InVisitorCallPacket)},     {109, typeid(InVisitorChatPacket)},
      {110, typeid(InVisitorLeftPacket)},     {112, typeid(InVisitorMsgPacket)},
      {115, typeid(InVisitorEndChatPacket)},  {119, typeid(InVisitorAllPacket)},
      {122, typeid(InFAQXmlPacket)},          {123, typeid(InFAQUpOKPacket)},
      {125, typeid(InOpLoginPacket)},         {126, typeid(InVisitorPreMsgPacket)},
      {127, typeid(InVisitorGuestPacket)},    {130, typeid(InVisitorChatContentPacket)},
      {131, typeid(InVisitorEndCallPacket)},  {132, typeid(InLeaveMsgPacket)},
      {133, typeid(InVisitorTransferPacket)}, {135, typeid(InVisitorSearchwordPacket)},
  };
  for (const auto& c : cases) {
    // Every class accepts an empty content: missing items read as empty, 0 or no time.
    InPacketList packets = PacketParser(Frame(std::to_string(c.code), ""));
    ASSERT_EQ(packets.size(), 1u) << c.code;
    EXPECT_EQ(typeid(*packets[0]), c.type) << c.code;
    EXPECT_EQ(packets[0]->pcmd, c.code) << c.code;
  }
}

TEST(PacketParser, UnknownAndInternalCodesBecomeUnknownPackets) {
  // The packet reports code 4, not the number that was sent, but its content is kept whole and
  // unsplit. "-112" must not lose its sign and pass as 112.
  for (const char* code : {"999", "3", "124", "0", "", "abc", "-112"}) {
    InPacketList packets = PacketParser(Frame(code, "a" + kSep + "b"));
    ASSERT_EQ(packets.size(), 1u) << code;
    EXPECT_NE(dynamic_cast<InUnknownPacket*>(packets[0].get()), nullptr) << code;
    EXPECT_EQ(packets[0]->pcmd, 4) << code;
    EXPECT_EQ(packets[0]->pcontent, "a" + kSep + "b") << code;
  }
}

TEST(PacketParser, CodesAndSizesAreReadLikeAtol) {
  // Leading blanks and a plus sign are skipped, reading stops at the first character that isn't a
  // digit, and a leading zero doesn't mean octal: "\t0112" is 112.
  for (const char* code : {"112", " 112", "+112", "112abc", "\t0112"}) {
    InPacketList packets = PacketParser(Frame(code, kMsg));
    ASSERT_EQ(packets.size(), 1u) << code;
    EXPECT_EQ(packets[0]->pcmd, 112) << code;
  }
  struct Case {
    const char* psize;
    // Text without digits gives 0, and a number too large for an int stops at 2147483647 instead
    // of wrapping round.
    int expected;
  } sizes[] = {{"0", 0}, {" 12x", 12}, {"9999", 9999}, {"x", 0}, {"-5", -5}, {"99999999999", 2147483647}};
  for (const auto& c : sizes) {
    // The literal is split after "\x02" because a hex escape takes in every hex digit that
    // follows, so "\x02112" would be a single escape. The same split appears in the other
    // hand-written frames.
    InPacketList packets = PacketParser(
        "\x02"
        "112\x05" +
        std::string(c.psize) + "\x05\x05" + kMsg + "\x03");
    ASSERT_EQ(packets.size(), 1u) << c.psize;
    auto* msg = dynamic_cast<InVisitorMsgPacket*>(packets[0].get());
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->psize, c.expected) << c.psize;
    // The declared size is stored but never limits the content: with " 12x" the packet says 12,
    // yet all 18 bytes are read and the text at the end is still "hi".
    EXPECT_EQ(msg->contentLength, static_cast<int>(kMsg.size())) << c.psize;
    EXPECT_EQ(msg->msg, "hi") << c.psize;
  }
}

TEST(PacketParser, MustReLoginIgnoresItsFrame) {
  InPacketList packets = PacketParser(Frame("6", "anything" + kSep + "x"));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_NE(dynamic_cast<InOpMustReLoginPacket*>(packets[0].get()), nullptr);
  // The frame declares 10 bytes ("anything", a separator and "x"), yet both lengths stay 0 and the
  // content is empty.
  EXPECT_EQ(packets[0]->psize, 0);
  EXPECT_EQ(packets[0]->contentLength, 0);
  EXPECT_EQ(packets[0]->pcontent, "");
}

TEST(PacketParser, OnlyEtxEndsTheContent) {
  // Holds a field separator, a start byte and an item separator, 7 bytes in all. Taking the inner
  // 02 as a new frame would add a third packet and cut this content short.
  const std::string content = std::string("a\x05") + "b\x02" + "c" + kSep + "d";
  InPacketList packets = PacketParser(Frame("999", content) + Frame("132", "3"));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0]->pcontent, content);
  EXPECT_EQ(packets[0]->contentLength, static_cast<int>(content.size()));
  EXPECT_EQ(packets[1]->pcmd, 132);
}

TEST(PacketParser, FrameWithoutEtxRunsToTheEndOfTheBody) {
  InPacketList packets = PacketParser(Frame("132", "1") +
                                      "\x02"
                                      "122\x05"
                                      "0\x05\x05/faq/1.xml\r\n");
  ASSERT_EQ(packets.size(), 2u);
  auto* faq = dynamic_cast<InFAQXmlPacket*>(packets[1].get());
  ASSERT_NE(faq, nullptr);
  // With no end byte the trailing line break belongs to the content and isn't trimmed.
  EXPECT_EQ(faq->url, "/faq/1.xml\r\n");
}

TEST(PacketParser, FrameMissingASeparatorIsUnknownAndTheParseGoesOn) {
  // These frames have no separator, one, two, and no fields at all, while three are needed before
  // the content.
  for (const char* broken : {"\x02"
                             "112\x03",
                             "\x02"
                             "112\x05"
                             "5\x03",
                             "\x02"
                             "112\x05"
                             "5\x05r\x03",
                             "\x02\x03"}) {
    InPacketList packets = PacketParser(Frame("132", "1") + broken + Frame("132", "2"));
    // The search for separators has to stop at the frame's own end byte. If it ran on, it would
    // borrow those of the next frame, and the packet with count 2 would be lost.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_NE(dynamic_cast<InUnknownPacket*>(packets[1].get()), nullptr);
    EXPECT_EQ(packets[1]->pcontent, "");
    EXPECT_EQ(packets[1]->contentLength, 0);
    EXPECT_EQ(static_cast<InLeaveMsgPacket&>(*packets[2]).count, 2);
  }
}

TEST(PacketParser, HeadersAreCutWhateverTheirLength) {
  const std::string longReserved = "reserved field of some length";
  struct Case {
    std::string frame;
    int pcmd;
    std::string content;
  } cases[] = {
      // A header that fits in a block of bytes, and ones whose separators lie beyond it.
      {"\x02"
       "122\x05"
       "1\x05"
       "0\x05"
       "5" +
           std::string(20, ' ') + "\x03",
       122, "5" + std::string(20, ' ')},
      {"\x02"
       "122\x05"
       "1\x05" +
           longReserved +
           "\x05"
           "6\x03",
       122, "6"},
      {"\x02"
       "122\x05"
       "123456789012345\x05\x05"
       "7\x03",
       122, "7"},
      {"\x02"
       "000000000000000122\x05\x05\x05"
       "8\x03",
       122, "8"},
      // No third separator in a long frame.
      {"\x02"
       "122\x05"
       "1\x05" +
           longReserved + "\x03",
       4, ""},
  };
  for (const auto& c : cases) {
    InPacketList packets = PacketParser(c.frame + Frame("132", "2"));
    ASSERT_EQ(packets.size(), 2u) << c.frame;
    EXPECT_EQ(packets[0]->pcmd, c.pcmd) << c.frame;
    EXPECT_EQ(packets[0]->pcontent, c.content) << c.frame;
    EXPECT_EQ(static_cast<InLeaveMsgPacket&>(*packets[1]).count, 2) << c.frame;
  }
}

// The packets of a body are kept together with it: any of them may outlive the others and the list, and
// they may be deleted on another thread and mixed with the packets of other bodies.
TEST(PacketParser, PacketsOutliveEachOtherInAnyOrderOnAnyThread) {
  std::string body;
  // Messages escaped in the parse keep their text beside the packet.
  const std::string escaped = "v1" + kSep + "1700000000" + kSep + "1" + kSep + "<b>" + std::string(30, 'x');
  for (int i = 0; i < 300; ++i)
    body += Frame("132", std::to_string(i)) + Frame("112", i % 2 ? escaped : kMsg);
  InPacketList first = PacketParser(body);
  InPacketList second = PacketParser(body);
  ASSERT_EQ(first.size(), 600u);
  InPacketPtr kept = std::move(first[303]);
  std::thread other([&first, &second] {
    for (size_t i = 0; i < first.size(); i += 2) {
      first[i].reset();
      second[i + 1].reset();
    }
  });
  other.join();
  EXPECT_EQ(static_cast<InLeaveMsgPacket&>(*second[298]).count, 149);
  first.clear();
  second.clear();
  EXPECT_EQ(static_cast<InVisitorMsgPacket&>(*kept).msg, "&lt;b&gt;" + std::string(30, 'x'));
  EXPECT_EQ(kept->pcontent, escaped);
}

TEST(PacketParser, AFailingFrameEndsTheParseAndKeepsEarlierPackets) {
  test::LogCapture capture;
  test::ScopedTrace trace;
  // The second item of code 115 is read as a time, so this text makes the conversion fail.
  const std::string bad = "v1" + kSep + "not-a-time";
  InPacketList packets = PacketParser(Frame("132", "1") + Frame("115", bad) + Frame("132", "2"));
  // Only the packet before the failing frame remains: the third frame is well formed but is never
  // reached.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(static_cast<InLeaveMsgPacket&>(*packets[0]).count, 1);
  EXPECT_TRUE(capture.Contains(
      "Packet", "[PacketParser]'not-a-time' is not a valid integer value \r\n---->>> AContent="));
  EXPECT_TRUE(capture.Contains("Packet", " \r\n---->>> pcmd=115 \r\n---->>> psize=" +
                                             std::to_string(bad.size()) + " \r\n---->>> pcontent=" + bad));
}

TEST(PacketParser, LogsOneLinePerFrameWithTheComputedLength) {
  test::LogCapture capture;
  const std::string body = Frame("132", "42", "0") + Frame("101", "1");
  // Keeps only the lines tagged "Packet", and reads the capture anew at each call, so the later
  // call also sees the line added under the trace.
  auto packetLines = [&capture] {
    std::vector<std::string> lines;
    for (const auto& line : capture.Lines())
      if (line.tag == "Packet") lines.push_back(line.text);
    return lines;
  };
  // Without a trace no content reaches the log: code and size only.
  PacketParser(body);
  // The first frame declares size 0, but the log shows 2, the length of "42".
  EXPECT_EQ(packetLines(),
            (std::vector<std::string>{"[PacketParser] pcmd=132 psize=2", "[PacketParser] pcmd=101 psize=1"}));
  {
    test::ScopedTrace trace;
    PacketParser(Frame("132", "42", "0"));
  }
  ASSERT_EQ(packetLines().size(), 3u);
  EXPECT_EQ(packetLines()[2], "[PacketParser]\r\n---->>> AContent=" + Frame("132", "42", "0") +
                                  " \r\n---->>> pcmd=132 \r\n---->>> psize=2 \r\n---->>> pcontent=42");
}

TEST(PacketParser, SessionIdsNeverReachTheLog) {
  test::LogCapture capture;
  test::ScopedTrace trace;
  const std::string login = "1" + kSep + "sess1234secret" + kSep + "acc";
  // The id appears in the body that every frame's line carries, also before its own frame.
  InPacketList packets = PacketParser(Frame("132", "1") + Frame("104", login) +
                                      Frame("125", "op" + kSep + "other5678id" + kSep + "1700000000"));
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(static_cast<InLoginPacket&>(*packets[1]).sessionId, "sess1234secret");
  for (const auto& line : capture.Lines()) {
    EXPECT_EQ(line.text.find("sess1234secret"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("other5678id"), std::string::npos) << line.text;
  }
  EXPECT_TRUE(capture.Contains("Packet",
                               "pcontent=1\x06***\x06"
                               "acc"));
  // Known from now on: a later line of another layer (the push URL, say) masks it too.
  Log::Info("Net", "GET /c/a.php?x=sess1234secret");
  EXPECT_TRUE(capture.Contains("Net", "GET /c/a.php?x=***"));
  // The list of secrets outlives the test, and a leftover id would be masked in the lines that
  // other tests expect.
  Log::ClearSecrets();
}

TEST(PacketParser, ReplyBodiesForTheLogMaskSessionIdsByTheirPlace) {
  const std::string login = Frame("104", "1" + kSep + "ab" + kSep + "acc" + kSep + "demo");
  // A first item of 0 puts a message, not an id, in the second place, so this text has to stay
  // readable in the log.
  const std::string refused = Frame("104", "0" + kSep + "密码错误" + kSep);
  const std::string other = Frame("125", "11" + kSep + "zz99" + kSep + "1700000000");
  const std::string body = Frame("132", "1") + "\r\n" + login + refused + other;
  EXPECT_EQ(ReplyBodyForLog(body), "(" + std::to_string(body.size()) + " bytes)");
  test::ScopedTrace trace;
  // A two-byte id is masked by its place even though it is too short to be masked everywhere.
  EXPECT_EQ(ReplyBodyForLog(body),
            ReplaceAll(ReplaceAll(body, kSep + "ab" + kSep, kSep + "***" + kSep), "zz99", "***"));
  // A frame cut short still has its known places masked.
  const std::string cut =
      "\x02"
      "104\x05"
      "9\x05\x05"
      "1" +
      kSep + "cut5678secret";
  // The id here has neither a separator nor an end byte after it and runs to the end of the body.
  EXPECT_EQ(ReplyBodyForLog(cut).find("cut5678secret"), std::string::npos);
  Log::ClearSecrets();
}

TEST(PacketParser, HugeBodiesAreCutInTheLog) {
  test::LogCapture capture;
  test::ScopedTrace trace;
  const std::string big(100000, 'x');
  PacketParser(Frame("119", big));
  for (const auto& line : capture.Lines()) EXPECT_LT(line.text.size(), 10000u);
  // The mark gives the full length of the content, not of the part that is left. The body is in
  // the same line, so it has to be shortened as well to stay under 10000.
  EXPECT_TRUE(capture.Contains("Packet", "...(100000 bytes)"));
}

}  // namespace
}  // namespace velquor
