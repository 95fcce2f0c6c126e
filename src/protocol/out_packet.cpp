#include "protocol/out_packet.h"

#include <atomic>

#include "app/clock.h"
#include "app/code_page.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

// Relaxed order is enough for this flag, because no other data is published through it.
std::atomic<bool> g_defaultUtf8{false};

// The service's clock runs on UTC+8 wall-clock time; the stamp only has to differ between requests.
constexpr int64_t kStampOffset = 28800;

// The login URL's own values always go as GB18030, whatever the session later agrees on.
std::string GbUrlValue(const std::string& value) {
  // Conversion comes before escaping, which leaves only ASCII with nothing to convert. The
  // character 中 goes out as %D6%D0, not as its UTF-8 form %E4%B8%AD.
  return UrlEncode(Utf8ToGb18030(value));
}

}  // namespace

// The flag is set before a derived constructor's body runs, so the AddParam calls there already
// use it. Changing it later does not re-encode parameters already added.
OutPacket::OutPacket() : utf8(g_defaultUtf8.load(std::memory_order_relaxed)) {}

OutPacket::~OutPacket() = default;

void OutPacket::SetDefaultUtf8(bool value) {
  g_defaultUtf8.store(value, std::memory_order_relaxed);
}

bool OutPacket::DefaultUtf8() {
  return g_defaultUtf8.load(std::memory_order_relaxed);
}

std::string OutPacket::EncodeValue(const std::string& value) const {
  return EncodeValue(value, utf8);
}

std::string OutPacket::EncodeValue(const std::string& value, bool utf8) {
  return utf8 ? UrlEncode(value) : GbUrlValue(value);
}

// The key goes in unescaped and must be plain text. An & or = inside the value is escaped, so it
// cannot be taken for a divider once the entries are joined.
void OutPacket::AddParam(const std::string& key, const std::string& value) {
  params.push_back(key + "=" + EncodeValue(value));
}

// Skips the escaping but not the character set conversion, so an & in the value reaches the
// request as it stands.
void OutPacket::AddRawParam(const std::string& key, const std::string& value) {
  params.push_back(key + "=" + (utf8 ? value : Utf8ToGb18030(value)));
}

void OutPacket::AddFile(const std::string& field, const std::string& localFile,
                        std::shared_ptr<const OpenedFile> opened) {
  files.push_back(field + "=" + localFile);
  openedFiles.push_back(std::move(opened));
}

std::string OutPacket::BuildUrl() const {
  std::string url = path;
  if (method == kGet) {
    // No divider is put before the first parameter, so a path that takes parameters must end in ?
    // or &: "/c/aclose.php?" becomes "/c/aclose.php?vid=1&rid=2".
    for (size_t i = 0; i < params.size(); ++i) {
      if (i > 0) url += '&';
      url += params[i];
    }
  }
  url += url.find('?') != std::string::npos ? "&t=" : "?t=";
  // Takes eight hours off the clock's reading: 1000028800 gives t=1000000000. The clock is read on
  // each call, so a URL built again later carries a new stamp.
  url += std::to_string(RequestClock().NowLocalSeconds() - kStampOffset);
  return url;
}

const std::vector<std::string>& OutPacket::GetParams() const {
  return params;
}

const std::vector<std::string>& OutPacket::GetFiles() const {
  return files;
}

OutLoginServerPacket::OutLoginServerPacket(const std::string& site) {
  code = kRequestLoginServer;
  attempts = 10;
  path = "/c/alogin.php?action=loginserver&";
  AddParam("site", site);
}

// The path is complete by itself, and hide is sent either way while trace appears only when set.
// The password is the one parameter: POST keeps it out of the URL, and it follows the packet's
// utf8 flag, unlike the values in the path.
OutLoginPacket::OutLoginPacket(const std::string& site, const std::string& user, bool trace, bool hide,
                               const std::string& ver, const std::string& app, const std::string& password) {
  code = kRequestLogin;
  method = kPost;
  attempts = 10;
  path = "/c/alogin.php?action=login&site=" + GbUrlValue(site) + "&user=" + GbUrlValue(user) +
         "&app=" + GbUrlValue(app) + "&ver=" + GbUrlValue(ver) + (hide ? "&hide=1" : "&hide=0") +
         (trace ? "&trace=1" : "");
  AddParam("pass", password);
}

OutFAQFromUrlPacket::OutFAQFromUrlPacket(const std::string& url, const std::string& localFile) {
  code = kRequestFAQFromUrl;
  method = kDownload;
  path = url;
  localPath = localFile;
  maxDownloadBytes = kMaxFAQFileBytes;
}

OutFAQUpPacket::OutFAQUpPacket(const std::string& localFile, std::shared_ptr<const OpenedFile> opened) {
  code = kRequestFAQUp;
  method = kMultipart;
  path = "/c/acannedxml.php?action=save_canned&";
  AddFile("faqfile", localFile, std::move(opened));
}

