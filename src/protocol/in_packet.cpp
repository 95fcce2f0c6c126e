#include "protocol/in_packet.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/code_page.h"
#include "app/log.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

constexpr char kItemSeparator = '\x06';

std::string Quoted(std::string_view item) {
  // The message goes into the log; a runaway item must not flood it.
  constexpr size_t kMaxShown = 64;
  // substr stops at the item's end, so an item of 64 bytes or fewer is shown whole; one of 70
  // bytes shows its first 64 and then the dots, inside the quotes.
  std::string quoted = "'";
  quoted.append(item.substr(0, kMaxShown));
  if (item.size() > kMaxShown) quoted += "...";
  quoted += '\'';
  return quoted;
}

// Eight ASCII digits, the first at `text`, as their value; false when one of them is not a digit. Eight at a
// time because a time item has ten digits, and one multiply-add per digit is a chain of forty cycles.
inline bool EightDigits(const char* text, uint64_t& value) {
  uint64_t chunk;
  std::memcpy(&chunk, text, sizeof chunk);
  // A digit byte has 3 as its high nibble and keeps it when 6 is added; a byte that carries fails itself.
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
  if (((chunk & kHigh) | (((chunk + 0x0606060606060606) & kHigh) >> 4)) != 0x3333333333333333) return false;
  chunk -= 0x3030303030303030;
  // Pairs of digits, then the pairs of pairs, combined by multiplications on the lanes of the word.
  chunk = chunk * 10 + (chunk >> 8);
  chunk = ((chunk & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
           ((chunk >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
          32;
  value = static_cast<uint32_t>(chunk);
  return true;
}

// Only plain digits, at most 18 of them (which cannot overflow): nearly every numeric item.
inline bool PlainDigits(std::string_view item, int64_t& value) {
  // The lanes of EightDigits take the first byte as the lowest.
  if constexpr (std::endian::native != std::endian::little) return false;
  if (item.empty() || item.size() > 18) return false;
  const char* const data = item.data();
  uint64_t digits = 0;
  size_t i = 0;
  for (const size_t head = item.size() % 8; i < head; ++i) {
    const unsigned digit = static_cast<unsigned char>(data[i]) - unsigned{'0'};
    if (digit > 9) return false;
    digits = digits * 10 + digit;
  }
  for (; i < item.size(); i += 8) {
    uint64_t eight = 0;
    if (!EightDigits(data + i, eight)) return false;
    digits = digits * 100000000 + eight;
  }
  value = static_cast<int64_t>(digits);
  return true;
}

// Decimal with optional leading blanks and sign, nothing after the digits: what PlainDigits does not take.
bool ParseSignedInt64(std::string_view item, int64_t& value) {
  size_t i = 0;
  while (i < item.size() && (item[i] == ' ' || item[i] == '\t')) ++i;
  bool negative = false;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
  if (i == item.size() || !std::isdigit(static_cast<unsigned char>(item[i]))) return false;
  uint64_t magnitude = 0;
  const char* first = item.data() + i;
  const char* last = item.data() + item.size();
  auto [end, error] = std::from_chars(first, last, magnitude);
  if (error != std::errc() || end != last) return false;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Decimal with optional leading blanks and sign, nothing after the digits.
inline bool ParseInt64(std::string_view item, int64_t& value) {
  return PlainDigits(item, value) || ParseSignedInt64(item, value);
}

// The errors of numeric items, away from the paths that read the items: built in place, their messages
// would take registers and stack from every read.
[[noreturn, gnu::cold]] void ThrowNotANumber(std::string_view item) {
  throw ConversionError(Quoted(item) + " is not a valid integer value");
}

ServiceTime TimeOf(int64_t count, std::string_view item) {
  try {
    return ServiceTime::FromServiceCount(count);
  } catch (const std::out_of_range&) {
    throw ConversionError(Quoted(item) + " is not a valid date and time");
  }
}

// The content's items, read by position, as views into the packet's own content. Only the items a packet
// reads are cut out, in one forward pass that stops after the last of them. See the header for what a missing
// item reads as.
class Items {
 public:
  // No packet reads more items than this.
  static constexpr size_t kMaxItems = 16;

  Items(std::string_view content, size_t wanted) {
    if (content.empty() || wanted == 0) return;
    if (wanted > kMaxItems) wanted = kMaxItems;
    const char* const data = content.data();
    const size_t size = content.size();
    size_t from = 0;
    size_t i = 0;
    // Items run to about ten bytes: a memchr call per item costs more than the bytes it looks at, so the
    // separators are found sixteen bytes at a time.
#if defined(__SSE2__)
    const __m128i separator = _mm_set1_epi8(kItemSeparator);
    auto separators = [&](size_t at) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, separator)));
    };
    // Cuts the items that end at the separators flagged in `hits` (bit n for the byte at base + n); true once
    // the wanted ones are cut.
    auto cut = [&](uint64_t hits, size_t base) {
      for (; hits != 0; hits &= hits - 1) {
        const size_t at = base + static_cast<size_t>(__builtin_ctzll(hits));
        Add(data + from, at - from);
        from = at + 1;
        if (count_ == wanted) return true;
      }
      return false;
    };
    // Sixty-four bytes to a mask: the loop over a mask's bits ends, at a guess no predictor makes well, once
    // per block rather than once per sixteen bytes.
    for (; i + 64 <= size; i += 64) {
      const uint64_t hits = uint64_t{separators(i)} | uint64_t{separators(i + 16)} << 16 |
                            uint64_t{separators(i + 32)} << 32 | uint64_t{separators(i + 48)} << 48;
      if (cut(hits, i)) return;
    }
    for (; i + 16 <= size; i += 16) {
      if (cut(separators(i), i)) return;
    }
    // The last bytes in one load that overlaps the chunks already looked at, rather than one by one.
    if (i < size && size >= 16) {
      const size_t last = size - 16;
      if (cut(separators(last) >> (i - last), i)) return;
      i = size;
    }
#endif
    for (; i < size; ++i) {
      if (data[i] != kItemSeparator) continue;
      Add(data + from, i - from);
      from = i + 1;
      if (count_ == wanted) return;
    }
    Add(data + from, size - from);
  }

  // The bound keeps the unset slots from being read. A missing item and an empty one look alike
  // here, but Int and Time tell them apart: a missing item gives 0 or the null time, an empty one
  // throws.
  std::string_view View(size_t i) const {
    return i < count_ ? std::string_view(starts_[i], lengths_[i]) : std::string_view();
  }
  // A text item that describes a visitor, cut to what the model keeps of it.
  std::string_view Field(size_t i) const {
    return CutVisitorField(View(i));
  }
  // Exactly "1" counts as set; "01", " 1" or a missing item reads as false, and nothing throws.
  bool Flag(size_t i) const {
    return View(i) == "1";
  }

  int Int(size_t i) const {
    if (i >= count_) return 0;
    int64_t value = 0;
    const std::string_view item = View(i);
    if (!ParseInt64(item, value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
      ThrowNotANumber(item);
    }
    return static_cast<int>(value);
  }

  ServiceTime Time(size_t i) const {
    if (i >= count_) return ServiceTime{};
    int64_t count = 0;
    const std::string_view item = View(i);
    if (!ParseInt64(item, count)) ThrowNotANumber(item);
    return TimeOf(count, item);
  }

 private:
  void Add(const char* start, size_t length) {
    starts_[count_] = start;
    lengths_[count_] = length;
    ++count_;
  }

  // Left unset past count_: clearing them cost more than cutting the items of a short packet.
  const char* starts_[kMaxItems];
  size_t lengths_[kMaxItems];
  size_t count_ = 0;
};

// No two classes share a code, and none reads more items than Items cuts out: an item past the limit
// would silently read as missing.
template <class... P>
constexpr bool CodesDistinct(InPacketTypeList<P...>) {
  constexpr int codes[] = {P::kCode...};
  for (size_t i = 0; i < sizeof...(P); ++i)
    for (size_t j = i + 1; j < sizeof...(P); ++j)
      if (codes[i] == codes[j]) return false;
  return true;
}
static_assert(CodesDistinct(InPacketTypes{}), "two packet classes under one code");

template <class P>
constexpr bool ItemsFit() {
  if constexpr (requires { P::kItems; }) {
    static_assert(P::kItems <= Items::kMaxItems, "the packet reads more items than Items cuts out");
  }
  return true;
}
template <class... P>
constexpr bool AllItemsFit(InPacketTypeList<P...>) {
  return (ItemsFit<P>() && ...);
}
static_assert(AllItemsFit(InPacketTypes{}));

}  // namespace

// Up to 2048 bytes come back unmeasured, since doubled they fill at most 4096. Longer text is
// measured and may still fit: 3000 ASCII letters take 3000 bytes in GB18030 too. The result points
// into `text`, which must outlive it.
std::string_view CutVisitorField(std::string_view text) {
  // No character takes more than twice its UTF-8 length in GB18030, so most fields need no measuring.
  if (text.size() <= kMaxVisitorFieldBytes / 2) return text;
  return text.substr(0, GbCutLength(text, kMaxVisitorFieldBytes));
}

PacketContent::PacketContent(const std::string& text) {
  // Empty text allocates nothing and leaves both members at their defaults.
  if (text.empty()) return;
  std::shared_ptr<char[]> bytes = std::make_shared<char[]>(text.size());
  std::memcpy(bytes.get(), text.data(), text.size());
  // Set before the move below, which leaves `bytes` null. The move hands over the block without
  // relocating it, so the view stays good.
  text_ = std::string_view(bytes.get(), text.size());
  bytes_ = std::move(bytes);
}

// Members are initialised in declaration order, so pcontent takes its view before bytes_ takes the
// ownership. The content length is stored as given and not compared with the text.
InPacket::InPacket(int pcmdValue, int contentLengthValue, int psizeValue, PacketContent content)
    : pcmd(pcmdValue),
      psize(psizeValue),
      contentLength(contentLengthValue),
      pcontent(content.Text()),
      bytes_(content.TakeBytes()) {}

InPacket::~InPacket() = default;

// The base is default-constructed here, so pcontent is empty and both lengths are 0; the code has
// to be set in the body.
InTimeoutPacket::InTimeoutPacket(std::unique_ptr<OutPacket> requestValue, NetDetail detailValue)
    : request(std::move(requestValue)), detail(detailValue) {
  pcmd = kCode;
}

InSentPacket::InSentPacket(uint64_t receiptValue) : receipt(receiptValue) {
  pcmd = kCode;
}

InLinkPacket::InLinkPacket(bool upValue) : up(upValue) {
  pcmd = kCode;
}

// pcmd becomes this class's own code, 4, not the code that came on the wire.
InUnknownPacket::InUnknownPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {}

InOpMustReLoginPacket::InOpMustReLoginPacket() {
  pcmd = kCode;
}

InCheckSitePacket::InCheckSitePacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  // The whole content is compared, not its first item, so "1" followed by a separator and more
  // text is not ok.
  ok = pcontent == "1";
}

