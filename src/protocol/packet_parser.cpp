#include "protocol/packet_parser.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/log.h"
#include "app/text_utils.h"
#include "protocol/packet_arena.h"

namespace velquor {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kFieldSeparator = '\x05';
constexpr char kItemSeparator = '\x06';

// A reply of many frames would otherwise write the whole body once per frame into the log.
constexpr size_t kMaxLoggedBytes = 4096;

// C atol: leading white space, an optional sign, then digits up to the first other byte; no digits gives 0.
// Values beyond the range of int saturate.
int Atol(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A header number as the service writes it, plain digits, read without Atol's general rules.
inline int HeaderNumber(std::string_view text) {
  // Nine digits cannot overflow an int.
  if (text.empty() || text.size() > 9) return Atol(text);
  int value = 0;
  for (const char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return Atol(text);
    value = value * 10 + static_cast<int>(digit);
  }
  return value;
}

// The positions of the frame's first three 0x05 after the STX (fewer when it has fewer); how many there
// are. A closed frame's ETX is no separator, so the scan may run to the frame's end.
size_t HeaderSeparators(std::string_view frame, size_t (&separators)[3]) {
  size_t found = 0;
#if defined(__SSE2__)
  // Two short numbers and a reserved byte or two: every header the service sends fits in one load.
  if (frame.size() >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame.data()));
    auto hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(kFieldSeparator))));
    for (; hits != 0 && found < 3; hits &= hits - 1)
      separators[found++] = static_cast<size_t>(__builtin_ctz(hits));
    if (found == 3) return found;
    found = 0;
  }
#endif
  for (size_t i = 1; i < frame.size() && found < 3; ++i) {
    if (frame[i] == kFieldSeparator) separators[found++] = i;
  }
  return found;
}

std::string Capped(std::string_view text) {
  if (text.size() <= kMaxLoggedBytes) return std::string(text);
  return std::string(text.substr(0, kMaxLoggedBytes)) + "...(" + std::to_string(text.size()) + " bytes)";
}

struct FrameRecord {
  int pcmd = 0;
  int contentLength = 0;
  std::string_view content;
  std::string error;  // set for the frame that ended the parse
  bool unknownError = false;
};

// The lines are written after the parse so that a session id met in a later frame is masked in every line;
// in a trace each line carries the whole body. Without a trace a frame is logged by its code and size only:
// at thousands of frames a minute whole bodies would fill the disk, and they hold visitors' private data.
void WriteLog(std::string_view body, const std::vector<FrameRecord>& frames,
              const std::vector<std::string>& secrets) {
  if (!Log::Enabled()) return;
  auto mask = [&secrets](std::string text) {
    for (const std::string& secret : secrets) text = ReplaceAll(text, secret, "***");
    return text;
  };
  const bool trace = Log::Trace();
  const std::string loggedBody = trace ? Capped(mask(std::string(body))) : std::string();
  for (const FrameRecord& frame : frames) {
    if (frame.unknownError) {
      Log::Exception("Packet", "[ParsePackets]Catch (...) Exception");
      continue;
    }
    std::string line = "[PacketParser]";
    if (!frame.error.empty()) line += mask(frame.error);
    if (trace) {
      line += (frame.error.empty() ? "\r\n---->>> AContent=" : " \r\n---->>> AContent=");
      line += loggedBody;
      line += " \r\n---->>> pcmd=" + std::to_string(frame.pcmd);
      line += " \r\n---->>> psize=" + std::to_string(frame.contentLength);
      line += " \r\n---->>> pcontent=" + Capped(mask(std::string(frame.content)));
    } else {
      line += " pcmd=" + std::to_string(frame.pcmd) + " psize=" + std::to_string(frame.contentLength);
    }
    if (frame.error.empty()) {
      Log::Info("Packet", line);
    } else {
      Log::Exception("Packet", line);
    }
  }
}

void CollectSecret(const InPacket& packet, std::vector<std::string>& secrets) {
  std::string_view secret;
  if (packet.pcmd == kLogin) {
    secret = static_cast<const InLoginPacket&>(packet).sessionId;
  } else if (packet.pcmd == kOpLogin) {
    secret = static_cast<const InOpLoginPacket&>(packet).sessionId;
  } else {
    return;
  }
  if (secret.size() >= Log::kMinSecretLength) {
    secrets.emplace_back(secret);
    // Every later line of any layer (push URLs, cookies echoed back, page addresses) masks it too.
    Log::AddSecret(secret);
  }
}

// Frames usually follow one another after a line break: a look at the next bytes saves a call.
size_t NextFrame(std::string_view text, size_t from) {
  for (const size_t near = std::min(text.size(), from + 4); from < near; ++from) {
    if (text[from] == kStx) return from;
  }
  return text.find(kStx, from);
}

