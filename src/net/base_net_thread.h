#pragma once
// The base of the workers that talk to the service: each owns one HTTP client, knows the service base URL
// and the proxy, and exchanges requests with retries, body decoding, error classification and a log line
// per attempt. Nothing thrown inside an exchange leaves it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/worker_thread.h"
#include "protocol/net_result.h"

namespace velquor {

class CookieJar;

// A reply body kept as lines; split at CR LF, CR or LF. An empty body gives no lines.
std::vector<std::string> SplitReplyLines(std::string_view body);
// The lines joined back, each followed by CR LF.
std::string JoinReplyLines(const std::vector<std::string>& lines);
// The reply lines as a log line may carry them: see ReplyBodyForLog.
std::string ReplyLinesForLog(const std::vector<std::string>& lines);
// The body in the program's code page: kept when the Content-Type says UTF-8, otherwise read as GB18030.
std::string ToProgramText(const std::vector<std::string>& replyHeaders, std::string body);
// The class text of a failure as the log shows it ("[EIdReadTimeout]" ...).
const char* FailureClassText(HttpFailure failure);

struct ExchangeTimeouts {
  int connectMs = 20000;
  int readMs = 20000;
  // The wait between attempts of one exchange.
  int retryWaitMs = 1000;
};

class BaseNetThread : public WorkerThread {
 public:
  BaseNetThread(std::string name, CookieJar* jar, ExchangeTimeouts timeouts, int pauseMs);
  ~BaseNetThread() override;

  // Every value below is written by other threads and read at the start of an exchange.
  void SetServerUrl(const std::string& url);
  std::string ServerUrl() const;
  void SetProxy(const ProxySettings& proxy);
  void SetReadTimeout(int ms) { http_->SetReadTimeoutMs(ms); }
  int ReadTimeout() const { return http_->ReadTimeoutMs(); }
  void SetPauseMs(int ms) { pauseMs_.store(ms); }
  int PauseMs() const { return pauseMs_.load(); }
  // The address the client last reported while connecting.
  std::string ConnectIp() const;

  // One GET with up to `attempts` attempts (below 1 means one), 1 s apart; a stop request between attempts
  // returns Stopped. `reply` receives the decoded body as lines.
  NetResult HttpGet(const std::string& url, std::vector<std::string>& reply, int attempts);
  // One POST of `fields` (name=value lines) as a form; retries never look at a stop request, and the
  // connection is closed after the last attempt.
  NetResult HttpPost(const std::string& url, const std::vector<std::string>& fields,
                     std::vector<std::string>& reply, int attempts);
  // Why the last HttpGet or HttpPost of this worker failed, beyond its result number. Worker thread only.
  NetDetail LastDetail() const { return lastDetail_; }
  // Whether the last exchange got an HTTP status line, whatever followed: the service was reached.
  bool LastAnswered() const { return lastAnswered_; }

 protected:
  void OnStopRequested() override { http_->Interrupt(); }
  HttpClient& Http() { return *http_; }
  // Fills the proxy of a request from the current setting.
  void ApplyProxy(HttpRequest& request) const;
  std::string ProxyText() const;
  // Drops the service base URL from a log text, so that the log shows paths only.
  std::string StripServerUrl(const std::string& text) const;
  int RetryWaitMs() const { return retryWaitMs_; }
  std::vector<std::string> extraHeaders_;

 private:
  NetResult Exchange(const char* marker, const HttpRequest& request, std::vector<std::string>& reply,
                     int attemptsLeft, long long startMs);
  void SetConnectIp(const std::string& ip);

  std::unique_ptr<HttpClient> http_;
  std::atomic<int> pauseMs_;
  int retryWaitMs_;
  mutable std::mutex settingsMutex_;
  std::string serverUrl_;
  ProxySettings proxy_;
  std::string connectIp_;
  NetDetail lastDetail_ = NetDetail::None;
  bool lastAnswered_ = false;
};

long long TickMs();

}  // namespace velquor
