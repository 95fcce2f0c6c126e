#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/text_utils.h"
#include "net/cookie_jar.h"
#include "net/curl_global.h"

namespace velquor {

namespace {

std::string TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The request headers reach the log: the proxy's scheme stays readable, the credentials do not (Basic is
// only base64 of user and password).
std::string MaskProxyCredentials(const std::string& line) {
  constexpr std::string_view kName = "Proxy-Authorization:";
  if (!StartsWithNoCase(line, kName)) return line;
  std::string value = Trim(std::string_view(line).substr(kName.size()));
  size_t space = value.find(' ');
  std::string scheme = space == std::string::npos ? std::string() : value.substr(0, space + 1);
  return std::string(kName) + " " + scheme + "****";
}

}  // namespace

void ApplyCurlProxy(CURL* curl, const ProxySettings& proxy) {
  // An empty proxy also keeps the environment's proxy variables out of the console's traffic.
  std::string address = proxy.Enabled() ? proxy.host + ":" + std::to_string(proxy.port) : std::string();
  curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
  if (!proxy.HasCredentials()) return;
  // A domain means an NTLM proxy: Basic would hand the password in the clear to whoever answers as the
  // proxy, so only the schemes that never send it are offered.
  const unsigned long schemes = proxy.domain.empty() ? CURLAUTH_ANY : CURLAUTH_ANYSAFE;
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, schemes);
  std::string login = proxy.LoginName();
  curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, login.c_str());
  // libcurl keeps its own copy.
  std::string password = proxy.PlainPassword();
  curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str());
  WipeSecret(password);
}

void ForgetCurlProxyPassword(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, nullptr);
}

NetDetail ProxyDetail(const ProxySettings& proxy, int curlCode, long status, long connectStatus,
                      long proxyAuthAvail) {
  if (!proxy.Enabled()) return NetDetail::None;
  // A plain-http request gets the proxy's 407 as its reply; a tunnel (https) gets it for its CONNECT.
  if (status == 407 || connectStatus == 407) return NetDetail::ProxyAuthRefused;
  // Some proxies (tinyproxy among them) refuse wrong credentials with a 401 after their 407. The service
  // never asks for HTTP authentication itself, so a 401 once the proxy has asked is the proxy's.
  if (status == 401 && proxyAuthAvail != 0 && proxy.HasCredentials()) return NetDetail::ProxyAuthRefused;
  switch (curlCode) {
    // Through a proxy every connection goes to the proxy, so a failed connect is the proxy's.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return NetDetail::ProxyUnreachable;
    case CURLE_WEIRD_SERVER_REPLY:
      return NetDetail::ProxyBadReply;
    default:
      return NetDetail::None;
  }
}

std::string HeaderValue(const std::vector<std::string>& headers, std::string_view name) {
  for (const std::string& h : headers) {
    size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    if (EqualsIgnoreCase(Trim(std::string_view(h).substr(0, colon)), name))
      return Trim(std::string_view(h).substr(colon + 1));
  }
  return {};
}

struct HttpClientCallbacks {
  static size_t OnHeader(char* data, size_t size, size_t count, void* userp) {
    auto* c = static_cast<HttpClient*>(userp);
    size_t n = size * count;
    c->Touch();
    std::string line = TrimLineEnd(std::string_view(data, n));
    if (StartsWithNoCase(line, "HTTP/")) {
      // A new status line (after a 100 Continue, say) starts a new header block.
      c->current_.replyHeaders.clear();
      c->current_.gotReply = true;
    } else if (!line.empty()) {
      c->current_.replyHeaders.push_back(line);
    }
    return n;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* userp) {
    auto* c = static_cast<HttpClient*>(userp);
    size_t n = size * count;
    c->Touch();
    if (n > c->request_->maxBodyBytes - c->bodyBytes_) {
      c->tooLarge_ = true;
      return 0;
    }
    c->bodyBytes_ += n;
    if (c->request_->sink) {
      if (!c->request_->sink(std::string_view(data, n))) {
        c->sinkFailed_ = true;
        return 0;
      }
    } else {
      c->current_.body.append(data, n);
    }
    return n;
  }