InRegSitePacket::InRegSitePacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  ok = pcontent == "1";
}

InLoginServerPacket::InLoginServerPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  // Byte rules count the service's bytes, not the UTF-8 the reply was converted to.
  ok = GbByteLength(pcontent) >= 8;
  // The literal has static storage, so the view outlives the constructor like any view of the
  // content. The bytes counted above differ from the view's size: four common Chinese characters
  // are 12 bytes in UTF-8 but 8 in GB18030, just enough.
  realServer = ok ? pcontent : "0";
}

InLoginPacket::InLoginPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  ok = items.Flag(0);
  if (!ok) {
    message = items.View(1);
    url = items.View(2);
    return;
  }
  sessionId = items.View(1);
  accountRef = items.View(2);
  site = items.View(3);
  opid = items.View(4);
  oplogin = items.View(5);
  opname = items.View(6);
  isAdmin = items.Flag(7);
  faqUrl = items.View(8);
  leaveMsgCount = items.Int(9);
  pushPause = items.Int(10);
  items.Int(11);  // unused by the session, but a reply whose item is not a number is refused
  utf8 = items.Flag(12);
  memberInfo = items.Flag(13);
}

InOpLoginPacket::InOpLoginPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  opid = items.View(0);
  sessionId = items.View(1);
  loginTime = items.Time(2);
}

