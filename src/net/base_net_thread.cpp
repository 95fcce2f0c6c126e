#include "net/base_net_thread.h"

#include <cerrno>
#include <chrono>

#include "app/code_page.h"
#include "app/log.h"
#include "app/text_utils.h"
#include "net/gzip_inflater.h"
#include "protocol/packet_parser.h"

namespace velquor {

namespace {

const char kAdviceDns[] = " 本机网络配置问题：如DNS服务器地址设置错误、网关设置错误、网络断开等...";
const char kAdviceRefused[] =
    " 可能是Web服务端口如80未启动导致连接被服务器主动拒绝，或被服务器防火墙主动拒绝";
const char kAdviceAborted[] =
    " 可能被本机操作系统的防火墙拦截（尝试关闭WinXP防火墙或360流量防火墙等其他网络防火墙软件）";

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string HeaderBlock(const std::vector<std::string>& headers) {
  std::string out;
  for (const std::string& h : headers) out += h + "\r\n";
  return out;
}

// Decides what the retry loops see: Ok and Stopped end them, other results are tried again.
// ClosedGracefully counts as Ok although Exchange fills no reply lines for it, so a caller can get
// Ok with its vector unchanged. Failures without a result of their own, such as TooLarge or
// HttpStatus, become Failed.
NetResult ResultOf(HttpFailure f) {
  switch (f) {
    case HttpFailure::None:
    case HttpFailure::ClosedGracefully:
      return NetResult::Ok;
    case HttpFailure::DnsFailed:
      return NetResult::DnsFailed;
    case HttpFailure::ConnectTimeout:
      return NetResult::ConnectTimeout;
    case HttpFailure::ReadTimeout:
      return NetResult::ReadTimeout;
    case HttpFailure::ConnectFailed:
      return NetResult::ConnectFailed;
    case HttpFailure::Stopped:
      return NetResult::Stopped;
    default:
      return NetResult::Failed;
  }
}

// The operating system's word on the three conditions operators most often meet.
std::string Advice(const HttpResponse& r) {
  if (r.failure == HttpFailure::DnsFailed) return kAdviceDns;
  if (r.osErrno == ECONNREFUSED) return kAdviceRefused;
  if (r.osErrno == ECONNABORTED) return kAdviceAborted;
  return {};
}

enum class Inflated { Ok, Corrupt, TooLarge };

Inflated InflateBody(std::string_view in, std::string& out, size_t limit) {
  GzipInflater inflater(limit);
  if (!inflater.Feed(in, out)) return inflater.TooLarge() ? Inflated::TooLarge : Inflated::Corrupt;
  return inflater.Finished() ? Inflated::Ok : Inflated::Corrupt;
}

}  // namespace

// Reads the steady clock, so elapsed times stay right when the system time is changed; the value
// itself has no calendar meaning.
long long TickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A line break ends a line and does not open another: "a\r\n\r\nb" gives "a", "" and "b", while
// "a\r\n" gives only "a".
std::vector<std::string> SplitReplyLines(std::string_view body) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < body.size()) {
    size_t end = body.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      lines.emplace_back(body.substr(i));
      break;
    }
    lines.emplace_back(body.substr(i, end - i));
    // CR LF is skipped as one break, a lone CR or LF as one byte; the bounds test covers a CR that
    // is the last byte.
    i = end + (body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// Not an exact inverse of SplitReplyLines: a body "a\nb" comes back as "a\r\nb\r\n".
std::string JoinReplyLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string ReplyLinesForLog(const std::vector<std::string>& lines) {
  if (Log::Trace()) return ReplyBodyForLog(JoinReplyLines(lines));
  size_t bytes = 0;
  // The 2 is the CR LF that JoinReplyLines would add, so "ab" and "c" count as 4 + 3 = 7 bytes
  // without building the text.
  for (const std::string& l : lines) bytes += l.size() + 2;
  return "(" + std::to_string(bytes) + " bytes)";
}

std::string ToProgramText(const std::vector<std::string>& replyHeaders, std::string body) {
  if (ToLower(HeaderValue(replyHeaders, "Content-Type")).find("utf-8") != std::string::npos) return body;
  return Gb18030ToUtf8(body);
}

// Exchange also compares the result with "[Exception]" to decide whether headers go into the log,
// so changing that default text changes what is logged.
const char* FailureClassText(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::DnsFailed:
      return "[EIdDnsResolverError]";
    case HttpFailure::ClosedGracefully:
      return "[EIdConnClosedGracefully]";
    case HttpFailure::ConnectTimeout:
      return "[EIdConnectTimeout]";
    case HttpFailure::ReadTimeout:
      return "[EIdReadTimeout]";
    case HttpFailure::ConnectFailed:
      return "[EIdConnectException]";
    case HttpFailure::SocketError:
      return "[EIdSocketError]";
    case HttpFailure::HttpStatus:
      return "[EIdHTTPProtocolException]";
    default:
      return "[Exception]";
  }
}