  static size_t OnRead(char* data, size_t size, size_t count, void* userp) {
    auto* c = static_cast<HttpClient*>(userp);
    c->Touch();
    long got = c->request_->bodySource(data, size * count);
    if (got < 0) {
      c->sourceFailed_ = true;
      return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
  }

  static int OnSeek(void* userp, curl_off_t offset, int origin) {
    auto* c = static_cast<HttpClient*>(userp);
    if (offset != 0 || origin != SEEK_SET || !c->request_->bodyRewind) return CURL_SEEKFUNC_CANTSEEK;
    return c->request_->bodyRewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  }

  // Called once the connection is made (or reused), just before the request goes out: from here on the
  // read time-out applies.
  static int OnPrereq(void* userp, char*, char*, int, int) {
    auto* c = static_cast<HttpClient*>(userp);
    c->connected_ = true;
    c->Touch();
    return CURL_PREREQFUNC_OK;
  }

  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    auto* c = static_cast<HttpClient*>(userp);
    c->current_.requestHeaders.clear();
    std::vector<std::string> lines = Split(std::string_view(data, size), "\r\n");
    for (size_t i = 1; i < lines.size(); ++i)
      if (!lines[i].empty()) c->current_.requestHeaders.push_back(MaskProxyCredentials(lines[i]));
    return 0;
  }

  static curl_socket_t OnOpenSocket(void* userp, curlsocktype, curl_sockaddr* address) {
    auto* c = static_cast<HttpClient*>(userp);
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address->addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address->family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address->addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    c->current_.connectIp = text;
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }
};

HttpClient::HttpClient(CookieJar* jar, int connectTimeoutMs, int readTimeoutMs)
    : jar_(jar), connectTimeoutMs_(connectTimeoutMs), readTimeoutMs_(readTimeoutMs) {
  EnsureCurlGlobalInit();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

void HttpClient::SetReadTimeoutMs(int ms) {
  readTimeoutMs_.store(ms);
  // A transfer waiting under the old time-out looks at the new one now.
  if (multi_) curl_multi_wakeup(multi_);
}

void HttpClient::Interrupt() {
  interrupted_.store(true);
  curl_multi_wakeup(multi_);
}

HttpResponse HttpClient::Perform(const HttpRequest& request) {
  current_ = HttpResponse();
  request_ = &request;
  connected_ = false;
  sinkFailed_ = false;
  tooLarge_ = false;
  bodyBytes_ = 0;
  sourceFailed_ = false;
  if (!easy_ || !multi_) {
    current_.failure = HttpFailure::Other;
    current_.message = "HTTP client could not be created";
    return std::move(current_);
  }
  if (interrupted_.load()) {
    current_.failure = HttpFailure::Stopped;
    current_.message = "stopped";
    return std::move(current_);
  }

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = Configure(request, errorBuffer);
  TransferEnd end = Run();
  ForgetCurlProxyPassword(easy_);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  Classify(request, end, errorBuffer);
  HttpResponse& r = current_;
  r.connectionOpen = r.failure == HttpFailure::None && !request.closeAfter && !request.http10 &&
                     !EqualsIgnoreCase(HeaderValue(r.replyHeaders, "Connection"), "close");
  request_ = nullptr;
  return std::move(current_);
}

curl_slist* HttpClient::Configure(const HttpRequest& request, char* errorBuffer) {
  CURL* e = easy_;
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // The service address can come from a discovery reply: whatever it names, requests (the password among
  // them) only ever go over http or https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  ApplyCurlProxy(e, request.proxy);
  if (jar_) {
    curl_easy_setopt(e, CURLOPT_SHARE, jar_->Share());
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpClientCallbacks::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpClientCallbacks::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpClientCallbacks::OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &HttpClientCallbacks::OnDebug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &HttpClientCallbacks::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  if (request.closeAfter) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (request.maxBodyBytes <= static_cast<size_t>(std::numeric_limits<curl_off_t>::max()))
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));

  curl_slist* headers = nullptr;
  // The service sees no Accept header unless a request names one.
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  for (const std::string& h : request.extraHeaders) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  if (request.method == HttpRequest::Method::Post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (request.bodySource) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpClientCallbacks::OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &HttpClientCallbacks::OnSeek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.postBody.data());
    }
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  return headers;
}