// Without a separator find gives npos, and substr then takes the whole content.
InVisitorAllPacket::InVisitorAllPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  // Only the first item is wanted, and it can be large: avoid splitting the whole content.
  xml = pcontent.substr(0, pcontent.find(kItemSeparator));
}

InVisitorAddPacket::InVisitorAddPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  ip = items.Field(1);
  time = items.Time(2);
  guestid = items.Field(3);
  guestname = items.Field(4);
  region = items.Field(5);
  pageTitle = items.Field(6);
  pageUrl = items.Field(7);
  refer_url = items.Field(8);
  keyname = items.Field(9);
  keyvalue = items.Field(10);
}

InVisitorChangePagePacket::InVisitorChangePagePacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  time = items.Time(1);
  pageUrl = items.Field(2);
  pageTitle = items.Field(3);
}

InVisitorLeftPacket::InVisitorLeftPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vids = items.View(0);
  time = items.Time(1);
}

bool InVisitorLeftPacket::NamesVisitor(std::string_view visitorId) const {
  // find reports an empty string at position 0, so without the first test an empty id would match
  // every list.
  return !visitorId.empty() && vids.find(visitorId) != std::string_view::npos;
}

InVisitorCallPacket::InVisitorCallPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  type = items.Int(0);
  vid = items.Field(2);
  sessionid = items.Field(3);
  if (type == 1) {
    guestid = items.Field(4);
    rid = items.Field(5);
    time = items.Time(6);
    guestname = items.Field(7);
    callInfo = items.Field(8);
  } else {
    rid = items.Field(4);
    time = items.Time(5);
    opid = items.Field(6);
    opname = items.Field(7);
  }
}

