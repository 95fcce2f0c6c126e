#pragma once
// One file fetched over HTTP on a thread of its own, outside the Net: its own libcurl handle, no cookie jar,
// the workers' proxy. Used by the self-update for the update reply, the installer and its signature.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/proxy_settings.h"

namespace velquor {

class HttpDownload : public std::enable_shared_from_this<HttpDownload> {
 public:
  static constexpr int kAttempts = 3;
  static constexpr int kRetryPauseMs = 1000;
  static constexpr long kTimeoutMs = 60000;
  static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1 )";

  static std::shared_ptr<HttpDownload> Create(std::string url, std::string localFilePath);
  ~HttpDownload() = default;
  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  // Both run on the download thread. OnComplete after a successful fetch; OnFailed when the download gives
  // up. Neither runs after Stop.
  std::function<void()> OnComplete;
  std::function<void()> OnFailed;
  // The thread's very last call, after its handle is gone; runs in every case, Stop included.
  std::function<void()> OnExit;

  // Before Start: the proxy to go through (none by default).
  void SetProxy(const ProxySettings& proxy) { proxy_ = proxy; }
  // Starts the thread. The thread keeps this object alive until it ends, so the caller may drop its pointer.
  void Start();
  // Cuts a transfer in flight and a pause between attempts short; no event but OnExit follows.
  void Stop();
  bool Stopped() const { return stopped_.load(); }

  const std::string& Url() const { return url; }
  const std::string& LocalFilePath() const { return localFilePath; }

 private:
  enum class Outcome { Ok, FileError, NetError, Stopped };

  HttpDownload(std::string url, std::string localFilePath);
  void Execute();
  Outcome Attempt(void* curl, std::string& error);
  // False when stopped during the pause.
  bool Pause(int ms);

  const std::string url;
  const std::string localFilePath;
  ProxySettings proxy_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace velquor