BaseNetThread::BaseNetThread(std::string name, CookieJar* jar, ExchangeTimeouts timeouts, int pauseMs)
    : WorkerThread(std::move(name)),
      http_(std::make_unique<HttpClient>(jar, timeouts.connectMs, timeouts.readMs)),
      pauseMs_(pauseMs),
      retryWaitMs_(timeouts.retryWaitMs) {}

BaseNetThread::~BaseNetThread() = default;

void BaseNetThread::SetServerUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  serverUrl_ = url;
}

std::string BaseNetThread::ServerUrl() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return serverUrl_;
}

void BaseNetThread::SetProxy(const ProxySettings& proxy) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  proxy_ = proxy;
}

std::string BaseNetThread::ConnectIp() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return connectIp_;
}

void BaseNetThread::SetConnectIp(const std::string& ip) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  connectIp_ = ip;
}

// Copies the setting under the lock, so a change made during an exchange takes effect with the
// next attempt.
void BaseNetThread::ApplyProxy(HttpRequest& request) const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  request.proxy = proxy_;
}

std::string BaseNetThread::ProxyText() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return " [Proxy=" + proxy_.host + ":" + std::to_string(proxy_.port) + "]";
}

std::string BaseNetThread::StripServerUrl(const std::string& text) const {
  // Works on a copy, so the lock is released before the replacement; with an empty base URL the
  // text is returned as it is.
  std::string server = ServerUrl();
  return server.empty() ? text : ReplaceAll(text, server, "");
}

NetResult BaseNetThread::HttpGet(const std::string& url, std::vector<std::string>& reply, int attempts) {
  if (attempts < 1) attempts = 1;
  lastDetail_ = NetDetail::None;
  NetResult result = NetResult::Failed;
  for (int made = 0; made < attempts;) {
    if (made > 0) {
      // The first test catches a stop that came during the exchange, the second one that cuts the
      // wait short.
      if (StopRequested() || !SleepIgnoringPause(retryWaitMs_)) return NetResult::Stopped;
    }
    ++made;
    // Cleared for each attempt so that a failure before any connection is not logged with the
    // address of an earlier one.
    SetConnectIp("");
    long long start = TickMs();
    HttpRequest request;
    request.url = url;
    request.extraHeaders = extraHeaders_;
    ApplyProxy(request);
    result = Exchange("▼▼G ", request, reply, attempts - made, start);
    if (result == NetResult::Ok || result == NetResult::Stopped) break;
  }
  return result;
}