// Where the session ids sit in a body by the packet layouts: item 1 of a successful login (104) and of
// another login of the same operator (125). Offsets and lengths in the body, in order.
std::vector<std::pair<size_t, size_t>> SessionIdPlaces(std::string_view body) {
  std::vector<std::pair<size_t, size_t>> places;
  size_t start = body.find(kStx);
  while (start != std::string_view::npos) {
    const size_t etx = body.find(kEtx, start + 1);
    const std::string_view frame = body.substr(start, etx == std::string_view::npos ? etx : etx - start);
    const size_t s1 = frame.find(kFieldSeparator, 1);
    const size_t s2 = s1 == std::string_view::npos ? s1 : frame.find(kFieldSeparator, s1 + 1);
    const size_t s3 = s2 == std::string_view::npos ? s2 : frame.find(kFieldSeparator, s2 + 1);
    if (s3 != std::string_view::npos) {
      const int pcmd = Atol(frame.substr(1, s1 - 1));
      const std::string_view content = frame.substr(s3 + 1);
      const size_t first = content.find(kItemSeparator);
      if ((pcmd == kLogin || pcmd == kOpLogin) && first != std::string_view::npos &&
          (pcmd == kOpLogin || content.substr(0, first) == "1")) {
        const size_t second = content.find(kItemSeparator, first + 1);
        const size_t end = second == std::string_view::npos ? content.size() : second;
        places.emplace_back(start + s3 + 1 + first + 1, end - first - 1);
      }
    }
    if (etx == std::string_view::npos) break;
    start = body.find(kStx, etx);
  }
  return places;
}

}  // namespace

std::string ReplyBodyForLog(std::string_view body) {
  if (!Log::Trace()) return "(" + std::to_string(body.size()) + " bytes)";
  std::string out;
  size_t copied = 0;
  for (const auto& [at, length] : SessionIdPlaces(body)) {
    Log::AddSecret(body.substr(at, length));
    out.append(body.substr(copied, at - copied));
    if (length > 0) out += "***";
    copied = at + length;
  }
  out.append(body.substr(copied));
  return out;
}

namespace {

using PacketBuilder = InPacketPtr (*)(int contentLength, int psize, PacketContent content);

template <class P>
InPacketPtr BuildPacket(int contentLength, int psize, PacketContent content) {
  if constexpr (std::is_constructible_v<P, int, int, PacketContent>) {
    return std::make_unique<P>(contentLength, psize, std::move(content));
  } else {
    return std::make_unique<P>();
  }
}

// The codes only this program makes (3 and 124) are built as unknown, like any code of no class.
constexpr PacketTable<PacketBuilder> kBuilders =
    MakePacketTable<PacketBuilder>(&BuildPacket<InUnknownPacket>, []<class P>(std::type_identity<P>) {
      if constexpr (FramePacket<P>) {
        return &BuildPacket<P>;
      } else {
        return &BuildPacket<InUnknownPacket>;
      }
    });

}  // namespace

InPacketPtr MakeInPacket(int pcmd, int contentLength, int psize, PacketContent content) {
  return kBuilders[pcmd](contentLength, psize, std::move(content));
}

InPacketList PacketParser(std::string body) {
  InPacketList packets;
  // Frames are only remembered for the log's lines; without a log the parse keeps nothing but the packets.
  const bool logged = Log::Enabled();
  std::vector<FrameRecord> frames;
  std::vector<std::string> secrets;
  // Every packet's content is a view into the body, which lives with the packets' own storage.
  const PacketArenaScope arena(std::move(body));
  const std::string_view text = arena.Body();
  size_t start = text.find(kStx);
  while (start != std::string_view::npos) {
    FrameRecord record;
    try {
      const size_t etx = text.find(kEtx, start + 1);
      const std::string_view frame =
          text.substr(start, etx == std::string_view::npos ? etx : etx - start + 1);
      const bool closed = etx != std::string_view::npos;
      size_t separators[3];
      const size_t found = HeaderSeparators(frame, separators);
      const size_t s1 = found > 0 ? separators[0] : std::string_view::npos;
      record.pcmd = HeaderNumber(frame.substr(1, s1 == std::string_view::npos ? s1 : s1 - 1));
      if (found < 3) {
        // Not a whole header: nothing in it can be trusted, but the frames after it can.
        packets.push_back(std::make_unique<InUnknownPacket>(0, 0, PacketContent()));
      } else {
        const size_t s2 = separators[1], s3 = separators[2];
        const int psize = HeaderNumber(frame.substr(s1 + 1, s2 - s1 - 1));
        const size_t contentEnd = closed ? frame.size() - 1 : frame.size();
        record.content = frame.substr(s3 + 1, contentEnd - s3 - 1);
        record.contentLength = static_cast<int>(record.content.size());
        InPacketPtr packet =
            MakeInPacket(record.pcmd, record.contentLength, psize, PacketContent(nullptr, record.content));
        CollectSecret(*packet, secrets);
        packets.push_back(std::move(packet));
      }
      if (logged) frames.push_back(record);
      if (!closed) break;
      // The ETX itself is no STX.
      start = NextFrame(text, etx + 1);
    } catch (const std::exception& e) {
      record.error = e.what();
      if (record.error.empty()) record.error = "exception";
      frames.push_back(record);
      break;
    } catch (...) {
      record.unknownError = true;
      frames.push_back(record);
      break;
    }
  }
  try {
    if (logged || !frames.empty()) WriteLog(text, frames, secrets);
  } catch (...) {
    // The diagnostic log must never cost the caller its packets.
  }
  return packets;
}

}  // namespace velquor
