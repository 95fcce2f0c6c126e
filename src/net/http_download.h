#pragma once
// One file fetched over HTTP on a thread of its own, outside the Net: its own libcurl handle, no cookie jar,
// the workers' proxy. Used by the self-update for the update reply and the installer. Each attempt writes
// into a new private file beside the target (StagedFile); the file reaches its name only when OnComplete
// commits it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/proxy_settings.h"

namespace velquor {

class StagedFile;

class HttpDownload : public std::enable_shared_from_this<HttpDownload> {
 public:
  static constexpr int kAttempts = 3;
  static constexpr int kRetryPauseMs = 1000;
  static constexpr long kTimeoutMs = 60000;
  static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1 )";

  // A body of more than maxBytes bytes is cut off as it streams in and the download gives up.
  static std::shared_ptr<HttpDownload> Create(std::string url, std::string localFilePath, long long maxBytes);
  ~HttpDownload() = default;
  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  struct Failure {
    bool tooLarge = false;
    // Bytes received by the last attempt.
    long long received = 0;
  };

  // Both run on the download thread; neither runs after Stop. OnComplete gets the finished file, which it may
  // commit; what it leaves uncommitted is removed when it returns. OnFailed runs when the download gives up.
  std::function<void(StagedFile& file)> OnComplete;
  std::function<void(const Failure& failure)> OnFailed;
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
  long long MaxBytes() const { return maxBytes; }

 private:
  enum class Outcome { Ok, FileError, NetError, TooLarge, Stopped };

  HttpDownload(std::string url, std::string localFilePath, long long maxBytes);
  void Execute();
  Outcome Attempt(void* curl, std::unique_ptr<StagedFile>& file, long long& received, std::string& error);
  // Every option of the handle: the one place where this client's HTTP set-up is decided.
  void Configure(void* curl, void* headers, char* errorBuffer, void* transfer) const;
  // False when stopped during the pause.
  bool Pause(int ms);

  const std::string url;
  const std::string localFilePath;
  ProxySettings proxy_;
  const long long maxBytes;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace velquor