NetResult BaseNetThread::HttpPost(const std::string& url, const std::vector<std::string>& fields,
                                  std::vector<std::string>& reply, int attempts) {
  if (attempts < 1) attempts = 1;
  std::string text;
  for (const std::string& f : fields) text += f + "\r\n";
  HttpRequest request;
  request.url = url;
  request.method = HttpRequest::Method::Post;
  // Fields "a=1" and "b=2" are joined to "a=1\r\nb=2\r\n", trimmed of the last break and sent as
  // "a=1&b=2". Nothing is escaped here, so values must arrive form-encoded; a raw & or line break
  // would start a new field.
  request.postBody = ReplaceAll(Trim(text), "\r\n", "&");
  request.extraHeaders = extraHeaders_;
  // Every POST ends with the connection closed; failed attempts close it anyway, so closing after each
  // attempt is the same on the wire.
  request.closeAfter = true;
  lastDetail_ = NetDetail::None;
  NetResult result = NetResult::Failed;
  for (int made = 0; made < attempts;) {
    // Between attempts a stop request is not honoured, but it cuts the wait short and the next attempt
    // ends at once as Stopped, so shutdown never waits for the retries.
    if (made > 0) SleepIgnoringPause(retryWaitMs_);
    ++made;
    long long start = TickMs();
    ApplyProxy(request);
    result = Exchange("▼▼P ", request, reply, attempts - made, start);
    if (result == NetResult::Ok || result == NetResult::Stopped) break;
  }
  return result;
}

NetResult BaseNetThread::Exchange(const char* marker, const HttpRequest& request,
                                  std::vector<std::string>& reply, int attemptsLeft, long long startMs) {
  HttpResponse r;
  lastAnswered_ = false;
  try {
    r = http_->Perform(request);
    lastDetail_ = r.detail;
    lastAnswered_ = r.failure == HttpFailure::None || r.status > 0;
    if (!r.connectIp.empty()) SetConnectIp(r.connectIp);
    if (r.failure == HttpFailure::Stopped) return NetResult::Stopped;
    if (r.failure == HttpFailure::None) {
      std::string body = std::move(r.body);
      if (ToLower(HeaderValue(r.replyHeaders, "Content-Encoding")).find("gzip") != std::string::npos) {
        std::string inflated;
        switch (InflateBody(body, inflated, request.maxBodyBytes)) {
          case Inflated::Ok:
            break;
          case Inflated::Corrupt:
            r.failure = HttpFailure::Other;
            r.message = "The reply body is not a valid gzip stream";
            break;
          case Inflated::TooLarge:
            r.failure = HttpFailure::TooLarge;
            r.message =
                "The inflated reply body is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
            break;
        }
        body = std::move(inflated);
      }
      if (r.failure == HttpFailure::None) {
        reply = SplitReplyLines(ToProgramText(r.replyHeaders, std::move(body)));
      }
    }
  } catch (const std::exception& e) {
    r.failure = HttpFailure::Other;
    r.message = e.what();
  } catch (...) {
    std::string prefix = std::string(marker) + std::to_string(TickMs() - startMs) + "ms " +
                         std::to_string(attemptsLeft) + "c - " + request.url + "       --       \r\n";
    Log::Exception("Net", StripServerUrl(prefix + "Catch ... Exception"));
    return NetResult::Failed;
  }

  std::string line = std::string(marker) + std::to_string(TickMs() - startMs) + "ms " +
                     std::to_string(attemptsLeft) + "c - " + request.url + "       --       \r\n";
  std::string connectIp = ConnectIp();
  if (r.failure == HttpFailure::None) {
    if (r.connectionOpen)
      line += r.localIp + ":" + std::to_string(r.localPort) + "  -->  " + r.peerIp + ":" +
              std::to_string(r.peerPort);
    else
      line += "Connecting to " + connectIp;
    line += ProxyText() + "\r\n" + HeaderBlock(r.requestHeaders) + "<<<<\r\n" + HeaderBlock(r.replyHeaders) +
            "\r\n" + ReplyLinesForLog(reply);
    Log::Info("Net", StripServerUrl(line));
    return NetResult::Ok;
  }
  if (r.failure == HttpFailure::HttpStatus && r.status == 304) return NetResult::Failed;
  line += "Connecting to " + connectIp + ProxyText() + "\r\n" + FailureClassText(r.failure) + " " +
          r.message + Advice(r) + "\r\n";
  if (FailureClassText(r.failure) != std::string_view("[Exception]"))
    line += HeaderBlock(r.requestHeaders) + "<<<<\r\n" + HeaderBlock(r.replyHeaders) + "\r\n";
  Log::Warning("Net", StripServerUrl(line));
  return ResultOf(r.failure);
}

}  // namespace velquor
