#pragma once
// Outbound requests. Each request knows its script path, its parameters, how it is sent, how many attempts
// the HTTP exchange may make, and the code by which a failure is recognised later.
//
// Text in this program is UTF-8. A parameter value goes on the wire as its UTF-8 bytes when `utf8` is set
// (the login reply says so), otherwise as GB18030 bytes; either way URL-encoded.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/opened_file.h"

namespace velquor {

// Codes of the requests whose failure the session recognises.
enum RequestCode : int {
  kRequestNone = 0,
  kRequestLoginServer = 501,
  kRequestLogin = 502,
  kRequestFAQFromUrl = 503,
  kRequestFAQUp = 504,
  kRequestFAQRefresh = 505,
  kRequestSendMsg = 507,
  kRequestStatus = 508,
  kRequestSetGuest = 509,
  kRequestInvite = 511,
  kRequestSendTyping = 512,
  kRequestSendFile = 513,
  kRequestVisitorList = 514,
  kRequestKeepalive = 515,
  kRequestUrl = 516,
};

class OutPacket {
 public:
  enum Method : int {
    kGet = 0,        // parameters in the query
    kPost = 1,       // parameters as form fields of the body
    kMultipart = 2,  // `params` as form fields and `files` as file parts
    kDownload = 3,   // the file at `path` written to `localPath`
  };

  // Copies the process-wide UTF-8 default into `utf8`.
  OutPacket();
  OutPacket(const OutPacket&) = delete;
  OutPacket& operator=(const OutPacket&) = delete;
  virtual ~OutPacket();

  // Set by the session at login; requests built afterwards pick it up.
  static void SetDefaultUtf8(bool utf8);
  static bool DefaultUtf8();

  // key=encode(value)
  virtual void AddParam(const std::string& key, const std::string& value);
  // key=value, converted to the wire code page but not URL-encoded.
  virtual void AddRawParam(const std::string& key, const std::string& value);
  // field=path in `files` (the local path is never converted), and the file as its check opened it in
  // `openedFiles`. The upload reads only the opened file; a file that could not be opened has none there and
  // fails to upload.
  virtual void AddFile(const std::string& field, const std::string& localFile,
                       std::shared_ptr<const OpenedFile> opened);
  // The URL relative to the service base URL, ending with the time stamp t.
  virtual std::string BuildUrl() const;
  virtual const std::vector<std::string>& GetParams() const;
  virtual const std::vector<std::string>& GetFiles() const;

  // The value as it goes on the wire for this request: code page of `utf8`, then URL-encoded.
  std::string EncodeValue(const std::string& value) const;
  // The same for a URL the session builds outside any request (the update check).
  static std::string EncodeValue(const std::string& value, bool utf8);

  std::vector<std::string> params;
  std::vector<std::string> files;
  // One per line of `files`, in order.
  std::vector<std::shared_ptr<const OpenedFile>> openedFiles;
  std::string path;
  int method = kGet;
  int attempts = 3;
  std::string localPath;
  // kDownload: the most the file may hold, as it arrives and inflated; a download past it fails.
  size_t maxDownloadBytes = 0;
  int code = kRequestNone;
  bool utf8 = false;
  // Not sent: when non-zero, the worker reports with an InSentPacket that the service answered the
  // request, so the session can tell a message taken from one still under way.
  uint64_t receipt = 0;
};

class OutLoginServerPacket : public OutPacket {
 public:
  explicit OutLoginServerPacket(const std::string& site);
};

// The password travels only in the POST body (field `pass`), never in the URL.
class OutLoginPacket : public OutPacket {
 public:
  OutLoginPacket(const std::string& site, const std::string& user, bool trace, bool hide,
                 const std::string& ver, const std::string& app, const std::string& password);
};

// A quick-reply file of 10,000 replies takes well under a megabyte; a file past this is broken or hostile and
// is neither stored nor read.
inline constexpr size_t kMaxFAQFileBytes = 4u * 1024u * 1024u;

// Downloads the quick-reply file at `url` (a path on the service host) to `localFile`, at most
// kMaxFAQFileBytes.
class OutFAQFromUrlPacket : public OutPacket {
 public:
  OutFAQFromUrlPacket(const std::string& url, const std::string& localFile);
};

class OutFAQUpPacket : public OutPacket {
 public:
  OutFAQUpPacket(const std::string& localFile, std::shared_ptr<const OpenedFile> opened);
};

class OutFAQRefreshPacket : public OutPacket {
 public:
  OutFAQRefreshPacket();
};

// Goes as a POST once its query would grow past what a GET may safely carry.
class OutSendMsgPacket : public OutPacket {
 public:
  static constexpr size_t kMaxGetLength = 2000;
  OutSendMsgPacket(const std::string& vid, const std::string& rid, const std::string& msg);
  // Kept so that a failure can name the visitor and the message.
  std::string vid;
  std::string rid;
  std::string msg;
};

// action: "online", "busy", "away", "hide" or "offline".
class OutStatusPacket : public OutPacket {
 public:
  explicit OutStatusPacket(const std::string& action);
};

class OutSetGuestPacket : public OutPacket {
 public:
  OutSetGuestPacket(const std::string& guestid, const std::string& name);
};

// The service finds the visitor by vid; the address is not sent.
class OutInvitePacket : public OutPacket {
 public:
  OutInvitePacket(const std::string& ip, const std::string& vid);
};

class OutInitialChatPacket : public OutPacket {
 public:
  OutInitialChatPacket(const std::string& ip, const std::string& vid);
};

class OutSendTypingPacket : public OutPacket {
 public:
  OutSendTypingPacket(const std::string& sid, const std::string& sessionid, bool typing);
};

class OutSendFilePacket : public OutPacket {
 public:
  OutSendFilePacket(const std::string& vid, const std::string& rid, const std::string& localFile,
                    std::shared_ptr<const OpenedFile> opened);
};

class OutVisitorListPacket : public OutPacket {
 public:
  OutVisitorListPacket();
};

class OutKeepalivePacket : public OutPacket {
 public:
  OutKeepalivePacket();
};

// A plain GET of a path on the service host.
class OutUrlPacket : public OutPacket {
 public:
  explicit OutUrlPacket(const std::string& urlPath);
};

class OutCloseChatPacket : public OutPacket {
 public:
  OutCloseChatPacket(const std::string& vid, const std::string& rid);
};

class OutBlockIPPacket : public OutPacket {
 public:
  explicit OutBlockIPPacket(const std::string& ip);
};

class OutAllowIPPacket : public OutPacket {
 public:
  explicit OutAllowIPPacket(const std::string& ip);
};

// Accepts (action "accept") a visitor's chat request.
class OutRequestPacket : public OutPacket {
 public:
  OutRequestPacket(const std::string& action, const std::string& accountRef, const std::string& rid,
                   const std::string& oplogin, const std::string& opid, const std::string& site);
};

}  // namespace velquor
