#pragma once
// One worker's HTTP client: a libcurl easy handle driven through its own multi handle, so that a stop request
// from another thread (Interrupt) ends a transfer in flight at once instead of after a long poll's time-out.
// Used by its owning worker's thread only, apart from Interrupt and SetReadTimeoutMs.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/proxy_settings.h"
#include "protocol/net_result.h"

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace velquor {

class CookieJar;

// How an exchange went wrong, in the order the workers test for it.
enum class HttpFailure {
  None,
  DnsFailed,         // name resolution failed
  ClosedGracefully,  // the server closed in good order without a reply
  ConnectTimeout,
  ReadTimeout,
  ConnectFailed,  // refused or otherwise could not connect
  SocketError,    // the connection broke after it was made
  HttpStatus,     // a reply outside 2xx
  LocalWrite,     // the body could not be stored (disk) or the body source failed
  Other,
  Stopped,   // the worker was asked to stop while the transfer ran
  TooLarge,  // the body grew past HttpRequest::maxBodyBytes
};

// No reply of the service comes near this; a body that does is broken or hostile, and is refused rather than
// held in memory and handed on to the parser and the main thread.
inline constexpr size_t kMaxReplyBodyBytes = 16 * 1024 * 1024;

struct HttpRequest {
  enum class Method { Get, Post };
  std::string url;
  Method method = Method::Get;
  // POST body when `bodySource` is empty.
  std::string postBody;
  // A streamed POST body of `bodySize` bytes: fills the buffer and returns the bytes written, 0 at the end,
  // or a negative value to abort.
  std::function<long(char* buffer, size_t size)> bodySource;
  long long bodySize = 0;
  // Starts the streamed body again from its first byte; false when it cannot. libcurl asks for it when the
  // body must go out twice, as after a proxy's 407 or a refused connection it reuses.
  std::function<bool()> bodyRewind;
  std::vector<std::string> extraHeaders;
  bool http10 = false;
  // Forbid keeping the connection for a later request.
  bool closeAfter = false;
  ProxySettings proxy;
  // Receives the body as it arrives instead of HttpResponse::body; false aborts with LocalWrite.
  std::function<bool(std::string_view)> sink;
  // The most body bytes the transfer may bring, into HttpResponse::body or a sink; a reply that announces
  // more, or brings more, ends with TooLarge before the excess is taken.
  size_t maxBodyBytes = kMaxReplyBodyBytes;
};

struct HttpResponse {
  HttpFailure failure = HttpFailure::None;
  std::string message;  // what went wrong, for the log
  int osErrno = 0;
  long status = 0;
  bool gotReply = false;  // a status line arrived
  std::string body;
  std::vector<std::string> requestHeaders;  // "Name: value", without the request line
  std::vector<std::string> replyHeaders;    // "Name: value", without the status line
  std::string connectIp;                    // the address the client connected (or tried) to
  std::string localIp, peerIp;
  long localPort = 0, peerPort = 0;
  bool connectionOpen = false;  // kept for the next request
  // Set when the proxy, not the service, is why the exchange failed.
  NetDetail detail = NetDetail::None;
};

class HttpClient {
 public:
  // `jar` may be null: no cookies are sent or kept.
  HttpClient(CookieJar* jar, int connectTimeoutMs, int readTimeoutMs);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse Perform(const HttpRequest& request);

  // Ends the running and every later transfer with HttpFailure::Stopped. Any thread.
  void Interrupt();
  bool Interrupted() const { return interrupted_.load(); }

  // Any thread; a transfer in flight applies it at once.
  void SetReadTimeoutMs(int ms);
  int ReadTimeoutMs() const { return readTimeoutMs_.load(); }
  int ConnectTimeoutMs() const { return connectTimeoutMs_; }

  // The reply headers of the running transfer so far (for a sink deciding how to store the body).
  const std::vector<std::string>& CurrentReplyHeaders() const { return current_.replyHeaders; }
  // The headers of the most recent reply this client has received whole, from any earlier exchange.
  const std::vector<std::string>& LastReplyHeaders() const { return lastReplyHeaders_; }

 private:
  friend struct HttpClientCallbacks;
  void Touch() { lastActivity_ = std::chrono::steady_clock::now(); }

  // How the transfer loop ended; `code` is libcurl's result when `done`.
  struct TransferEnd {
    bool done = false;
    bool readTimedOut = false;
    int code = 0;
  };
  // Sets every option of the request on the easy handle; returns the header list to free afterwards.
  curl_slist* Configure(const HttpRequest& request, char* errorBuffer);
  TransferEnd Run();
  void Classify(const HttpRequest& request, const TransferEnd& end, const char* errorBuffer);
  HttpFailure FailureOf(const HttpRequest& request, int curlCode);

  CookieJar* jar_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  int connectTimeoutMs_;
  std::atomic<int> readTimeoutMs_;
  std::atomic<bool> interrupted_{false};

  // State of the running transfer; touched by libcurl callbacks on the owning thread.
  const HttpRequest* request_ = nullptr;
  HttpResponse current_;
  bool connected_ = false;
  bool sinkFailed_ = false;
  bool tooLarge_ = false;
  size_t bodyBytes_ = 0;
  bool sourceFailed_ = false;
  std::chrono::steady_clock::time_point lastActivity_;
  std::vector<std::string> lastReplyHeaders_;
};

// Points a libcurl handle at the proxy, or at none (not even one from the environment). When the proxy has a
// user, libcurl answers a 407 with whichever scheme the proxy offers (Basic, Digest, NTLM), and with a domain
// set never Basic; the password is opened here, handed to libcurl and wiped from our memory at once. The
// updater shares this with the workers.
void ApplyCurlProxy(CURL* curl, const ProxySettings& proxy);
// Drops libcurl's copy of the proxy password once a transfer is over.
void ForgetCurlProxyPassword(CURL* curl);
// What a failed transfer says about the proxy, from libcurl's result and the reply's status.
// `proxyAuthAvail`: the schemes the proxy offered during the transfer (CURLINFO_PROXYAUTH_AVAIL).
NetDetail ProxyDetail(const ProxySettings& proxy, int curlCode, long status, long connectStatus,
                      long proxyAuthAvail);

// The value of the first header called `name` (case ignored), or "".
std::string HeaderValue(const std::vector<std::string>& headers, std::string_view name);

}  // namespace velquor