InVisitorEndCallPacket::InVisitorEndCallPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  sid = items.Field(0);
  sessionid = items.Field(1);
  time = items.Time(2);
}

InVisitorChatPacket::InVisitorChatPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  time = items.Time(1);
  rid = items.Field(2);
  opid = items.Field(3);
  oplogin = items.Field(4);
  opname = items.Field(5);
  ip = items.Field(6);
  region = items.Field(7);
  pageUrl = items.Field(8);
  refer_url = items.Field(9);
  keyname = items.Field(10);
  keyvalue = items.Field(11);
  guestid = items.Field(12);
  guestname = items.Field(13);
  pageTitle = items.Field(14);
  guestextra = items.Field(15);
}

InVisitorTransferPacket::InVisitorTransferPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  rid = items.Field(1);
  opid = items.Field(2);
  oplogin = items.Field(3);
  opname = items.Field(4);
  time = items.Time(5);
  transcript = items.View(6);
}

InVisitorPreMsgPacket::InVisitorPreMsgPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  time = items.Time(1);
  text = items.Field(2);
}

InVisitorMsgPacket::InVisitorMsgPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  time = items.Time(1);
  escape = items.Int(2) != 0;
  msg = items.View(3);
  // Most messages have nothing to escape and stay a view of the content; the others are written beside the
  // packet when it was placed with its reply.
  if (escape) {
    const size_t size = EscapedHtmlSize(msg);
    if (size != msg.size()) {
      char* text = PacketArena::PlaceText(this, size);
      if (text == nullptr) {
        escaped_.resize(size);
        text = escaped_.data();
      }
      EscapeHtmlTo(msg, text);
      msg = std::string_view(text, size);
    }
  }
  Log::Info("InPacket", "    InVisitorMsgPacket");
}

InVisitorEndChatPacket::InVisitorEndChatPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  time = items.Time(1);
}

InVisitorGuestPacket::InVisitorGuestPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  guestid = items.Field(0);
  guestname = items.Field(1);
}

InVisitorSearchwordPacket::InVisitorSearchwordPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  vid = items.Field(0);
  searchword = items.Field(1);
}

InVisitorChatContentPacket::InVisitorChatContentPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  sessionid = items.Field(2);
  const std::string_view encoded = items.View(3);
  if (std::optional<std::string> decoded = UrlDecode(encoded)) {
    transcript = std::move(*decoded);
  } else {
    // A cut-off escape at the end: show the transcript as sent rather than drop the packet and those after
    // it.
    transcript = std::string(encoded);
    Log::Warning("InPacket", "    InVisitorChatContentPacket: transcript is not URL-encoded, kept as sent");
  }
  time = items.Time(4);
}

InFAQXmlPacket::InFAQXmlPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  url = items.View(0);
}

// Nothing is decoded, so no content can raise a ConversionError here.
InFAQUpOKPacket::InFAQUpOKPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {}

InDownFilePacket::InDownFilePacket(bool okValue, std::unique_ptr<OutPacket> requestValue)
    : ok(okValue), request(std::move(requestValue)) {
  pcmd = kCode;
}

InLeaveMsgPacket::InLeaveMsgPacket(int contentLength, int psize, PacketContent content)
    : InPacket(kCode, contentLength, psize, std::move(content)) {
  const Items items(pcontent, kItems);
  count = items.Int(0);
}

}  // namespace velquor