// Drives the transfer until it ends, the read time-out passes or Interrupt() is called. libcurl keeps only
// the connect time-out; the read time-out counts from the last byte in either direction.
HttpClient::TransferEnd HttpClient::Run() {
  TransferEnd end;
  CURL* e = easy_;
  Touch();
  curl_multi_add_handle(multi_, e);
  while (true) {
    if (interrupted_.load()) break;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        end.done = true;
        end.code = msg->data.result;
      }
    }
    if (end.done) break;
    // The wait ends at the read time-out at the latest: libcurl shortens it for its own timers (the connect
    // time-out among them), and traffic, Interrupt() and a new read time-out end it early. An idle long poll
    // thus sleeps until its reply instead of waking every second.
    int waitMs = 1000;
    if (connected_) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        lastActivity_)
                      .count();
      long long left = readTimeoutMs_.load() - idle;
      if (left <= 0) {
        end.readTimedOut = true;
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
    }
    curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
  }
  // Removing an unfinished transfer closes its connection, as every failure should.
  curl_multi_remove_handle(multi_, e);
  return end;
}

// Fills the response from the finished transfer: addresses, status, and what failed and why.
void HttpClient::Classify(const HttpRequest& request, const TransferEnd& end, const char* errorBuffer) {
  CURL* e = easy_;
  HttpResponse& r = current_;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
  long osErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  r.osErrno = static_cast<int>(osErrno);
  char* ip = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip) r.localIp = ip;
  if (curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) r.peerIp = ip;
  curl_easy_getinfo(e, CURLINFO_LOCAL_PORT, &r.localPort);
  curl_easy_getinfo(e, CURLINFO_PRIMARY_PORT, &r.peerPort);
  CURLcode code = static_cast<CURLcode>(end.code);
  // Only a reply that arrived whole counts as received: the push channel acknowledges events with the
  // headers of its last reply, and a reply cut off inside its body must not acknowledge what it carried.
  if (r.gotReply && end.done && code == CURLE_OK) lastReplyHeaders_ = r.replyHeaders;

  if (!end.done) {
    if (end.readTimedOut) {
      r.failure = HttpFailure::ReadTimeout;
      r.message = "Read timed out.";
    } else {
      r.failure = HttpFailure::Stopped;
      r.message = "stopped";
    }
  } else if (code != CURLE_OK) {
    r.message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    r.failure = FailureOf(request, end.code);
  } else if (r.status < 200 || r.status > 299) {
    r.failure = HttpFailure::HttpStatus;
    r.message = "HTTP status " + std::to_string(r.status);
  }

  if (r.failure != HttpFailure::None && r.failure != HttpFailure::Stopped) {
    long connectStatus = 0, proxyAuthAvail = 0;
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    curl_easy_getinfo(e, CURLINFO_PROXYAUTH_AVAIL, &proxyAuthAvail);
    bool connectFailed = r.failure == HttpFailure::ConnectFailed || r.failure == HttpFailure::ConnectTimeout;
    r.detail = ProxyDetail(request.proxy, connectFailed ? CURLE_COULDNT_CONNECT : static_cast<int>(code),
                           r.status, connectStatus, proxyAuthAvail);
  }
}

// The failure a libcurl error stands for; a local sink or source that gave up is told apart from the
// network.
HttpFailure HttpClient::FailureOf(const HttpRequest& request, int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::DnsFailed;
    case CURLE_GOT_NOTHING:
      return HttpFailure::ClosedGracefully;
    case CURLE_OPERATION_TIMEDOUT: {
      // Only the connect time-out is left to libcurl; a zero connect time tells it apart anyway.
      curl_off_t connectTime = 0;
      curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connectTime);
      return connectTime == 0 && !connected_ ? HttpFailure::ConnectTimeout : HttpFailure::ReadTimeout;
    }
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::ConnectFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
      return HttpFailure::SocketError;
    case CURLE_FILESIZE_EXCEEDED:
      current_.message = "The reply body is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
      return HttpFailure::TooLarge;
    case CURLE_WRITE_ERROR:
      if (tooLarge_) {
        current_.message = "The reply body is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
        return HttpFailure::TooLarge;
      }
      return sinkFailed_ ? HttpFailure::LocalWrite : HttpFailure::Other;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
      return sourceFailed_ ? HttpFailure::LocalWrite : HttpFailure::Other;
    default:
      return HttpFailure::Other;
  }
}

}  // namespace velquor