OutFAQRefreshPacket::OutFAQRefreshPacket() {
  code = kRequestFAQRefresh;
  path = "/c/afaqrefresh.php";
}

// Starts as a GET and turns into a POST when too long; the parameters stay the same, and BuildUrl
// then leaves them out.
OutSendMsgPacket::OutSendMsgPacket(const std::string& vidValue, const std::string& ridValue,
                                   const std::string& msgValue)
    : vid(vidValue), rid(ridValue), msg(msgValue) {
  code = kRequestSendMsg;
  attempts = 10;
  path = "/c/asendmsg.php?";
  AddParam("vid", vid);
  AddParam("rid", rid);
  AddParam("msg", msg);
  // Each entry counts with a line break, as the POST body would carry it.
  size_t length = path.size();
  // Entries are measured after escaping. With "vid=7", "rid=9" and "msg=hi" the sum is 16 for the
  // path plus 7, 7 and 8, which makes 38. A length equal to the limit still goes as a GET.
  for (const std::string& entry : params) length += entry.size() + 2;
  if (length > kMaxGetLength) method = kPost;
}

OutStatusPacket::OutStatusPacket(const std::string& action) {
  code = kRequestStatus;
  path = "/c/asetstatus.php?";
  AddParam("action", action);
}

OutSetGuestPacket::OutSetGuestPacket(const std::string& guestid, const std::string& name) {
  code = kRequestSetGuest;
  path = "/c/asetguest.php?";
  AddParam("guestid", guestid);
  AddParam("name", name);
}

OutInvitePacket::OutInvitePacket(const std::string& /*ip*/, const std::string& vid) {
  code = kRequestInvite;
  path = "/c/ainvite.php?";
  AddParam("vid", vid);
}

OutInitialChatPacket::OutInitialChatPacket(const std::string& /*ip*/, const std::string& vid) {
  // The same code as OutInvitePacket, so only the path tells the two apart.
  code = kRequestInvite;
  path = "/c/ainitialchat.php?";
  AddParam("vid", vid);
}

OutSendTypingPacket::OutSendTypingPacket(const std::string& sid, const std::string& sessionid, bool typing) {
  code = kRequestSendTyping;
  // One attempt, where a chat message gets ten.
  attempts = 1;
  path = "/c/atyping.php?";
  AddParam("sid", sid);
  AddParam("sessionid", sessionid);
  AddParam("istyping", typing ? "1" : "0");
}

OutSendFilePacket::OutSendFilePacket(const std::string& vid, const std::string& rid,
                                     const std::string& localFile, std::shared_ptr<const OpenedFile> opened) {
  code = kRequestSendFile;
  method = kMultipart;
  path = "/c/asendfile.php?";
  AddParam("vid", vid);
  AddParam("rid", rid);
  AddFile("file", localFile, std::move(opened));
}

OutVisitorListPacket::OutVisitorListPacket() {
  code = kRequestVisitorList;
  path = "/c/avisitorlist.php";
}

OutKeepalivePacket::OutKeepalivePacket() {
  code = kRequestKeepalive;
  path = "/c/a.php";
}

// The path is used as given, so its values must be escaped already; BuildUrl still adds the stamp,
// after ? or & as the path requires.
OutUrlPacket::OutUrlPacket(const std::string& urlPath) {
  code = kRequestUrl;
  path = urlPath;
}

// Sets no code, like the three packets below, so all four keep the one OutPacket starts with and
// differ by path and parameters.
OutCloseChatPacket::OutCloseChatPacket(const std::string& vid, const std::string& rid) {
  path = "/c/aclose.php?";
  AddParam("vid", vid);
  AddParam("rid", rid);
}

OutBlockIPPacket::OutBlockIPPacket(const std::string& ip) {
  path = "/c/ablockip.php?";
  AddParam("block", "1");
  AddParam("ip", ip);
}

// Uses the same path as OutBlockIPPacket; only the block value, 0 instead of 1, makes it the
// opposite request.
OutAllowIPPacket::OutAllowIPPacket(const std::string& ip) {
  path = "/c/ablockip.php?";
  AddParam("block", "0");
  AddParam("ip", ip);
}

// All six arguments are strings, so a swapped pair compiles; accountRef is the one sent under
// another name, acc.
OutRequestPacket::OutRequestPacket(const std::string& action, const std::string& accountRef,
                                   const std::string& rid, const std::string& oplogin,
                                   const std::string& opid, const std::string& site) {
  path = "/c/arequest.php?";
  AddParam("action", action);
  AddParam("acc", accountRef);
  AddParam("rid", rid);
  AddParam("oplogin", oplogin);
  AddParam("opid", opid);
  AddParam("site", site);
}

}  // namespace velquor
